/*
 * Runs each record write either at once on the caller's thread or as a job on the lane, depending
 * on whether a lane was given. A job owns its path, bytes and handler; a failure comes back
 * through the shared list that ReportFailures empties.
 */
#include "assets/package/record_writes.h"

#include "assets/asset_error.h"
#include "assets/file_util.h"

namespace tn::assets {

bool RecordWrites::Write(std::filesystem::path path, std::string bytes, OnFailure onFailure) {
  if (m_Lane == nullptr) {
    try {
      WriteFileAtomic(path, bytes, *m_Files);
      return true;
    } catch (const AssetError& e) {
      onFailure(e.what());
      return false;
    }
  }
  m_Last = m_Lane->Post([files = m_Files, failed = m_Failed, path = std::move(path),
                         bytes = std::move(bytes), onFailure = std::move(onFailure)]() mutable {
    try {
      WriteFileAtomic(path, bytes, *files);
    } catch (const AssetError& e) {
      std::lock_guard lock(failed->mutex);
      failed->writes.emplace_back(std::move(onFailure), e.what());
      failed->any.store(true, std::memory_order_release);
    }
  });
  return true;
}

void RecordWrites::ReportFailures() {
  if (!m_Failed->any.load(std::memory_order_acquire)) return;
  std::vector<std::pair<OnFailure, std::string>> writes;
  {
    std::lock_guard lock(m_Failed->mutex);
    m_Failed->any.store(false, std::memory_order_relaxed);
    writes.swap(m_Failed->writes);
  }
  // The handlers run after the lock is released, so a job that fails meanwhile can still add its
  // entry.
  for (auto& [onFailure, why] : writes) onFailure(why);
}

}  // namespace tn::assets
