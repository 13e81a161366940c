#pragma once
// The account that pays a send: the owner of its from-address in the wallet store.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "dravo_keys/address.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/json_rpc/send_request.hpp"

namespace kirrow_core::json_rpc::send {

using AccountUuid = std::array<std::uint8_t, 16>;

// The paying account of a send's from-address: the store's owner of its receivers, else the first account that
// has exposed exactly that address. -5 when no account holds it, -20 on a store failure.
struct PaymentAccount {
  AccountUuid uuid{};
  // Present for an account derived from a stored seed.
  std::optional<std::pair<std::array<std::uint8_t, 32>, std::uint32_t>> derivation;
};
[[nodiscard]] platform::Result<PaymentAccount, ErrorObject> resolve_payment_source(database::DbConnection& conn,
                                                                                   const dravo_keys::WalletAddress& from);

// The method errors for a missing account or payment source; each helper passes what it is given through.
// -8 "Account does not exist".
ErrorObject account_not_found_error();
// -5 "Invalid from address, no payment source found for address."
ErrorObject no_payment_source_error();
// -5 "Account has no payment source."
ErrorObject account_no_payment_source_error();
// -5 "No payment source found for account {uuid}."
ErrorObject account_no_payment_source_error(const AccountUuid& account);

template <class Account>
[[nodiscard]] platform::Result<Account, ErrorObject> map_account_error(std::optional<Account> account) {
  if (!account) return platform::err(account_not_found_error());
  return std::move(*account);
}
template <class Source>
[[nodiscard]] platform::Result<Source, ErrorObject> from_address_source_or_error(std::optional<Source> source) {
  if (!source) return platform::err(no_payment_source_error());
  return std::move(*source);
}
template <class Source>
[[nodiscard]] platform::Result<Source, ErrorObject> account_source_or_error(std::optional<Source> source) {
  if (!source) return platform::err(account_no_payment_source_error());
  return std::move(*source);
}
template <class Source>
[[nodiscard]] platform::Result<Source, ErrorObject> account_source_or_named_error(std::optional<Source> source,
                                                                                  const AccountUuid& account) {
  if (!source) return platform::err(account_no_payment_source_error(account));
  return std::move(*source);
}

}  // namespace kirrow_core::json_rpc::send
