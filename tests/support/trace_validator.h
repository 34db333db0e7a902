#pragma once
// ValidateTrace: what a trace viewer demands of a launch timeline, checked in tests.
//   - the file is a JSON array of objects; a file cut off by a killed process may lack
//     the closing bracket (viewers accept that), never end inside an event;
//   - every event has "ph", "pid", "tid" and "name"; "X" and "C" events a numeric "ts",
//     "X" events a "dur" of at least 0, "M" events "args.name";
//   - the "X" events of one track (pid, tid) nest: each one that starts inside another
//     ends inside it too.
// Returns the events, or the problems found in `problems` (empty when valid).
//
//   std::vector<std::string> problems;
//   const auto events = tn::testing::ValidateTrace(text, problems, /*terminated=*/true);
//   EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

namespace tn::testing {

inline std::vector<boost::json::object> ValidateTrace(std::string text,
                                                      std::vector<std::string>& problems,
                                                      bool mustBeTerminated) {
  namespace json = boost::json;
  problems.clear();
  // A killed writer leaves "[\n{...},\n{...}": close the array as a viewer does.
  const size_t last = text.find_last_not_of(" \t\r\n");
  if (last == std::string::npos) {
    problems.push_back("the file is empty");
    return {};
  }
  if (text[last] != ']') {
    if (mustBeTerminated) problems.push_back("the array is not terminated");
    text.resize(last + 1);
    text += "\n]";
  }
  json::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec || !root.is_array()) {
    problems.push_back("not a JSON array of whole events (" + ec.message() + ")");
    return {};
  }
  std::vector<json::object> events;
  // Per track: the X events as (start, end, name).
  std::map<std::pair<int64_t, int64_t>, std::vector<std::tuple<double, double, std::string>>>
      tracks;
  size_t index = 0;
  for (const json::value& v : root.get_array()) {
    const std::string at = "event " + std::to_string(index++);
    if (!v.is_object()) {
      problems.push_back(at + " is not an object");
      continue;
    }
    const json::object& e = v.get_object();
    events.push_back(e);
    const json::value* ph = e.if_contains("ph");
    const json::value* name = e.if_contains("name");
    const json::value* pid = e.if_contains("pid");
    const json::value* tid = e.if_contains("tid");
    if (!ph || !ph->is_string() || !name || !name->is_string() || !pid || !pid->is_int64() ||
        !tid || !tid->is_int64()) {
      problems.push_back(at + " lacks ph, name, pid or tid: " + json::serialize(e));
      continue;
    }
    const std::string phase(ph->get_string());
    const json::value* ts = e.if_contains("ts");
    if ((phase == "X" || phase == "C") && (!ts || !ts->is_number())) {
      problems.push_back(at + " has no numeric ts: " + json::serialize(e));
      continue;
    }
    if (phase == "M") {
      const json::value* args = e.if_contains("args");
      if (!args || !args->is_object() || !args->get_object().contains("name"))
        problems.push_back(at + " names no track: " + json::serialize(e));
    } else if (phase == "X") {
      const json::value* dur = e.if_contains("dur");
      if (!dur || !dur->is_number() || dur->to_number<double>() < 0) {
        problems.push_back(at + " has no duration of at least 0: " + json::serialize(e));
        continue;
      }
      const double start = ts->to_number<double>();
      tracks[{pid->get_int64(), tid->get_int64()}].emplace_back(
          start, start + dur->to_number<double>(), std::string(name->get_string()));
    } else if (phase != "C") {
      problems.push_back(at + " has an unexpected phase " + phase);
    }
  }
  // Rounded to the nanosecond in the file: ends within that of each other are equal.
  constexpr double kSlack = 0.002;
  for (auto& [track, spans] : tracks) {
    // Outer spans first: by start, then the longer one.
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
      return std::get<1>(a) > std::get<1>(b);
    });
    std::vector<const std::tuple<double, double, std::string>*> open;
    for (const auto& span : spans) {
      while (!open.empty() && std::get<1>(*open.back()) <= std::get<0>(span) + kSlack)
        open.pop_back();
      if (!open.empty() && std::get<1>(span) > std::get<1>(*open.back()) + kSlack) {
        problems.push_back("on track " + std::to_string(track.second) + ", \"" + std::get<2>(span) +
                           "\" starts inside \"" + std::get<2>(*open.back()) +
                           "\" and ends after it");
      }
      open.push_back(&span);
    }
  }
  return events;
}

}  // namespace tn::testing
