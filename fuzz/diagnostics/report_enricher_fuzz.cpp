// The report enricher's JSON from the content and the host: set-preference messages,
// session requests and report parameters of any shape. It never fails its caller, and
// what it fills in leaves the parameters an object that serializes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json.hpp>

#include "diagnostics/tn_s3_report_param_enricher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using TovaCommon::TNS3ReportParamEnricher;
  if (size == 0) return 0;
  // The first byte picks what the rest is.
  const uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (pick % 3 == 0) {
    TNS3ReportParamEnricher::CachePrefFromSetPrefMessage("SetLocalPrefsInfoInNative", text);
    return 0;
  }
  boost::json::parse_options options;
  options.max_depth = 64;
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(text, ec, {}, options);
  if (ec) return 0;
  if (pick % 3 == 1) {
    TNS3ReportParamEnricher::ObserveCompletedRequest(
        pick & 0x80 ? TNS3ReportParamEnricher::LessonClearSessionMethod
                    : TNS3ReportParamEnricher::LessonSetSessionMethod,
        parsed);
    return 0;
  }
  if (!parsed.is_object()) return 0;
  (void)TNS3ReportParamEnricher::EnrichReportParams(&parsed.as_object());
  (void)boost::json::serialize(parsed);
  return 0;
}
