#pragma once
// The storage an inbound envelope is parsed into: one arena per envelope, freed in one
// step when the last value that uses it goes (a response's result keeps it alive for as
// long as the caller holds it).
//
//   json::value v = json::parse(text, ec, EnvelopeArena(text.size()), options);
//
// A small envelope (a notification, a short answer) fits the buffer that comes with the
// arena itself: its parse takes one heap block, the arena's own. A larger one goes on in
// blocks of half its text (a long string gets a block of its own), so the arena holds
// little more than the DOM itself, without the per-node overhead of the default heap.

#include <cstddef>

#include <boost/json/storage_ptr.hpp>

namespace Tovana::UnityBridge {

// Texts up to this many bytes (a DOM of up to 768) are parsed into the arena's own buffer.
inline constexpr std::size_t SmallEnvelopeBytes = 256;

boost::json::storage_ptr EnvelopeArena(std::size_t textBytes);

}  // namespace Tovana::UnityBridge
