#pragma once
// Whole-file writes that a crash, a full disk or a failed rename cannot leave half done:
// the bytes go to a temporary name beside the file, are made durable (fsync), and are
// renamed over the file, whose folder is then synced. On failure the temporary file is
// gone and the previous file, if any, is untouched. The preferences, the asset library's
// manifests and records and the bundles it builds all save through it, on the file
// system they were given; each reports a failure in its own terms.
//
//   if (auto failure = WriteFileAtomically(files, path, text)) {
//     Log(fmt::format("{} {}: {}", failure->what, path.string(), std::strerror(failure->err)));
//   }
//
//   AtomicFileWrite bundle(files, folder / "bundle-0.building.tmp");
//   bundle.Write(table); bundle.Write(payload);            // a failure sticks ...
//   if (auto failure = bundle.Commit(folder / name)) ...   // ... and Commit reports it
//
// Thread safety: any thread; concurrent writes of one file each get their own temporary
// name, and the last rename wins.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/file_system.h"

namespace tn::engine {

// Whether a commit syncs the file's folder, making the rename itself durable. A caller
// may leave it to a later write into the same folder (whose folder sync covers every
// rename before it) when losing the rename to a power cut only costs writing the file
// again; the bytes are made durable before the rename either way, so the name never
// shows a partial file.
enum class FolderSync { Now, Later };

struct FileFailure {
  std::string_view what;  // "cannot write" or "cannot rename to"
  int err;                // the system's errno
};

// A file written piece by piece under a temporary name, made durable and renamed into
// place by Commit. The first failure sticks: later writes do nothing and Commit returns
// it. Dropped before a successful Commit, it removes its temporary file, so a failed or
// interrupted write never leaves a partial file under a real name.
class AtomicFileWrite {
 public:
  // Opens tempPath (emptied) for writing; a failure to open is failure().
  AtomicFileWrite(FileSystem& files, std::filesystem::path tempPath);
  ~AtomicFileWrite();
  AtomicFileWrite(const AtomicFileWrite&) = delete;
  AtomicFileWrite& operator=(const AtomicFileWrite&) = delete;

  void Write(std::string_view bytes);
  // fsync, close, rename to path, sync of its folder (unless Later); nullopt when path now
  // holds the bytes. Once only.
  std::optional<FileFailure> Commit(const std::filesystem::path& path,
                                    FolderSync folderSync = FolderSync::Now);
  const std::optional<FileFailure>& failure() const { return m_Failure; }
  uint64_t bytesWritten() const { return m_Writer ? m_Writer->size() : 0; }
  const std::filesystem::path& tempPath() const { return m_TempPath; }

 private:
  FileSystem& m_Files;
  std::filesystem::path m_TempPath;
  std::unique_ptr<FileWriter> m_Writer;
  std::optional<FileFailure> m_Failure;
  bool m_Committed = false;
};

// The whole of bytes into path; nullopt when the file now holds them.
std::optional<FileFailure> WriteFileAtomically(FileSystem& files, const std::filesystem::path& path,
                                               std::string_view bytes);

// A temporary name to write a file under before it is renamed into place:
// "<path>.<pid>.<n>.tmp", a new one at every call. Leftovers end in ".tmp".
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path);
// Removes the temporary files of path that writes of ended processes left behind (a
// crash in the middle of a save); those of this process and of running ones stay.
void RemoveStaleTemporaries(FileSystem& files, const std::filesystem::path& path);

}  // namespace tn::engine
