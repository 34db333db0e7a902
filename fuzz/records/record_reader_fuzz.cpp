// Arbitrary text, parsed as JSON, read into records that between them hold every field
// shape. Reading may only fail with one of the two record failure kinds; a record that
// was read must write, and its two writers must agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "bridge/records/record_json.h"
#include "bridge/records/unity_bridge_records.h"
#include "engine/json_writer.h"

namespace {

using namespace Tovana::UnityBridge;
namespace json = boost::json;

template <typename T>
void ReadAndWrite(const json::value& input) {
  T record;
  try {
    record = RecordFromJson<T>(input);
  } catch (const UnityBridgeRecordConversionException&) {
    return;
  } catch (const UnityBridgeRecordReaderException&) {
    return;
  }
  const std::string viaDom = tn::json::Serialize(RecordToJson(record));
  std::string direct;
  AppendRecordJson(direct, record);
  if (viaDom != direct) std::abort();
  boost::system::error_code ec;
  (void)json::parse(direct, ec);
  if (ec) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::parse_options options;
  options.max_depth = 64;
  boost::system::error_code ec;
  const json::value input =
      json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec, {}, options);
  if (ec) return 0;
  ReadAndWrite<UnityBridgeLessonSetSessionParams>(input);       // texts, JSON object, optional bool
  ReadAndWrite<UnityBridgeReadAloudResultParams>(input);        // nested lists of records, doubles
  ReadAndWrite<UnityBridgeDataReportEventParams>(input);        // text map
  ReadAndWrite<UnityBridgeVoiceRecognitionScoreParams>(input);  // nested record
  ReadAndWrite<UnityBridgeOfflineSyncPullResult>(input);        // int64, optional int64
  ReadAndWrite<UnityBridgeOfflineDownloadTasksParams>(input);   // optional doubles
  ReadAndWrite<UnityBridgeLessonQuizResultReceivedParams>(input);  // list of JSON objects
  ReadAndWrite<UnityBridgeLessonDownloadProgressParams>(input);    // int32, optional int32
  ReadAndWrite<UnityBridgeEmpty>(input);
  return 0;
}
