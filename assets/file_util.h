#pragma once
// File helpers with the library's guarantees, on the engine FileSystem each call is given
// (the package's; tools and configuration files pass the operating system's): whole-file
// reads with a size bound, and atomic writes (temporary file, fsync, rename, fsync of
// the folder; engine/atomic_file.h) so that a crash or a full disk leaves the old file
// or the new one and no partial file. Errors are AssetError with the step, the path and
// the system's reason ("cannot write <path>: No space left on device").

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/atomic_file.h"
#include "engine/file_system.h"

namespace tn::assets {

using engine::FileStat;

// Nullopt when the path is missing or not a regular file.
std::optional<FileStat> StatFile(const std::filesystem::path& path, engine::FileSystem& files);

// Throws AssetError when missing, unreadable or larger than maxBytes.
std::string ReadWholeFile(const std::filesystem::path& path, uint64_t maxBytes,
                          engine::FileSystem& files);
// Nullopt when the file does not exist; throws AssetError on other failures.
std::optional<std::string> ReadFileIfExists(const std::filesystem::path& path, uint64_t maxBytes,
                                            engine::FileSystem& files);

// Writes path atomically; on failure nothing is left at path's temporary name and the
// previous file (if any) is untouched.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     engine::FileSystem& files);
// Copies a file atomically, in chunks (the file is never held in memory whole); Later
// leaves the folder's sync to a later write into it (engine::FolderSync).
void CopyFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to,
                    engine::FileSystem& files,
                    engine::FolderSync folderSync = engine::FolderSync::Now);

// Reads a file front to back in chunks of at most a megabyte and hands each to consume;
// returns the number of bytes read. Throws AssetError when it is missing or unreadable.
uint64_t ReadFileChunks(const std::filesystem::path& path,
                        const std::function<void(std::string_view)>& consume,
                        engine::FileSystem& files);

// engine::AtomicFileWrite with the library's errors: a file written piece by piece under
// a temporary name, renamed into place by Commit; dropped before Commit it removes its
// temporary file.
//
//   AtomicFileWriter w(folder / "bundle.tmp", files);
//   w.Write(table); w.Write(payload);
//   w.Commit(folder / BundleFileName(hash));
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path tempPath, engine::FileSystem& files);
  void Write(std::string_view bytes);
  // fsync, rename to path, fsync of its folder (unless Later). Once only.
  void Commit(const std::filesystem::path& path,
              engine::FolderSync folderSync = engine::FolderSync::Now);
  uint64_t bytesWritten() const { return m_Write.bytesWritten(); }

 private:
  engine::AtomicFileWrite m_Write;
};
// Renames and makes the rename durable.
void RenameDurable(const std::filesystem::path& from, const std::filesystem::path& to,
                   engine::FileSystem& files);
// Creates the folder (and parents); throws AssetError with the reason.
void EnsureFolder(const std::filesystem::path& folder, engine::FileSystem& files);
// Removes a file, ignoring a missing one; true when something was removed.
bool RemoveFileQuiet(const std::filesystem::path& path, engine::FileSystem& files);

// "cannot write <path>: <strerror>".
std::string SystemErrorText(std::string_view what, const std::filesystem::path& path, int err);

}  // namespace tn::assets
