/*
 * Writes a timeline as a JSON array straight to a file descriptor, one event at a time.
 * Main-thread methods format an event in m_Line without a lock and take s_Mutex just for the
 * write, while worker threads enter through static functions that look the recorder up again once
 * they hold s_Mutex. Both paths end in WriteLocked, which puts in the separators. Open publishes a
 * recorder through s_Active, and Release withdraws and destroys it under the same mutex.
 */
#include "engine/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  // 0.0012345678 s becomes "1234.568".
  fmt::format_to(std::back_inserter(out), "{:.3f}", seconds * 1e6);
}

// Which recorder the calling worker thread's track belongs to, and its number there.
thread_local uint64_t t_Serial = 0;
thread_local int t_Track = 0;
// Starts at 1, so a thread's initial t_Serial of 0 matches no recorder and its first event claims
// a track.
std::atomic<uint64_t> g_NextSerial{1};
}  // namespace

std::atomic<TraceRecorder*> TraceRecorder::s_Active{nullptr};
std::mutex TraceRecorder::s_Mutex;

namespace {
// Main thread only. A recorder left open when the engine resets finishes its file then.
std::unique_ptr<TraceRecorder>& OwnedRecorder(
    void (*release)(std::unique_ptr<TraceRecorder>&) = nullptr) {
  // The static is built on the first call, so a release passed later has no effect; both callers
  // pass &Release, whichever runs first.
  static ProcessWide<std::unique_ptr<TraceRecorder>> owned(ResetRank::Engine, release);
  return owned.Unguarded();
}
}  // namespace

// Clearing s_Active and destroying the recorder under one lock means a worker that waited for the
// mutex then reads null. An empty pointer passes through unharmed, which lets Close run
// repeatedly.
void TraceRecorder::Release(std::unique_ptr<TraceRecorder>& old) {
  std::lock_guard lock(s_Mutex);
  s_Active.store(nullptr, std::memory_order_release);
  old.reset();
}

TraceRecorder::TraceRecorder(int fd, const Clock& clock)
    : m_Fd(fd), m_Clock(clock), m_Serial(g_NextSerial.fetch_add(1)) {
  // s_Mutex is not recursive, so the recorder must be constructed with it free; Open does this
  // after Close has returned.
  std::lock_guard lock(s_Mutex);
  // The first event carries the array's opening; every later one starts with ",\n".
  WriteLocked(R"([
{"name":"process_name","ph":"M","pid":1,"tid":1,"args":{"name":"module"}})");
  NameTrackLocked(MainTrack, "main");
  NameTrackLocked(LaunchTrack, "launch nodes");
}

TraceRecorder::~TraceRecorder() {
  const std::string_view end = "\n]\n";
  // Bypasses WriteLocked, since a separator before the closing bracket would break the JSON.
  [[maybe_unused]] const ssize_t n = ::write(m_Fd, end.data(), end.size());
  ::close(m_Fd);
}

