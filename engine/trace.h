#pragma once
// TraceRecorder: a timeline of what the module did, in the trace event format that trace
// viewers open (a JSON array of events; "X" complete events with a start and a duration,
// "C" counters, "M" track names), timed by the engine's monotonic clock so a manual-clock
// run gives the same timeline every time.
//
// Off by default and free when off: code asks Active() once and does nothing on null.
//
//   if (TraceRecorder* trace = TraceRecorder::Active())
//     trace->Complete("launch", "AssetInitNode", start, trace->Now(), {},
//     TraceRecorder::LaunchTrack);
//   { TraceSpan span("warmup", "slice"); ... }   // one complete event for the scope
//   TraceRecorder::CompleteOnWorker("file worker", "verify", "hash", start, end);  // a worker
//
// Tracks (the events' "tid") keep every track's events nested, as viewers require:
//   MainTrack    the main thread: one event per frame and the steps that run inside it;
//   LaunchTrack  the launch nodes, which span frames (a parent node encloses its children);
//   lanes        spans that overlap each other across frames (downloads): AcquireLane gives
//                a lane no open span holds;
//   workers      one track per worker thread (file verification, bundle reads, saves).
//
// The engine opens the recorder when its options name a trace file and closes it (the
// array terminated) when it is destroyed. Every event reaches the file whole, in one
// write, as it happens: a process that dies leaves an unterminated array of whole events,
// which viewers read.
// Thread safety: CompleteOnWorker and NowIfActive from any thread; the rest on the main
// thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tn::engine {

class Clock;

class TraceRecorder {
 public:
  static constexpr int MainTrack = 1;
  static constexpr int LaunchTrack = 2;

  // The open recorder of the current engine, or null when tracing is off.
  static TraceRecorder* Active() { return s_Active.load(std::memory_order_acquire); }

  // Opens `file` for writing and makes the recorder active. Returns null, with the
  // system's reason in `error`, when the file cannot be created.
  static TraceRecorder* Open(const std::filesystem::path& file, const Clock& clock,
                             std::string& error);
  // Terminates the array, closes the file and deactivates the recorder. Idempotent; waits
  // for an event a worker is writing.
  static void Close();

  // One complete event from start to end (seconds on the engine's monotonic clock) on a
  // track. `argsJson` is an optional JSON object text for the event's "args".
  void Complete(std::string_view category, std::string_view name, double startSeconds,
                double endSeconds, std::string_view argsJson = {}, int track = MainTrack);
  // A counter sample at the clock's present time.
  void Counter(std::string_view name, double value);
  double Now() const;
  size_t eventCount() const { return m_Events.load(std::memory_order_relaxed); }

  // A lane (a track) that no open span holds, named `name` and its number when new; give
  // it back with ReleaseLane once the span's event is written.
  int AcquireLane(std::string_view name);
  void ReleaseLane(int track);

  // Any thread: a complete event on the calling thread's own track (named `threadName`
  // and a number the first time); nothing when tracing is off.
  static void CompleteOnWorker(std::string_view threadName, std::string_view category,
                               std::string_view name, double startSeconds, double endSeconds,
                               std::string_view argsJson = {});
  // Any thread: the recorder's time, or a negative number when tracing is off.
  static double NowIfActive();

  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

 private:
  TraceRecorder(int fd, const Clock& clock);
  ~TraceRecorder();
  // Writes one event (with its separator) in one write; called with s_Mutex held.
  void WriteLocked(std::string_view event);
  void NameTrackLocked(int track, std::string_view name);
  static void AppendComplete(std::string& line, int track, std::string_view category,
                             std::string_view name, double startSeconds, double endSeconds,
                             std::string_view argsJson);

  friend struct std::default_delete<TraceRecorder>;
  // The process-wide owner's way out (an engine reset): the file is finished under s_Mutex.
  static void Release(std::unique_ptr<TraceRecorder>& old);

  // Owned process-wide (engine/process_wide.h); this copy lets any thread look.
  static std::atomic<TraceRecorder*> s_Active;
  // Held for every write and for Close, so a worker's event never meets a closed file.
  static std::mutex s_Mutex;

  int m_Fd;
  const Clock& m_Clock;
  uint64_t m_Serial;  // tells worker threads' track numbers of one recorder from another's
  std::atomic<size_t> m_Events{0};
  std::string m_Line;  // the main thread's, reused for every event
  std::string m_Write;
  std::vector<bool> m_LaneBusy;
  int m_NextWorkerTrack = 100;
};

// A complete event covering the span's lifetime on the main thread's track, or nothing
// when tracing is off. Fail(reason) puts the failure in the event's "args".
class TraceSpan {
 public:
  TraceSpan(std::string_view category, std::string_view name);
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;
  void Fail(std::string_view reason);

 private:
  TraceRecorder* m_Trace;
  std::string_view m_Category;
  std::string m_Name;
  std::string m_Args;
  double m_Start = 0;
};

// {"error": text} as JSON object text, for an event's "args".
std::string TraceErrorArgs(std::string_view error);

}  // namespace tn::engine
