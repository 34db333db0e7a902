#include "diagnostics/android_breadcrumb_class_cache.h"

#include <string>

namespace TovaCommon {

EngineHostClassHandle::EngineHostClassHandle(std::string_view className) {
  // Asked first rather than caught: a missing class is an ordinary answer for hosts
  // without a crash reporter, and a failure object costs a stack capture per breadcrumb.
  std::string name(className);
  if (!tn::engine::HostClass::Exists(name)) return;
  try {
    m_Class = std::make_unique<tn::engine::HostClass>(std::move(name));
  } catch (const tn::engine::HostClassNotFound&) {
    // Gone between the two questions: the handle stays empty and the cache tries again.
  }
}

void EngineHostClassHandle::CallStatic(const char* method,
                                       std::initializer_list<tn::engine::HostArg> args) {
  if (!m_Class)
    throw tn::engine::HostClassNotFound(std::string(AndroidBreadcrumbClassCache::ClassName));
  m_Class->CallStatic(method, args);
}

AndroidBreadcrumbClassCache::AndroidBreadcrumbClassCache()
    : AndroidBreadcrumbClassCache(
          [] { return std::make_unique<EngineHostClassHandle>(ClassName); }) {}

AndroidBreadcrumbClassCache::AndroidBreadcrumbClassCache(HandleFactory factory)
    : m_Factory(std::move(factory)) {}

AndroidBreadcrumbClassCache::~AndroidBreadcrumbClassCache() {
  // Nobody can hold a lease once the owner lets go; release what is left.
  delete m_Class.exchange(nullptr);
}

bool AndroidBreadcrumbClassCache::TryRent() {
  int32_t state = m_LeaseState.load();
  for (;;) {
    // Closed (sign bit) or a full count: read as unsigned, both are at least INT32_MAX.
    if (static_cast<uint32_t>(state) >= static_cast<uint32_t>(INT32_MAX)) return false;
    if (m_LeaseState.compare_exchange_weak(state, state + 1)) return true;
  }
}

void AndroidBreadcrumbClassCache::Return() {
  // fetch_sub wraps in two's complement as the lease state intends (CLOSED + 1 - 1).
  const int32_t after = static_cast<int32_t>(static_cast<uint32_t>(m_LeaseState.fetch_sub(1)) - 1u);
  if (after == CLOSED) DisposeClass();
}

void AndroidBreadcrumbClassCache::Log(std::string_view message) {
  if (!TryRent()) return;
  struct Lease {
    AndroidBreadcrumbClassCache* cache;
    ~Lease() { cache->Return(); }
  } lease{this};

  IHostClassHandle* handle = m_Class.load();
  if (handle == nullptr) {
    std::unique_ptr<IHostClassHandle> created = m_Factory ? m_Factory() : nullptr;
    // Without a class there is nothing to install; the next breadcrumb tries again.
    if (!created || !created->HasClass()) return;
    IHostClassHandle* expected = nullptr;
    if (m_Class.compare_exchange_strong(expected, created.get())) {
      handle = created.release();
    } else {
      handle = expected;  // another caller installed one first; ours is released here
    }
  }
  handle->CallStatic(Tovana::UnityBridge::HostMethod::Log, {message});
}

void AndroidBreadcrumbClassCache::Close() {
  int32_t state = m_LeaseState.load();
  for (;;) {
    if (state < 0) return;  // already closed
    if (m_LeaseState.compare_exchange_weak(
            state, static_cast<int32_t>(static_cast<uint32_t>(state) | 0x80000000u))) {
      break;
    }
  }
  // With leases held, the last one out releases the class.
  if (state == 0) DisposeClass();
}

void AndroidBreadcrumbClassCache::DisposeClass() { delete m_Class.exchange(nullptr); }

}  // namespace TovaCommon
