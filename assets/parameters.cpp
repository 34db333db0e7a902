/*
 * Fills in the settings that tell a package how to start. A file system object gets its kind and
 * root from a factory and its options by name, then goes into a play mode factory whose result is
 * passed to ResourcePackage::InitializeAsync. Values are stored unchecked here: a cache without
 * remote services, for example, is only refused there.
 */
#include "assets/parameters.h"

namespace tn::assets {

std::string PlayModeName(PlayMode mode) {
  switch (mode) {
    case PlayMode::EditorSimulateMode:
      return "EditorSimulateMode";
    case PlayMode::OfflinePlayMode:
      return "OfflinePlayMode";
    case PlayMode::HostPlayMode:
      return "HostPlayMode";
  }
  // A number cast to PlayMode that matches no enumerator ends up here, so 7 gives "7";
  // InitializeAsync uses this in its "unknown play mode" error.
  return std::to_string(static_cast<int32_t>(mode));
}

FileSystemParameters FileSystemParameters::CreateDefaultBuildinFileSystemParameters(
    std::filesystem::path root) {
  FileSystemParameters p;
  p.m_Kind = Kind::Buildin;
  p.m_Root = std::move(root);
  return p;
}

FileSystemParameters FileSystemParameters::CreateDefaultCacheFileSystemParameters(
    std::shared_ptr<IRemoteServices> remoteServices, std::filesystem::path root) {
  FileSystemParameters p;
  p.m_Kind = Kind::Cache;
  p.m_Root = std::move(root);
  p.m_Remote = std::move(remoteServices);
  return p;
}

FileSystemParameters FileSystemParameters::CreateDefaultEditorFileSystemParameters(
    std::filesystem::path packageRoot) {
  FileSystemParameters p;
  p.m_Kind = Kind::Editor;
  p.m_Root = std::move(packageRoot);
  return p;
}

int FileSystemParameters::GetInt(const std::string& name, int fallback) const {
  const auto it = m_Values.find(name);
  if (it == m_Values.end()) return fallback;
  // The stored type must match exactly: a bool true read through GetInt gives the fallback, not 1.
  // Enum values therefore have to be cast to int before AddParameter.
  if (const int* v = std::get_if<int>(&it->second)) return *v;
  return fallback;
}

bool FileSystemParameters::GetBool(const std::string& name, bool fallback) const {
  const auto it = m_Values.find(name);
  if (it == m_Values.end()) return fallback;
  // An int 1 does not count as true here; it gives the fallback.
  if (const bool* v = std::get_if<bool>(&it->second)) return *v;
  return fallback;
}

std::string FileSystemParameters::GetString(const std::string& name,
                                            const std::string& fallback) const {
  const auto it = m_Values.find(name);
  if (it == m_Values.end()) return fallback;
  if (const std::string* v = std::get_if<std::string>(&it->second)) return *v;
  return fallback;
}

InitializeParameters InitializeParameters::HostPlayMode(FileSystemParameters buildin,
                                                        FileSystemParameters cache,
                                                        std::string publicKey) {
  InitializeParameters p;
  p.playMode = PlayMode::HostPlayMode;
  p.buildinFileSystem = std::move(buildin);
  p.cacheFileSystem = std::move(cache);
  p.manifestPublicKey = std::move(publicKey);
  return p;
}

InitializeParameters InitializeParameters::OfflinePlayMode(FileSystemParameters buildin,
                                                           std::string publicKey) {
  InitializeParameters p;
  p.playMode = PlayMode::OfflinePlayMode;
  p.buildinFileSystem = std::move(buildin);
  // stateRoot stays empty unless the caller sets it afterwards; InitializeAsync then derives it
  // from the engine's data folder.
  p.manifestPublicKey = std::move(publicKey);
  return p;
}

InitializeParameters InitializeParameters::EditorSimulateMode(FileSystemParameters editor) {
  InitializeParameters p;
  p.playMode = PlayMode::EditorSimulateMode;
  // No public key is needed, because simulation reads the recipe and checks no signed manifest.
  p.editorFileSystem = std::move(editor);
  return p;
}

}  // namespace tn::assets
