#pragma once
// TNLogger: human-readable progress lines of the launch, written to the engine console as
//   [<frame>] [<frame time, 3 decimals>] <color=white>[<tag>]</color> <content>
// Content may be a composite format ("step {0} of {1}") with arguments; a format that
// does not fit its arguments is logged as the raw content followed by " | args=" and the
// arguments, so a bad format never loses the line. A colour wraps the content in
// <color=#RRGGBB>...</color>.
//
//   TNLogger::Log("Init", "step {0} of {1}", TNLogger::Color::Cyan(), {2, 5});
//   TNLogger::LogError("Init", "failed: " + reason);
//
// Thread safety: main thread (the engine console delivers callbacks only there).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/log.h"

class TNLogger {
 public:
  struct Color {
    float r = 1;
    float g = 1;
    float b = 1;
    float a = 1;
    static constexpr Color Cyan() { return {0, 1, 1, 1}; }
    static constexpr Color Red() { return {1, 0, 0, 1}; }
    static constexpr Color Yellow() { return {1, 0.92156863f, 0.015686275f, 1}; }
    static constexpr Color Green() { return {0, 1, 0, 1}; }
  };

  // One argument of a composite format: absent, text, integer, floating point or boolean.
  class Arg {
   public:
    Arg() = default;
    Arg(std::nullopt_t) {}
    Arg(std::string_view v) : m_Value(std::string(v)) {}
    Arg(const std::string& v) : m_Value(v) {}
    Arg(const char* v) {
      if (v != nullptr) m_Value = std::string(v);
    }
    Arg(bool v) : m_Value(v) {}
    Arg(int v) : m_Value(int64_t{v}) {}
    Arg(long v) : m_Value(int64_t{v}) {}
    Arg(long long v) : m_Value(static_cast<int64_t>(v)) {}
    Arg(unsigned v) : m_Value(uint64_t{v}) {}
    Arg(unsigned long v) : m_Value(uint64_t{v}) {}
    Arg(unsigned long long v) : m_Value(static_cast<uint64_t>(v)) {}
    Arg(float v) : m_Value(v) {}
    Arg(double v) : m_Value(v) {}

    using Value = std::variant<std::monostate, std::string, int64_t, uint64_t, float, double, bool>;
    const Value& value() const { return m_Value; }
    // The argument's default text ("" for absent, "True"/"False", shortest round-trip
    // numbers: a float with its own digits, so 0.1f prints "0.1").
    std::string Text() const;

   private:
    Value m_Value;
  };
  using Args = std::span<const Arg>;

  // When false nothing is written. Nothing in the module changes it; hot-update code may.
  static bool EnableLog;

  static void Log(std::string_view tag, std::string_view content,
                  std::optional<Color> color = std::nullopt, std::initializer_list<Arg> args = {});
  static void LogWarning(std::string_view tag, std::string_view content,
                         std::optional<Color> color = std::nullopt,
                         std::initializer_list<Arg> args = {});
  static void LogError(std::string_view tag, std::string_view content,
                       std::optional<Color> color = std::nullopt,
                       std::initializer_list<Arg> args = {});
  static void Output(tn::engine::LogType kind, std::string_view tag, std::string_view content,
                     std::optional<Color> color, Args args) noexcept;

  // Composite formatting: {index[,alignment][:format]} with {{ and }} for braces.
  // Formats: D/d (integers, zero-padded), X/x (hexadecimal), F/f, N/n (fixed decimals,
  // N with thousands separators), G/g or none, and custom "0.##"-style patterns. False
  // when the format is malformed, names a missing argument or a format its argument
  // cannot take.
  static bool TryFormat(std::string_view format, Args args, std::string& out);
  // "RRGGBB" of a colour, alpha dropped.
  static std::string ColorHex(const Color& color);
};
