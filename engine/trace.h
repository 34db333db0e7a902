#pragma once
// TraceRecorder: a timeline of what the module did, in the trace event format that trace
// viewers open (a JSON array of events; "X" complete events with a start and a duration,
// "C" counters), timed by the engine's monotonic clock so a manual-clock run gives the
// same timeline every time.
//
// Off by default and free when off: code asks Active() once and does nothing on null.
//
//   if (TraceRecorder* trace = TraceRecorder::Active())
//     trace->Complete("launch", "AssetInitNode", startSeconds, engine.realtimeSinceStartup());
//   { TraceSpan span("warmup", "slice"); ... }   // one complete event for the scope
//
// The engine opens the recorder when its options name a trace file and closes it (the
// array terminated, the file flushed) when it is destroyed. The file is written as it
// goes, so a process that dies still leaves a timeline the viewers read (they accept an
// unterminated array).
// Thread safety: main thread only.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tn::engine {

class Clock;

class TraceRecorder {
 public:
  // The open recorder of the current engine, or null when tracing is off.
  static TraceRecorder* Active();

  // Opens `file` for writing and makes the recorder active. Returns null, with the
  // system's reason in `error`, when the file cannot be created.
  static TraceRecorder* Open(const std::filesystem::path& file, const Clock& clock,
                             std::string& error);
  // Terminates the array, closes the file and deactivates the recorder. Idempotent.
  static void Close();

  // One complete event from start to end (seconds on the engine's monotonic clock).
  // `argsJson` is an optional JSON object text for the event's "args".
  void Complete(std::string_view category, std::string_view name, double startSeconds,
                double endSeconds, std::string_view argsJson = {});
  // A counter sample at the clock's present time.
  void Counter(std::string_view name, double value);
  double Now() const;
  size_t eventCount() const { return m_Events; }

  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

 private:
  TraceRecorder(std::FILE* file, const Clock& clock);
  ~TraceRecorder();
  void BeginEvent(std::string& line);
  void Write(const std::string& line);

  friend struct std::default_delete<TraceRecorder>;

  std::FILE* m_File;
  const Clock& m_Clock;
  size_t m_Events = 0;
  std::string m_Line;  // reused for every event
};

// A complete event covering the span's lifetime, or nothing when tracing is off.
class TraceSpan {
 public:
  TraceSpan(std::string_view category, std::string_view name);
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

 private:
  TraceRecorder* m_Trace;
  std::string_view m_Category;
  std::string m_Name;
  double m_Start = 0;
};

}  // namespace tn::engine
