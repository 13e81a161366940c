#pragma once
// The views relating a pool's tree shards to the scan queue, as the shard-tree migrations create them.
// Frozen: later migrations never change these texts, so neither may this file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo_client_sqlite::wallet::init::migrations::support {

// One row per shard and overlapping scan range; the first shard starts at `activation` (NULL when the
// pool never activates on the network).
std::string shard_scan_ranges_view(std::string_view pool, std::optional<std::uint32_t> activation);
// The rows of the former above the Scanned priority that end above the wallet birthday.
std::string shard_unscanned_ranges_view(std::string_view pool);
// The highest priority of each shard's ranges.
std::string shards_scan_state_view(std::string_view pool);

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
