#pragma once
// Every payload record of the bridge, declared once in unity_bridge_records.def. The
// records carry no behaviour; RecordToJson and RecordFromJson (record_json.h) serve
// them all.

#include "bridge/records/record_types.h"

namespace Tovana::UnityBridge {

#define TN_RECORD(Name, fields) TN_RECORD_DEFINE_(Name, fields)
#define TN_EMPTY_RECORD(Name) TN_EMPTY_RECORD_DEFINE_(Name)
#include "bridge/records/unity_bridge_records.def"

}  // namespace Tovana::UnityBridge
