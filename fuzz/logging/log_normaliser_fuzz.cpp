// Arbitrary lines through the host log's normaliser, WriteCaptured and the realtime text
// cut. Whatever the bytes: nothing crashes, nothing sent exceeds its limit, every text
// that leaves is valid UTF-8 and every record is a JSON object.
//
// The first byte picks the level (low three bits) and realtime capture (bit 3); the rest
// is the line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "diagnostics/host_log_normalizer.h"
#include "diagnostics/tn_unity_log.h"
#include "engine/engine.h"
#include "engine/text.h"

namespace {

using Tovana::UnityBridge::TNUnityLog;
namespace HostLogNormalizer = Tovana::UnityBridge::HostLogNormalizer;
using Tovana::UnityBridge::TNUnityLogLevel;

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken at line %d\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

void CheckRecord(std::string_view envelopeText) {
  boost::json::parse_options options;
  options.max_depth = 4096;
  const boost::json::value envelope = boost::json::parse(envelopeText, {}, options);
  const boost::json::object& params = envelope.at("params").as_object();
  const boost::json::string& json = params.at("json").as_string();
  Check(tn::text::Utf16Length(json) <= TNUnityLog::MaxHostLogJsonLength);
  Check(tn::text::IsValidUtf8(json));
  Check(boost::json::parse(json, {}, options).is_object());
}

struct Harness {
  Harness() {
    tn::engine::EngineOptions options;
    options.clock = std::make_shared<tn::engine::ManualClock>();
    options.hostCall = [](const char*, const char* method, int argc, const char* const* argv,
                          int*) {
      if (method != nullptr && std::string_view(method) == "onUnityMessage" && argc == 1)
        CheckRecord(argv[0]);
      return tn::engine::HostCallStatus::Ok;
    };
    engine = std::make_unique<tn::engine::Engine>(std::move(options));
  }
  std::unique_ptr<tn::engine::Engine> engine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  const auto level = static_cast<TNUnityLogLevel>(data[0] & 7);
  const bool realtime = (data[0] & 8) != 0;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  for (size_t limit :
       {TNUnityLog::MaxHostLogJsonLengthBeforeMarker, TNUnityLog::MaxHostLogJsonLength}) {
    std::string json;
    if (HostLogNormalizer::TryNormalizeMessageJson(line, limit, json)) {
      Check(tn::text::Utf16Length(json) <= limit);
      if (limit == TNUnityLog::MaxHostLogJsonLengthBeforeMarker) {
        // The room left before the limit is what the marker needs.
        const std::string marked = HostLogNormalizer::AppendRealtimeCapturedMarker(json);
        Check(tn::text::Utf16Length(marked) <= TNUnityLog::MaxHostLogJsonLength);
        // A wrapper marked as it is written reads exactly as its text marked.
        HostLogNormalizer::NormalizedJson normalized;
        Check(HostLogNormalizer::TryNormalize(line, limit, normalized));
        if (HostLogNormalizer::TryMarkRealtimeCaptured(normalized)) {
          Check(normalized.Text() == marked);
          Check(normalized.length == tn::text::Utf16Length(marked));
        }
      }
    }
  }
  TNUnityLog::WriteCaptured(level, line, realtime);
  (void)HostLogNormalizer::IsPotentialLoganMessage(line);

  const std::string cut = TNUnityLog::RealtimeText(line, 64);
  Check(cut.size() <= 64 && tn::text::IsValidUtf8(cut));
  return 0;
}
