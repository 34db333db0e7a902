/*
 * Replaces the program's global operator new and delete, and counts what passes through them while
 * an AllocScope is open. Each counted allocation raises a call count, a running byte total and its
 * peak, and each free lowers the total. A scope notes the figures at its start and reports the
 * difference, so the call count is never reset.
 */
#include "bench/support/alloc_counter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Benchmarks run on one thread; the atomics only keep stray threads from tearing them.
std::atomic<int> g_Scopes{0};
std::atomic<uint64_t> g_Allocations{0};
std::atomic<int64_t> g_Bytes{0};  // heap held, counted while a scope is open
std::atomic<int64_t> g_PeakBytes{0};

void Counted(void* p) {
  if (g_Scopes.load(std::memory_order_relaxed) == 0) return;
  g_Allocations.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the total before this block, so the size is added once more. The usable size
  // is counted because Free can read the same figure from the pointer alone.
  const int64_t bytes =
      g_Bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_PeakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop stops once another thread has stored a higher one.
  while (bytes > peak && !g_PeakBytes.compare_exchange_weak(peak, bytes)) {
  }
}

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Counted(p);
  return p;
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 =
  // 128.
  void* p = std::aligned_alloc(a, (std::max<std::size_t>(n, 1) + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  Counted(p);
  return p;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  // Read the size before the block is freed. Blocks older than the scope are subtracted too, so
  // the total can go negative.
  if (g_Scopes.load(std::memory_order_relaxed) != 0) {
    g_Bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }

namespace tn::bench {

AllocScope::AllocScope() {
  if (g_Scopes.fetch_add(1) == 0) g_Bytes = 0;
  m_StartAllocations = g_Allocations.load();
  m_StartBytes = g_Bytes.load();
  // Starting the peak at the current total keeps peakBytes at 0 until the heap grows past it.
  g_PeakBytes = m_StartBytes;
}

AllocScope::~AllocScope() { g_Scopes.fetch_sub(1); }

uint64_t AllocScope::allocations() const { return g_Allocations.load() - m_StartAllocations; }

int64_t AllocScope::peakBytes() const { return g_PeakBytes.load() - m_StartBytes; }

}  // namespace tn::bench
