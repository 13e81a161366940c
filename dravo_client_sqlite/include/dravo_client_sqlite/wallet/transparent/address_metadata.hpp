#pragma once
// What the store knows about one derived transparent address: its scope and child index, its exposure
// relative to the account's gap window, and when the chain should next be checked for it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

using drp32::NonHardenedChildIndex;
using SystemTime = std::chrono::system_clock::time_point;

struct NotExposed {
  friend bool operator==(const NotExposed&, const NotExposed&) = default;
};
// Exposed at or after the scope's gap start: its position in the gap.
struct ExposedInGap {
  std::uint32_t height = 0;
  std::uint32_t gap_position = 0;
  std::uint32_t gap_limit = 0;
  friend bool operator==(const ExposedInGap&, const ExposedInGap&) = default;
};
// Exposed below the gap start, or with no gap start left.
struct ExposedBeforeGap {
  std::uint32_t height = 0;
  std::uint32_t gap_limit = 0;
  friend bool operator==(const ExposedBeforeGap&, const ExposedBeforeGap&) = default;
};
using AddressExposure = std::variant<NotExposed, ExposedInGap, ExposedBeforeGap>;

struct TransparentAddressMetadata {
  TransparentKeyScope scope = TransparentKeyScope::EXTERNAL;
  NonHardenedChildIndex child_index = NonHardenedChildIndex::zero();
  AddressExposure exposure;
  std::optional<SystemTime> next_check_time;
  friend bool operator==(const TransparentAddressMetadata&, const TransparentAddressMetadata&) = default;
};

// The exposure of a derived address at `child_index` exposed at `height` (none: not exposed), given the
// scope's gap start (none when exhausted).
AddressExposure exposure_for(std::optional<std::uint32_t> height, NonHardenedChildIndex child_index,
                             std::optional<NonHardenedChildIndex> gap_start, std::uint32_t gap_limit);

// A row of (account_id, diversifier_index_be, key_scope, imported_transparent_receiver_pubkey,
// exposed_at_height, transparent_receiver_next_check_time, imported_transparent_receiver_script), read
// by name. Standalone imported rows are CorruptedData: this build does not serve them.
[[nodiscard]] StoreResult<TransparentAddressMetadata> read_address_metadata_row(const sql::Row& row,
                                                                              const TransparentGapLimits& limits,
                                                                              sql::Connection& conn);

// Stored next-check seconds to a time; a value out of the clock's range is a column range error.
[[nodiscard]] sql::SqlResult<std::optional<SystemTime>> next_check_time_from_seconds(std::optional<std::int64_t> s,
                                                                                    int column = -1);

// Fills its argument with random bytes; the caller holds the source's lock for one draw.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;
// `base` plus an exponentially distributed delay of the given mean, in whole seconds.
SystemTime sample_next_check_time(const RandomFill& random, SystemTime base, std::uint64_t mean_seconds);

}  // namespace dravo_client_sqlite::wallet
