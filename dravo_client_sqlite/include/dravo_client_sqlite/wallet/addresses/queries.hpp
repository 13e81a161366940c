#pragma once
// The read side of the address book: an account's exposed addresses, the account that owns an address,
// the viewing keys of all accounts, and the accounts a set of transactions used. Reads only.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::wallet {

struct ExposedAddress {
  WalletAddress address;
  DiversifierIndex index;
  std::optional<TransparentKeyScope> scope;  // transparent addresses only
};

// One entry; CorruptedData when a transparent key scope comes with an address that has no transparent
// receiver.
[[nodiscard]] StoreResult<ExposedAddress> exposed_address(WalletAddress address, DiversifierIndex index,
                                                          std::optional<TransparentKeyScope> scope);

// In exposure order, ties by big-endian diversifier index. A unified address without a transparent
// receiver of its own but with a cached one is followed by that transparent address.
[[nodiscard]] StoreResult<std::vector<ExposedAddress>> list_exposed_addresses(sql::Connection& conn,
                                                                              const WalletNetwork& network,
                                                                              const AccountUuid& account);

[[nodiscard]] StoreResult<std::optional<AccountUuid>> account_for_address_strings(
    sql::Connection& conn, std::string_view address, const std::optional<std::string>& transparent_address);

struct AddressOwner {
  enum class Kind : std::uint8_t { NoAccount, Account, ReceiversInDifferentAccounts };
  Kind kind = Kind::NoAccount;
  AccountUuid account{};
  friend bool operator==(const AddressOwner&, const AddressOwner&) = default;
};
[[nodiscard]] StoreResult<AddressOwner> find_account_for_address(sql::Connection& conn, const WalletNetwork& network,
                                                                 const WalletAddress& address);

bool velmont_receiver_in_unified(const UnifiedAddress& unified, const velmont_crypto::PaymentAddress& address);

// Accounts holding only an incoming key have no entry.
[[nodiscard]] StoreResult<std::map<AccountUuid, UnifiedFullViewingKey>> account_viewing_keys(
    sql::Connection& conn, const WalletNetwork& network);

struct AddressUse {
  AccountRowId account_id = 0;
  AccountUuid account{};
  KeyScope scope = KeyScope::External;
  friend auto operator<=>(const AddressUse&, const AddressUse&) = default;
};
[[nodiscard]] StoreResult<std::set<AddressUse>> address_use_accounts(sql::Connection& conn,
                                                                     const std::set<std::int64_t>& transactions);

}  // namespace dravo_client_sqlite::wallet
