#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/json.hpp>

#include "bridge/envelope_arena.h"

namespace {

namespace json = boost::json;
using Tovana::UnityBridge::EnvelopeArena;
using Tovana::UnityBridge::SmallEnvelopeBytes;

// Texts on both sides of the small-envelope size, and a small text whose DOM outgrows the
// arena's own buffer (many one-letter members): every value reads back, and the DOM lives
// on after the text is gone and after a copy of the storage handle is dropped.
TEST(EnvelopeArena, HoldsDomsOfEverySize) {
  const auto members = [](int count, size_t valueLength) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += "\"k" + std::to_string(i) + "\":\"" + std::string(valueLength, 'v') + "\"";
    }
    return text + "}";
  };
  for (const std::string& text :
       {members(2, 3), members(25, 0), members(12, 30), members(200, 40), members(4, 20000)}) {
    SCOPED_TRACE(text.size());
    std::string owned = text;
    std::optional<json::value> parsed;  // moved in, never assigned: that would copy it out
    {
      json::storage_ptr arena = EnvelopeArena(owned.size());
      boost::system::error_code ec;
      parsed.emplace(json::parse(owned, ec, arena));
      ASSERT_FALSE(ec);
      EXPECT_EQ(parsed->storage().get(), arena.get());
    }
    const json::value expected = json::parse(owned);
    owned.assign(owned.size(), 'x');
    EXPECT_EQ(*parsed, expected);
  }
  EXPECT_LE(members(25, 0).size(), SmallEnvelopeBytes);
}

}  // namespace
