/*
 * Looks up, downloads, checks and caches signed manifests, and records the active version. Each
 * piece of file or parse work is a function that fills an Outcome: Run executes it on a worker or
 * at once, and Take hands the Outcome over after done(). A pair from disk and a pair from the
 * server both pass the signature check before the manifest text is parsed. The work carries copies
 * of its paths and shared pointers to the keys and the file system, so keys set later apply only
 * to work started afterwards.
 */
#include "assets/package/manifest_store.h"

#include <algorithm>
#include <utility>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/log.h"

namespace tn::assets {

namespace fs = std::filesystem;

// Package, layout and remote are kept as references, so they must outlive the store.
ManifestStore::ManifestStore(const std::string& package, const PackageLayout& layout,
                             RemoteFiles& remote, std::shared_ptr<engine::Clock> clock)
    : m_Package(package), m_Layout(layout), m_Remote(remote), m_Clock(std::move(clock)) {}

ManifestStore::Checker ManifestStore::MakeChecker() const {
  return {m_Package, m_PublicKeys, m_NewestFormat, m_Layout.sharedFiles()};
}

void ManifestStore::LogWarnings(const std::vector<std::string>& warnings) const {
  for (const std::string& warning : warnings) engine::Debug::LogWarning(m_Package + ": " + warning);
}

// Gives a result only when both files exist, the signature verifies over the manifest's exact
// bytes and the parse accepts them. An AssetError on the way becomes a warning and an empty
// result, so the caller can go on to the next folder; other exceptions pass through.
std::optional<ManifestStore::Found> ManifestStore::Checker::FindIn(
    const fs::path& folder, const std::string& version, bool removeBad,
    std::vector<std::string>& warnings) const {
  // LookupWork and StartReleaseLookup pass an empty path to leave the cache out.
  if (folder.empty()) return std::nullopt;
  const fs::path manifestPath = folder / ManifestFileName(package, version);
  const fs::path sigPath = folder / SignatureFileName(package, version);
  try {
    auto t = ReadFileIfExists(manifestPath, kMaxManifestBytes, *files);
    auto s = ReadFileIfExists(sigPath, kMaxSignatureFileBytes, *files);
    // Half a pair counts as absent: no warning is noted and the file that is there stays.
    if (!t || !s) return std::nullopt;
    const std::string raw = ParseSignatureFile(*s);
    if (!keys->Verify(*t, raw)) {
      throw AssetError("signature mismatch: " + manifestPath.string() +
                       " is not signed by the package key");
    }
    PackageManifest m = PackageManifest::Parse(*t, package, version, newestFormat);
    return Found{std::move(m), std::move(*t), std::move(*s)};
  } catch (const AssetError& e) {
    warnings.emplace_back(e.what());
    if (removeBad) {
      // The manifest goes first, so an interruption between the two removals leaves a lone
      // signature, not a manifest without one.
      RemoveFileQuiet(manifestPath, *files);
      RemoveFileQuiet(sigPath, *files);
    }
    return std::nullopt;
  }
}

// Returns the size that decides where StartLookup runs. With a small cached file and a built-in
// one above kInlineManifestBytes, the larger size wins, so falling back to the built-in manifest
// does not parse it on the main thread.
std::optional<uint64_t> ManifestStore::LocalManifestBytes(const std::string& version,
                                                          bool cacheToo) const {
  const std::string file = ManifestFileName(m_Package, version);
  const auto bytes = [&](const fs::path& folder) -> std::optional<uint64_t> {
    if (folder.empty()) return std::nullopt;
    const auto st = m_Layout.files().Stat(folder / file);
    return st ? std::optional<uint64_t>(st->size) : std::nullopt;
  };
  // Both when both hold one: a cached pair that fails its checks leaves the built-in one.
  const std::optional<uint64_t> cached = cacheToo ? bytes(m_Layout.cacheManifests()) : std::nullopt;
  const std::optional<uint64_t> builtin = bytes(m_Layout.builtinRoot());
  if (cached && builtin) return std::max(*cached, *builtin);
  return cached ? cached : builtin;
}

// The work and the returned Pending share one Result, which therefore lives until both have let go
// of it.
ManifestStore::Pending ManifestStore::Run(Work work, std::string label, HashWorkers& workers,
                                          bool here) const {
  Pending pending;
  pending.m_Result = std::make_shared<Pending::Result>();
  if (here) {
    pending.m_Task = std::make_shared<HashTask>();
    work(pending.m_Result->outcome, pending.m_Result->warnings);
    // Pairs with the acquire load in Pending::done(): whoever sees done also sees the outcome
    // written before it.
    pending.m_Task->done.store(true, std::memory_order_release);
    return pending;
  }
  pending.m_Task =
      workers.SubmitWork([result = pending.m_Result,
                          work = std::move(work)] { work(result->outcome, result->warnings); },
                         std::move(label));
  return pending;
}

ManifestStore::Work ManifestStore::LookupWork(const std::string& version, bool cacheToo, Keep keep,
                                              AlsoOnWorker also) const {
  return
      [checker = MakeChecker(), version, cache = cacheToo ? m_Layout.cacheManifests() : fs::path(),
       builtin = m_Layout.builtinRoot(), keep,
       also = std::move(also)](Outcome& out, std::vector<std::string>& warnings) {
        // Only the cache is searched with removeBad; a built-in pair that fails is reported and
        // left in place.
        out.found = checker.FindIn(cache, version, true, warnings);
        if (!out.found) {
          out.found = checker.FindIn(builtin, version, false, warnings);
          out.builtin = out.found.has_value();
        }
        if (!out.found) return;
        // For a manifest found in the cache both Keep values drop the text; BuiltinText keeps it
        // only for a built-in one. The signature stays in either case.
        if (keep == Keep::Parsed || (keep == Keep::BuiltinText && !out.builtin)) {
          // Megabytes for a large package: given back here rather than on the main thread.
          std::string().swap(out.found->text);
        }
        if (also) also(out);
      };
}

ManifestStore::Pending ManifestStore::StartLookup(const std::string& version, bool cacheToo,
                                                  uint64_t bytes, HashWorkers& workers, Keep keep,
                                                  AlsoOnWorker also) const {
  // A manifest of exactly kInlineManifestBytes still runs here, and the outcome is then ready on
  // return.
  return Run(LookupWork(version, cacheToo, keep, std::move(also)), "read manifest " + version,
             workers, bytes <= kInlineManifestBytes);
}

ManifestStore::DeferredLookup ManifestStore::DeferLookup(const std::string& version, bool cacheToo,
                                                         Keep keep) const {
  DeferredLookup deferred;
  Pending& pending = deferred.pending;
  pending.m_Result = std::make_shared<Pending::Result>();
  pending.m_Task = std::make_shared<HashTask>();
  // This task is not submitted to a pool, so the function itself has to record exceptions and set
  // done; otherwise whoever polls pending would wait forever.
  deferred.run = [work = LookupWork(version, cacheToo, keep, {}), result = pending.m_Result,
                  task = pending.m_Task] {
    try {
      work(result->outcome, result->warnings);
    } catch (const std::exception& e) {
      task->error = e.what();  // Take fails the outcome with it
    } catch (...) {
      task->error = "the manifest lookup failed";
    }
    task->done.store(true, std::memory_order_release);
  };
  return deferred;
}

ManifestStore::Pending ManifestStore::StartReleaseLookup(std::vector<std::string> versions,
                                                         bool cacheToo,
                                                         HashWorkers& workers) const {
  return Run(
      [checker = MakeChecker(), versions = std::move(versions),
       cache = cacheToo ? m_Layout.cacheManifests() : fs::path(),
       builtin = m_Layout.builtinRoot()](Outcome& out, std::vector<std::string>& warnings) {
        for (const std::string& version : versions) {
          std::optional<Found> found = checker.FindIn(cache, version, true, warnings);
          if (!found) found = checker.FindIn(builtin, version, false, warnings);
          // A version without a usable pair still gets an entry, an empty one, which differs from
          // a release of 0. A version listed twice ends up as one entry.
          out.releases[version] =
              found ? std::optional<uint64_t>(found->manifest.release) : std::nullopt;
        }
      },
      "read manifest releases", workers);
}

double ManifestStore::DeadlineIn(int timeoutSeconds) const {
  // Zero and negative timeouts count as one second: at clock time 100, a timeout of 0 gives 101
  // and one of 30 gives 130.
  return m_Clock->MonotonicSeconds() + std::max(1, timeoutSeconds);
}

ManifestStore::Download ManifestStore::StartDownload(const std::string& version, double deadline) {
  auto start = [&](const std::string& file, uint64_t maxBytes) {
    HttpRequest r;
    r.urls = m_Remote.Urls(file);
    r.deadline = deadline;
    r.maxBytes = maxBytes;
    return m_Remote.http->Start(std::move(r));
  };
  return {start(ManifestFileName(m_Package, version), kMaxManifestBytes),
          start(SignatureFileName(m_Package, version), kMaxSignatureFileBytes)};
}

// Call it once per download and after done(): the bodies are moved out of the shared transfers, so
// a second check would not find them.
ManifestStore::Pending ManifestStore::StartCheck(const Download& d, const std::string& version,
                                                 HashWorkers& workers, AlsoOnWorker also) const {
  HttpTransfer& m = *d.manifest;
  HttpTransfer& s = *d.signature;
  std::string failed;
  // With both transfers failed the texts are joined, "A; B"; with one failed, only its own error
  // is used.
  if (!m.ok || !s.ok) failed = m.ok ? s.error : s.ok ? m.error : m.error + "; " + s.error;
  // The body's size must be read before the capture below moves the body away.
  const bool here = !failed.empty() || m.body.size() <= kInlineManifestBytes;
  return Run(
      [checker = MakeChecker(), version, failed = std::move(failed), url = m.url,
       text = std::move(m.body), sig = std::move(s.body),
       also = std::move(also)](Outcome& out, std::vector<std::string>&) mutable {
        if (!failed.empty()) {
          out.error = failed;
          return;
        }
        try {
          if (!checker.keys->Verify(text, ParseSignatureFile(sig))) {
            throw AssetError("signature mismatch: " + url + " is not signed by the package key");
          }
          PackageManifest manifest =
              PackageManifest::Parse(text, checker.package, version, checker.newestFormat);
          // The text is moved only now because the signature check and the parse both read it.
          out.found = Found{std::move(manifest), std::move(text), std::move(sig)};
        } catch (const AssetError& e) {
          out.error = e.what();
          return;
        }
        // Reached only with a found manifest, since both failures return earlier.
        if (also) also(out);
      },
      "check manifest " + version, workers, here);
}

ManifestStore::Pending ManifestStore::StartCacheWrite(const std::string& version, std::string text,
                                                      std::string signature,
                                                      HashWorkers& workers) const {
  const fs::path folder = m_Layout.cacheManifests();
  return Run(
      [files = m_Layout.sharedFiles(), manifestPath = folder / ManifestFileName(m_Package, version),
       sigPath = folder / SignatureFileName(m_Package, version), text = std::move(text),
       signature = std::move(signature)](Outcome& out, std::vector<std::string>&) mutable {
        try {
          WriteFileAtomic(sigPath, signature, *files);
          WriteFileAtomic(manifestPath, text, *files);
        } catch (const AssetError& e) {
          // A failure at either write removes both names, including a pair that was cached under
          // this version before.
          RemoveFileQuiet(manifestPath, *files);
          RemoveFileQuiet(sigPath, *files);
          out.error = e.what();
        }
        std::string().swap(text);  // given back here rather than on the main thread
      },
      "write manifest " + version, workers);
}

// Moves the outcome out, so a Pending is taken once, and only after done().
ManifestStore::Outcome ManifestStore::Take(Pending& pending) const {
  LogWarnings(pending.m_Result->warnings);
  Outcome out = std::move(pending.m_Result->outcome);
  // Anything else the work threw (out of memory, say) fails it too.
  if (out.error.empty() && !pending.m_Task->error.empty()) {
    out.error = pending.m_Task->error;
    // The work may have set found before it threw, for instance in the caller's own step, so found
    // is cleared to keep an error from arriving with a manifest.
    out.found.reset();
  }
  return out;
}

void ManifestStore::WriteActive(const std::string& version, RecordWrites& writes,
                                RecordWrites::OnFailure onFailure) {
  // Every warm launch names the version the file holds: it is left as it is (a write
  // flushes the file and its folder, most of a millisecond). An unreadable file is
  // written over. Its write goes behind the trial state's save of this launch, which must
  // be durable first.
  const fs::path file = m_Layout.ActiveVersionFile();
  // The file is read only while its content is unknown; later calls compare with the remembered
  // version. A missing or unreadable file leaves the value empty, which equals no version, so the
  // write goes ahead.
  if (!m_ActiveWritten) {
    try {
      m_ActiveWritten = ReadFileIfExists(file, kMaxVersionFileBytes, m_Layout.files());
    } catch (const AssetError&) {
    }
  }
  if (m_ActiveWritten == version) return;
  // Set before the write is handed over, so a repeated call for the same version queues nothing
  // more, and a failure reported during Write can still reset it.
  m_ActiveWritten = version;
  // The callback uses this store, so the store must still exist when a failure is reported.
  writes.Write(file, version, [this, onFailure = std::move(onFailure)](const std::string& why) {
    m_ActiveWritten.reset();  // read again before the next write
    onFailure(why);
  });
}

}  // namespace tn::assets
