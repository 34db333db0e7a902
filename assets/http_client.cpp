/*
 * Runs HTTP GETs on one libcurl multi handle. Start wraps a request in an Active and either queues
 * it or hands it to Launch, and Begin sets up a libcurl handle for the current address. The
 * callbacks store the body and leave flags in the Active; when libcurl reports an end, Update
 * reads them and calls Begin again, for the next address or a fresh start, or calls Finish. Finish
 * publishes the result in the HttpTransfer shared with the caller, and Retire then destroys the
 * Active and launches queued work.
 */
#include "assets/http_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "engine/json_writer.h"
#include "engine/trace.h"

namespace tn::assets {

namespace {
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

float HttpTransfer::progress() const {
  // A failed transfer also reads as 1, since done is tested first. The cap below matters when more
  // arrives than expected: 150 of 100 bytes gives 1, not 1.5.
  if (done) return 1.0f;
  if (expectedSize == 0) return 0.0f;
  return std::min(1.0f, static_cast<float>(bytesReceived) / static_cast<float>(expectedSize));
}

// Libcurl holds raw pointers to this object and its errorBuffer, so it must stay at one address
// while the handle lives; the unique_ptr around it ensures that when the containers move their
// elements.
struct HttpClient::Active {
  HttpRequest request;
  std::shared_ptr<HttpTransfer> transfer;
  size_t urlIndex = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  engine::FileSystem* files = nullptr;
  std::unique_ptr<engine::FileWriter> file;  // while a file download runs
  int writeErrno = 0;
  bool sawFirstByte = false;
  bool tooLarge = false;
  // Begin does not reset this one, so a transfer starts over after a 416 at most once across all
  // its addresses.
  bool rangeRetried = false;
  bool badRange = false;
  uint64_t rangeStart = ~uint64_t{0};  // from Content-Range of a 206
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Its span on the launch timeline: the lane it holds (-1: not traced) and its start.
  int traceLane = -1;
  double traceStart = 0;

  ~Active() { Close(); }
  // Can be called repeatedly. A handle that was added to the multi handle must be removed from it
  // first, and the header list is freed after the handle because libcurl uses the list without
  // copying it.
  void Close() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (headers) curl_slist_free_all(headers);
    headers = nullptr;
    file.reset();
  }
};

namespace {
// Returning fewer bytes than given makes libcurl abort with a write error, so a refusal leaves a
// flag or an error number from which Update tells the cause.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<HttpClient::Active*>(user);
  const size_t n = size * count;
  HttpTransfer& t = *a->transfer;
  if (!a->sawFirstByte) {
    a->sawFirstByte = true;
    long code = 0;
    curl_easy_getinfo(a->easy, CURLINFO_RESPONSE_CODE, &code);
    // With 1000 bytes on disk, a 206 must say "bytes 1000-..."; another start, or no Content-Range
    // at all, is refused before a byte is appended.
    if (a->file && t.resumedFrom > 0 && code == 206 && a->rangeStart != t.resumedFrom) {
      a->badRange = true;  // a part of something else: never append it
      return 0;
    }
    if (a->file && t.resumedFrom > 0 && code != 206) {
      // The server ignored the range: start the file over.
      a->file.reset();
      a->file =
          a->files->OpenForWriting(a->request.file, engine::WriteMode::Truncate, a->writeErrno);
      if (!a->file) return 0;
      t.bytesReceived = 0;
      t.resumedFrom = 0;
    }
  }
  // Checked before anything is kept, so no server can make a body or a file (with what a
  // resume continues) larger than the bound: outside input never fills the disk.
  if (t.bytesReceived + n > a->request.maxBytes) {
    a->tooLarge = true;
    // With maxBytes 100, 90 bytes kept and 20 arriving, cutAt becomes 110 while bytesReceived
    // stays 90.
    t.cutAt = t.bytesReceived + n;
    return 0;
  }
  if (a->file) {
    if (const int err = a->file->Write(std::string_view(data, n))) {
      a->writeErrno = err;
      return 0;
    }
  } else {
    t.body.append(data, n);
  }
  t.bytesReceived += n;
  return n;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<HttpClient::Active*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view kName = "content-range:";
  if (line.size() > kName.size()) {
    std::string lower(line.substr(0, kName.size()));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == kName) {
      const size_t bytes = line.find("bytes ");
      if (bytes != std::string_view::npos) {
        uint64_t start = 0;
        size_t i = bytes + 6;
        bool any = false;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
          start = start * 10 + static_cast<uint64_t>(line[i++] - '0');
          any = true;
        }
        if (any) a->rangeStart = start;
      }
    }
  }
  return n;
}
}  // namespace

