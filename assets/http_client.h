#pragma once
// HttpClient: HTTP GETs over libcurl's multi interface, advanced by Update() without
// blocking (once per frame), for the package library.
//
// Two classes of transfer: control requests (version file, manifest, signature) start at
// once and never wait behind bulk transfers (bundles), which are limited to a number in
// flight. Transfers to one server share connections; HTTP/2 multiplexes them on one
// connection where the server offers it. Each request lists its addresses in order (main,
// then fallback). Total time-outs are measured on the engine's Clock, so tests move them
// with a ManualClock; connect time-outs and the low-speed limit are the network's own.
// Downloads to a file go through the engine::FileSystem it was given.
//
// Every transfer has a byte bound (maxBytes): the body, or for a file what the file holds
// (a resumed file's first part included), never grows past it. A server that sends more
// is cut off at the write that would cross it and the transfer fails with tooLarge: a body
// in memory goes on to the next address, a file is removed and the transfer ends (its
// caller decides whether another address is worth a try).
//
//   HttpRequest r;
//   r.urls = {main, fallback};
//   r.deadline = clock.MonotonicSeconds() + 60;
//   auto t = client.Start(std::move(r));
//   while (!t->done) { client.Update(); co_await NextFrame(); }
//   if (!t->ok) Fail(t->error);   // "GET <url>: HTTP 404; GET <fallback>: ..."
//
// Thread safety: one thread (the main thread).

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assets/limits.h"
#include "engine/clock.h"
#include "engine/file_system.h"

namespace tn::assets {

struct HttpRequest {
  std::vector<std::string> urls;
  std::filesystem::path file;  // empty: the body is kept in memory
  bool resume = false;         // continue an existing file with a Range request
  // The most the body (or the file, with what a resume continues) may hold; a server that
  // sends more is cut off (see tooLarge).
  uint64_t maxBytes = kDefaultMaxTransferBytes;
  double deadline = 0;  // Clock seconds; 0 = none
  long connectTimeoutMs = 0;
  long lowSpeedLimitBytes = 0;   // abort when slower than this ...
  long lowSpeedTimeSeconds = 0;  // ... for this long
  bool noCache = false;          // Cache-Control: no-cache
  bool bulk = false;             // bundles: limited in flight, share connections
  uint64_t expectedSize = 0;     // for progress
};

struct HttpTransfer {
  bool done = false;
  bool ok = false;
  long httpStatus = 0;
  bool diskFull = false;  // a write to the file failed (the file is removed)
  bool timedOut = false;
  bool tooLarge = false;       // the last address sent more than maxBytes (a file is removed)
  uint64_t cutAt = 0;          // when tooLarge: what had arrived (kept, and the write that crossed)
  std::string body;            // memory transfers
  std::string error;           // every address tried, with its failure
  std::string url;             // the address that answered last
  uint64_t bytesReceived = 0;  // including a resumed file's first part
  uint64_t resumedFrom = 0;
  uint64_t expectedSize = 0;
  float progress() const;
};

class HttpClient {
 public:
  HttpClient(std::shared_ptr<engine::Clock> clock, int maxBulkInFlight,
             std::shared_ptr<engine::FileSystem> files);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::shared_ptr<HttpTransfer> Start(HttpRequest request);
  void Cancel(const std::shared_ptr<HttpTransfer>& transfer);
  // Advances every transfer without blocking; completes the finished ones.
  void Update();
  // Waits up to timeoutMs for network activity (tools and benchmarks without a frame
  // loop), then updates.
  void Wait(int timeoutMs);
  size_t inFlight() const;
  // Counts completed transfers, so a caller can skip scanning when nothing finished.
  uint64_t completions() const { return m_Completions; }
  void SetMaxBulkInFlight(int n) { m_MaxBulk = n < 1 ? 1 : n; }
  // Certificate authorities for https (empty: the system's).
  void SetCaFile(std::string path) { m_CaFile = std::move(path); }
  size_t queued() const { return m_Queue.size(); }

  // One transfer in flight (public for the libcurl callbacks).
  struct Active;

 private:
  void Launch(std::unique_ptr<Active> active);
  bool Begin(Active& active);
  void Finish(Active& active, bool ok, const std::string& error);
  void Retire(Active* active);

  std::shared_ptr<engine::Clock> m_Clock;
  std::shared_ptr<engine::FileSystem> m_Files;
  int m_MaxBulk;
  void* m_Multi = nullptr;  // CURLM*
  std::vector<std::unique_ptr<Active>> m_Active;
  std::deque<std::unique_ptr<Active>> m_Queue;
  int m_BulkInFlight = 0;
  uint64_t m_Completions = 0;
  std::string m_CaFile;
};

}  // namespace tn::assets
