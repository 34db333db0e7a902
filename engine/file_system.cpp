/*
 * Carries out the file calls straight on POSIX descriptors and hands failures back as errno
 * values. Both readers go through OpenRegular, which refuses what is not a regular file and
 * returns the size along with the descriptor. Writing starts in OpenForWriting, which passes its
 * descriptor to a PosixFileWriter; the base class Write then loops over that writer's WriteSome
 * until the bytes are gone. Errno is copied or returned before a cleanup call can overwrite it.
 * The only state shared between calls is the per-thread read buffer in ReadChunks.
 */
#include "engine/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace tn::engine {

namespace fs = std::filesystem;

int FileWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const int64_t n = WriteSome(bytes);
    if (n < 0) return static_cast<int>(-n);
    // A file system that takes nothing would have us spin: call it what it is.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
    // Counted per accepted part, so after a failure midway size() still covers what went in: with
    // 10 bytes, 4 taken and then ENOSPC, it grows by 4.
    m_Size += static_cast<uint64_t>(n);
  }
  return 0;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : m_Fd(fd) {}
  ~Fd() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_Fd; }
  // Leaves -1 behind, so the destructor no longer closes a descriptor that has a new owner.
  int release() { return std::exchange(m_Fd, -1); }

 private:
  int m_Fd;
};

int64_t MtimeNs(const struct stat& st) {
  // Widened before the multiplication, so the product is computed in 64 bits; 2 s and 5 ns give
  // 2000000005.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Opens a regular file for reading: the descriptor and its size, or -1 with err set.
int OpenRegular(const fs::path& path, struct stat& st, int& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may set errno itself.
    err = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = EISDIR;
    ::close(fd);
    return -1;
  }
  return fd;
}

class PosixFileWriter final : public FileWriter {
 public:
  PosixFileWriter(int fd, uint64_t size) : FileWriter(size), m_Fd(fd) {}
  ~PosixFileWriter() override {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  int Sync() override { return ::fsync(m_Fd) == 0 ? 0 : errno; }
  int Close() override {
    // The descriptor is given up before closing, whatever close reports, so neither a second Close
    // nor the destructor can close a number the system may have reused.
    const int fd = std::exchange(m_Fd, -1);
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 protected:
  int64_t WriteSome(std::string_view bytes) override {
    for (;;) {
      const ssize_t n = ::write(m_Fd, bytes.data(), bytes.size());
      if (n >= 0) return n;
      // Negated to keep errors apart from counts; Write turns the sign back.
      if (errno != EINTR) return -errno;
    }
  }

 private:
  int m_Fd;
};

}  // namespace

const std::shared_ptr<FileSystem>& PosixFileSystem::Instance() {
  static const std::shared_ptr<FileSystem> instance = std::make_shared<PosixFileSystem>();
  return instance;
}

int PosixFileSystem::ReadFile(const fs::path& path, uint64_t maxBytes, std::string& out) {
  struct stat st {};
  int err = 0;
  Fd fd(OpenRegular(path, st, err));
  if (fd.get() < 0) return err;
  // The limit itself is allowed: with maxBytes 100, a file of 100 bytes is read and one of 101 is
  // refused, leaving out untouched.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return EFBIG;
  out.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  // A read may return less than asked, so it repeats from done. Bytes added to the file after its
  // size was taken are not read.
  while (done < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;  // shrank while we read: what is there
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return 0;
}

int PosixFileSystem::ReadChunks(const fs::path& path,
                                const std::function<void(std::string_view)>& consume,
                                uint64_t* bytesRead) {
  struct stat st {};
  int err = 0;
  Fd fd(OpenRegular(path, st, err));
  if (fd.get() < 0) return err;
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // One buffer per thread: a fresh megabyte per file costs page faults on every file. A
  // consumer that reads another file meanwhile gets a buffer of its own.
  thread_local std::vector<char> shared(MaxChunkBytes);
  thread_local bool sharedInUse = false;
  std::vector<char> own;
  char* buffer = shared.data();
  if (sharedInUse) {
    own.resize(MaxChunkBytes);
    buffer = own.data();
  }
  struct Claim {
    bool& inUse;
    bool claimed;
    ~Claim() {
      if (claimed) inUse = false;
    }
  } claim{sharedInUse, !sharedInUse};
  sharedInUse = true;
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, MaxChunkBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    // The view holds only during this call, as the next read overwrites the buffer.
    consume(std::string_view(buffer, static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
  }
  if (bytesRead) *bytesRead = total;
  return 0;
}

std::optional<FileStat> PosixFileSystem::Stat(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link is described by its target and a dangling one counts as
  // missing.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
  return FileStat{static_cast<uint64_t>(st.st_size), MtimeNs(st), S_ISDIR(st.st_mode)};
}

int PosixFileSystem::ListFolder(const fs::path& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno changed from zero tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    // Names are added to what the vector already holds.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  return err;
}

int PosixFileSystem::CreateFolders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
}

int PosixFileSystem::Remove(const fs::path& path) {
  // unlink does not remove folders; for one it returns an error.
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int PosixFileSystem::Rename(const fs::path& from, const fs::path& to) {
  // Works only within one file system; across two, rename fails with EXDEV.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::unique_ptr<FileWriter> PosixFileSystem::OpenForWriting(const fs::path& path, WriteMode mode,
                                                            int& err) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::Truncate ? O_TRUNC : 0);
  Fd fd(::open(path.c_str(), flags, 0644));
  if (fd.get() < 0) {
    err = errno;
    return nullptr;
  }
  uint64_t size = 0;
  if (mode == WriteMode::Append) {
    // The end offset serves twice: writes continue from it, and it is the writer's starting size.
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
      err = errno;
      return nullptr;
    }
    size = static_cast<uint64_t>(end);
  }
  err = 0;
  return std::make_unique<PosixFileWriter>(fd.release(), size);
}

void PosixFileSystem::SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void PosixFileSystem::SyncFileSystemOf(const fs::path& folder) {
  // The descriptor only tells syncfs which file system to flush.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace tn::engine
