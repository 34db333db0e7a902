#include "engine/json_parse.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/json/stream_parser.hpp>

namespace tn::json {

std::string TextPlace(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // not a UTF-8 continuation byte
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

boost::json::value ParseJsonText(std::string_view text, const boost::json::parse_options& options,
                                 std::string& error) {
  error.clear();
  boost::json::stream_parser parser({}, options);
  boost::json::error_code ec;
  // write() consumes up to the offending character, which is where the error is.
  const size_t used = parser.write(text.data(), text.size(), ec);
  size_t at = used;
  if (!ec) {
    parser.finish(ec);
    at = text.size();  // cut short: the text ended inside a value
  }
  if (ec) {
    error = fmt::format("invalid JSON at {} ({})", TextPlace(text, at), ec.message());
    return nullptr;
  }
  return parser.release();
}

}  // namespace tn::json
