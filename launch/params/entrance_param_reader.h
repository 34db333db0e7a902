#pragma once
// EntranceParamReader: reads one delimited text field by field, as integers or strings.
//
// The separators are either the four defaults ',' ';' '|' ':' (mixed freely) or one
// custom character given to SetStr. An empty field reads as 0 or the empty string; a
// separator at the very end adds no field.
//
//   TovaCommon::EntranceParamReader reader;
//   reader.SetStr("10, 20;30", u'\0');           // default separators
//   while (reader.HasData()) ids.push_back(reader.ReadInt());   // 10, 20, 30
//   reader.SetStr("7|8,9", u'|');                // only '|': the fields are "7" and "8,9"
//
// Texts are UTF-8 and positions are byte offsets into them; a separator outside ASCII is
// matched as its whole UTF-8 sequence, so fields never split a character. C++ has no null
// string: the empty text stands for it.
//
// Integers: leading spaces (U+0020) are skipped, one '+' or '-' is taken as the sign, then
// digits are accumulated up to the end of the field. A space or any other non-digit ends
// the number ("4 5" and "4x" both read 4). The arithmetic wraps at 32 bits, as the
// content's parameter texts have always been read ("4294967297" reads 1).
// Stopping at a non-digit is a deliberate departure from the original rule, which took
// every character up to a space as a digit (code minus '0'), so that "4x" read 112: a
// stray letter in a list of ids then made a different id that looked valid.
// Thread safety: none; one reader is used from one thread at a time.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace TovaCommon {

class EntranceParamReader {
 public:
  enum class Symbol : int32_t { None = 0, Positive = 1, Nagetive = 2 };

  static constexpr std::array<char16_t, 4> DEFAULT_SPLIT = {u',', u';', u'|', u':'};

  EntranceParamReader();

  // Starts reading str from its first character. splitChar NUL selects the default
  // separators, any other character makes it the only separator.
  void SetStr(std::string str, char16_t splitChar);
  bool HasData() const;
  // The next field; 0 or the empty string (and no move) when nothing is left.
  int32_t ReadInt();
  std::string ReadString();

  static Symbol GetSymbol(std::string_view text, int32_t position);
  static Symbol GetSymbol(char16_t character);

  // The index of the first separator at or after startPos, or the text's length.
  int32_t GetNextSpliterPos(int32_t startPos) const;
  // The integer of text[startPos, endPos) by the rules above; 0 for a negative startPos.
  static int32_t GetInt(std::string_view text, int32_t startPos, int32_t endPos);
  // text[startPos, endPos), clamped to the text; spaces kept.
  static std::string GetStr(std::string_view text, int32_t startPos, int32_t endPos);
  // The first position at or after position that is not a space, or the text's length.
  static int32_t MoveToNoSpacePos(std::string_view text, int32_t position);
  bool IsSplitChar(char16_t character) const;

  const std::string& str() const { return m_Str; }
  int32_t pos() const { return m_Pos; }
  // The separators in use.
  std::span<const char16_t> splitChars() const;

 private:
  // The length of the separator that starts at byte index i, or 0.
  size_t SplitterLengthAt(size_t i) const;

  std::string m_Str;
  int32_t m_Pos = 0;
  // The separators in use (m_SplitChars): DEFAULT_SPLIT, or CUSTOM_SPLIT when set.
  bool m_UseCustom = false;
  std::array<char16_t, 1> CUSTOM_SPLIT = {u','};
  // CUSTOM_SPLIT in UTF-8 (1 to 3 bytes; empty for a lone surrogate, which matches
  // nothing in UTF-8 text).
  std::string m_CustomSplitUtf8 = ",";
};

}  // namespace TovaCommon
