#pragma once
// A pool's tables share one layout under the pool's table prefix; their statements are written once,
// with "{}" where the prefix goes. The prefix is always one of the pools' own fixed names, never outside
// input, so filling it in cannot change what a statement does.
#include <string>
#include <string_view>

#include "dravo_client_backend/shielded_protocol.hpp"

namespace dravo_client_sqlite::wallet {

// `statement` with every "{}" replaced by `prefix`, which must be one of the pools' table prefixes.
std::string with_table_prefix(std::string_view statement, std::string_view prefix);
// The same with the table prefix of `pool`.
std::string with_table_prefix(std::string_view statement, dravo_client_backend::ShieldedProtocol pool);

}  // namespace dravo_client_sqlite::wallet
