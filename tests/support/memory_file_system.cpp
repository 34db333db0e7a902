/*
 * Keeps a tree of files and folders in memory for the engine's file calls, with disk faults a test
 * can switch on. Files and folders sit in two tables under normalised path strings, and the
 * operations that take a path look for ordinary path errors before they apply a fault. An open
 * writer shares both the state and its file's node, so what it writes is visible to readers at
 * once. One non-recursive mutex guards all of it, so a method that calls another locking method
 * must not hold the lock.
 */
#include "tests/support/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

namespace tn::test {

namespace fs = std::filesystem;

// Owned jointly by the file system and its open writers, so a writer may outlive the file system.
// The helpers below take no lock themselves; callers hold the mutex.
struct MemoryFileSystem::State {
  mutable std::mutex mutex;
  // Nodes are shared pointers so that an open writer keeps its node after the path is removed,
  // renamed or replaced.
  std::map<std::string, std::shared_ptr<Node>> files;
  // The root is there from the start, so ParentExists holds for a path such as "/a" before any
  // folder is added.
  std::set<std::string> folders{"/"};
  int64_t clockNs = 1'766'000'000'000'000'000;
  // Faults.
  std::optional<uint64_t> diskLeft;
  // For the error and short-write fields, 0 means the fault is off.
  int renameErr = 0;
  std::string renameSuffix;
  size_t shortWrite = 0;
  int syncErr = 0;
  int readOnlyErr = 0;
  // Counts faults that took effect; like renames, syncs and largest, it survives ClearFaults.
  int faultsHit = 0;
  int renames = 0;
  std::map<std::thread::id, int> syncs;
  // The most bytes a file held while written through a path (kept once it is removed).
  std::map<std::string, uint64_t> largest;

