#pragma once
// ParseJsonText: Boost.JSON's parse, with a syntax error placed where a person looks for
// it: "invalid JSON at line 3, column 14 (syntax error)". Lines and columns count from
// 1; a column counts characters (UTF-8 sequences), not bytes.
//
//   std::string error;
//   boost::json::value v = tn::json::ParseJsonText(text, options, error);
//   if (!error.empty()) throw MyError("recipe " + path + ": " + error);

#include <string>
#include <string_view>

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

namespace tn::json {

// The value, or null with `error` set (and `error` cleared on success).
boost::json::value ParseJsonText(std::string_view text, const boost::json::parse_options& options,
                                 std::string& error);

// "line L, column C" of a byte offset into `text`.
std::string TextPlace(std::string_view text, size_t offset);

}  // namespace tn::json
