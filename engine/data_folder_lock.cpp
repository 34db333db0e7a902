#include "engine/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace tn::engine {

namespace fs = std::filesystem;

long DataFolderHolder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return 0;
  // Lines read "1: FLOCK  ADVISORY  WRITE 4242 fd:01:131090 0 EOF" (device in hex).
  const std::string wanted = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev),
                                         static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, inode;
    long pid = 0;
    if (!(fields >> id >> kind)) continue;
    if (kind == "->") continue;  // a waiter, not the holder
    if (!(fields >> mode >> access >> pid >> inode)) continue;
    if (kind == "FLOCK" && inode == wanted && pid > 0) return pid;
  }
  return 0;
}

DataFolderLock::DataFolderLock(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    m_Fd = fd;
    return;
  }
  const int err = errno;
  ::close(fd);
  if (err != EWOULDBLOCK) return;  // no locks on this file system: nothing to guard with
  const long holder = DataFolderHolder(folder);
  throw DataFolderBusy(fmt::format(
      "dataDir \"{}\" is in use by another module{}; one module per data folder", folder.string(),
      holder > 0 ? fmt::format(" (process {})", holder) : std::string()));
}

DataFolderLock::~DataFolderLock() {
  if (m_Fd >= 0) ::close(m_Fd);  // closing drops the lock
}

}  // namespace tn::engine
