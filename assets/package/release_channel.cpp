/*
 * Decides which version a package may update to, from the transfers of a signed document, its
 * signature and a plain version file. Accept filters the document, Resolve merges its recalls into
 * the record through Store and lets ChooseVersion pick; with no usable document, the version file
 * counts only on a device that has never seen one. Load must run before Resolve, or the sequence
 * and recalls of earlier runs take no part in the decision.
 */
#include "assets/package/release_channel.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/manifest.h"
#include "engine/json_writer.h"
#include "engine/log.h"

namespace tn::assets {

namespace json = boost::json;

namespace {
constexpr const char* kRecordName = "release-channel.json";

bool NotOnServer(const HttpTransfer& t) { return !t.ok && t.httpStatus == 404; }

// Boost.JSON parses an integer that fits int64 as int64 and uses uint64 only above that, so both
// kinds have to be taken. Throwing AssetError lands in Load's catch, which treats the whole record
// as damaged.
uint64_t RecordNumber(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<uint64_t>(v.get_int64());
  throw AssetError("a number of the record is not a non-negative integer");
}
}  // namespace

ReleaseChannel::ReleaseChannel(const std::string& package, const PackageLayout& layout)
    : m_Package(package), m_Layout(layout) {}

void ReleaseChannel::Load() {
  m_Sequence.reset();
  m_Recalled.clear();
  if (!m_Layout.keepsState()) return;
  const auto path = m_Layout.stateRoot() / kRecordName;
  try {
    const auto text = ReadFileIfExists(path, kMaxReleaseChannelFileBytes, m_Layout.files());
    if (!text) return;
    json::error_code ec;
    const json::value root = json::parse(*text, ec);
    const json::object* o = ec ? nullptr : root.if_object();
    const json::value* format = o ? o->if_contains("format") : nullptr;
    const json::value* sequence = o ? o->if_contains("sequence") : nullptr;
    const json::value* recalled = o ? o->if_contains("recalled") : nullptr;
    if (!format || !format->is_int64() || format->get_int64() != 1 || !sequence || !recalled ||
        !recalled->is_array())
      throw AssetError("not a release channel record of format 1");
    m_Sequence = RecordNumber(*sequence);
    for (const json::value& r : recalled->get_array()) m_Recalled.insert(RecordNumber(r));
  } catch (const AssetError& e) {
    // Erring toward the document: the plain version file stays closed, and the next
    // valid document writes the record again.
    engine::Debug::LogWarning(fmt::format("{}: {}: {}; updates wait for a valid release document",
                                          m_Package, path.string(), e.what()));
    // Zero makes documentSeen() true yet is below or equal to every sequence, so Accept turns no
    // signed document away as too old. The recalls are cleared because the loop above may have
    // inserted some before it met a bad entry.
    m_Sequence = 0;
    m_Recalled.clear();
  }
}

// Memory is updated before the disk is considered, so the sequence and recalls hold for this run
// even when the state folder is absent, read-only or fails to write.
void ReleaseChannel::Store(uint64_t sequence, std::set<uint64_t> recalled) {
  m_Sequence = sequence;
  m_Recalled = std::move(recalled);
  if (!m_Layout.stateWritable()) return;
  json::object record;
  record["format"] = 1;
  record["sequence"] = sequence;
  json::array r;
  for (uint64_t n : m_Recalled) r.push_back(n);
  record["recalled"] = std::move(r);
  const auto path = m_Layout.stateRoot() / kRecordName;
  try {
    WriteFileAtomic(path, tn::json::Serialize(record), m_Layout.files());
  } catch (const AssetError& e) {
    // Kept for this run; the next check that reads the document writes it again.
    engine::Debug::LogWarning(fmt::format("{}: cannot record release document sequence {}: {}",
                                          m_Package, sequence, e.what()));
  }
}

std::optional<ReleaseDocument> ReleaseChannel::Accept(const HttpTransfer& document,
                                                      const HttpTransfer& signature,
                                                      std::string& why) {
  why.clear();
  // Only a 404 for both files means that the server has no document, and it leaves `why` empty. If
  // just one is missing, or the error is another one, the check below reports a reason.
  if (NotOnServer(document) && NotOnServer(signature)) return std::nullopt;
  if (!document.ok || !signature.ok) {
    why = document.tooLarge
              ? fmt::format("the release document is over {} bytes", kMaxReleaseDocumentBytes)
          : !document.ok ? "the release document cannot be read: " + document.error
                         : "the release document's signature cannot be read: " + signature.error;
    return std::nullopt;
  }
  ReleaseDocument doc;
  try {
    // The signature is checked over the raw body before anything is parsed from it. Without keys
    // the document counts as unsigned.
    if (!m_Keys || !m_Keys->Verify(document.body, ParseSignatureFile(signature.body)))
      throw AssetError("signature mismatch: " + document.url + " is not signed by the package key");
    doc = ReleaseDocument::Parse(document.body, m_Package);
  } catch (const AssetError& e) {
    why = e.what();
    return std::nullopt;
  }
  // An equal sequence passes, since the same document is normally fetched again at each check.
  // With 7 recorded, 6 is refused while 7 and 8 go on.
  if (m_Sequence && doc.sequence < *m_Sequence) {
    why = fmt::format("release document sequence {} is older than sequence {} already seen",
                      doc.sequence, *m_Sequence);
    return std::nullopt;
  }
  return doc;
}

ReleaseChannel::Outcome ReleaseChannel::Resolve(const HttpTransfer& document,
                                                const HttpTransfer& signature,
                                                const HttpTransfer& versionFile,
                                                const VersionInUse& inUse, engine::WallTime now) {
  std::string why;
  std::optional<ReleaseDocument> doc = Accept(document, signature, why);
  if (!doc) {
    // From the first accepted document on, a missing or rejected one ends the request with an
    // error. Falling back to the version file here would let a withheld document hide a recall.
    if (documentSeen()) {
      if (why.empty()) why = "the server has no release document";
      const std::string error =
          fmt::format("{}; no update: this device follows the signed release document", why);
      engine::Debug::LogWarning(m_Package + ": " + error);
      return {false, {}, error};
    }
    if (!why.empty()) {
      engine::Debug::LogWarning(
          fmt::format("{}: {}; ignored, the version file decides", m_Package, why));
    }
    if (!versionFile.ok) return {false, {}, "request package version failed: " + versionFile.error};
    try {
      return {true, ParseVersionFile(versionFile.body), {}};
    } catch (const AssetError& e) {
      return {false, {}, "request package version failed: " + versionFile.url + ": " + e.what()};
    }
  }

  // Writes only when the sequence grows or a recall is new, so repeated checks cost no disk write.
  // std::includes needs sorted ranges, which std::set gives. With {3, 5} recorded, a document
  // recalling {5} changes nothing, while {5, 8} stores {3, 5, 8}.
  if (!m_Sequence || doc->sequence > *m_Sequence ||
      !std::includes(m_Recalled.begin(), m_Recalled.end(), doc->recalled.begin(),
                     doc->recalled.end())) {
    // A recall stays recorded even when a later document forgets it.
    std::set<uint64_t> recalled = m_Recalled;
    recalled.insert(doc->recalled.begin(), doc->recalled.end());
    Store(std::max(doc->sequence, m_Sequence.value_or(0)), std::move(recalled));
  }
  // ChooseVersion looks only at the document's own recalls, so the recorded ones are added to it.
  // Otherwise a release recalled by an earlier document could be offered again.
  doc->recalled.insert(m_Recalled.begin(), m_Recalled.end());

  const RolloutChoice choice = ChooseVersion(*doc, inUse, m_InstallId, now);
  switch (choice.kind) {
    case RolloutChoice::Kind::Expired:
      if (!m_ExpiryWarned) {
        m_ExpiryWarned = true;
        engine::Debug::LogWarning(fmt::format(
            "{}: release document sequence {} expired at {}; no new version until a newer one "
            "is published (its recalls still apply)",
            m_Package, doc->sequence, FormatUtcTime(doc->expires)));
      }
      break;
    case RolloutChoice::Kind::Stay:
      // Staying has several causes; the message is logged only when the offered release is newer,
      // differs from the one in use and is not recalled, which leaves the rollout percentage as
      // the reason.
      if (doc->version != inUse.version && !doc->recalled.count(doc->release) &&
          doc->release > inUse.release) {
        engine::Debug::Log(fmt::format("{}: outside the {}% rollout of {}; staying on {}",
                                       m_Package, doc->rolloutPercent, doc->version,
                                       inUse.version));
      }
      break;
    case RolloutChoice::Kind::Stable:
      engine::Debug::Log(
          fmt::format("{}: outside the {}% rollout of {}; taking {}, which every "
                      "device has",
                      m_Package, doc->rolloutPercent, doc->version, choice.version));
      break;
    case RolloutChoice::Kind::Rollout:
      break;
  }
  // Expired and Stay hand back the version in use, which is empty when the caller has none yet, so
  // that case becomes an error.
  if (choice.version.empty()) return {false, {}, "no version in use to stay on"};
  return {true, choice.version, {}};
}

}  // namespace tn::assets
