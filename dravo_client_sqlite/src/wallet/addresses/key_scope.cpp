/*
 * Maps stored scope codes to KeyScope values and those to transparent key scopes. An unknown code
 * is reported as corrupted data.
 */
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"

namespace dravo_client_sqlite::wallet {

StoreResult<KeyScope> key_scope_from_code(std::int64_t code) {
  switch (code) {
    case kKeyScopeExternal: return KeyScope::External;
    case kKeyScopeInternal: return KeyScope::Internal;
    case kKeyScopeEphemeral: return KeyScope::Ephemeral;
    case kKeyScopeForeign: return KeyScope::Foreign;
    default: return platform::err(WalletStoreError::corrupted_data("Invalid key scope code: " + std::to_string(code)));
  }
}

std::optional<TransparentKeyScope> transparent_key_scope(KeyScope s) {
  switch (s) {
    case KeyScope::External: return TransparentKeyScope::EXTERNAL;
    case KeyScope::Internal: return TransparentKeyScope::INTERNAL;
    case KeyScope::Ephemeral: return TransparentKeyScope::EPHEMERAL;
    // Foreign addresses have no transparent derivation scope, so callers must handle the empty
    // result.
    case KeyScope::Foreign: return std::nullopt;
  }
  // Reached only if the value is outside the enumerators, since the switch handles each of them.
  return std::nullopt;
}

std::string transparent_key_scope_debug(const TransparentKeyScope& s) { return s.debug(); }

}  // namespace dravo_client_sqlite::wallet
