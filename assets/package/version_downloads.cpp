#include "assets/package/version_downloads.h"

#include <algorithm>

#include <fmt/format.h>

#include "assets/asset_error.h"

namespace tn::assets {

struct VersionDownloads::Fetches {
  std::shared_ptr<DownloaderOperation> op;
  std::vector<std::shared_ptr<detail::BundleFetch>> fetches;
};

struct VersionDownloads::Preparation {
  std::string version;
  int timeoutSeconds = 0;
  double deadline = 0;  // clock seconds
  // The manifest's two files while they download; empty when found locally.
  std::optional<ManifestStore::Download> manifestDownload;
  std::string text;  // verified manifest text and its signature file, to be
  std::string sig;   // written to the cache once every bundle is in place
  bool writeManifest = false;
  bool downloading = false;
  std::vector<std::string> requiredLocations;
  Fetches download;
};

VersionDownloads::VersionDownloads(ManifestStore& manifests, BundleFetcher& fetcher,
                                   const VerifiedBundles& verified,
                                   std::shared_ptr<engine::Clock> clock, const ReleaseFloor& floor)
    : m_Manifests(manifests),
      m_Fetcher(fetcher),
      m_Verified(verified),
      m_Clock(std::move(clock)),
      m_Floor(floor) {}

VersionDownloads::~VersionDownloads() = default;

void VersionDownloads::Download(std::shared_ptr<DownloaderOperation> op,
                                const std::vector<ManifestBundle>& bundles) {
  auto entry = std::make_unique<Fetches>();
  entry->op = std::move(op);
  StartFetches(*entry, bundles);
  m_Downloads.push_back(std::move(entry));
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
  std::optional<ManifestStore::Found> local = m_Manifests.FindCached(version);
  if (!local) {
    local = m_Manifests.FindBuiltin(version);
    entry->writeManifest = local.has_value();  // a built-in manifest joins the cache too
  }
  if (local && RefuseIncomplete(*entry, local->manifest)) return;
  if (local) {
    if (std::string refusal = m_Floor.Refusal(local->manifest, ReleaseFloor::Use::Prepare);
        !refusal.empty()) {
      entry->download.op->Fail("prepare package version " + version + " failed: " + refusal);
      return;
    }
    entry->text = std::move(local->text);
    entry->sig = std::move(local->signature);
    entry->downloading = true;
    StartFetches(entry->download, local->manifest.bundles);
  } else {
    entry->manifestDownload = m_Manifests.StartDownload(version, entry->timeoutSeconds);
    entry->writeManifest = true;
  }
  m_Preparations.push_back(std::move(entry));
}

void VersionDownloads::StartFetches(Fetches& d, const std::vector<ManifestBundle>& bundles) {
  for (const ManifestBundle& b : bundles) {
    if (m_Verified.IsCached(b.file) || m_Verified.IsBuiltin(b.file)) continue;
    d.fetches.push_back(m_Fetcher.Fetch(b));
    d.op->totalDownloadBytes += b.size;
  }
  d.op->totalDownloadCount = static_cast<int>(d.fetches.size());
  m_Fetcher.LookAgain();  // look at them at the next update, even with none
}

bool VersionDownloads::TrackFetches(Fetches& d, std::string& error) const {
  if (!m_Fetcher.changed()) return false;
  int done = 0;
  uint64_t bytes = 0;
  int failed = 0;
  std::string firstError;
  for (const auto& f : d.fetches) {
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
  if (done < static_cast<int>(d.fetches.size())) return false;
  if (failed) {
    error = "download failed for " + std::to_string(failed) + " of " +
            std::to_string(d.fetches.size()) + " bundles: " + firstError;
  }
  return true;
}

void VersionDownloads::StepDownload(Fetches& d) {
  std::string error;
  if (!TrackFetches(d, error)) return;
  if (error.empty()) {
    d.op->Succeed();
  } else {
    d.op->Fail(error);
  }
}

void VersionDownloads::StepPreparation(Preparation& p) {
  DownloaderOperation& op = *p.download.op;
  const std::string where = "prepare package version " + p.version + " failed: ";
  const bool allEnded = std::all_of(p.download.fetches.begin(), p.download.fetches.end(),
                                    [](const auto& f) { return f->done; });
  if (p.downloading && !allEnded && m_Clock->MonotonicSeconds() >= p.deadline) {
    int verified = 0;
    for (const auto& f : p.download.fetches) {
      if (f->done && f->ok) {
        ++verified;
      } else {
        m_Fetcher.Cancel(f, "time-out");
      }
    }
    op.Fail(fmt::format(
        "{}time-out: {} s passed with {} of {} bundles downloaded and verified (they stay, and "
        "the next preparation goes on from there)",
        where, p.timeoutSeconds, verified, p.download.fetches.size()));
    return;
  }
  if (!p.downloading) {
    if (!p.manifestDownload->done()) return;
    try {
      const PackageManifest manifest = m_Manifests.Verify(*p.manifestDownload, p.version);
      if (std::string refusal = m_Floor.Refusal(manifest, ReleaseFloor::Use::Prepare);
          !refusal.empty())
        throw AssetError(refusal);
      if (RefuseIncomplete(p, manifest)) return;
      p.text = std::move(p.manifestDownload->manifest->body);
      p.sig = std::move(p.manifestDownload->signature->body);
      p.downloading = true;
      p.manifestDownload.reset();
      StartFetches(p.download, manifest.bundles);
    } catch (const AssetError& e) {
      op.Fail(where + e.what());
    }
    return;
  }
  std::string error;
  if (!TrackFetches(p.download, error)) return;
  if (!error.empty()) {
    op.Fail(where + error);
    return;
  }
  if (p.writeManifest) {
    try {
      m_Manifests.WriteToCache(p.version, p.text, p.sig);
    } catch (const AssetError& e) {
      op.Fail(where + e.what());
      return;
    }
  }
  op.Succeed();
}

void VersionDownloads::Step() {
  for (auto& d : m_Downloads) StepDownload(*d);
  std::erase_if(m_Downloads, [](const auto& d) { return d->op->isDone(); });
  for (auto& p : m_Preparations) StepPreparation(*p);
  std::erase_if(m_Preparations, [](const auto& p) { return p->download.op->isDone(); });
}

void VersionDownloads::FailAll(const std::string& why) {
  for (auto& d : m_Downloads) d->op->Fail(why);
  for (auto& p : m_Preparations) p->download.op->Fail(why);
  m_Downloads.clear();
  m_Preparations.clear();
}

}  // namespace tn::assets
