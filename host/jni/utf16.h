#pragma once
// UTF-8 <-> UTF-16 for the JNI host. JNI's own "UTF" functions speak modified UTF-8
// (NUL as two bytes, characters beyond the Basic Multilingual Plane as two three-byte
// surrogates), which is not what the module speaks, so strings cross as UTF-16 units.
//
//   std::u16string units = Utf8ToUtf16("a😀");   // {'a', 0xD83D, 0xDE00}
//   std::string text = Utf16ToUtf8(units);       // "a😀"
//
// Invalid input (bad UTF-8 bytes, lone surrogates) becomes U+FFFD, so nothing is lost
// silently and every output is valid.

#include <string>
#include <string_view>

namespace tn::jni {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace tn::jni
