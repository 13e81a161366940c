#pragma once
// Why a compact candidate is refused before any other service sees it: one struct per structural rule.
// `message()` is the text the peer's request has always been refused with.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::components::inbound::compact {

namespace compact_error {
// Short ids and prefilled slots together reach the slot limit.
struct TooManySlots {
  static constexpr std::string_view kName = "TooManySlots";
  std::string message() const { return "compact transaction count exceeds block limit"; }
};
// Slot 0 is not a prefilled coinbase.
struct NoCoinbaseAtZero {
  static constexpr std::string_view kName = "NoCoinbaseAtZero";
  std::string message() const { return "compact block requires prefilled coinbase at zero"; }
};
// A later prefilled slot is out of order, outside the slot count, empty or a second coinbase.
struct InvalidPrefilled {
  static constexpr std::string_view kName = "InvalidPrefilled";
  std::string message() const { return "invalid compact prefilled index or coinbase"; }
};
// The size estimate cannot be represented.
struct SizeOverflow {
  static constexpr std::string_view kName = "SizeOverflow";
  std::string message() const { return "compact transaction size overflow"; }
};
// The size estimate is above the block byte limit.
struct TooManyBytes {
  static constexpr std::string_view kName = "TooManyBytes";
  std::string message() const { return "compact transaction bytes exceed block limit"; }
};
// The mempool transactions matched for a candidate add up to more than a block can hold.
struct CandidatesTooLarge {
  static constexpr std::string_view kName = "CandidatesTooLarge";
  std::string message() const { return "compact candidates exceed the block byte limit"; }
};
}  // namespace compact_error

using CandidateStructureError =
    platform::ErrorKinds<compact_error::TooManySlots, compact_error::NoCoinbaseAtZero, compact_error::InvalidPrefilled,
                         compact_error::SizeOverflow, compact_error::TooManyBytes>;
using CandidatesSizeError = platform::ErrorKinds<compact_error::CandidatesTooLarge>;

}  // namespace norlad::components::inbound::compact
