#include "assets/package/version_downloads.h"

#include <algorithm>

#include <fmt/format.h>

#include "assets/asset_error.h"
#include "assets/limits.h"

namespace tn::assets {

namespace {
// A download's walk over a large manifest on a worker: the bundles it found not verified,
// and the verified files' removals when it looked. (At namespace scope: an optional of a
// nested class with member initializers is not constructible inside its enclosing class
// for every compiler.)
struct BundleWalk {
  std::shared_ptr<HashTask> task;
  std::shared_ptr<std::vector<ManifestBundle>> picked;
  std::shared_ptr<const PackageManifest> manifest;
  uint64_t removals = 0;
};
}  // namespace

struct VersionDownloads::Fetches {
  std::shared_ptr<DownloaderOperation> op;
  std::vector<std::shared_ptr<detail::BundleFetch>> fetches;
  std::optional<BundleWalk> walk;
};

// A preparation: the manifest looked up (or downloaded and checked) on a worker, which
// also picks the bundles not verified yet; their fetches; the manifest's cache write on a
// worker last.
struct VersionDownloads::Preparation {
  std::string version;
  int timeoutSeconds = 0;
  double deadline = 0;  // clock seconds
  enum class Step { Lookup, ManifestDownload, Check, Bundles, Write } step = Step::Lookup;
  std::optional<ManifestStore::Pending> work;
  // The manifest's two files while they download.
  std::optional<ManifestStore::Download> manifestDownload;
  std::optional<ManifestStore::Found> manifest;  // verified; written to the cache last
  uint64_t removals = 0;  // the verified files' removals when the worker looked at them
  bool writeManifest = false;
  std::vector<std::string> requiredLocations;
  Fetches download;
};

VersionDownloads::VersionDownloads(ManifestStore& manifests, BundleFetcher& fetcher,
                                   const VerifiedBundles& verified, FileWorkers& workers,
                                   std::shared_ptr<engine::Clock> clock, const ReleaseFloor& floor)
    : m_Manifests(manifests),
      m_Fetcher(fetcher),
      m_Verified(verified),
      m_Workers(workers),
      m_Clock(std::move(clock)),
      m_Floor(floor) {}

// Defined here, where Fetches and Preparation are complete types, because the unique_ptr members
// need that to delete them.
VersionDownloads::~VersionDownloads() = default;

void VersionDownloads::Download(std::shared_ptr<DownloaderOperation> op,
                                std::shared_ptr<const PackageManifest> manifest) {
  auto entry = std::make_unique<Fetches>();
  entry->op = std::move(op);
  if (manifest->bundles.size() <= kInlineBundleWalk) {
    for (const ManifestBundle& b : manifest->bundles) StartFetch(*entry, b);
    EndFetchStarts(*entry);
  } else {
    BundleWalk& walk = entry->walk.emplace();
    walk.picked = std::make_shared<std::vector<ManifestBundle>>();
    walk.removals = m_Verified.removals();
    walk.manifest = manifest;
    walk.task = m_Workers.pool().SubmitWork(
        [manifest = std::move(manifest), verified = m_Verified.snapshot(), picked = walk.picked] {
          for (const ManifestBundle& b : manifest->bundles) {
            if (!verified.Has(b.file)) picked->push_back(b);
          }
        },
        "pick missing bundles");
  }
  m_Downloads.push_back(std::move(entry));
}

bool VersionDownloads::TakeWalk(Fetches& d) {
  BundleWalk& walk = *d.walk;
  if (!walk.task->done.load(std::memory_order_acquire)) return false;
  if (!walk.task->error.empty()) {
    d.op->Fail("download failed: " + walk.task->error);
    d.walk.reset();
    return true;
  }
  if (m_Verified.removals() != walk.removals) {
    // A verified file went since the worker looked (a load found it changed): every
    // bundle is looked at here.
    for (const ManifestBundle& b : walk.manifest->bundles) StartFetch(d, b);
  } else {
    for (const ManifestBundle& b : *walk.picked) StartFetch(d, b);
  }
  d.walk.reset();
  EndFetchStarts(d);
  return true;
}

bool VersionDownloads::RefuseIncomplete(Preparation& p, const PackageManifest& manifest) {
  const std::vector<std::string> missing = manifest.MissingLocations(p.requiredLocations);
  if (missing.empty()) return false;
  std::string names;
  for (const std::string& location : missing) names += (names.empty() ? "" : ", ") + location;
  p.download.op->Fail("prepare package version " + p.version +
                      " failed: its manifest lacks locations the app must load: " + names);
  return true;
}

void VersionDownloads::Prepare(std::shared_ptr<DownloaderOperation> op, const std::string& version,
                               int timeoutSeconds,
                               const std::vector<std::string>& requiredLocations) {
  auto entry = std::make_unique<Preparation>();
  entry->version = version;
  entry->timeoutSeconds = std::max(1, timeoutSeconds);
  entry->deadline = m_Clock->MonotonicSeconds() + entry->timeoutSeconds;
  entry->requiredLocations = requiredLocations;
  entry->download.op = std::move(op);
  if (const std::optional<uint64_t> bytes = m_Manifests.LocalManifestBytes(version, true)) {
    entry->work = m_Manifests.StartLookup(version, true, *bytes, m_Workers.pool(),
                                          ManifestStore::Keep::BuiltinText, PickUnverified(*entry));
  } else {
    StartManifestDownload(*entry);
  }
  // A small manifest found here is refused or has its fetches started now.
  StepPreparation(*entry);
  m_Preparations.push_back(std::move(entry));
}

void VersionDownloads::StartManifestDownload(Preparation& p) {
  p.step = Preparation::Step::ManifestDownload;
  p.manifestDownload = m_Manifests.StartDownload(p.version, p.deadline);
  p.writeManifest = true;
}

ManifestStore::AlsoOnWorker VersionDownloads::PickUnverified(Preparation& p) const {
  // The whole manifest is walked on the worker, against the verified files as they are
  // now; the main thread then looks only at what this picked.
  p.removals = m_Verified.removals();
  return [verified = m_Verified.snapshot()](ManifestStore::Outcome& out) {
    const std::vector<ManifestBundle>& bundles = out.found->manifest.bundles;
    for (size_t i = 0; i < bundles.size(); ++i) {
      if (!verified.Has(bundles[i].file)) out.unverified.push_back(i);
    }
  };
}

void VersionDownloads::StartFetch(Fetches& d, const ManifestBundle& b) {
  if (m_Verified.IsCached(b.file) || m_Verified.IsBuiltin(b.file)) return;
  d.fetches.push_back(m_Fetcher.Fetch(b));
  d.op->totalDownloadBytes += b.size;
}

void VersionDownloads::EndFetchStarts(Fetches& d) {
  d.op->totalDownloadCount = static_cast<int>(d.fetches.size());
  d.op->totalsKnown = true;
  m_Fetcher.LookAgain();  // look at them at the next update, even with none
}

bool VersionDownloads::StartBundles(Preparation& p, ManifestStore::Outcome& out) {
  const PackageManifest& manifest = out.found->manifest;
  if (std::string refusal = m_Floor.Refusal(manifest, ReleaseFloor::Use::Prepare);
      !refusal.empty()) {
    p.download.op->Fail("prepare package version " + p.version + " failed: " + refusal);
    return false;
  }
  if (RefuseIncomplete(p, manifest)) return false;
  if (m_Verified.removals() != p.removals) {
    // A verified file went since the worker looked (a load found it changed): every
    // bundle is looked at here.
    for (const ManifestBundle& b : manifest.bundles) StartFetch(p.download, b);
  } else {
    for (const size_t i : out.unverified) StartFetch(p.download, manifest.bundles[i]);
  }
  EndFetchStarts(p.download);
  p.step = Preparation::Step::Bundles;
  p.manifest = std::move(out.found);
  return true;
}

// On success error is left as it was, so callers pass it in empty and test it afterwards.
bool VersionDownloads::TrackFetches(Fetches& d, std::string& error) const {
  if (!m_Fetcher.changed()) return false;
  int done = 0;
  uint64_t bytes = 0;
  int failed = 0;
  std::string firstError;
  for (const auto& f : d.fetches) {
    // A bundle fetched successfully counts at its manifest size, any other at what its fetch
    // reports: one of 100 bytes done and 60 of 300 in give 160 / 400 = 0.4.
    bytes += f->done && f->ok ? f->bundle.size : f->bytes();
    if (!f->done) continue;
    ++done;
    if (!f->ok) {
      if (!failed) firstError = f->error;
      ++failed;
    }
  }
  d.op->currentDownloadCount = done - failed;
  d.op->currentDownloadBytes = bytes;
  d.op->SetProgress(d.op->totalDownloadBytes
                        ? static_cast<float>(bytes) / static_cast<float>(d.op->totalDownloadBytes)
                        : 0);
  // One failure does not end the operation early; the other fetches run to their end first. With
  // no fetches, 0 < 0 is false and the operation succeeds here.
  if (done < static_cast<int>(d.fetches.size())) return false;
  if (failed) {
    error = "download failed for " + std::to_string(failed) + " of " +
            std::to_string(d.fetches.size()) + " bundles: " + firstError;
  }
  return true;
}

void VersionDownloads::StepDownload(Fetches& d) {
  if (d.walk && (!TakeWalk(d) || d.op->isDone())) return;
  std::string error;
  if (!TrackFetches(d, error)) return;
  if (error.empty()) {
    d.op->Succeed();
  } else {
    d.op->Fail(error);
  }
}

bool VersionDownloads::TimedOut(Preparation& p) {
  const bool allEnded = std::all_of(p.download.fetches.begin(), p.download.fetches.end(),
                                    [](const auto& f) { return f->done; });
  if (allEnded || m_Clock->MonotonicSeconds() < p.deadline) return false;
  int verified = 0;
  for (const auto& f : p.download.fetches) {
    if (f->done && f->ok) {
      ++verified;
    } else {
      m_Fetcher.Cancel(f, "time-out");
    }
  }
  p.download.op->Fail(fmt::format(
      "prepare package version {} failed: time-out: {} s passed with {} of {} bundles "
      "downloaded and verified (they stay, and the next preparation goes on from there)",
      p.version, p.timeoutSeconds, verified, p.download.fetches.size()));
  return true;
}

void VersionDownloads::StepPreparation(Preparation& p) {
  if (p.step == Preparation::Step::Bundles && TimedOut(p)) return;
  // Each pass takes one finished step and starts the next, until one must wait.
  while (!p.download.op->isDone() && (!p.work || p.work->done()) &&
         (!p.manifestDownload || p.manifestDownload->done()) && TakePreparationStep(p)) {
  }
}

bool VersionDownloads::TakePreparationStep(Preparation& p) {
  using Step = Preparation::Step;
  DownloaderOperation& op = *p.download.op;
  const std::string where = "prepare package version " + p.version + " failed: ";
  ManifestStore::Outcome out;
  if (p.work) {
    out = m_Manifests.Take(*p.work);
    p.work.reset();
  }
  switch (p.step) {
    case Step::Lookup:
      if (!out.found) {
        StartManifestDownload(p);
        return true;
      }
      // A built-in manifest joins the cache too.
      p.writeManifest = out.builtin;
      StartBundles(p, out);
      return true;
    case Step::ManifestDownload:
      p.step = Step::Check;
      p.work = m_Manifests.StartCheck(*p.manifestDownload, p.version, m_Workers.pool(),
                                      PickUnverified(p));
      p.manifestDownload.reset();
      return true;
    case Step::Check:
      if (!out.error.empty()) {
        op.Fail(where + out.error);
        return true;
      }
      StartBundles(p, out);
      return true;
    case Step::Bundles: {
      std::string error;
      if (!TrackFetches(p.download, error)) return false;
      if (!error.empty()) {
        op.Fail(where + error);
        return true;
      }
      if (!p.writeManifest) {
        op.Succeed();
        return true;
      }
      p.step = Step::Write;
      p.work = m_Manifests.StartCacheWrite(p.version, std::move(p.manifest->text),
                                           std::move(p.manifest->signature), m_Workers.pool());
      return true;
    }
    case Step::Write:
      if (!out.error.empty()) {
        op.Fail(where + out.error);
      } else {
        op.Succeed();
      }
      return true;
  }
  return false;
}

void VersionDownloads::Step() {
  for (auto& d : m_Downloads) StepDownload(*d);
  std::erase_if(m_Downloads, [](const auto& d) { return d->op->isDone(); });
  for (auto& p : m_Preparations) StepPreparation(*p);
  std::erase_if(m_Preparations, [this](const auto& p) {
    if (!p->download.op->isDone()) return false;
    // Tens of thousands of strings: freed on a worker, not in this frame.
    if (p->manifest) {
      m_Workers.pool().SubmitWork([manifest = std::make_shared<std::optional<ManifestStore::Found>>(
                                       std::move(p->manifest))] { manifest->reset(); },
                                  "free manifest");
    }
    return true;
  });
}

void VersionDownloads::FailAll(const std::string& why) {
  // Callers may still hold these operations, so each is failed before its entry goes; once
  // dropped, no Step would complete it.
  for (auto& d : m_Downloads) d->op->Fail(why);
  for (auto& p : m_Preparations) p->download.op->Fail(why);
  m_Downloads.clear();
  m_Preparations.clear();
}

}  // namespace tn::assets
