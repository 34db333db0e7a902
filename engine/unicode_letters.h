#pragma once
// Whether a code point is a Unicode letter: general category Lu, Ll, Lt, Lm or Lo, from a
// table the module carries (scripts/gen_unicode_letters writes it), so the answer is the
// same on every device whatever its C library and locale. Combining marks, letter
// numbers, circled letters and digits are not letters.
//
//   tn::text::IsUnicodeLetter(U'\u00E9');   // true
//   tn::text::IsUnicodeLetter(U'\u24B6');   // false: CIRCLED LATIN CAPITAL LETTER A is So

namespace tn::text {

bool IsUnicodeLetter(char32_t cp) noexcept;

}  // namespace tn::text