  // Each change gets a later time than the one before, 1 ms apart, so two writes in quick
  // succession still differ in mtime.
  int64_t Tick() { return clockNs += 1'000'000; }
  bool IsFolder(const std::string& key) const { return folders.count(key) != 0; }
  bool ParentExists(const std::string& key) const {
    return IsFolder(fs::path(key).parent_path().string());
  }
};

namespace {

// Purely textual: "/a/b/../c/" normalises to "/a/c/" and ends as "/a/c", while "/" keeps its
// slash. Every lookup must go through here, or one file could sit under two keys.
std::string Key(const fs::path& path) {
  std::string key = path.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

class MemoryFileWriter final : public engine::FileWriter {
 public:
  MemoryFileWriter(std::shared_ptr<MemoryFileSystem::State> state,
                   std::shared_ptr<MemoryFileSystem::Node> node, std::string key, uint64_t size)
      : FileWriter(size),
        m_State(std::move(state)),
        m_Node(std::move(node)),
        m_Key(std::move(key)) {}

  int Sync() override {
    std::lock_guard lock(m_State->mutex);
    // Counted before the fault check, so a failed sync counts too.
    ++m_State->syncs[std::this_thread::get_id()];
    if (m_State->syncErr == 0) return 0;
    ++m_State->faultsHit;
    return m_State->syncErr;
  }
  // Nothing is buffered here: WriteSome has already put the bytes in the node.
  int Close() override { return 0; }

 protected:
  // Appends what the faults let through and returns that count, or a negative errno. With a
  // short-write cap of 4 and 3 bytes of disk left, a 10-byte write is cut to 4, then to 3, and
  // returns 3; the next call gets -ENOSPC.
  int64_t WriteSome(std::string_view bytes) override {
    std::lock_guard lock(m_State->mutex);
    size_t n = bytes.size();
    if (m_State->shortWrite > 0 && n > m_State->shortWrite) {
      n = m_State->shortWrite;
      ++m_State->faultsHit;
    }
    if (m_State->diskLeft) {
      if (*m_State->diskLeft == 0) {
        ++m_State->faultsHit;
        return -ENOSPC;
      }
      // A write cut down to the remaining space is not counted as a fault; only one that finds no
      // space at all is.
      n = static_cast<size_t>(std::min<uint64_t>(n, *m_State->diskLeft));
      *m_State->diskLeft -= n;
    }
    m_Node->bytes.append(bytes.data(), n);
    m_Node->mtimeNs = m_State->Tick();
    // Filed under the path the writer was opened with, so a file written under a temporary name
    // and then renamed keeps its figure under the temporary name.
    uint64_t& largest = m_State->largest[m_Key];
    largest = std::max<uint64_t>(largest, m_Node->bytes.size());
    return static_cast<int64_t>(n);
  }

 private:
  std::shared_ptr<MemoryFileSystem::State> m_State;
  std::shared_ptr<MemoryFileSystem::Node> m_Node;
  std::string m_Key;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() : m_State(std::make_shared<State>()) {}

// The budget runs from this call and only shrinks: removing or truncating files gives nothing
// back. With 0 the disk is full at once.
void MemoryFileSystem::FillDiskAfter(uint64_t bytes) {
  std::lock_guard lock(m_State->mutex);
  m_State->diskLeft = bytes;
}

// An empty suffix matches every target; err 0 turns the fault off.
void MemoryFileSystem::FailRenames(int err, std::string targetSuffix) {
  std::lock_guard lock(m_State->mutex);
  m_State->renameErr = err;
  m_State->renameSuffix = std::move(targetSuffix);
}

void MemoryFileSystem::ShortWrites(size_t maxBytes) {
  std::lock_guard lock(m_State->mutex);
  m_State->shortWrite = maxBytes;
}

void MemoryFileSystem::FailSyncs(int err) {
  std::lock_guard lock(m_State->mutex);
  m_State->syncErr = err;
}

// Stops new folders, removals, renames and opening for writing. Writers already open go on
// writing.
void MemoryFileSystem::MakeReadOnly(int err) {
  std::lock_guard lock(m_State->mutex);
  m_State->readOnlyErr = err;
}

void MemoryFileSystem::ClearFaults() {
  std::lock_guard lock(m_State->mutex);
  m_State->readOnlyErr = 0;
  m_State->diskLeft.reset();
  m_State->renameErr = 0;
  m_State->renameSuffix.clear();
  m_State->shortWrite = 0;
  m_State->syncErr = 0;
}

void MemoryFileSystem::AddFile(const fs::path& path, std::string bytes) {
  // Must come before the lock, since CreateFolders takes the same mutex.
  AddFolder(path.parent_path());
  std::lock_guard lock(m_State->mutex);
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->mtimeNs = m_State->Tick();
  // Puts a new node in place, so a writer open on the old one no longer affects this path.
  m_State->files[Key(path)] = std::move(node);
}

void MemoryFileSystem::AddFolder(const fs::path& folder) { CreateFolders(folder); }

// Copies files under the same paths they have on the real disk; later changes there are not seen.
void MemoryFileSystem::ImportTree(const fs::path& realFolder) {
  AddFolder(realFolder);
  for (const auto& entry : fs::recursive_directory_iterator(realFolder)) {
    if (entry.is_directory()) {
      AddFolder(entry.path());
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      AddFile(entry.path(), bytes.str());
    }
  }
}

std::optional<std::string> MemoryFileSystem::Contents(const fs::path& path) const {
  std::lock_guard lock(m_State->mutex);
  const auto it = m_State->files.find(Key(path));
  if (it == m_State->files.end()) return std::nullopt;
  return it->second->bytes;
}

bool MemoryFileSystem::Exists(const fs::path& path) const {
  std::lock_guard lock(m_State->mutex);
  const std::string key = Key(path);
  return m_State->files.count(key) != 0 || m_State->IsFolder(key);
}

std::vector<fs::path> MemoryFileSystem::Files() const {
  std::lock_guard lock(m_State->mutex);
  std::vector<fs::path> out;
  for (const auto& [key, node] : m_State->files) out.emplace_back(key);
  return out;
}

int MemoryFileSystem::faultsHit() const {
  std::lock_guard lock(m_State->mutex);
  return m_State->faultsHit;
}

uint64_t MemoryFileSystem::LargestWritten(const fs::path& path) const {
  std::lock_guard lock(m_State->mutex);
  const auto it = m_State->largest.find(Key(path));
  return it == m_State->largest.end() ? 0 : it->second;
}

int MemoryFileSystem::renames() const {
  std::lock_guard lock(m_State->mutex);
  return m_State->renames;
}

int MemoryFileSystem::SyncsOn(std::thread::id thread) const {
  std::lock_guard lock(m_State->mutex);
  const auto it = m_State->syncs.find(thread);
  return it == m_State->syncs.end() ? 0 : it->second;
}

int MemoryFileSystem::ReadFile(const fs::path& path, uint64_t maxBytes, std::string& out) {
  std::lock_guard lock(m_State->mutex);
  const std::string key = Key(path);
  if (m_State->IsFolder(key)) return EISDIR;
  const auto it = m_State->files.find(key);
  if (it == m_State->files.end()) return ENOENT;
  // The limit is inclusive: a file of exactly maxBytes is read. On any error out stays as it was.
  if (it->second->bytes.size() > maxBytes) return EFBIG;
  out = it->second->bytes;
  return 0;
}

int MemoryFileSystem::ReadChunks(const fs::path& path,
                                 const std::function<void(std::string_view)>& consume,
                                 uint64_t* bytesRead) {
  std::string bytes;
  // Takes a copy of the whole file first, so the chunks stay consistent even if the consumer
  // writes to the same path. An empty file gives no chunk and a bytesRead of 0.
  if (const int err = ReadFile(path, UINT64_MAX, bytes)) return err;
  // Outside the lock: the consumer may use the file system itself.
  for (size_t at = 0; at < bytes.size(); at += ChunkBytes) {
    consume(std::string_view(bytes).substr(at, ChunkBytes));
  }
  if (bytesRead) *bytesRead = bytes.size();
  return 0;
}

std::optional<engine::FileStat> MemoryFileSystem::Stat(const fs::path& path) {
  std::lock_guard lock(m_State->mutex);
  const std::string key = Key(path);
  if (m_State->IsFolder(key)) return engine::FileStat{0, 0, true};
  const auto it = m_State->files.find(key);
  if (it == m_State->files.end()) return std::nullopt;
  return engine::FileStat{it->second->bytes.size(), it->second->mtimeNs, false};
}

int MemoryFileSystem::ListFolder(const fs::path& folder, std::vector<std::string>& names) {
  std::lock_guard lock(m_State->mutex);
  const std::string key = Key(folder);
  if (!m_State->IsFolder(key)) return m_State->files.count(key) ? ENOTDIR : ENOENT;
  const auto childOf = [&](const std::string& entry) {
    // The root is its own parent path, so without the first test "/" would list itself.
    return entry != key && fs::path(entry).parent_path().string() == key;
  };
  // Names are appended without clearing the vector, files first and then folders.
  for (const auto& [path, node] : m_State->files) {
    if (childOf(path)) names.push_back(fs::path(path).filename().string());
  }
  for (const std::string& path : m_State->folders) {
    if (childOf(path)) names.push_back(fs::path(path).filename().string());
  }
  return 0;
}

int MemoryFileSystem::CreateFolders(const fs::path& folder) {
  std::lock_guard lock(m_State->mutex);
  const fs::path normal = fs::path(Key(folder));
  fs::path at;
  // Walks down from the top: "/a/b" checks "/", "/a" and "/a/b". Folders that exist pass even on a
  // read-only or full disk, and those made before an error stay.
  for (const auto& part : normal) {
    at /= part;
    const std::string key = Key(at);
    if (m_State->files.count(key)) return ENOTDIR;
    if (m_State->IsFolder(key)) continue;
    if (m_State->readOnlyErr != 0 || (m_State->diskLeft && *m_State->diskLeft == 0)) {
      ++m_State->faultsHit;
      return m_State->readOnlyErr != 0 ? m_State->readOnlyErr : ENOSPC;
    }
    m_State->folders.insert(key);
  }
  return 0;
}

int MemoryFileSystem::Remove(const fs::path& path) {
  std::lock_guard lock(m_State->mutex);
  const std::string key = Key(path);
  if (m_State->IsFolder(key)) return EISDIR;
  // Only an existing file meets the read-only fault; a missing one still gives ENOENT.
  if (m_State->readOnlyErr != 0 && m_State->files.count(key)) {
    ++m_State->faultsHit;
    return m_State->readOnlyErr;
  }
  return m_State->files.erase(key) ? 0 : ENOENT;
}

int MemoryFileSystem::Rename(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(m_State->mutex);
  const std::string source = Key(from);
  const std::string target = Key(to);
  const auto it = m_State->files.find(source);
  if (it == m_State->files.end()) return m_State->IsFolder(source) ? EINVAL : ENOENT;
  if (m_State->IsFolder(target)) return EISDIR;
  if (!m_State->ParentExists(target)) return ENOENT;
  if (m_State->renameErr != 0 && target.ends_with(m_State->renameSuffix)) {
    ++m_State->faultsHit;
    return m_State->renameErr;
  }
  if (m_State->readOnlyErr != 0) {
    ++m_State->faultsHit;
    return m_State->readOnlyErr;
  }
  auto node = it->second;
  // Erasing before inserting keeps the file when source and target are the same path. The node
  // moves with its mtime, and a file already at the target is replaced.
  m_State->files.erase(it);
  m_State->files[target] = std::move(node);
  ++m_State->renames;
  return 0;
}

std::unique_ptr<engine::FileWriter> MemoryFileSystem::OpenForWriting(const fs::path& path,
                                                                     engine::WriteMode mode,
                                                                     int& err) {
  std::lock_guard lock(m_State->mutex);
  const std::string key = Key(path);
  if (m_State->IsFolder(key)) {
    err = EISDIR;
    return nullptr;
  }
  if (!m_State->ParentExists(key)) {
    err = ENOENT;
    return nullptr;
  }
  if (m_State->readOnlyErr != 0) {
    ++m_State->faultsHit;
    err = m_State->readOnlyErr;
    return nullptr;
  }
  auto& node = m_State->files[key];
  if (!node) node = std::make_shared<Node>();
  // Clears the shared node in place, so other writers open on this file see it emptied too.
  if (mode == engine::WriteMode::Truncate) node->bytes.clear();
  node->mtimeNs = m_State->Tick();
  err = 0;
  return std::make_unique<MemoryFileWriter>(m_State, node, key, node->bytes.size());
}

// Only counted, together with file syncs, for the calling thread; the FailSyncs fault does not
// apply.
void MemoryFileSystem::SyncFolder(const fs::path&) {
  std::lock_guard lock(m_State->mutex);
  ++m_State->syncs[std::this_thread::get_id()];
}

void MemoryFileSystem::SyncFileSystemOf(const fs::path&) {
  std::lock_guard lock(m_State->mutex);
  ++m_State->syncs[std::this_thread::get_id()];
}

}  // namespace tn::test
