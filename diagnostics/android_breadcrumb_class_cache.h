#pragma once
// AndroidBreadcrumbClassCache: the host's crash-reporter class, created on the first
// breadcrumb and shared by every thread that writes one.
//
// Callers lease the class for the length of one call; Close (app quit or unload) marks
// the cache closed, and whoever holds the last lease - or Close itself when none is held
// - releases the class. So the class is released exactly once and never used after.
//
//   auto cache = std::make_shared<AndroidBreadcrumbClassCache>();
//   cache->Log("[2026-...Z] Unity Error: ...");   // any thread
//   cache->Close();                               // later Logs do nothing
//
// Lease state: the low 31 bits count the callers inside, the sign bit means closed.
// Thread safety: every method may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "bridge/wire_names.h"
#include "engine/hostcall.h"

namespace TovaCommon {

// A handle of a host class: calls its static methods until it is destroyed (released).
class IHostClassHandle {
 public:
  virtual ~IHostClassHandle() = default;
  // False when the handle stands for no class of the host.
  virtual bool HasClass() const = 0;
  virtual void CallStatic(const char* method, std::initializer_list<tn::engine::HostArg> args) = 0;
};

// The production handle: a HostClass of the embedding's call function. A class the host
// lacks gives a handle without a class.
class EngineHostClassHandle final : public IHostClassHandle {
 public:
  explicit EngineHostClassHandle(std::string_view className);
  bool HasClass() const override { return m_Class != nullptr; }
  void CallStatic(const char* method, std::initializer_list<tn::engine::HostArg> args) override;

 private:
  std::unique_ptr<tn::engine::HostClass> m_Class;
};

class AndroidBreadcrumbClassCache {
 public:
  static constexpr std::string_view ClassName = Tovana::UnityBridge::HostClassName::Crashlytics;
  static constexpr int32_t CLOSED = INT32_MIN;

  // Creates a handle of the class; the default makes an EngineHostClassHandle.
  using HandleFactory = std::function<std::unique_ptr<IHostClassHandle>()>;

  AndroidBreadcrumbClassCache();
  explicit AndroidBreadcrumbClassCache(HandleFactory factory);
  ~AndroidBreadcrumbClassCache();
  AndroidBreadcrumbClassCache(const AndroidBreadcrumbClassCache&) = delete;
  AndroidBreadcrumbClassCache& operator=(const AndroidBreadcrumbClassCache&) = delete;

  // Calls log(message) on the class; does nothing once closed. Host failures propagate
  // (the caller swallows them); the lease is returned in every case.
  void Log(std::string_view message);
  bool TryRent();
  void Close();
  void DisposeClass();

  bool closed() const { return m_LeaseState.load() < 0; }

 private:
  void Return();

  HandleFactory m_Factory;
  std::atomic<int32_t> m_LeaseState{0};
  std::atomic<IHostClassHandle*> m_Class{nullptr};
};

}  // namespace TovaCommon
