#pragma once
// Whole-file writes that a crash, a full disk or a failed rename cannot leave half done:
// the bytes go to a temporary name beside the file, are made durable (fsync), and are
// renamed over the file, whose folder is then synced. On failure the temporary file is
// gone and the previous file, if any, is untouched. The preferences and the asset library
// both save through it; each reports a failure in its own terms.
//
//   if (auto failure = WriteFileAtomically(path, text)) {
//     Log(fmt::format("{} {}: {}", failure->what, path.string(), std::strerror(failure->err)));
//   }
//
// Thread safety: any thread; concurrent writes of one path race for the temporary name.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tn::engine {

struct FileFailure {
  std::string_view what;  // "cannot write" or "cannot rename to"
  int err;                // the system's errno
};

// Nullopt when the file now holds bytes.
std::optional<FileFailure> WriteFileAtomically(const std::filesystem::path& path,
                                               std::string_view bytes) noexcept;

// The pieces, for writers that stream a file under a temporary name themselves.
// Writes all of bytes to fd (retrying short writes); 0 or the errno.
int WriteAllTo(int fd, std::string_view bytes) noexcept;
// Makes a rename or a new file in the folder durable; a folder that cannot be opened is
// passed over (the rename itself already happened).
void FsyncFolder(const std::filesystem::path& folder) noexcept;
// The temporary name a file is written under before it is renamed into place.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& path);

}  // namespace tn::engine
