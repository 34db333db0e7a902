/*
 * Turns the text of a release document into checked fields, writes it back as JSON, and picks the
 * version a device should take. Parse throws AssetError at the first missing or malformed field,
 * so a returned document is complete. ChooseVersion then weighs it against the version in use,
 * with RolloutBucket giving an installation a fixed number for each release. Signatures and
 * recorded state play no part here; the caller handles both.
 */
#include "assets/package/release_document.h"

#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/names.h"
#include "engine/json_writer.h"

namespace tn::assets {

namespace json = boost::json;
using namespace std::chrono;

namespace {

[[noreturn]] void Bad(std::string_view what) {
  throw AssetError("release document: " + std::string(what));
}

const json::value& Member(const json::object& o, std::string_view name, std::string_view where) {
  const json::value* v = o.if_contains(name);
  if (!v) Bad(fmt::format("{}\"{}\" is missing", where, name));
  return *v;
}

uint64_t Unsigned(const json::value& v, std::string_view name) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<uint64_t>(v.get_int64());
  Bad(fmt::format("\"{}\" is not a non-negative integer", name));
}

std::string Version(const json::value& v, std::string_view name) {
  const json::string* s = v.if_string();
  if (!s || !IsValidVersion(*s)) Bad(fmt::format("\"{}\" is not a package version", name));
  return std::string(*s);
}

// Gives -1 for a non-digit or a position past the end, which the range checks in ParseUtcTime then
// turn into an error.
int Digits(std::string_view text, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

engine::WallTime ParseUtcTime(std::string_view t) {
  // 2027-01-31T00:00:00Z
  const auto bad = [&]() -> engine::WallTime {
    throw AssetError("\"" + std::string(t.substr(0, 40)) +
                     "\" is not an RFC 3339 UTC time (YYYY-MM-DDTHH:MM:SSZ)");
  };
  // The length is tested first because the fixed positions after it are read without further
  // checks.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':')
    return bad();
  const int y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
  const int h = Digits(t, 11, 2), mi = Digits(t, 14, 2), s = Digits(t, 17, 2);
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits) return bad();  // the fraction is ignored: expiry is to the second
  }
  // The zone letter must be the last character, so offsets such as +01:00 and trailing text are
  // refused. The length comparison also keeps t[i] from being read past the end.
  if (i + 1 != t.size() || (t[i] != 'Z' && t[i] != 'z')) return bad();
  if (y < 1970 || y > 2200 || mo < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
    return bad();
  // Month and day have no upper check above; date.ok() rejects month 13 or 30 February. A day of
  // -1 is mapped to 0, which is not a valid day either, instead of being cast to a huge unsigned
  // number.
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d < 0 ? 0 : d)}};
  if (!date.ok()) return bad();
  // A leap second is accepted but clamped, so 23:59:60 becomes 23:59:59 of the same day.
  return engine::WallTime(sys_days(date).time_since_epoch() + hours(h) + minutes(mi) +
                          seconds(s > 59 ? 59 : s));
}

std::string FormatUtcTime(engine::WallTime time) {
  // Rounding down, not toward zero, keeps the time of day non-negative even for times before 1970.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{floor<seconds>(time - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

ReleaseDocument ReleaseDocument::Parse(std::string_view text, std::string_view package) {
  json::error_code ec;
  const json::value root = json::parse(text, ec);
  if (ec) Bad("not JSON: " + ec.message());
  const json::object* o = root.if_object();
  if (!o) Bad("not a JSON object");
  ReleaseDocument doc;
  const json::string* name = Member(*o, "package", "").if_string();
  // The name must match so that a document validly signed for another package under the same key
  // is not taken for this one.
  if (!name || *name != package)
    Bad(fmt::format("\"package\" is not \"{}\"", std::string(package)));
  doc.package = std::string(*name);
  doc.sequence = Unsigned(Member(*o, "sequence", ""), "sequence");
  doc.version = Version(Member(*o, "version", ""), "version");
  doc.release = Unsigned(Member(*o, "release", ""), "release");
  const uint64_t percent = Unsigned(Member(*o, "rolloutPercent", ""), "rolloutPercent");
  // Checked while still 64 bits wide, so a huge value cannot shrink into the valid range when cast
  // to int.
  if (percent > 100) Bad("\"rolloutPercent\" is above 100");
  doc.rolloutPercent = static_cast<int>(percent);
  const json::object* stable = Member(*o, "stable", "").if_object();
  if (!stable) Bad("\"stable\" is not an object");
  doc.stableVersion = Version(Member(*stable, "version", "stable."), "stable.version");
  doc.stableRelease = Unsigned(Member(*stable, "release", "stable."), "stable.release");
  if (doc.stableRelease > doc.release) Bad("\"stable\" is newer than the release rolling out");
  const json::array* recalled = Member(*o, "recalled", "").if_array();
  if (!recalled) Bad("\"recalled\" is not an array");
  for (const json::value& r : *recalled) doc.recalled.insert(Unsigned(r, "recalled"));
  const json::string* expires = Member(*o, "expires", "").if_string();
  if (!expires) Bad("\"expires\" is not a string");
  try {
    doc.expires = ParseUtcTime(*expires);
  } catch (const AssetError& e) {
    Bad(std::string("\"expires\": ") + e.what());
  }
  return doc;
}

std::string ReleaseDocument::ToJson() const {
  json::object o;
  o["package"] = package;
  o["sequence"] = sequence;
  o["version"] = version;
  o["release"] = release;
  o["rolloutPercent"] = rolloutPercent;
  o["stable"] = json::object{{"version", stableVersion}, {"release", stableRelease}};
  json::array r;
  for (uint64_t n : recalled) r.push_back(n);
  o["recalled"] = std::move(r);
  o["expires"] = FormatUtcTime(expires);
  return tn::json::SerializeIndented(o) + "\n";
}

// The newlines keep the parts apart, so "ab" with "c" and "a" with "bc" hash differently. As the
// release is hashed too, an installation keeps its bucket within one release but is drawn anew for
// the next. The first 8 digest bytes, read big-endian, are reduced to 0..99: a value of 1234 gives
// bucket 34.
int RolloutBucket(std::string_view installId, std::string_view package, uint64_t release) {
  Sha256 h;
  h.Update(installId);
  h.Update("\n", 1);
  h.Update(package);
  h.Update("\n", 1);
  h.Update(std::to_string(release));
  const auto digest = h.Finish();
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | digest[i];
  return static_cast<int>(n % 100);
}

// The order matters: an expired document offers nothing new, then the rollout release is tried,
// then the stable one. With release 10 in use, 12 rolling out and 11 stable, a device outside the
// rollout takes 11, or stays on 10 if 11 is recalled.
RolloutChoice ChooseVersion(const ReleaseDocument& doc, const VersionInUse& inUse,
                            std::string_view installId, engine::WallTime now) {
  if (now >= doc.expires) return {RolloutChoice::Kind::Expired, inUse.version};
  // A release has to be strictly higher than the one in use, so no choice made here moves a device
  // to a lower release, even when its current one is recalled.
  const auto newer = [&](const std::string& version, uint64_t release) {
    return version != inUse.version && release > inUse.release && !doc.recalled.count(release);
  };
  if (newer(doc.version, doc.release) &&
      InsideRollout(installId, doc.package, doc.release, doc.rolloutPercent))
    return {RolloutChoice::Kind::Rollout, doc.version};
  if (newer(doc.stableVersion, doc.stableRelease))
    return {RolloutChoice::Kind::Stable, doc.stableVersion};
  return {RolloutChoice::Kind::Stay, inUse.version};
}

}  // namespace tn::assets
