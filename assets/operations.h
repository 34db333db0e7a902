#pragma once
// Operations and handles of the package library, polled once per frame.
//
// An operation (initialization, version request, manifest update, download, destroy)
// has a done flag, a status and an error text. A handle of a load has, besides, the
// progress (0..1), the loaded object, validity and Release. Nothing blocks: the library
// advances them in AssetLibrary::Update (an engine frame hook, see asset_library.h).
//
//   auto op = package->RequestPackageVersionAsync(true, 60);
//   while (!op->isDone()) co_await NextFrame();
//   if (op->status() == OperationStatus::Succeeded) Use(op->packageVersion());
//
//   AssetHandle h = package->LoadAssetAsync("HotUpdate.dll");
//   while (!h.isDone()) co_await NextFrame();
//   if (auto* raw = h.GetAsset<RawDataAsset>()) Load(raw->bytes());
//   h.Release();
//
// Thread safety: main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "assets/asset_objects.h"
#include "engine/scene.h"

namespace tn::assets {

enum class OperationStatus { None, Processing, Succeeded, Failed };

class AsyncOperation {
 public:
  virtual ~AsyncOperation() = default;
  bool isDone() const {
    return m_Status == OperationStatus::Succeeded || m_Status == OperationStatus::Failed;
  }
  OperationStatus status() const { return m_Status; }
  bool succeeded() const { return m_Status == OperationStatus::Succeeded; }
  const std::string& error() const { return m_Error; }
  float progress() const { return isDone() ? 1.0f : m_Progress; }

  // For the library: completes the operation once.
  void Succeed() {
    if (!isDone()) m_Status = OperationStatus::Succeeded;
  }
  void Fail(std::string error) {
    if (isDone()) return;
    m_Error = std::move(error);
    m_Status = OperationStatus::Failed;
  }
  void SetProgress(float p) { m_Progress = p; }

 private:
  OperationStatus m_Status = OperationStatus::Processing;
  std::string m_Error;
  float m_Progress = 0;
};

class InitializationOperation final : public AsyncOperation {};

class RequestPackageVersionOperation final : public AsyncOperation {
 public:
  // The version; empty on failure.
  const std::string& packageVersion() const { return m_Version; }
  void SetVersion(std::string v) { m_Version = std::move(v); }

 private:
  std::string m_Version;
};

class UpdatePackageManifestOperation final : public AsyncOperation {};

class DownloaderOperation final : public AsyncOperation {
 public:
  // The totals are final once totalsKnown: what must be fetched is picked on a worker
  // for a large package, a frame or more after the call.
  bool totalsKnown = false;
  int totalDownloadCount = 0;
  int currentDownloadCount = 0;
  uint64_t totalDownloadBytes = 0;
  uint64_t currentDownloadBytes = 0;
};

class DestroyOperation final : public AsyncOperation {};

// The releases of local manifests, read, checked and parsed on a file worker.
class LocalReleasesOperation final : public AsyncOperation {
 public:
  using Releases = std::map<std::string, std::optional<uint64_t>>;
  // Every version asked for, with the release of its signed manifest in the verified
  // cache or the built-in files; none when neither holds one that verifies.
  const Releases& releases() const { return m_Releases; }
  void SetReleases(Releases releases) { m_Releases = std::move(releases); }

 private:
  Releases m_Releases;
};

namespace detail {
struct AssetRequest;
}

// A load of one asset by location.
class AssetHandle {
 public:
  AssetHandle() = default;
  explicit AssetHandle(std::shared_ptr<detail::AssetRequest> request)
      : m_Request(std::move(request)) {}

  // False once released (or for a default-constructed handle).
  bool isValid() const;
  bool isDone() const;
  OperationStatus status() const;
  float progress() const;
  const std::string& lastError() const;
  // The loaded object; null before completion, on failure and after Release.
  std::shared_ptr<Asset> assetObject() const;
  template <typename T>
  T* GetAsset() const {
    const auto object = assetObject();
    return object ? dynamic_cast<T*>(object.get()) : nullptr;
  }
  // Lets go of the asset; the bundle it came from can then be unloaded.
  void Release();

 protected:
  std::shared_ptr<detail::AssetRequest> m_Request;
};

// A scene load. While suspended the load stops at progress 0.9 until UnSuspend; then the
// scene's objects are created (next update) and the handle completes.
class SceneHandle : public AssetHandle {
 public:
  using AssetHandle::AssetHandle;
  void UnSuspend();
  // Makes the loaded scene the active scene; false when it is not loaded.
  bool ActivateScene();
  engine::Scene* sceneObject() const;
};

}  // namespace tn::assets
