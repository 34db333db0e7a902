#pragma once
// VersionDownloads: the operations that download a whole version's bundles. A download
// fetches every bundle of a manifest that is neither cached nor built in and reports the
// counts, bytes and progress; a preparation readies a version for a later launch: its
// signed manifest (already verified locally, or fetched and verified now), then every
// bundle it names, and the manifest written into the cache last, so that a cached
// manifest always has its bundles there too.
//
//   downloads.Download(op, manifest.bundles);
//   downloads.Prepare(op, version, timeoutSeconds);
//   ... once a frame, after the fetcher's Step: downloads.Step();
//
// Thread safety: main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/manifest.h"
#include "assets/operations.h"
#include "assets/package/bundle_fetcher.h"
#include "assets/package/manifest_store.h"
#include "assets/package/release_floor.h"
#include "assets/package/verified_bundles.h"
#include "engine/clock.h"

namespace tn::assets {

class VersionDownloads {
 public:
  VersionDownloads(ManifestStore& manifests, BundleFetcher& fetcher,
                   const VerifiedBundles& verified, std::shared_ptr<engine::Clock> clock,
                   const ReleaseFloor& floor);
  ~VersionDownloads();

  // Fetches the bundles neither cached nor built in; op completes when all ended.
  void Download(std::shared_ptr<DownloaderOperation> op,
                const std::vector<ManifestBundle>& bundles);
  // Readies version (host play mode, a valid version): the cached manifest, else the
  // built-in one (which then joins the cache), else the server's. timeoutSeconds bounds
  // the whole preparation, bundles included: on expiry its own downloads stop, what was
  // verified stays in the cache (named by hash), part files stay for a ranged resume, and
  // no manifest is written, so a large update on a slow link completes over several runs.
  // A manifest the release floor refuses fails the preparation before any bundle is
  // fetched.
  // A manifest that lacks one of requiredLocations fails it the same way, naming what is
  // missing.
  void Prepare(std::shared_ptr<DownloaderOperation> op, const std::string& version,
               int timeoutSeconds, const std::vector<std::string>& requiredLocations = {});
  // Downloads first, then preparations; completed operations are dropped.
  void Step();
  // Fails every operation still running with why, and drops them.
  void FailAll(const std::string& why);

 private:
  struct Fetches;
  struct Preparation;
  // Fails the preparation when its manifest lacks a required location; true when it did.
  static bool RefuseIncomplete(Preparation& p, const PackageManifest& manifest);
  // Starts fetches for the bundles neither cached nor built in; adds them to the totals.
  void StartFetches(Fetches& d, const std::vector<ManifestBundle>& bundles);
  // Progress of the fetches; true once all ended, with the first failure in error.
  bool TrackFetches(Fetches& d, std::string& error) const;
  void StepDownload(Fetches& d);
  void StepPreparation(Preparation& p);

  ManifestStore& m_Manifests;
  BundleFetcher& m_Fetcher;
  const VerifiedBundles& m_Verified;
  std::shared_ptr<engine::Clock> m_Clock;
  const ReleaseFloor& m_Floor;
  std::vector<std::unique_ptr<Fetches>> m_Downloads;
  std::vector<std::unique_ptr<Preparation>> m_Preparations;
};

}  // namespace tn::assets
