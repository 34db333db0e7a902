#pragma once
// Declarations of every payload record, for headers that only name them.

namespace Tovana::UnityBridge {

#define TN_RECORD(Name, fields) struct Name;
#define TN_EMPTY_RECORD(Name) struct Name;
#include "bridge/records/unity_bridge_records.def"

}  // namespace Tovana::UnityBridge
