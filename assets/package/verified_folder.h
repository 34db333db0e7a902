#pragma once
// VerifiedFolder: the bundle files of one folder known to hash to their names, with the
// checksum their loads check. The start-up verification's results are kept as they came,
// shared read-only, and what changed since (downloads added, files found changed taken
// away) beside them, so a worker can be handed a snapshot whose cost is the changes, not
// the package: an update's preparation picks the bundles it must fetch on a worker.
//
//   folder.TakeVerified(job->Apply(record));     // the folder's verification, once
//   folder.Add(file, checksum);  folder.Remove(file);
//   VerifiedFolder::Snapshot s = folder.snapshot();  ... on a worker: s.Has(file) ...
//
// Thread safety: the object on the main thread only; a snapshot anywhere.

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "assets/verification.h"

namespace tn::assets {

class VerifiedFolder {
 public:
  using Changes = std::unordered_map<std::string, uint64_t>;  // file -> checksum

  // The folder as its verification found it, and the changes since then, frozen.
  class Snapshot {
   public:
    bool Has(const std::string& file) const {
      if (m_Added.count(file) != 0) return true;
      return m_Verified && m_Verified->count(file) != 0 && m_Removed.count(file) == 0;
    }

   private:
    friend class VerifiedFolder;
    std::shared_ptr<const VerifiedFiles> m_Verified;
    Changes m_Added;
    std::unordered_set<std::string> m_Removed;
  };

  // The verification's results replace what it found; changes made before it ended for
  // files it found are dropped (its results are the folder's as it is now).
  void TakeVerified(VerifiedFiles verified) {
    // Nothing changed before it ended at a launch: this looks at no file then.
    for (auto it = m_Added.begin(); it != m_Added.end();)
      it = verified.count(it->first) != 0 ? m_Added.erase(it) : std::next(it);
    for (auto it = m_Removed.begin(); it != m_Removed.end();)
      it = verified.count(*it) != 0 ? m_Removed.erase(it) : std::next(it);
    m_Verified = std::make_shared<const VerifiedFiles>(std::move(verified));
  }
  bool Has(const std::string& file) const { return Find(file).has_value(); }
  // The checksum of a verified file (0 when it is not verified).
  uint64_t Checksum(const std::string& file) const { return Find(file).value_or(0); }
  void Add(const std::string& file, uint64_t checksum) {
    m_Added.insert_or_assign(file, checksum);
    m_Removed.erase(file);
  }
  void Remove(const std::string& file) {
    ++m_Removals;
    m_Added.erase(file);
    if (m_Verified && m_Verified->count(file) != 0) m_Removed.insert(file);
  }
  // Copies the changes only; the verification's results are shared.
  Snapshot snapshot() const {
    Snapshot s;
    s.m_Verified = m_Verified;
    s.m_Added = m_Added;
    s.m_Removed = m_Removed;
    return s;
  }
  // Files taken away since the verification, ever: a snapshot taken before another one
  // went may still list it.
  uint64_t removals() const { return m_Removals; }

 private:
  std::optional<uint64_t> Find(const std::string& file) const {
    if (const auto it = m_Added.find(file); it != m_Added.end()) return it->second;
    if (!m_Verified || m_Removed.count(file) != 0) return std::nullopt;
    return m_Verified->Find(file);
  }

  std::shared_ptr<const VerifiedFiles> m_Verified;
  Changes m_Added;
  std::unordered_set<std::string> m_Removed;
  uint64_t m_Removals = 0;
};

}  // namespace tn::assets
