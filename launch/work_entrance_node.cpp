/*
 * Gives launch steps a common start, end and failure record. Start stamps the clock, logs and
 * hands over to OnStart; End runs OnEnd and logs the milliseconds since that stamp, so Start has
 * to come first. Failure has no flag of its own: it is a non-empty reason text. The detail helpers
 * format the logged times, prefix a child's reason with its class name and reject null children.
 */
#include "launch/work_entrance_node.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/text.h"

namespace TovaCommon {

namespace {

constexpr int64_t kTicksPerMillisecond = 10000;

float FrameTime(const tn::engine::Engine& engine) { return static_cast<float>(engine.time()); }

}  // namespace

WorkEntranceNode::WorkEntranceNode(std::string name)
    : WorkEntranceNode(std::move(name), "WorkEntranceNode") {}

WorkEntranceNode::WorkEntranceNode(std::string name, std::string tag)
    : m_NodeName(std::move(name)), m_Tag(std::move(tag)) {}

WorkEntranceNode::~WorkEntranceNode() = default;

bool WorkEntranceNode::hasFailed() const { return !m_FailureReason.empty(); }

std::string WorkEntranceNode::failureReason() const { return m_FailureReason; }

bool WorkEntranceNode::isDone() { return false; }

void WorkEntranceNode::Start() {
  const tn::engine::Engine& engine = tn::engine::Engine::Instance();
  // Stamped before OnStart, so the work done there counts towards the cost.
  m_StartTime = tn::engine::LocalTicks(engine.clock().UtcNow());
  tn::engine::Debug::Log(fmt::format("[{}::Start]{} time:{}", m_Tag, m_NodeName,
                                     detail::FloatText(FrameTime(engine))));
  OnStart();
}

void WorkEntranceNode::End() {
  // Runs before the clock is read, so its work is part of the logged cost too.
  OnEnd();
  const tn::engine::Engine& engine = tn::engine::Engine::Instance();
  // Integer division drops the part below a millisecond: 25,009,999 ticks give 2500.
  const int64_t cost =
      (tn::engine::LocalTicks(engine.clock().UtcNow()) - m_StartTime) / kTicksPerMillisecond;
  tn::engine::Debug::Log(fmt::format("[{}::OnEnd]{} time:{} cost:{}", m_Tag, m_NodeName,
                                     detail::FloatText(FrameTime(engine)), cost));
}

void WorkEntranceNode::MarkFailed(std::string_view reason) {
  // A blank reason becomes "unknown", because an empty one would make hasFailed() return false. A
  // later call replaces the earlier reason.
  m_FailureReason =
      tn::text::IsNullOrWhiteSpace(reason) ? std::string("unknown") : std::string(reason);
}

namespace detail {

std::string ChildFailureReason(const WorkEntranceNode& child) {
  std::string reason(child.className());
  reason += ": ";
  reason += child.failureReason();
  return reason;
}

// A single-precision number as the host's runtime prints it by default: the shortest
// digits that read back as the same float, in fixed form unless the decimal point sits
// more than max(digits, 9) places right or more than 3 places left of the first digit;
// then "1E+20" / "1E-05".
std::string FloatText(float value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "0";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  if (sci == "inf") return "Infinity";
  if (sci == "-inf") return "-Infinity";
  if (sci.find("nan") != std::string_view::npos) return "NaN";

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  // Collects the digits without the point: 1.5 gives "15" with exponent 0, and 0.05 gives "5" with
  // exponent -2.
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The copy supplies the terminating null that atoi needs and a string_view lacks.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Negative zero also ends here as "0", dropping the sign already in out.
  if (digits == "0") return "0";

  const int ndigits = static_cast<int>(digits.size());
  const int pointPos = exponent + 1;  // digits before the decimal point
  // 1e20 has pointPos 21 and prints "1E+20". 0.0001 has pointPos -3 and stays fixed, while 0.00001
  // has -4 and prints "1E-05".
  if (pointPos > std::max(ndigits, 9) || pointPos < -3) {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += fmt::format("E{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  // 0.05 has pointPos -1, so one zero goes between "0." and "5".
  if (pointPos <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-pointPos), '0');
    out += digits;
  } else if (pointPos >= ndigits) {
    // 1200 has digits "12" and pointPos 4, so two zeros are appended.
    out += digits;
    out.append(static_cast<size_t>(pointPos - ndigits), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(pointPos));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(pointPos));
  }
  return out;
}

// Throws with the owner's name in the message, so code after a normal return may dereference the
// node.
void RequireChild(const WorkEntranceNode* node, std::string_view owner) {
  if (node == nullptr) {
    throw std::invalid_argument(fmt::format("{}: a child node must not be null", owner));
  }
}

}  // namespace detail

}  // namespace TovaCommon