// The bulk limit is raised to at least 1: with 0, every bulk request would stay in the queue.
HttpClient::HttpClient(std::shared_ptr<engine::Clock> clock, int maxBulkInFlight,
                       std::shared_ptr<engine::FileSystem> files)
    : m_Clock(std::move(clock)),
      m_Files(std::move(files)),
      m_MaxBulk(std::max(1, maxBulkInFlight)) {
  GlobalInit();
  CURLM* multi = curl_multi_init();
  if (!multi) throw AssetError("cannot start the HTTP client");
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  m_Multi = multi;
}

HttpClient::~HttpClient() {
  auto* multi = static_cast<CURLM*>(m_Multi);
  // Handles leave the multi handle before clear() destroys them, and the multi handle goes last,
  // the order libcurl asks for.
  for (auto& a : m_Active) {
    if (a->easy) curl_multi_remove_handle(multi, a->easy);
  }
  m_Active.clear();
  m_Queue.clear();
  curl_multi_cleanup(multi);
}

// The returned transfer can already be done, for instance when there is no address or its file
// cannot be opened, so callers test done before waiting.
std::shared_ptr<HttpTransfer> HttpClient::Start(HttpRequest request) {
  auto active = std::make_unique<Active>();
  active->files = m_Files.get();
  active->transfer = std::make_shared<HttpTransfer>();
  active->transfer->expectedSize = request.expectedSize;
  active->request = std::move(request);
  auto transfer = active->transfer;
  if (active->request.urls.empty()) {
    transfer->done = true;
    transfer->error = "no address to fetch from";
    ++m_Completions;
    return transfer;
  }
  if (active->request.bulk && m_BulkInFlight >= m_MaxBulk) {
    m_Queue.push_back(std::move(active));
  } else {
    Launch(std::move(active));
  }
  return transfer;
}

void HttpClient::Launch(std::unique_ptr<Active> active) {
  if (active->request.bulk) ++m_BulkInFlight;
  Active& a = *active;
  if (engine::TraceRecorder* trace = engine::TraceRecorder::Active()) {
    a.traceLane = trace->AcquireLane("download");
    a.traceStart = trace->Now();
  }
  // Stored before Begin, because Retire finds the transfer in m_Active; the reference a stays
  // valid since only the unique_ptr moves.
  m_Active.push_back(std::move(active));
  if (!Begin(a)) Retire(&a);
}

// Sets up the easy handle for the current address; false when the transfer finished
// at once (an unopenable file).
bool HttpClient::Begin(Active& a) {
  // What belongs to one attempt is reset here, while urlIndex, rangeRetried and the error text
  // gathered so far carry over.
  a.Close();
  HttpTransfer& t = *a.transfer;
  const std::string& url = a.request.urls[a.urlIndex];
  t.url = url;
  t.body.clear();
  t.bytesReceived = 0;
  t.resumedFrom = 0;
  t.httpStatus = 0;
  t.tooLarge = false;
  t.cutAt = 0;
  a.sawFirstByte = false;
  a.badRange = false;
  a.rangeStart = ~uint64_t{0};
  a.writeErrno = 0;
  a.tooLarge = false;
  if (!a.request.file.empty()) {
    int err = 0;
    a.file = m_Files->OpenForWriting(
        a.request.file, a.request.resume ? engine::WriteMode::Append : engine::WriteMode::Truncate,
        err);
    if (!a.file) {
      t.diskFull = err == ENOSPC;
      Finish(a, false, SystemErrorText("cannot write", a.request.file, err));
      return false;
    }
    // The size of the opened file is the offset, so an attempt at the next address continues what
    // the previous one saved: 3000 bytes on disk ask for "bytes=3000-".
    if (a.request.resume && a.file->size() > 0) {
      t.resumedFrom = a.file->size();
      t.bytesReceived = t.resumedFrom;
    }
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    Finish(a, false, "cannot start an HTTP transfer");
    return false;
  }
  a.easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &a);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReadHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, a.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  // A status of 400 or above fails the transfer, so an error page is not stored as the body.
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Bundles wait for a connection that can multiplex rather than opening their own.
  if (a.request.bulk) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  if (!m_CaFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, m_CaFile.c_str());
  if (a.request.connectTimeoutMs > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, a.request.connectTimeoutMs);
  if (a.request.lowSpeedLimitBytes > 0 && a.request.lowSpeedTimeSeconds > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, a.request.lowSpeedLimitBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, a.request.lowSpeedTimeSeconds);
  }
  if (t.resumedFrom > 0) {
    // A plain Range header rather than curl's resume: a server that ignores ranges
    // answers 200 and the file starts over (see WriteBody) instead of failing.
    a.headers = curl_slist_append(a.headers,
                                  ("Range: bytes=" + std::to_string(t.resumedFrom) + "-").c_str());
  }
  if (a.request.noCache) {
    a.headers = curl_slist_append(a.headers, "Cache-Control: no-cache");
    a.headers = curl_slist_append(a.headers, "Pragma: no-cache");
  }
  if (a.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, a.headers);
  if (curl_multi_add_handle(static_cast<CURLM*>(m_Multi), easy) != CURLM_OK) {
    Finish(a, false, "cannot start an HTTP transfer");
    return false;
  }
  return true;
}

