#pragma once
// Heap use measured inside a benchmark program: linking alloc_counter.cpp replaces the
// global operator new and delete with counting ones. Counting is off until a scope asks
// for it, so timed loops pay one branch per allocation and nothing more. One scope at a
// time.
//
//   tn::bench::AllocScope scope;
//   Dispatch(text);
//   scope.allocations();   // operator new calls inside the scope
//   scope.peakBytes();     // highest heap growth over the scope's start, in bytes

#include <cstdint>

namespace tn::bench {

class AllocScope {
 public:
  AllocScope();
  ~AllocScope();
  AllocScope(const AllocScope&) = delete;
  AllocScope& operator=(const AllocScope&) = delete;

  uint64_t allocations() const;
  int64_t peakBytes() const;

 private:
  uint64_t m_StartAllocations;
  int64_t m_StartBytes;
};

}  // namespace tn::bench
