/*
 * Turns the error numbers and failure records of an engine::FileSystem into AssetError exceptions
 * that name the step, the path and the reason. The functions keep no state: the file system passed
 * in does the work, and one helper throws for failed reads, another for failed atomic writes.
 * CopyFileAtomic joins the two sides by feeding the chunks of ReadFileChunks to an
 * AtomicFileWriter.
 */
#include "assets/file_util.h"

#include <cerrno>
#include <cstring>

#include "assets/asset_error.h"

namespace tn::assets {

namespace fs = std::filesystem;

std::string SystemErrorText(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

namespace {
// A failed read in the library's words.
[[noreturn]] void ThrowReadFailure(const fs::path& path, int err, uint64_t maxBytes,
                                   engine::FileSystem& files) {
  if (err == ENOENT) throw AssetError("missing file " + path.string());
  if (err == EISDIR) {
    const auto st = files.Stat(path);
    if (st && st->folder) throw AssetError("a folder, not a file: " + path.string());
    throw AssetError("not a regular file: " + path.string());
  }
  if (err == EFBIG) {
    // The size is looked up after the failed read and serves only the message; it shows as 0 when
    // Stat finds nothing.
    const auto st = files.Stat(path);
    throw AssetError("file too large: " + path.string() + " (" + std::to_string(st ? st->size : 0) +
                     " bytes, at most " + std::to_string(maxBytes) + ")");
  }
  throw AssetError(SystemErrorText("cannot read", path, err));
}

[[noreturn]] void ThrowWriteFailure(const engine::FileFailure& failure, const fs::path& path) {
  throw AssetError(SystemErrorText(failure.what, path, failure.err));
}
}  // namespace

std::optional<FileStat> StatFile(const fs::path& path, engine::FileSystem& files) {
  auto st = files.Stat(path);
  if (!st || st->folder) return std::nullopt;
  return st;
}

std::optional<std::string> ReadFileIfExists(const fs::path& path, uint64_t maxBytes,
                                            engine::FileSystem& files) {
  std::string out;
  const int err = files.ReadFile(path, maxBytes, out);
  // ENOENT alone counts as absence: a folder or an oversized file at the path still throws.
  if (err == ENOENT) return std::nullopt;
  if (err != 0) ThrowReadFailure(path, err, maxBytes, files);
  return out;
}

std::string ReadWholeFile(const fs::path& path, uint64_t maxBytes, engine::FileSystem& files) {
  std::string out;
  if (const int err = files.ReadFile(path, maxBytes, out))
    ThrowReadFailure(path, err, maxBytes, files);
  return out;
}

uint64_t ReadFileChunks(const fs::path& path, const std::function<void(std::string_view)>& consume,
                        engine::FileSystem& files) {
  uint64_t total = 0;
  // Chunks may have reached consume before an error throws, so a caller must treat what it
  // gathered as incomplete. UINT64_MAX stands for a read without a size bound.
  if (const int err = files.ReadChunks(path, consume, &total)) {
    ThrowReadFailure(path, err, UINT64_MAX, files);
  }
  return total;
}

void RenameDurable(const fs::path& from, const fs::path& to, engine::FileSystem& files) {
  if (const int err = files.Rename(from, to)) {
    throw AssetError(SystemErrorText("cannot rename to", to, err));
  }
  // The new name is an entry in the target's folder, so that folder is synced for the rename to
  // outlast a power loss.
  files.SyncFolder(to.parent_path());
}

void WriteFileAtomic(const fs::path& path, std::string_view bytes, engine::FileSystem& files) {
  if (const auto failure = engine::WriteFileAtomically(files, path, bytes)) {
    ThrowWriteFailure(*failure, path);
  }
}

void CopyFileAtomic(const fs::path& from, const fs::path& to, engine::FileSystem& files,
                    engine::FolderSync folderSync) {
  // A read or write that throws skips Commit, and the writer's destructor then drops the temporary
  // file.
  AtomicFileWriter writer(engine::TemporaryPathFor(to), files);
  ReadFileChunks(
      from, [&](std::string_view chunk) { writer.Write(chunk); }, files);
  writer.Commit(to, folderSync);
}

AtomicFileWriter::AtomicFileWriter(fs::path tempPath, engine::FileSystem& files)
    : m_Write(files, std::move(tempPath)) {
  // The engine writer records a failed open instead of throwing, so it is checked here, before a
  // first Write.
  if (m_Write.failure()) ThrowWriteFailure(*m_Write.failure(), m_Write.tempPath());
}

void AtomicFileWriter::Write(std::string_view bytes) {
  m_Write.Write(bytes);
  if (m_Write.failure()) ThrowWriteFailure(*m_Write.failure(), m_Write.tempPath());
}

void AtomicFileWriter::Commit(const fs::path& path, engine::FolderSync folderSync) {
  if (const auto failure = m_Write.Commit(path, folderSync)) ThrowWriteFailure(*failure, path);
}

void EnsureFolder(const fs::path& folder, engine::FileSystem& files) {
  if (const int err = files.CreateFolders(folder)) {
    throw AssetError("cannot create folder " + folder.string() + ": " + std::strerror(err));
  }
}

bool RemoveFileQuiet(const fs::path& path, engine::FileSystem& files) {
  // False covers a missing file and a failed removal alike.
  return files.Remove(path) == 0;
}

}  // namespace tn::assets