// Ends the transfer for its caller but leaves the Active in m_Active, so that a loop over it can
// call this; Retire must follow.
void HttpClient::Finish(Active& a, bool ok, const std::string& error) {
  HttpTransfer& t = *a.transfer;
  if (a.easy) curl_multi_remove_handle(static_cast<CURLM*>(m_Multi), a.easy);
  a.Close();
  // Here a partial file is removed only for diskFull; after a time-out or a cancel it stays, and a
  // later resume can continue it.
  if (!ok && !a.request.file.empty() && t.diskFull) RemoveFileQuiet(a.request.file, *m_Files);
  t.ok = ok;
  if (!error.empty()) t.error += (t.error.empty() ? "" : "; ") + error;
  if (ok) t.error.clear();
  t.done = true;
  ++m_Completions;
  if (a.traceLane >= 0) {
    if (engine::TraceRecorder* trace = engine::TraceRecorder::Active()) {
      std::string args = R"({"url":)";
      tn::json::AppendString(args, t.url);
      args += fmt::format(R"(,"bytes":{},"status":{})", t.bytesReceived, t.httpStatus);
      if (!ok) {
        args += R"(,"error":)";
        tn::json::AppendString(args, t.error);
      }
      args += '}';
      const std::string_view url = t.url;
      const std::string_view name = url.substr(url.find_last_of('/') + 1);
      trace->Complete("download", name.empty() ? url : name, a.traceStart, trace->Now(), args,
                      a.traceLane);
      trace->ReleaseLane(a.traceLane);
    }
    a.traceLane = -1;
  }
}

void HttpClient::Retire(Active* active) {
  const auto it = std::find_if(m_Active.begin(), m_Active.end(),
                               [active](const auto& p) { return p.get() == active; });
  if (it == m_Active.end()) return;
  if ((*it)->request.bulk) --m_BulkInFlight;
  m_Active.erase(it);
  // A loop, since SetMaxBulkInFlight may have raised the limit: going from 2 to 4 with two in
  // flight, one retirement starts up to three queued transfers.
  while (!m_Queue.empty() && m_BulkInFlight < m_MaxBulk) {
    auto next = std::move(m_Queue.front());
    m_Queue.pop_front();
    Launch(std::move(next));
  }
}

void HttpClient::Cancel(const std::shared_ptr<HttpTransfer>& transfer) {
  for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
    // A queued transfer has no handle, open file, trace lane or bulk count yet, so marking and
    // erasing it is enough.
    if ((*it)->transfer == transfer) {
      transfer->done = true;
      transfer->error = "cancelled";
      ++m_Completions;
      m_Queue.erase(it);
      return;
    }
  }
  for (auto& a : m_Active) {
    if (a->transfer == transfer) {
      Finish(*a, false, "cancelled");
      Retire(a.get());
      return;
    }
  }
}

