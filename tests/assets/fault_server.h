#pragma once
// An in-process HTTP server over a package folder with injected faults per route:
// /<route>/<file>. Records every request so tests can check headers and ranges.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/file_util.h"
#include "assets/parameters.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace tn::assets;

// Silent: the request is taken and never answered until the server shuts down (a server
// that hangs, for time-outs on the manual clock). StallsMidBody: the first half of the
// file, then nothing until the server shuts down (a link that stalls). SendsMore: the file
// and then extraBytes() more, as one body (a range is served from that longer body).
enum class Fault {
  None,
  NotFound,
  ServerError,
  Slow,
  CutMidBody,
  WrongBytes,
  IgnoreRanges,
  SendsMore,
  Silent,
  StallsMidBody
};

// A header the request did not carry is recorded as an empty string, so an empty range means the
// whole file was asked for.
struct RecordedRequest {
  std::string route;
  std::string file;
  std::string range;
  std::string cacheControl;
  std::string query;
};

class FaultServer {
 public:
  explicit FaultServer(std::filesystem::path folder) : m_Folder(std::move(folder)) {
    // Both parts are single path segments: /main/a.bundle gives route "main" and file "a.bundle".
    m_Server.Get(R"(/(\w+)/([^/]+))",
                 [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    // Binding happens before the thread starts, so the port the system picked is known to base()
    // once the constructor returns.
    m_Port = m_Server.bind_to_any_port("127.0.0.1");
    m_Thread = std::thread([this] { m_Server.listen_after_bind(); });
    while (!m_Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FaultServer() {
    {
      // Setting the flag under the mutex keeps a handler from missing the wake-up between testing
      // the flag and going to sleep.
      std::lock_guard lock(m_Mutex);
      m_Stopping = true;
    }
    // Handlers held by Silent must return first, or the join below would wait on them for ever.
    m_Released.notify_all();
    m_Server.stop();
    m_Thread.join();
  }

  std::string base(const std::string& route) const {
    return "http://127.0.0.1:" + std::to_string(m_Port) + "/" + route;
  }
  // The fault applies to files whose name contains `filter` (empty: every file).
  void SetFault(const std::string& route, Fault fault, std::string filter = {}) {
    // A route has one fault at a time, so a second call replaces the first, filter included.
    std::lock_guard lock(m_Mutex);
    m_Faults[route] = {fault, std::move(filter)};
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(m_Mutex);
    return m_Requests;
  }
  void SetSlowDelay(std::chrono::milliseconds d) { m_SlowDelay = d; }
  static constexpr size_t extraBytes() { return size_t{4} << 20; }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    const std::string route = req.matches[1];
    const std::string file = req.matches[2];
    Fault fault = Fault::None;
    {
      std::lock_guard lock(m_Mutex);
      std::string query;
      for (const auto& [k, v] : req.params) query += k + "=" + v + ";";
      m_Requests.push_back({route, file, req.get_header_value("Range"),
                            req.get_header_value("Cache-Control"), query});
      const auto it = m_Faults.find(route);
      if (it != m_Faults.end() && file.find(it->second.second) != std::string::npos)
        fault = it->second.first;
    }
    if (file.find("..") != std::string::npos) {
      res.status = 400;
      return;
    }
    if (fault == Fault::Silent) {
      std::unique_lock lock(m_Mutex);
      m_Released.wait(lock, [this] { return m_Stopping; });
      res.status = 503;
      return;
    }
    // The server's files are on the disk, as a real server's are.
    auto bytes =
        ReadFileIfExists(m_Folder / file, 1ull << 32, *engine::PosixFileSystem::Instance());
    if (!bytes || fault == Fault::NotFound) {
      res.status = 404;
      return;
    }
    switch (fault) {
      case Fault::ServerError:
        res.status = 500;
        return;
      case Fault::Slow:
        std::this_thread::sleep_for(m_SlowDelay.load());
        break;
      case Fault::WrongBytes:
        (*bytes)[bytes->size() / 2] ^= 0x01;
        break;
      case Fault::SendsMore:
        bytes->append(extraBytes(), 'x');
        break;
      case Fault::CutMidBody: {
        auto shared = std::make_shared<std::string>(std::move(*bytes));
        res.set_content_provider(shared->size(), "application/octet-stream",
                                 [shared](size_t offset, size_t, httplib::DataSink& sink) {
                                   const size_t half = shared->size() / 2;
                                   if (offset >= half) return false;  // drop the connection
                                   sink.write(shared->data() + offset, half - offset);
                                   return true;
                                 });
        return;
      }
      case Fault::StallsMidBody: {
        auto shared = std::make_shared<std::string>(std::move(*bytes));
        res.set_content_provider(shared->size(), "application/octet-stream",
                                 [this, shared](size_t offset, size_t, httplib::DataSink& sink) {
                                   const size_t half = shared->size() / 2;
                                   if (offset < half) {
                                     sink.write(shared->data() + offset, half - offset);
                                     return true;
                                   }
                                   std::unique_lock lock(m_Mutex);
                                   m_Released.wait(lock, [this] { return m_Stopping; });
                                   return false;
                                 });
        return;
      }
      case Fault::IgnoreRanges: {
        // The whole file with 200, whatever Range asked for (a chunked body is never cut
        // to a range).
        auto shared = std::make_shared<std::string>(std::move(*bytes));
        res.set_chunked_content_provider(
            "application/octet-stream", [shared](size_t offset, httplib::DataSink& sink) {
              if (offset < shared->size()) {
                sink.write(shared->data() + offset, shared->size() - offset);
              } else {
                sink.done();
              }
              return true;
            });
        return;
      }
      default:
        break;
    }
    res.set_content(std::move(*bytes), "application/octet-stream");
  }

  std::filesystem::path m_Folder;
  httplib::Server m_Server;
  int m_Port = 0;
  std::thread m_Thread;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Released;
  bool m_Stopping = false;
  std::map<std::string, std::pair<Fault, std::string>> m_Faults;
  std::vector<RecordedRequest> m_Requests;
  std::atomic<std::chrono::milliseconds> m_SlowDelay{std::chrono::milliseconds(1500)};
};

// Joins with a slash of its own, so the addresses given should not end in one; base() returns them
// in that form.
class TestRemoteServices : public IRemoteServices {
 public:
  TestRemoteServices(std::string main, std::string fallback)
      : m_Main(std::move(main)), m_Fallback(std::move(fallback)) {}
  std::string GetRemoteMainURL(const std::string& fileName) override {
    return m_Main + "/" + fileName;
  }
  std::string GetRemoteFallbackURL(const std::string& fileName) override {
    return m_Fallback + "/" + fileName;
  }

 private:
  std::string m_Main;
  std::string m_Fallback;
};

}  // namespace tn::test
