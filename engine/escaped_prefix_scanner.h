#pragma once
// Measures prefixes of one text as the module's JSON writer would write them.
//
// Prefix(maxUnits) gives the longest prefix of at most maxUnits UTF-16 units that ends on a
// character boundary (as tn::text::Utf16Prefix), its UTF-16 length and its length once
// written as a JSON string by tn::json::AppendString, without the quotes: quote and
// backslash take two units, control characters two (\b \f \n \r \t) or six (\u00XX), an
// invalid byte one (U+FFFD). A shrink loop asks for ever shorter prefixes of the same
// text, so the scanner keeps checkpoints and resumes from the last one below the limit.
//
//   tn::text::EscapedPrefixScanner scanner(message);
//   auto m = scanner.Prefix(1000);  // m.prefix, m.units, m.escaped, m.valid
//
// Limits up to 8192 units resume from a checkpoint; longer ones are measured all the same.
// Not thread-safe (one scanner per text); never throws.

#include <array>
#include <cstddef>
#include <string_view>

namespace tn::text {

class EscapedPrefixScanner {
 public:
  explicit EscapedPrefixScanner(std::string_view text) noexcept : m_Text(text) {}

  struct Measure {
    std::string_view prefix;
    size_t units = 0;    // UTF-16 units of the prefix
    size_t escaped = 0;  // ... once written as a JSON string
    bool valid = true;   // whether the prefix is valid UTF-8 (found on the way, for free)
  };

  Measure Prefix(size_t maxUnits) noexcept;

 private:
  struct State {
    size_t bytes = 0;
    size_t units = 0;
    size_t escaped = 0;
    bool invalid = false;
  };
  static constexpr size_t kStride = 256;

  // Keeps the state at each multiple of the stride, in ascending order.
  void Remember(const State& s) noexcept;

  std::string_view m_Text;
  std::array<State, 32> m_Checkpoints{};  // the host log's limits are at most 4096 units
  size_t m_Count = 0;
};

}  // namespace tn::text
