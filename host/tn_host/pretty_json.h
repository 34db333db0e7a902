#pragma once
// PrettyJson: a JSON value as indented text for people and scripts alike, numbers in
// their shortest form (12.5, not Boost.JSON's 1.25E1).
//
//   std::ofstream("summary.json") << tn::host::PrettyJson(summary);

#include <string>

#include <boost/json/value.hpp>

namespace tn::host {

std::string PrettyJson(const boost::json::value& value);

}  // namespace tn::host
