/*
 * Cuts one text into fields at its separators and converts each field to an integer or a string.
 * SetStr stores the text, rewinds m_Pos and picks the separators; each ReadInt or ReadString then
 * finds the end of the field starting at m_Pos, converts the bytes before it and moves m_Pos past
 * the separator. The static parsing helpers take the text and its bounds as arguments, so calling
 * them leaves that cursor alone.
 */
#include "launch/params/entrance_param_reader.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace TovaCommon {

namespace {

// UTF-8 of one UTF-16 unit; a lone surrogate has none.
std::string EncodeUtf8(char16_t unit) {
  const auto c = static_cast<uint32_t>(unit);
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0xD800 || c > 0xDFFF) {
    // Three bytes carry 4, 6 and 6 bits: U+FF0C becomes EF BC 8C.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

int32_t Length(std::string_view text) { return static_cast<int32_t>(text.size()); }

}  // namespace

EntranceParamReader::EntranceParamReader() = default;

void EntranceParamReader::SetStr(std::string str, char16_t splitChar) {
  // Positions are 32-bit; a longer text could not be read to its end.
  if (str.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 4)) {
    // Thrown before any member changes, so the earlier text stays readable. The margin of 4 in the
    // limit leaves room for a read to step one past the end without overflowing m_Pos.
    throw std::length_error("EntranceParamReader: text longer than 2 GiB");
  }
  m_Str = std::move(str);
  m_Pos = 0;
  if (splitChar == u'\0') {
    m_UseCustom = false;
  } else {
    m_UseCustom = true;
    CUSTOM_SPLIT[0] = splitChar;
    m_CustomSplitUtf8 = EncodeUtf8(splitChar);
  }
}

std::span<const char16_t> EntranceParamReader::splitChars() const {
  if (m_UseCustom) return CUSTOM_SPLIT;
  return DEFAULT_SPLIT;
}

bool EntranceParamReader::HasData() const { return !m_Str.empty() && m_Pos < Length(m_Str); }

int32_t EntranceParamReader::ReadInt() {
  if (!HasData()) return 0;
  const int32_t end = GetNextSpliterPos(m_Pos);
  const int32_t value = GetInt(m_Str, m_Pos, end);
  // At the end of the text there is no separator, so the floor of 1 puts m_Pos at length + 1,
  // where HasData is false. For "10,20" the first read ends at 2 and leaves m_Pos 3, the second
  // ends at 5 and leaves 6.
  m_Pos = end + static_cast<int32_t>(std::max<size_t>(1, SplitterLengthAt(end)));
  return value;
}

std::string EntranceParamReader::ReadString() {
  if (!HasData()) return {};
  const int32_t end = GetNextSpliterPos(m_Pos);
  std::string value = GetStr(m_Str, m_Pos, end);
  m_Pos = end + static_cast<int32_t>(std::max<size_t>(1, SplitterLengthAt(end)));
  return value;
}

EntranceParamReader::Symbol EntranceParamReader::GetSymbol(std::string_view text,
                                                           int32_t position) {
  if (position < 0 || position >= Length(text)) return Symbol::None;
  return GetSymbol(static_cast<char16_t>(static_cast<unsigned char>(text[position])));
}

EntranceParamReader::Symbol EntranceParamReader::GetSymbol(char16_t character) {
  if (character == u'+') return Symbol::Positive;
  if (character == u'-') return Symbol::Nagetive;
  return Symbol::None;
}

size_t EntranceParamReader::SplitterLengthAt(size_t i) const {
  if (i >= m_Str.size()) return 0;
  if (m_UseCustom) {
    const std::string& sep = m_CustomSplitUtf8;
    // An empty separator has to be ruled out first: it would compare equal at every index.
    if (!sep.empty() && m_Str.compare(i, sep.size(), sep) == 0) return sep.size();
    return 0;
  }
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended. The default
  // separators are ASCII, so no byte inside a multi-byte character can match one.
  const auto c = static_cast<char16_t>(static_cast<unsigned char>(m_Str[i]));
  return IsSplitChar(c) ? 1 : 0;
}

int32_t EntranceParamReader::GetNextSpliterPos(int32_t startPos) const {
  const int32_t length = Length(m_Str);
  for (int32_t i = std::max(startPos, 0); i < length; ++i) {
    if (SplitterLengthAt(static_cast<size_t>(i)) != 0) return i;
  }
  return length;
}

int32_t EntranceParamReader::GetInt(std::string_view text, int32_t startPos, int32_t endPos) {
  if (startPos < 0 || text.empty()) return 0;
  const int32_t length = Length(text);
  // The skip is not bounded by endPos, so with a space as the separator pos can land beyond the
  // field; the digit loop then does not run and the result is 0.
  int32_t pos = MoveToNoSpacePos(text, startPos);
  if (pos >= length) return 0;
  const Symbol sign = GetSymbol(text, pos);
  if (sign != Symbol::None) ++pos;
  // Unsigned so that the wrap at 32 bits is defined.
  uint32_t value = 0;
  for (; pos < endPos && pos < length; ++pos) {
    const char c = text[static_cast<size_t>(pos)];
    if (c < '0' || c > '9') break;  // a space or any other character ends the number
    value = value * 10u + static_cast<uint32_t>(c - '0');
  }
  // Negating in unsigned arithmetic avoids signed overflow, so "-2147483648" comes out exact.
  if (sign == Symbol::Nagetive) value = 0u - value;
  return static_cast<int32_t>(value);
}

std::string EntranceParamReader::GetStr(std::string_view text, int32_t startPos, int32_t endPos) {
  const int32_t length = Length(text);
  const int32_t from = std::clamp(startPos, 0, length);
  // Using from as the lower bound makes an end before the start give an empty string instead of a
  // negative length.
  const int32_t to = std::clamp(endPos, from, length);
  return std::string(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

int32_t EntranceParamReader::MoveToNoSpacePos(std::string_view text, int32_t position) {
  const int32_t length = Length(text);
  int32_t pos = std::max(position, 0);
  while (pos < length && text[static_cast<size_t>(pos)] == ' ') ++pos;
  return pos;
}

bool EntranceParamReader::IsSplitChar(char16_t character) const {
  const auto chars = splitChars();
  return std::find(chars.begin(), chars.end(), character) != chars.end();
}

}  // namespace TovaCommon
