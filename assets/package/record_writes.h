#pragma once
// RecordWrites: a package's small records (the version of the last manifest update, the
// release floor) written atomically (assets/file_util.h) on the module's durable-write
// lane (engine/durable_write_lane.h), behind the preference saves posted before them, so
// that the main thread waits for no fsync and a kill leaves the records and the
// preferences in the order they were written. Without a lane (tools, a library without an
// engine) each write runs at once on the calling thread.
//
//   writes.Write(path, text, [this](const std::string& why) { Warn(why); });
//   ... each frame: writes.ReportFailures();   // runs the handlers of writes that failed
//
// Thread safety: main thread only; the writes on the lane share nothing with the package.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/durable_write_lane.h"
#include "engine/file_system.h"

namespace tn::assets {

class RecordWrites {
 public:
  using OnFailure = std::function<void(const std::string& why)>;

  RecordWrites(std::shared_ptr<engine::FileSystem> files,
               std::shared_ptr<engine::DurableWriteLane> lane)
      : m_Files(std::move(files)), m_Lane(std::move(lane)) {}
  // Waits for the writes still on the lane (their failures go unreported).
  ~RecordWrites() { Flush(); }
  RecordWrites(const RecordWrites&) = delete;
  RecordWrites& operator=(const RecordWrites&) = delete;

  // Writes bytes to path atomically. Without a lane at once: false (onFailure already run)
  // when it failed. With one it is queued (true), and onFailure runs at the
  // ReportFailures after it failed.
  bool Write(std::filesystem::path path, std::string bytes, OnFailure onFailure);
  // The handlers of the writes that failed since the last call, with why.
  void ReportFailures();
  // Returns once every write queued here is on disk (or failed), and reports the failures.
  void FlushAndReport() {
    Flush();
    ReportFailures();
  }
  bool queued() const { return m_Lane != nullptr; }

 private:
  void Flush() {
    if (m_Lane != nullptr) m_Lane->WaitFor(m_Last);
  }
  struct Failed {
    std::atomic<bool> any{false};  // looked at every frame without the lock
    std::mutex mutex;
    std::vector<std::pair<OnFailure, std::string>> writes;
  };

  std::shared_ptr<engine::FileSystem> m_Files;
  std::shared_ptr<engine::DurableWriteLane> m_Lane;
  engine::DurableWriteLane::Ticket m_Last = 0;
  std::shared_ptr<Failed> m_Failed = std::make_shared<Failed>();
};

}  // namespace tn::assets
