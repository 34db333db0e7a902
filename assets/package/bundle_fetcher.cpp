/*
 * Drives each bundle download as a small state machine whose state is the fields of its
 * BundleFetch: no hash means the transfer is the pending stage, a hash means a worker task is, and
 * a set patch means both belong to the patch route. Fetch starts a transfer and puts it in
 * m_Fetches; Step, called repeatedly, moves each entry on once its stage has ended. A whole
 * download goes through a size check and a hash, a patch through StartPatch, and both end in
 * Commit. RetryOrFail and DownloadWhole send an entry back to the transfer stage. Workers get
 * copies or shared pointers, so m_Fetches and m_Verified are touched only by the calling thread.
 */
#include "assets/package/bundle_fetcher.h"

#include <iterator>

#include "assets/asset_error.h"
#include "assets/bundle_patch.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/names.h"
#include "engine/log.h"

namespace tn::assets {

namespace fs = std::filesystem;

BundleFetcher::BundleFetcher(const std::string& package, const PackageLayout& layout,
                             RemoteFiles& remote, VerifiedBundles& verified, FileWorkers& workers)
    : m_Package(package),
      m_Layout(layout),
      m_Remote(remote),
      m_Verified(verified),
      m_Workers(workers) {}

HttpRequest BundleFetcher::Request(const detail::BundleFetch& f, std::vector<std::string> urls,
                                   bool resume) const {
  HttpRequest r;
  r.urls = std::move(urls);
  r.file = m_Layout.PartFile(f.bundle.file);
  r.resume = resume;
  r.bulk = true;
  r.connectTimeoutMs = m_Settings.connectTimeoutMs;
  r.lowSpeedLimitBytes = m_Settings.lowSpeedLimitBytes;
  r.lowSpeedTimeSeconds = m_Settings.lowSpeedTimeSeconds;
  r.expectedSize = f.bundle.size;
  // The server is cut off as soon as the part file would outgrow what the manifest says.
  r.maxBytes = f.bundle.size;
  return r;
}

std::shared_ptr<detail::BundleFetch> BundleFetcher::Fetch(const ManifestBundle& bundle) {
  // Running fetches are shared by file name. Step erases ended ones, so asking again after a
  // failure starts a new fetch.
  if (auto it = m_Fetches.find(bundle.file); it != m_Fetches.end()) return it->second;
  auto fetch = std::make_shared<detail::BundleFetch>();
  fetch->bundle = bundle;
  fetch->urls = m_Remote.Urls(bundle.file);
  if ((fetch->patch = UsablePatch(bundle))) {
    // No r.file is set here: the patch arrives in the transfer's body, which StartPatch reads, and
    // the part file stays untouched.
    HttpRequest r;
    r.urls = m_Remote.Urls(fetch->patch->file);
    r.bulk = true;
    r.connectTimeoutMs = m_Settings.connectTimeoutMs;
    r.lowSpeedLimitBytes = m_Settings.lowSpeedLimitBytes;
    r.lowSpeedTimeSeconds = m_Settings.lowSpeedTimeSeconds;
    r.expectedSize = fetch->patch->size;
    r.maxBytes = fetch->patch->size;
    fetch->transfer = m_Remote.http->Start(std::move(r));
  } else {
    // The part file is named by the hash it must have, so continuing it is safe: a wrong
    // byte anywhere fails the hash and the file is dropped.
    fetch->transfer = m_Remote.http->Start(Request(*fetch, fetch->urls, true));
  }
  m_Fetches.emplace(bundle.file, fetch);
  LookAgain();  // look at it at the next update
  return fetch;
}

// Takes the first match in the manifest's order, not the smallest. For a bundle of 1000 bytes, a
// patch of 1000 is passed over and one of 999 is taken if its base is held. The size cap matters
// because the worker holds the base and the result in memory whole.
std::optional<BundlePatch> BundleFetcher::UsablePatch(const ManifestBundle& bundle) const {
  for (const BundlePatch& p : bundle.patches) {
    const std::string from = BundleFileName(p.from);
    if (p.size < bundle.size && bundle.size <= kMaxPatchedBundleBytes &&
        (m_Verified.IsCached(from) || m_Verified.IsBuiltin(from)))
      return p;
  }
  return std::nullopt;
}

void BundleFetcher::DownloadWhole(detail::BundleFetch& f, const std::string& why) {
  engine::Debug::LogWarning(m_Package + ": patch " + f.patch->file + " for bundle " +
                            f.bundle.name + " (" + f.bundle.file + "): " + why +
                            "; downloading the whole bundle");
  // Step passes f.hash->error as why, a reference into the task, so the hash may be dropped only
  // after the warning is built. With patch empty, Step treats the entry as a plain download from
  // here on, which also means a patch is tried only once per fetch.
  f.patch.reset();
  f.patchedChecksum.reset();
  f.hash.reset();
  f.transfer = m_Remote.http->Start(Request(f, f.urls, true));
}

void BundleFetcher::StartPatch(detail::BundleFetch& f) {
  const HttpTransfer& t = *f.transfer;
  if (!t.ok) return DownloadWhole(f, t.tooLarge ? "larger than the manifest says" : t.error);
  const std::string from = BundleFileName(f.patch->from);
  // The base may have gone since UsablePatch chose it, as the patch took time to download. A
  // cached copy is preferred to a built-in one, and path and checksum below follow the same
  // choice.
  const bool cached = m_Verified.IsCached(from);
  if (!cached && !m_Verified.IsBuiltin(from)) return DownloadWhole(f, "its base is gone");
  // Shared with the worker, so the slot it writes to outlives the fetch if that is dropped
  // meanwhile.
  auto checksum = std::make_shared<uint64_t>(0);
  f.patchedChecksum = checksum;
  // Everything but the transfer on a worker: the patch's check, the older bundle's read,
  // the patch's application, compression and the hash of the result.
  f.hash = m_Workers.pool().SubmitWork(
      [files = m_Layout.sharedFiles(), patch = std::make_shared<std::string>(t.body),
       listed = *f.patch, bundle = f.bundle,
       base = cached ? m_Layout.CachedBundle(from) : m_Layout.BuiltinBundle(from),
       baseChecksum = cached ? m_Verified.CachedChecksum(from) : m_Verified.BuiltinChecksum(from),
       part = m_Layout.PartFile(f.bundle.file), checksum] {
        // A patch's file name begins with its SHA-256 in hex, 64 digits, so the name itself is the
        // expected hash.
        if (patch->size() != listed.size || Sha256Hex(*patch) != listed.file.substr(0, 64))
          throw AssetError("the patch is damaged (it does not hash to its name)");
        const std::string older = ReadWholeFile(base, kMaxPatchedBundleBytes, *files);
        if (Checksum64(older) != baseChecksum)
          throw AssetError("its base " + base.string() + " no longer matches its record");
        const std::string made = ApplyBundlePatch(older, *patch, bundle.zstdLevel);
        const std::string hash = Sha256Hex(made);
        if (made.size() != bundle.size || hash != bundle.sha256) {
          throw AssetError("the patched bundle hashes to " + hash +
                           ", not its name (made from another base, or by another zstd "
                           "build)");
        }
        // Reached only when size and hash match, so Commit can rename this part file just as it
        // does a downloaded one.
        WriteFileAtomic(part, made, *files);
        *checksum = Checksum64(made);
      });
}

std::string BundleFetcher::TooLargeError(const detail::BundleFetch& f) const {
  return "size mismatch: " + f.bundle.file + " from " + f.transfer->url + " sent more than the " +
         std::to_string(f.bundle.size) + " bytes the manifest says (" +
         std::to_string(f.transfer->cutAt) + " bytes arrived; the download was stopped)";
}

void BundleFetcher::RetryOrFail(detail::BundleFetch& f, const std::string& error) {
  const fs::path part = m_Layout.PartFile(f.bundle.file);
  RemoveFileQuiet(part, m_Layout.files());
  f.hash.reset();
  // One restart per fetch, and only with a second address. With urls {A, B} the first request
  // lists both and the restart asks B alone, without resuming, since the part file was just
  // removed.
  if (!f.restarted && f.urls.size() > 1) {
    engine::Debug::LogWarning(m_Package + ": " + error + "; trying the fallback address");
    f.restarted = true;
    f.transfer = m_Remote.http->Start(Request(f, {f.urls.back()}, false));
    return;
  }
  f.done = true;
  f.error = error;
}

void BundleFetcher::Commit(detail::BundleFetch& f, uint64_t checksum) {
  const fs::path part = m_Layout.PartFile(f.bundle.file);
  const fs::path target = m_Layout.CachedBundle(f.bundle.file);
  try {
    // No flush per file: the record is saved only after a flush of the whole file
    // system (on a worker), and a file the record does not list is hashed again.
    if (const int err = m_Layout.files().Rename(part, target)) {
      throw AssetError(SystemErrorText("cannot rename to", target, err));
    }
    // Recorded only after the rename succeeded, so a failed rename leaves no record of a file that
    // is not in place.
    m_Verified.AddCached(f.bundle.file, checksum);
    f.ok = true;
    f.done = true;
  } catch (const AssetError& e) {
    RemoveFileQuiet(part, m_Layout.files());
    f.done = true;
    f.error = e.what();
  }
  f.hash.reset();
}

void BundleFetcher::Cancel(const std::shared_ptr<detail::BundleFetch>& fetch,
                           const std::string& error) {
  // Held by this fetcher and by the caller only: no load or other download waits for it.
  if (fetch->done || fetch->hash || fetch->transfer->done || fetch.use_count() > 2) return;
  const auto it = m_Fetches.find(fetch->bundle.file);
  if (it == m_Fetches.end() || it->second != fetch) return;
  m_Remote.http->Cancel(fetch->transfer);
  fetch->done = true;
  fetch->error = error;
  // Forgotten at once, so a later Fetch of this file starts anew instead of joining the cancelled
  // one.
  m_Fetches.erase(it);
}

void BundleFetcher::Step() {
  const uint64_t events = m_Remote.completions() + m_Workers.finished();
  m_Changed = events != m_SeenEvents;
  m_SeenEvents = events;
  // Starts at the end when nothing changed, so the body is skipped. The counters were read before
  // the scan, so something finishing during it shows up as a change at the next Step.
  for (auto it = m_Changed ? m_Fetches.begin() : m_Fetches.end(); it != m_Fetches.end();) {
    detail::BundleFetch& f = *it->second;
    // Most fetches wait on the network or in the queue: skip them cheaply.
    if (!f.done && (f.hash ? !f.hash->done.load(std::memory_order_acquire) : !f.transfer->done)) {
      ++it;
      continue;
    }
    if (!f.done && !f.hash && f.transfer->done && f.patch) {
      StartPatch(f);
    } else if (!f.done && !f.hash && f.transfer->done) {
      if (f.transfer->tooLarge) {
        RetryOrFail(f, TooLargeError(f));
      } else if (!f.transfer->ok) {
        // A failed transfer ends the fetch without RetryOrFail, and its part file is not removed
        // here, so a later Fetch can resume it.
        f.done = true;
        f.error = f.transfer->error;
      } else {
        const fs::path part = m_Layout.PartFile(f.bundle.file);
        const auto st = StatFile(part, m_Layout.files());
        // A missing part file counts as 0 bytes and so takes the mismatch path.
        const uint64_t size = st ? st->size : 0;
        if (size != f.bundle.size) {
          RetryOrFail(f, "size mismatch: " + f.bundle.file + " from " + f.transfer->url + " has " +
                             std::to_string(size) + " bytes, the manifest says " +
                             std::to_string(f.bundle.size));
        } else {
          f.hash = m_Workers.pool().Submit(part);
        }
      }
    }
    // The worker has already compared size and hash for a patched bundle, so an empty error is
    // enough to commit.
    if (!f.done && f.hash && f.patch && f.hash->done.load(std::memory_order_acquire)) {
      if (f.hash->error.empty()) {
        Commit(f, *f.patchedChecksum);
      } else {
        DownloadWhole(f, f.hash->error);
      }
    } else if (!f.done && f.hash && f.hash->done.load(std::memory_order_acquire)) {
      // A task error means there is no hash to compare, so the fetch ends without trying the
      // fallback address.
      if (!f.hash->error.empty()) {
        f.done = true;
        f.error = f.hash->error;
      } else if (f.hash->hash != f.bundle.sha256) {
        RetryOrFail(f, "hash mismatch: " + f.bundle.file + " from " + f.transfer->url +
                           " hashes to " + f.hash->hash);
      } else {
        Commit(f, f.hash->checksum);
      }
    }
    it = f.done ? m_Fetches.erase(it) : std::next(it);
  }
}

}  // namespace tn::assets
