#pragma once
// DataFolderLock: one module per data folder. Two modules on one folder (a multi-process
// app, a test host beside a running app) would replace each other's records, part files
// and preferences; the lock makes the second one fail its creation at once instead.
//
// It is an advisory lock (flock) on the folder itself: no file to create, so it works on
// a full disk, and the system drops it when the process ends, however it ends. The
// descriptor is close-on-exec, so a child the host starts does not keep it.
//
//   DataFolderLock lock(dataDir);   // throws DataFolderBusy naming the folder (and holder)
//   ... the module runs ...         // released when lock is destroyed
//
// Thread safety: one object, one thread.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tn::engine {

class DataFolderBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DataFolderLock {
 public:
  // Takes the lock without waiting. Throws DataFolderBusy when another holds it. A folder
  // that cannot be opened or a file system without locks is not refused: the lock only
  // guards against a second module, and the folder's own checks come first.
  explicit DataFolderLock(const std::filesystem::path& folder);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  bool held() const { return m_Fd >= 0; }

 private:
  int m_Fd = -1;
};

// The process holding a lock on the folder as /proc/locks shows it, or 0 when it cannot
// tell.
long DataFolderHolder(const std::filesystem::path& folder);

}  // namespace tn::engine
