#include "assets/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "assets/asset_error.h"
#include "engine/atomic_file.h"

namespace tn::assets {

namespace fs = std::filesystem;

FdCloser::~FdCloser() {
  if (m_Fd >= 0) ::close(m_Fd);
}

std::string SystemErrorText(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

std::optional<FileStat> StatFile(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStat out;
  out.size = static_cast<uint64_t>(st.st_size);
  out.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return out;
}

std::optional<std::string> ReadFileIfExists(const fs::path& path, uint64_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw AssetError(SystemErrorText("cannot open", path, errno));
  }
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw AssetError(SystemErrorText("cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) throw AssetError("not a regular file: " + path.string());
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    throw AssetError("file too large: " + path.string() + " (" + std::to_string(st.st_size) +
                     " bytes, at most " + std::to_string(maxBytes) + ")");
  }
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AssetError(SystemErrorText("cannot read", path, errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

std::string ReadWholeFile(const fs::path& path, uint64_t maxBytes) {
  auto text = ReadFileIfExists(path, maxBytes);
  if (!text) throw AssetError("missing file " + path.string());
  return std::move(*text);
}

void RenameDurable(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw AssetError(SystemErrorText("cannot rename to", to, errno));
  }
  FsyncFolder(to.parent_path());
}

namespace {
void WriteAll(int fd, std::string_view bytes, const fs::path& path) {
  if (const int err = engine::WriteAllTo(fd, bytes); err != 0) {
    throw AssetError(SystemErrorText("cannot write", path, err));
  }
}
}  // namespace

void WriteFileAtomic(const fs::path& path, std::string_view bytes) {
  if (const auto failure = engine::WriteFileAtomically(path, bytes)) {
    throw AssetError(SystemErrorText(failure->what, path, failure->err));
  }
}

void CopyFileAtomic(const fs::path& from, const fs::path& to) {
  AtomicFileWriter writer(engine::TemporaryPathFor(to));
  ReadFileChunks(from, [&](std::string_view chunk) { writer.Write(chunk); });
  writer.Commit(to);
}

uint64_t ReadFileChunks(const fs::path& path,
                        const std::function<void(std::string_view)>& consume) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw AssetError("missing file " + path.string());
    throw AssetError(SystemErrorText("cannot open", path, errno));
  }
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw AssetError(SystemErrorText("cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) throw AssetError("not a regular file: " + path.string());
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::string buffer(size_t{1} << 20, '\0');
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AssetError(SystemErrorText("cannot read", path, errno));
    }
    if (n == 0) break;
    consume(std::string_view(buffer.data(), static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
  }
  return total;
}

AtomicFileWriter::AtomicFileWriter(fs::path tempPath) : m_TempPath(std::move(tempPath)) {
  m_Fd = ::open(m_TempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_Fd < 0) throw AssetError(SystemErrorText("cannot write", m_TempPath, errno));
}

AtomicFileWriter::~AtomicFileWriter() {
  if (m_Fd >= 0) {
    ::close(m_Fd);
    ::unlink(m_TempPath.c_str());
  }
}

void AtomicFileWriter::Write(std::string_view bytes) {
  WriteAll(m_Fd, bytes, m_TempPath);
  m_Bytes += bytes.size();
}

void AtomicFileWriter::Commit(const fs::path& path) {
  if (::fsync(m_Fd) != 0) throw AssetError(SystemErrorText("cannot write", path, errno));
  ::close(std::exchange(m_Fd, -1));
  try {
    RenameDurable(m_TempPath, path);
  } catch (...) {
    ::unlink(m_TempPath.c_str());
    throw;
  }
}

void EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw AssetError("cannot create folder " + folder.string() + ": " + ec.message());
}

bool RemoveFileQuiet(const fs::path& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace tn::assets
