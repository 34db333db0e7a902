#include "engine/trace.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "engine/clock.h"
#include "engine/json_writer.h"
#include "engine/process_wide.h"

namespace tn::engine {

namespace {
// Trace viewers take microseconds; whole ones with three decimals keep the file small
// and still order events within a microsecond.
void AppendMicros(std::string& out, double seconds) {
  fmt::format_to(std::back_inserter(out), "{:.3f}", seconds * 1e6);
}
}  // namespace

namespace {
// Main thread only. A recorder left open when the engine resets finishes its file then.
std::unique_ptr<TraceRecorder>& ActiveRecorder() {
  static ProcessWide<std::unique_ptr<TraceRecorder>> active(ResetRank::Engine);
  return active.Unguarded();
}
}  // namespace

TraceRecorder* TraceRecorder::Active() { return ActiveRecorder().get(); }

TraceRecorder::TraceRecorder(std::FILE* file, const Clock& clock) : m_File(file), m_Clock(clock) {
  std::setvbuf(m_File, nullptr, _IOFBF, 1 << 16);
  std::fputs("[\n", m_File);
  // Names the one process and thread, so viewers show "module" / "main" rows.
  Write(R"({"name":"process_name","ph":"M","pid":1,"tid":1,"args":{"name":"module"}})");
  Write(R"({"name":"thread_name","ph":"M","pid":1,"tid":1,"args":{"name":"main"}})");
}

TraceRecorder::~TraceRecorder() {
  std::fputs("\n]\n", m_File);
  std::fclose(m_File);
}

TraceRecorder* TraceRecorder::Open(const std::filesystem::path& file, const Clock& clock,
                                   std::string& error) {
  Close();
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (f == nullptr) {
    error = fmt::format("cannot create trace file \"{}\": {}", file.string(), std::strerror(errno));
    return nullptr;
  }
  ActiveRecorder().reset(new TraceRecorder(f, clock));
  return ActiveRecorder().get();
}

void TraceRecorder::Close() { ActiveRecorder().reset(); }

double TraceRecorder::Now() const { return m_Clock.MonotonicSeconds(); }

void TraceRecorder::Write(const std::string& line) {
  if (m_Events++ > 0) std::fputs(",\n", m_File);
  std::fwrite(line.data(), 1, line.size(), m_File);
}

void TraceRecorder::BeginEvent(std::string& line) {
  line.clear();
  line += R"({"pid":1,"tid":1,)";
}

void TraceRecorder::Complete(std::string_view category, std::string_view name, double startSeconds,
                             double endSeconds, std::string_view argsJson) {
  BeginEvent(m_Line);
  m_Line += R"("ph":"X","cat":)";
  tn::json::AppendString(m_Line, category);
  m_Line += R"(,"name":)";
  tn::json::AppendString(m_Line, name);
  m_Line += R"(,"ts":)";
  AppendMicros(m_Line, startSeconds);
  m_Line += R"(,"dur":)";
  AppendMicros(m_Line, std::max(0.0, endSeconds - startSeconds));
  if (!argsJson.empty()) {
    m_Line += R"(,"args":)";
    m_Line += argsJson;
  }
  m_Line += '}';
  Write(m_Line);
}

void TraceRecorder::Counter(std::string_view name, double value) {
  if (!std::isfinite(value)) return;  // a counter sample must be a number
  BeginEvent(m_Line);
  m_Line += R"("ph":"C","name":)";
  tn::json::AppendString(m_Line, name);
  m_Line += R"(,"ts":)";
  AppendMicros(m_Line, Now());
  m_Line += R"(,"args":{"value":)";
  tn::json::AppendDouble(m_Line, value);
  m_Line += "}}";
  Write(m_Line);
}

TraceSpan::TraceSpan(std::string_view category, std::string_view name)
    : m_Trace(TraceRecorder::Active()), m_Category(category) {
  if (m_Trace == nullptr) return;
  m_Name = name;
  m_Start = m_Trace->Now();
}

TraceSpan::~TraceSpan() {
  // The recorder may have been closed while the span was open (engine torn down).
  if (m_Trace != nullptr && m_Trace == TraceRecorder::Active())
    m_Trace->Complete(m_Category, m_Name, m_Start, m_Trace->Now());
}

}  // namespace tn::engine
