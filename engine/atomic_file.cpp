#include "engine/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tn::engine {

namespace fs = std::filesystem;

int WriteAllTo(int fd, std::string_view bytes) noexcept {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

void FsyncFolder(const fs::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

fs::path TemporaryPathFor(const fs::path& path) {
  fs::path temp = path;
  temp += ".tmp";
  return temp;
}

std::optional<FileFailure> WriteFileAtomically(const fs::path& path,
                                               std::string_view bytes) noexcept {
  fs::path temp;
  try {
    temp = TemporaryPathFor(path);
  } catch (...) {
    return FileFailure{"cannot write", ENOMEM};
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return FileFailure{"cannot write", errno};
  int err = WriteAllTo(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return FileFailure{"cannot write", err};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return FileFailure{"cannot rename to", err};
  }
  FsyncFolder(path.parent_path());
  return std::nullopt;
}

}  // namespace tn::engine
