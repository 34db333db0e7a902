#include "bridge/envelope_arena.h"

#include <algorithm>

#include <boost/json/monotonic_resource.hpp>

namespace Tovana::UnityBridge {

namespace json = boost::json;

namespace {

// A monotonic arena that starts in a buffer of its own, so the arena and the first part
// of its DOM are one heap block.
class InlineArena final : public json::memory_resource {
 public:
  // User-provided: value-initialising the arena would clear its buffer first.
  InlineArena() {}  // NOLINT(modernize-use-equals-default)

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    return m_Arena.allocate(n, align);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // With the arena and the shared block's counts, the block stays under 1 KiB, which the
  // allocator's per-thread cache serves without a lock.
  alignas(std::max_align_t) unsigned char m_Buffer[768];
  json::monotonic_resource m_Arena{m_Buffer, sizeof m_Buffer};
};

}  // namespace

}  // namespace Tovana::UnityBridge

// Values in it are never freed one by one, as in any monotonic arena.
template <>
struct boost::json::is_deallocate_trivial<Tovana::UnityBridge::InlineArena> : std::true_type {};

namespace Tovana::UnityBridge {

json::storage_ptr EnvelopeArena(std::size_t textBytes) {
  if (textBytes <= SmallEnvelopeBytes) return json::make_shared_resource<InlineArena>();
  // A DOM takes about twice its compact text.
  return json::make_shared_resource<json::monotonic_resource>(
      std::max<size_t>(1024, textBytes * 2));
}

}  // namespace Tovana::UnityBridge
