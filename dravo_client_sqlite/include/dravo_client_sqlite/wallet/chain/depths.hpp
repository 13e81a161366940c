#pragma once
// Depths shared by the scan queue, the retrieval queue and the note queries.
#include <cstdint>

namespace dravo_client_sqlite::wallet {

// Blocks this deep under the tip are stable: reorganisations deeper than this are not handled, an
// unmined transaction without expiry is given up after it, and witnesses below it stop changing.
inline constexpr std::uint32_t kPruningDepth = 100;

}  // namespace dravo_client_sqlite::wallet