void HttpClient::Update() {
  auto* multi = static_cast<CURLM*>(m_Multi);
  int running = 0;
  curl_multi_perform(multi, &running);
  int pending = 0;
  std::vector<Active*> finished;
  while (CURLMsg* msg = curl_multi_info_read(multi, &pending)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Active* a = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &a);
    if (!a) continue;
    HttpTransfer& t = *a->transfer;
    // Copied now, because msg is no longer valid once the handle is removed.
    const CURLcode code = msg->data.result;
    curl_easy_getinfo(a->easy, CURLINFO_RESPONSE_CODE, &t.httpStatus);
    const std::string where = "GET " + t.url + ": ";
    if (code == CURLE_OK) {
      Finish(*a, true, {});
      finished.push_back(a);
      continue;
    }
    std::string error;
    // The callbacks' flags come first: to libcurl these cases are the same write error.
    if (a->writeErrno) {
      t.diskFull = true;
      error = SystemErrorText("cannot write", a->request.file, a->writeErrno);
    } else if (a->badRange) {
      error = where + "answered the resume with another range";
      RemoveFileQuiet(a->request.file, *m_Files);
    } else if (a->tooLarge) {
      t.tooLarge = true;
      error = where + "response larger than " + std::to_string(a->request.maxBytes) + " bytes";
      if (!a->request.file.empty()) {
        a->file.reset();
        RemoveFileQuiet(a->request.file, *m_Files);
      }
    } else if (code == CURLE_HTTP_RETURNED_ERROR) {
      error = where + "HTTP " + std::to_string(t.httpStatus);
    } else {
      error = where + curl_easy_strerror(code);
      if (a->errorBuffer[0]) error += std::string(" (") + a->errorBuffer + ")";
    }
    // Happens for instance when the file is already complete: at 5000 bytes of 5000 the range
    // starts past the end. The file is deleted and the same address asked again without a Range.
    if (t.httpStatus == 416 && t.resumedFrom > 0 && !a->rangeRetried) {
      // The partial file is not a prefix the server can continue: start it over.
      a->rangeRetried = true;
      curl_multi_remove_handle(multi, a->easy);
      a->Close();
      RemoveFileQuiet(a->request.file, *m_Files);
      // A false from Begin means that Finish has already run, so only Retire is left to do.
      if (!Begin(*a)) finished.push_back(a);
      continue;
    }
    // A file cut off for its size ends here: what to do about a body that is not what was
    // asked for is the caller's (the bundle fetcher restarts once from the fallback).
    const bool cutFile = t.tooLarge && !a->request.file.empty();
    // With two addresses, index 0 passes (1 < 2) and index 1 does not (2 < 2). An oversized body
    // kept in memory does move on.
    if (!t.diskFull && !cutFile && a->urlIndex + 1 < a->request.urls.size()) {
      curl_multi_remove_handle(multi, a->easy);
      a->Close();
      t.error += (t.error.empty() ? "" : "; ") + error;
      ++a->urlIndex;
      if (!Begin(*a)) finished.push_back(a);
      continue;
    }
    Finish(*a, false, error);
    finished.push_back(a);
  }
  // Total time-outs, on the engine's clock.
  const double now = m_Clock->MonotonicSeconds();
  for (auto& a : m_Active) {
    // Transfers finished above are still in m_Active, and without the done test they would be
    // finished twice. The deadline is one point in time for all addresses; a queued transfer is
    // checked only after its launch.
    if (a->transfer->done || a->request.deadline <= 0 || now < a->request.deadline) continue;
    a->transfer->timedOut = true;
    Finish(*a, false, "GET " + a->transfer->url + ": time-out");
    finished.push_back(a.get());
  }
  // Retiring waits until here because it erases from m_Active and may launch, which would upset
  // the loop over m_Active.
  for (Active* a : finished) Retire(a);
}

void HttpClient::Wait(int timeoutMs) {
  int numfds = 0;
  // Returns early on network activity, and waits the full time even when there are no sockets, so
  // a caller's loop does not spin.
  curl_multi_poll(static_cast<CURLM*>(m_Multi), nullptr, 0, timeoutMs, &numfds);
  Update();
}

size_t HttpClient::inFlight() const { return m_Active.size(); }

}  // namespace tn::assets
