#pragma once
// Rewinding a pool's stored note commitment tree to one of its checkpoints, straight on the shard,
// cap and checkpoint tables, as the commitment-tree repair migration needs it. Frozen with it.
#include <cstdint>
#include <string>
#include <string_view>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/init/migration.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::tree_repair {

// Cuts the tree of the pool with `prefix` ("velmont" or "tesmara") back to its state at `checkpoint`:
// leaves after the checkpoint's position and checkpoints above it are removed. A checkpoint that does not
// exist changes nothing.
MigrationResult rewind_to_checkpoint(sql::Connection& conn, std::string_view prefix, std::uint32_t checkpoint);

}  // namespace dravo_client_sqlite::wallet::init::migrations::tree_repair
