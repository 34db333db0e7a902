#pragma once
// File helpers with the library's guarantees: whole-file reads with a size bound, and
// atomic writes (temporary file, fsync, rename, fsync of the folder) so that a crash or
// a full disk leaves the old file or the new one and no partial file. Errors are
// AssetError with the path and the system's reason ("no space left on device").

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/atomic_file.h"

namespace tn::assets {

class FdCloser {
 public:
  explicit FdCloser(int fd) : m_Fd(fd) {}
  ~FdCloser();
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int release() { return std::exchange(m_Fd, -1); }

 private:
  int m_Fd;
};

struct FileStat {
  uint64_t size = 0;
  int64_t mtimeNs = 0;
};
// Nullopt when the path is missing or not a regular file.
std::optional<FileStat> StatFile(const std::filesystem::path& path);

// Throws AssetError when missing, unreadable or larger than maxBytes.
std::string ReadWholeFile(const std::filesystem::path& path, uint64_t maxBytes);
// Nullopt when the file does not exist; throws AssetError on other failures.
std::optional<std::string> ReadFileIfExists(const std::filesystem::path& path, uint64_t maxBytes);

// Writes path atomically (engine/atomic_file.h); on failure nothing is left at path's
// temporary name and the previous file (if any) is untouched.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);
// Copies a file atomically, in chunks (the file is never held in memory whole).
void CopyFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads a file front to back in chunks of at most a megabyte and hands each to consume;
// returns the number of bytes read. Throws AssetError when it is missing or unreadable.
uint64_t ReadFileChunks(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& consume);

// A file written piece by piece under a temporary name, made durable and renamed into
// place by Commit; a writer dropped before Commit removes its temporary file, so a failed
// or interrupted write never leaves a partial file under a real name.
//
//   AtomicFileWriter w(folder / "bundle.tmp");
//   w.Write(table); w.Write(payload);
//   w.Commit(folder / BundleFileName(hash));
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path tempPath);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  void Write(std::string_view bytes);
  // fsync, rename to path, fsync of its folder. Once only.
  void Commit(const std::filesystem::path& path);
  uint64_t bytesWritten() const { return m_Bytes; }

 private:
  std::filesystem::path m_TempPath;
  int m_Fd = -1;
  uint64_t m_Bytes = 0;
};
// Renames and makes the rename durable.
void RenameDurable(const std::filesystem::path& from, const std::filesystem::path& to);
using engine::FsyncFolder;
// Creates the folder (and parents); throws AssetError with the reason.
void EnsureFolder(const std::filesystem::path& folder);
// Removes a file, ignoring a missing one; true when something was removed.
bool RemoveFileQuiet(const std::filesystem::path& path);

// "cannot write <path>: <strerror>".
std::string SystemErrorText(std::string_view what, const std::filesystem::path& path, int err);

}  // namespace tn::assets
