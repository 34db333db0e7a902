#include "engine/atomic_file.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tn::engine {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kCannotWrite = "cannot write";
constexpr std::string_view kCannotRename = "cannot rename to";
}  // namespace

AtomicFileWrite::AtomicFileWrite(FileSystem& files, fs::path tempPath)
    : m_Files(files), m_TempPath(std::move(tempPath)) {
  int err = 0;
  m_Writer = m_Files.OpenForWriting(m_TempPath, WriteMode::Truncate, err);
  if (!m_Writer) m_Failure = FileFailure{kCannotWrite, err};
}

AtomicFileWrite::~AtomicFileWrite() {
  if (m_Committed) return;
  // After a failed open nothing is removed, since whatever has that name was not written here.
  const bool opened = m_Writer != nullptr;
  m_Writer.reset();
  if (opened) m_Files.Remove(m_TempPath);
}

void AtomicFileWrite::Write(std::string_view bytes) {
  // This also covers the null writer, because a failed open has set m_Failure.
  if (m_Failure) return;
  if (const int err = m_Writer->Write(bytes)) m_Failure = FileFailure{kCannotWrite, err};
}

std::optional<FileFailure> AtomicFileWrite::Commit(const fs::path& path, FolderSync folderSync) {
  if (m_Failure) return m_Failure;
  int err = m_Writer->Sync();
  // A close can report a write that failed late (a network file system).
  if (const int closeErr = m_Writer->Close(); err == 0) err = closeErr;
  if (err != 0) {
    m_Failure = FileFailure{kCannotWrite, err};
    return m_Failure;
  }
  if (const int renameErr = m_Files.Rename(m_TempPath, path)) {
    m_Failure = FileFailure{kCannotRename, renameErr};
    return m_Failure;
  }
  m_Committed = true;
  if (folderSync == FolderSync::Now) m_Files.SyncFolder(path.parent_path());
  return std::nullopt;
}

std::optional<FileFailure> WriteFileAtomically(FileSystem& files, const fs::path& path,
                                               std::string_view bytes) {
  AtomicFileWrite write(files, TemporaryPathFor(path));
  write.Write(bytes);
  return write.Commit(path);
}

fs::path TemporaryPathFor(const fs::path& path) {
  // Unique per process and per write: two writers of one file (two threads, or a test
  // host beside the app on one folder) never share a temporary file, so neither renames
  // the other's half-written bytes into place nor finds its own gone.
  static std::atomic<uint64_t> s_Sequence{0};
  fs::path temp = path;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), s_Sequence.fetch_add(1, std::memory_order_relaxed));
  return temp;
}

void RemoveStaleTemporaries(FileSystem& files, const fs::path& path) {
  const std::string prefix = path.filename().string() + ".";
  std::vector<std::string> names;
  files.ListFolder(path.parent_path(), names);
  for (const std::string& name : names) {
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // "<pid>.<n>" between the prefix and ".tmp".
    const std::string_view middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    long pid = 0;
    const auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
    if (ec != std::errc() || end == middle.data() + middle.size() || *end != '.' || pid <= 0)
      continue;
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    files.Remove(path.parent_path() / name);
  }
}

}  // namespace tn::engine
