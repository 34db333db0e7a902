#pragma once
// The module's one JSON writer: compact text (no spaces, no line breaks), object members
// in insertion order, numbers in their shortest round-trip digits. A double always shows
// a fractional part, as the host's runtime writes it: plain digits from 1e-5 up to below
// 1e15 ("3.0", "0.25", "100000.0", "0.00001"), the exponent form outside ("1.0E+15",
// "1.5E-07"); NaN and the infinities, which JSON cannot hold, are written as null. Strings
// are escaped as JSON requires (quote, backslash, control characters) and otherwise copied
// byte for byte.
//
//   std::string text = tn::json::Serialize(value);
//   tn::json::AppendString(out, "a \"quoted\" text");
//
// SerializeIndented is the DOM's readable text form, for values shown to people rather
// than sent: each member and element on its own line ("\n"), two spaces per level, ": "
// after a name, "{}" and "[]" when empty; scalars as the compact form writes them.
//
// Writer is the same writer for a sequence of pieces (every envelope and every record goes
// through it): it writes into a buffer on the stack and hands the text to its string in
// one step when it ends, or moves to the string's own storage once the text outgrows it.
//
//   { tn::json::Writer w(out); w.Raw("{\"a\":"); w.Value(v); w.Char('}'); }  // out holds it

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace tn::json {

struct EscapeTable;

class Writer {
 public:
  // Appends to out; out holds the text once the writer ends (and not before).
  // m_Stack is left as it is: the text is written into it before it is read.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit Writer(std::string& out) noexcept : m_Out(out) {}
  // Room past its text that a writer may ask of the string it writes to: reserving the
  // text's length and this much spares a reallocation.
  static constexpr size_t kSpareRoom = 512;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Value(const boost::json::value& value);
  void Object(const boost::json::object& object);
  void Array(const boost::json::array& array);
  void String(std::string_view text);
  // The escaped text of a string without its quotes, for a string written in pieces.
  void Escaped(std::string_view text);
  // The text escaped twice: a string of a JSON text that is itself written as a string
  // (Escaped of what Escaped writes, in one pass).
  void EscapedTwice(std::string_view text);
  void Double(double value);
  void Int(int64_t value);
  void UInt(uint64_t value);
  void Bool(bool value) { value ? Raw("true") : Raw("false"); }
  void Null() { Raw("null"); }
  void Raw(std::string_view text) {
    if (text.empty()) return;  // an empty view may have no storage at all
    Reserve(text.size());
    std::memcpy(m_Pos, text.data(), text.size());
    m_Pos += text.size();
  }
  void Char(char c) {
    Reserve(1);
    *m_Pos++ = c;
  }

 private:
  void Reserve(size_t n) {
    if (static_cast<size_t>(m_End - m_Pos) < n) Grow(n);
  }
  void Grow(size_t n);
  void EscapedWith(std::string_view text, const EscapeTable& table);
  void EscapedLong(std::string_view text, const EscapeTable& table);

  std::string& m_Out;
  char* m_Pos = m_Stack;
  char* m_End = m_Stack + sizeof m_Stack;
  bool m_OnHeap = false;  // writing into m_Out, whose size runs ahead of the text
  char m_Stack[2048];
};

std::string Serialize(const boost::json::value& value);
std::string SerializeIndented(const boost::json::value& value);
void AppendValue(std::string& out, const boost::json::value& value);
void AppendString(std::string& out, std::string_view text);
void AppendDouble(std::string& out, double value);
void AppendInt(std::string& out, int64_t value);
void AppendUInt(std::string& out, uint64_t value);

}  // namespace tn::json
