#include "bridge/envelope_arena.h"

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

#include <boost/json/memory_resource.hpp>

namespace Tovana::UnityBridge {

namespace json = boost::json;

namespace {

// A bump arena that starts in a buffer of its own, so the arena and a small envelope's DOM
// are one heap block; what does not fit goes into blocks of a fixed size for the text, so
// a large DOM wastes at most the tail of one block (a doubling arena can waste half of
// everything it took).
class Arena final : public json::memory_resource {
 public:
  // m_Buffer is left as it is: what is handed out of it is written before it is read.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit Arena(std::size_t blockBytes) : m_BlockBytes(blockBytes) {}
  ~Arena() override {
    while (m_Blocks != nullptr) {
      Block* next = m_Blocks->next;
      ::operator delete(m_Blocks);
      m_Blocks = next;
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

 private:
  struct alignas(std::max_align_t) Block {
    Block* next;
  };

  void* do_allocate(std::size_t n, std::size_t align) override {
    void* p = m_Pos;
    std::size_t space = static_cast<std::size_t>(m_End - m_Pos);
    if (std::align(align, n, p, space) != nullptr) {
      m_Pos = static_cast<char*>(p) + n;
      return p;
    }
    return AllocateFromNewBlock(n, align);
  }

  void* AllocateFromNewBlock(std::size_t n, std::size_t align) {
    // A piece much larger than a block (one long string) gets a block of its own, and the
    // current block goes on serving the small pieces.
    const bool own = n > m_BlockBytes / 4;
    const std::size_t bytes = sizeof(Block) + (own ? n + align : m_BlockBytes);
    auto* block = static_cast<Block*>(::operator new(bytes));
    block->next = m_Blocks;
    m_Blocks = block;
    char* begin = reinterpret_cast<char*>(block + 1);
    void* p = begin;
    std::size_t space = bytes - sizeof(Block);
    std::align(align, n, p, space);  // fits: the block was sized for it
    if (!own) {
      m_Pos = static_cast<char*>(p) + n;
      m_End = reinterpret_cast<char*>(block) + bytes;
    }
    return p;
  }

  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // With the arena's fields and the shared block's counts, the block stays under 1 KiB,
  // which the allocator's per-thread cache serves without a lock.
  alignas(std::max_align_t) char m_Buffer[768];
  char* m_Pos = m_Buffer;
  char* m_End = m_Buffer + sizeof m_Buffer;
  Block* m_Blocks = nullptr;
  std::size_t m_BlockBytes;
};

}  // namespace

}  // namespace Tovana::UnityBridge

// Values in it are never freed one by one.
template <>
struct boost::json::is_deallocate_trivial<Tovana::UnityBridge::Arena> : std::true_type {};

namespace Tovana::UnityBridge {

json::storage_ptr EnvelopeArena(std::size_t textBytes) {
  // A DOM takes several times its compact text: blocks of half the text keep the waste
  // at the end small against it and the number of blocks low.
  return json::make_shared_resource<Arena>(std::max<std::size_t>(4096, textBytes / 2));
}

}  // namespace Tovana::UnityBridge
