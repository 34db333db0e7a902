#pragma once
// VersionDownloads: the operations that download a whole version's bundles. A download
// fetches every bundle of a manifest that is neither cached nor built in and reports the
// counts, bytes and progress; a preparation readies a version for a later launch: its
// signed manifest (already verified locally, or fetched and verified now), then every
// bundle it names, and the manifest written into the cache last, so that a cached
// manifest always has its bundles there too.
//
//   downloads.Download(op, manifest);   // a shared, immutable manifest
//   downloads.Prepare(op, version, timeoutSeconds);
//   ... once a frame, after the fetcher's Step: downloads.Step();
//
// Thread safety: main thread only; the manifest's reads, checks and writes, and the walk
// over its bundles, run on the file workers.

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
                   const VerifiedBundles& verified, FileWorkers& workers,
                   std::shared_ptr<engine::Clock> clock, const ReleaseFloor& floor);
  ~VersionDownloads();

  // Fetches the bundles neither cached nor built in; op completes when all ended. A
  // manifest of more than kInlineBundleWalk bundles is walked on a worker, against the
  // verified files as they are now; op's totals are known once it is back.
  void Download(std::shared_ptr<DownloaderOperation> op,
                std::shared_ptr<const PackageManifest> manifest);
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
  // Starts the fetch of a bundle neither cached nor built in; adds it to the totals.
  void StartFetch(Fetches& d, const ManifestBundle& bundle);
  // After the last StartFetch of d: its count, and a look at the next update.
  void EndFetchStarts(Fetches& d);
  // The download's walk is back from its worker: the fetches of what it picked start.
  // False while it runs.
  bool TakeWalk(Fetches& d);
  // The manifest's download (nothing local holds it): the manifest goes to the cache too.
  void StartManifestDownload(Preparation& p);
  // For the manifest's work on the worker: picks its bundles not verified now.
  ManifestStore::AlsoOnWorker PickUnverified(Preparation& p) const;
  // The manifest is verified: the floor and the required locations decide, then the
  // fetches of what is not verified start. False when the preparation failed.
  bool StartBundles(Preparation& p, ManifestStore::Outcome& out);
  // Progress of the fetches; true once all ended, with the first failure in error.
  bool TrackFetches(Fetches& d, std::string& error) const;
  void StepDownload(Fetches& d);
  void StepPreparation(Preparation& p);
  // Takes one finished step of p and starts the next; false when it must wait.
  bool TakePreparationStep(Preparation& p);
  // Fails p when its time ran out with fetches still running (they stop); true when it did.
  bool TimedOut(Preparation& p);

  ManifestStore& m_Manifests;
  BundleFetcher& m_Fetcher;
  const VerifiedBundles& m_Verified;
  FileWorkers& m_Workers;
  std::shared_ptr<engine::Clock> m_Clock;
  const ReleaseFloor& m_Floor;
  std::vector<std::unique_ptr<Fetches>> m_Downloads;
  std::vector<std::unique_ptr<Preparation>> m_Preparations;
};

}  // namespace tn::assets
