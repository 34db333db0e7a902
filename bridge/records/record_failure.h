#pragma once
// The two ways reading a record can fail. Callers tell them apart: the domain handlers
// answer a conversion failure with "invalid_params" and let a reader failure through
// (it becomes "internal_error"); the request path reports either as "invalid_response".
//
// Both messages name the offending value, the target type and the key path, for example
//   Cannot convert null to int32. Path 'progress'.
//   Cannot read "seven" as int32. Path 'progress'.

#include <stdexcept>
#include <string>

namespace Tovana::UnityBridge {

// No stack trace is captured: these are answers to bad outside input, frequent and
// cheap, not faults of the module.
class UnityBridgeRecordException : public std::runtime_error {
 public:
  UnityBridgeRecordException(const std::string& message, std::string path, std::string targetType)
      : std::runtime_error(message), m_Path(std::move(path)), m_TargetType(std::move(targetType)) {}

  // Key path of the offending value ("items[2].score"; empty for the input itself).
  const std::string& Path() const noexcept { return m_Path; }
  const std::string& TargetType() const noexcept { return m_TargetType; }

 private:
  std::string m_Path;
  std::string m_TargetType;
};

// A value of the wrong shape: not an object where a record is expected, not an array
// where a list is expected, null for a non-optional bool or number, or a value an int64
// field cannot take.
class UnityBridgeRecordConversionException : public UnityBridgeRecordException {
 public:
  using UnityBridgeRecordException::UnityBridgeRecordException;
};

// A scalar a bool, int32, float64 or text field cannot take (also inside a list or a
// text map).
class UnityBridgeRecordReaderException : public UnityBridgeRecordException {
 public:
  using UnityBridgeRecordException::UnityBridgeRecordException;
};

}  // namespace Tovana::UnityBridge
