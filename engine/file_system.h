#pragma once
// FileSystem: the one way the engine and the asset library reach their files — the
// preferences, the asset cache and its manifests, the verification records, downloads
// and hashing.
//
// It is passed in like the clock (EngineOptions::fileSystem, AssetLibrary::Initialize,
// ResourcePackage): production runs on PosixFileSystem; tests run on an in-memory one
// that injects faults (a full disk, a failed rename, a short write, a failed fsync).
// Calls return the system's errno (0 for success) instead of throwing, so each layer
// words a failure its own way ("PlayerPrefs: could not save ...", AssetError). A call
// covers a whole file or a chunk of one, never a byte.
//
//   FileSystem& files = *PosixFileSystem::Instance();
//   std::string text;
//   if (const int err = files.ReadFile(path, 1 << 20, text)) Warn(std::strerror(err));
//   int err = 0;
//   auto writer = files.OpenForWriting(temp, WriteMode::Truncate, err);
//   if (writer) err = writer->Write(bytes);
//
// Whole files that must survive a crash go through WriteFileAtomically
// (engine/atomic_file.h), which is built on these calls.
//
// Thread safety: every FileSystem method may be called from any thread at once; one
// FileWriter is used by one thread at a time and must not outlive its FileSystem.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tn::engine {

struct FileStat {
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
  bool folder = false;  // a folder rather than a regular file
};

// A file open for writing, from FileSystem::OpenForWriting. Dropping it closes the file
// without syncing it.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Writes all of bytes, taking short writes as they come; 0 or the errno (ENOSPC when
  // the disk is full, EIO when the file system takes nothing).
  int Write(std::string_view bytes);
  // Makes what was written durable (fsync); 0 or the errno.
  virtual int Sync() = 0;
  // Closes the file; 0 or the errno of a write the close reports late. Once only.
  virtual int Close() = 0;
  // Bytes in the file: where an appended file continued, plus what was written since.
  uint64_t size() const { return m_Size; }

 protected:
  explicit FileWriter(uint64_t size) : m_Size(size) {}
  // Writes a first part of bytes (not empty): the count written (> 0), 0 when nothing
  // could be, or -errno. Interrupted calls are retried inside.
  virtual int64_t WriteSome(std::string_view bytes) = 0;

 private:
  uint64_t m_Size;
};

enum class WriteMode {
  Truncate,  // start the file empty (created when missing)
  Append,    // continue after what the file holds (created when missing)
};

class FileSystem {
 public:
  // The largest chunk ReadChunks hands over.
  static constexpr size_t MaxChunkBytes = size_t{1} << 20;

  virtual ~FileSystem() = default;

  // The whole file into out: 0, ENOENT when missing, EISDIR when not a regular file,
  // EFBIG when larger than maxBytes, else the errno.
  virtual int ReadFile(const std::filesystem::path& path, uint64_t maxBytes, std::string& out) = 0;
  // Hands the file to consume front to back, in chunks of at most MaxChunkBytes (one call
  // per chunk); *bytesRead (optional) gets the bytes read. Returns as ReadFile does; what
  // consume throws passes through, the file closed.
  virtual int ReadChunks(const std::filesystem::path& path,
                         const std::function<void(std::string_view)>& consume,
                         uint64_t* bytesRead = nullptr) = 0;
  // A regular file or a folder; nullopt when missing (or something else).
  virtual std::optional<FileStat> Stat(const std::filesystem::path& path) = 0;
  // The names of the folder's entries, in no particular order; 0 or the errno.
  virtual int ListFolder(const std::filesystem::path& folder, std::vector<std::string>& names) = 0;
  // Creates the folder and its missing parents; 0 (also when it exists) or the errno.
  virtual int CreateFolders(const std::filesystem::path& folder) = 0;
  // Removes a file; 0, ENOENT when missing, or the errno.
  virtual int Remove(const std::filesystem::path& path) = 0;
  // Renames a file, replacing one at to; 0 or the errno.
  virtual int Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Null with err set when the file cannot be opened.
  virtual std::unique_ptr<FileWriter> OpenForWriting(const std::filesystem::path& path,
                                                     WriteMode mode, int& err) = 0;
  // Makes the folder's entries (a rename, a new file) durable. A folder that cannot be
  // opened is passed over: what it would make durable already happened.
  virtual void SyncFolder(const std::filesystem::path& folder) = 0;
  // Flushes everything written to the file system that holds folder (one flush for many
  // files written without their own fsync).
  virtual void SyncFileSystemOf(const std::filesystem::path& folder) = 0;
};

// The operating system's files.
class PosixFileSystem final : public FileSystem {
 public:
  // The one the engine and the asset library use unless given another (it holds no
  // state, so one serves every engine).
  static const std::shared_ptr<FileSystem>& Instance();

  int ReadFile(const std::filesystem::path& path, uint64_t maxBytes, std::string& out) override;
  int ReadChunks(const std::filesystem::path& path,
                 const std::function<void(std::string_view)>& consume,
                 uint64_t* bytesRead = nullptr) override;
  std::optional<FileStat> Stat(const std::filesystem::path& path) override;
  int ListFolder(const std::filesystem::path& folder, std::vector<std::string>& names) override;
  int CreateFolders(const std::filesystem::path& folder) override;
  int Remove(const std::filesystem::path& path) override;
  int Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::unique_ptr<FileWriter> OpenForWriting(const std::filesystem::path& path, WriteMode mode,
                                             int& err) override;
  void SyncFolder(const std::filesystem::path& folder) override;
  void SyncFileSystemOf(const std::filesystem::path& folder) override;
};

}  // namespace tn::engine
