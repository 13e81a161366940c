#pragma once
// The key scope that every stored address and received note carries. The integer codes are part of
// the database format.
#include <cstdint>
#include <optional>
#include <string>

#include "dravo_transparent/keys.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"

namespace dravo_client_sqlite::wallet {

using dravo_transparent::TransparentKeyScope;

enum class KeyScope : std::int8_t {
  External = 0,   // handed out to payers
  Internal = 1,   // change
  Ephemeral = 2,  // single-use transparent addresses of multi-step transfers
  Foreign = -1,   // imported standalone transparent addresses, not derived from the account's key
};

inline constexpr std::int64_t kKeyScopeExternal = 0;
inline constexpr std::int64_t kKeyScopeInternal = 1;
inline constexpr std::int64_t kKeyScopeEphemeral = 2;
inline constexpr std::int64_t kKeyScopeForeign = -1;

inline std::int64_t key_scope_code(KeyScope s) { return static_cast<std::int64_t>(s); }
// CorruptedData "Invalid key scope code: {code}" for any other code.
[[nodiscard]] StoreResult<KeyScope> key_scope_from_code(std::int64_t code);
// The derived transparent scope of the same number; Foreign has none.
std::optional<TransparentKeyScope> transparent_key_scope(KeyScope s);
// "TransparentKeyScope::EXTERNAL" ... "TransparentKeyScope({n})".
std::string transparent_key_scope_debug(const TransparentKeyScope& s);

}  // namespace dravo_client_sqlite::wallet