TraceRecorder* TraceRecorder::Open(const std::filesystem::path& file, const Clock& clock,
                                   std::string& error) {
  // The old file gets its ending before the new one is truncated, which matters when both have the
  // same path. If opening then fails, tracing stays off.
  Close();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = fmt::format("cannot create trace file \"{}\": {}", file.string(), std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<TraceRecorder>& owned = OwnedRecorder(&Release);
  owned.reset(new TraceRecorder(fd, clock));
  // Published after the constructor has written the opening events, so no worker can put an event
  // ahead of the array's "[".
  s_Active.store(owned.get(), std::memory_order_release);
  return owned.get();
}

void TraceRecorder::Close() { Release(OwnedRecorder(&Release)); }

double TraceRecorder::Now() const { return m_Clock.MonotonicSeconds(); }

void TraceRecorder::WriteLocked(std::string_view event) {
  m_Write.clear();
  if (m_Events.fetch_add(1, std::memory_order_relaxed) > 0) m_Write += ",\n";
  m_Write += event;
  // One write per event: a process killed now leaves whole events behind.
  std::string_view rest = m_Write;
  while (!rest.empty()) {
    const ssize_t n = ::write(m_Fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk ends the timeline, not the module
    // A write may take part of the text: if 40 of 100 bytes went out, the next round sends the
    // other 60.
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void TraceRecorder::NameTrackLocked(int track, std::string_view name) {
  std::string line =
      fmt::format(R"({{"name":"thread_name","ph":"M","pid":1,"tid":{},"args":{{"name":)", track);
  tn::json::AppendString(line, name);
  // Plain text, not a format string, so both braces are written: one closes args, the other the
  // event.
  line += "}}";
  WriteLocked(line);
}

void TraceRecorder::AppendComplete(std::string& line, int track, std::string_view category,
                                   std::string_view name, double startSeconds, double endSeconds,
                                   std::string_view argsJson) {
  fmt::format_to(std::back_inserter(line), R"({{"pid":1,"tid":{},"ph":"X","cat":)", track);
  tn::json::AppendString(line, category);
  line += R"(,"name":)";
  tn::json::AppendString(line, name);
  line += R"(,"ts":)";
  AppendMicros(line, startSeconds);
  line += R"(,"dur":)";
  // An end before the start gives a duration of 0 rather than a negative one.
  AppendMicros(line, std::max(0.0, endSeconds - startSeconds));
  if (!argsJson.empty()) {
    line += R"(,"args":)";
    // Inserted as it stands, so the caller must supply a complete, valid JSON object.
    line += argsJson;
  }
  line += '}';
}

void TraceRecorder::Complete(std::string_view category, std::string_view name, double startSeconds,
                             double endSeconds, std::string_view argsJson, int track) {
  m_Line.clear();
  AppendComplete(m_Line, track, category, name, startSeconds, endSeconds, argsJson);
  std::lock_guard lock(s_Mutex);
  WriteLocked(m_Line);
}

void TraceRecorder::Counter(std::string_view name, double value) {
  if (!std::isfinite(value)) return;  // a counter sample must be a number
  m_Line.clear();
  m_Line += R"({"pid":1,"tid":1,"ph":"C","name":)";
  tn::json::AppendString(m_Line, name);
  m_Line += R"(,"ts":)";
  AppendMicros(m_Line, Now());
  m_Line += R"(,"args":{"value":)";
  tn::json::AppendDouble(m_Line, value);
  m_Line += "}}";
  std::lock_guard lock(s_Mutex);
  WriteLocked(m_Line);
}

// Reuses the lowest free lane, which keeps the name it was first given. With tracks 10 and 11
// taken and 10 released, the next call returns 10; with both taken it adds 12, numbered 3.
int TraceRecorder::AcquireLane(std::string_view name) {
  constexpr int kFirstLane = 10;
  const auto free = std::find(m_LaneBusy.begin(), m_LaneBusy.end(), false);
  // Taken before push_back, which invalidates the iterator.
  const size_t index = static_cast<size_t>(free - m_LaneBusy.begin());
  if (free == m_LaneBusy.end()) {
    m_LaneBusy.push_back(true);
    std::lock_guard lock(s_Mutex);
    NameTrackLocked(kFirstLane + static_cast<int>(index), fmt::format("{} {}", name, index + 1));
  } else {
    *free = true;
  }
  return kFirstLane + static_cast<int>(index);
}

void TraceRecorder::ReleaseLane(int track) {
  // The 10 must match kFirstLane in AcquireLane. A smaller track wraps to a huge index and is
  // ignored by the bounds check.
  const size_t index = static_cast<size_t>(track - 10);
  if (index < m_LaneBusy.size()) m_LaneBusy[index] = false;
}

void TraceRecorder::CompleteOnWorker(std::string_view threadName, std::string_view category,
                                     std::string_view name, double startSeconds, double endSeconds,
                                     std::string_view argsJson) {
  if (Active() == nullptr) return;
  // A local buffer, because m_Line belongs to the main thread and is filled outside the lock.
  std::string line;
  std::lock_guard lock(s_Mutex);
  TraceRecorder* const trace = Active();
  if (trace == nullptr) return;  // closed meanwhile
  // A serial is compared, not the pointer, as a new recorder may be allocated at an old one's
  // address. Each recorder numbers workers from 100, so its first is named with 100 - 99 = 1.
  if (t_Serial != trace->m_Serial) {
    t_Serial = trace->m_Serial;
    t_Track = trace->m_NextWorkerTrack++;
    trace->NameTrackLocked(t_Track, fmt::format("{} {}", threadName, t_Track - 99));
  }
  AppendComplete(line, t_Track, category, name, startSeconds, endSeconds, argsJson);
  trace->WriteLocked(line);
}

double TraceRecorder::NowIfActive() {
  if (Active() == nullptr) return -1;
  // Holding the mutex keeps the recorder from being destroyed while its clock is read.
  std::lock_guard lock(s_Mutex);
  const TraceRecorder* const trace = Active();
  return trace != nullptr ? trace->Now() : -1;
}

std::string TraceErrorArgs(std::string_view error) {
  std::string args = R"({"error":)";
  tn::json::AppendString(args, error);
  args += '}';
  return args;
}

// The name is copied, but the category stays a view that the destructor reads, so its text must
// outlive the span.
TraceSpan::TraceSpan(std::string_view category, std::string_view name)
    : m_Trace(TraceRecorder::Active()), m_Category(category) {
  if (m_Trace == nullptr) return;
  m_Name = name;
  m_Start = m_Trace->Now();
}

// Only stores the reason for the destructor to write; a later call replaces an earlier one.
void TraceSpan::Fail(std::string_view reason) {
  if (m_Trace != nullptr) m_Args = TraceErrorArgs(reason);
}

TraceSpan::~TraceSpan() {
  // The recorder may have been closed while the span was open (engine torn down).
  if (m_Trace != nullptr && m_Trace == TraceRecorder::Active())
    m_Trace->Complete(m_Category, m_Name, m_Start, m_Trace->Now(), m_Args);
}

}  // namespace tn::engine
