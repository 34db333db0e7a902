// Verification records as a damaged or edited disk may hold them: whatever is read, its
// text reads back to the same record, so a record never grows or drifts between launches,
// and the quick reader of the module's own text reads every text as the general one does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/verification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tn::assets::VerificationRecord record = tn::assets::VerificationRecord::Parse(text);
  const std::string written = record.ToText();
  const tn::assets::VerificationRecord again = tn::assets::VerificationRecord::Parse(written);
  if (again.ToText() != written || again.size() > record.size()) __builtin_trap();
  if (record != tn::assets::VerificationRecord::ParseAnyForm(text)) __builtin_trap();
  return 0;
}
