#pragma once
// ManifestStore: the package's signed manifests. Looks a version's manifest up in the
// cache or among the built-in files (used only once its signature verifies against one
// of the package keys), fetches one with its signature from the server and checks it,
// and writes a verified one into the cache (signature first, so a manifest is never
// there without it) and the version of the last successful update (manifests/active).
//
// The reads, signature checks and parses of a launch and an update run on a file worker
// (a manifest of thousands of bundles costs tens of milliseconds); the main thread starts
// them and takes their outcome once done():
//
//   if (store.MayHold(version)) pending = store.StartLookup(version, true, workers.pool());
//   ... once pending.done(): Outcome out = store.Take(pending); if (out.found) Use(*out.found);
//   auto download = store.StartDownload(version, deadline);
//   ... once download.done(): pending = store.StartCheck(download, version, workers.pool());
//
// Thread safety: main thread only; the work it starts touches only its own copies (the
// keys, the file system, the paths) on the worker.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/crypto.h"
#include "assets/http_client.h"
#include "assets/manifest.h"
#include "assets/package/package_layout.h"
#include "assets/package/record_writes.h"
#include "assets/package/remote_files.h"
#include "assets/verification.h"
#include "engine/clock.h"

namespace tn::assets {

class ManifestStore {
 public:
  // A manifest found on disk: parsed, and its file's exact bytes and signature file.
  struct Found {
    PackageManifest manifest;
    std::string text;
    std::string signature;
  };
  // The two files of a manifest on their way from the server.
  struct Download {
    std::shared_ptr<HttpTransfer> manifest;
    std::shared_ptr<HttpTransfer> signature;
    bool done() const { return manifest->done && signature->done; }
  };
  // What a lookup, a check or a cache write on a worker came to.
  struct Outcome {
    std::optional<Found> found;  // a lookup that found no usable pair leaves it empty
    bool builtin = false;        // found among the built-in files, not in the cache
    std::string error;           // a check or a write that failed: why
    // Indexes of the found manifest's bundles that the caller's own step on the worker
    // picked (a preparation: those not verified when it started).
    std::vector<size_t> unverified;
    // A release lookup: each version asked for, with its manifest's release (none when
    // no local pair verifies).
    std::map<std::string, std::optional<uint64_t>> releases;
  };
  // Work started on a file worker, its outcome taken once done().
  class Pending {
   public:
    bool done() const { return m_Task->done.load(std::memory_order_acquire); }

   private:
    friend class ManifestStore;
    struct Result {
      Outcome outcome;
      std::vector<std::string> warnings;  // pairs that failed their checks
    };
    std::shared_ptr<HashTask> m_Task;
    std::shared_ptr<Result> m_Result;
  };
  // Runs on the worker after a manifest was found or checked, before the outcome is taken.
  using AlsoOnWorker = std::function<void(Outcome&)>;

  ManifestStore(const std::string& package, const PackageLayout& layout, RemoteFiles& remote,
                std::shared_ptr<engine::Clock> clock);
  void SetPublicKeys(TrustedKeys keys) {
    m_PublicKeys = std::make_shared<const TrustedKeys>(std::move(keys));
  }
  // The newest manifest format read; a newer one is refused like a malformed manifest.
  void SetNewestFormat(uint64_t format) { m_NewestFormat = format; }
  const TrustedKeys& publicKeys() const { return *m_PublicKeys; }

  // On a worker: the release of each version's manifest, the cached one (when cacheToo;
  // a pair that fails its checks is removed) else the built-in one, signatures checked;
  // in the outcome's releases.
  Pending StartReleaseLookup(std::vector<std::string> versions, bool cacheToo,
                             HashWorkers& workers) const;

  // The size of the manifest file of version the cache (when cacheToo) or else the
  // built-in files hold: one stat each, so a version neither holds goes to the server at
  // once.
  std::optional<uint64_t> LocalManifestBytes(const std::string& version, bool cacheToo) const;
  // What a lookup keeps of the manifest it finds: the parse only, or the text too when it
  // was found among the built-in files (to be written into the cache).
  enum class Keep { Parsed, BuiltinText };
  // The cached manifest of version (when cacheToo; a pair that fails its checks is
  // removed), else the built-in one; then also(outcome) when one was found. On a worker when the
  // manifest is larger than kInlineManifestBytes (bytes, from LocalManifestBytes), else
  // here (the outcome is ready at once).
  Pending StartLookup(const std::string& version, bool cacheToo, uint64_t bytes,
                      HashWorkers& workers, Keep keep, AlsoOnWorker also = {}) const;
  // The same lookup, run by the caller inside its own work on a worker (after file work
  // that must come first): run() once, on any thread; pending is done when it returns.
  struct DeferredLookup {
    Pending pending;
    std::function<void()> run;
  };
  DeferredLookup DeferLookup(const std::string& version, bool cacheToo, Keep keep) const;

  // Starts both files' transfers, with one deadline (clock seconds).
  Download StartDownload(const std::string& version, double deadline);
  double DeadlineIn(int timeoutSeconds) const;
  // Once both files are in: the manifest, its signature checked, then also(outcome); the
  // outcome's error says what failed (the transfers' errors, a signature mismatch, a
  // malformed manifest). On a worker for a manifest over kInlineManifestBytes, else here;
  // a failed transfer is answered here. The transfers' bodies move into the work.
  Pending StartCheck(const Download& download, const std::string& version, HashWorkers& workers,
                     AlsoOnWorker also = {}) const;

  // On a worker: writes a verified manifest and its signature into the cache; on failure
  // neither is left there and the outcome's error says why.
  Pending StartCacheWrite(const std::string& version, std::string text, std::string signature,
                          HashWorkers& workers) const;
  // After done(): the outcome, the warnings of pairs that failed their checks logged here.
  // Main thread.
  Outcome Take(Pending& pending) const;
  // Records version as the last successful manifest update's, through writes (on the
  // durable-write lane when it has one, behind the saves before it); onFailure(why) when
  // the write fails.
  void WriteActive(const std::string& version, RecordWrites& writes,
                   RecordWrites::OnFailure onFailure);

 private:
  // What a check needs, copied so that work on a worker shares nothing with the store.
  struct Checker {
    std::string package;
    std::shared_ptr<const TrustedKeys> keys;
    uint64_t newestFormat = kNewestManifestFormat;
    std::shared_ptr<engine::FileSystem> files;
    // The pair of version in folder, checked; a pair that fails is noted in warnings (and
    // removed when removeBad).
    std::optional<Found> FindIn(const std::filesystem::path& folder, const std::string& version,
                                bool removeBad, std::vector<std::string>& warnings) const;
  };
  Checker MakeChecker() const;
  using Work = std::function<void(Outcome&, std::vector<std::string>& warnings)>;
  Work LookupWork(const std::string& version, bool cacheToo, Keep keep, AlsoOnWorker also) const;
  // On a worker, or at once on this thread when here.
  Pending Run(Work work, std::string label, HashWorkers& workers, bool here = false) const;
  void LogWarnings(const std::vector<std::string>& warnings) const;

  const std::string& m_Package;
  const PackageLayout& m_Layout;
  RemoteFiles& m_Remote;
  std::shared_ptr<engine::Clock> m_Clock;
  std::shared_ptr<const TrustedKeys> m_PublicKeys = std::make_shared<const TrustedKeys>();
  uint64_t m_NewestFormat = kNewestManifestFormat;
  // What manifests/active holds once the writes queued for it are done (none: unknown).
  std::optional<std::string> m_ActiveWritten;
};

}  // namespace tn::assets
