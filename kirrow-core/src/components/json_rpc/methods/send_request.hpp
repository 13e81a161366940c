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

// -5 "Invalid from address, no payment source found for address."
ErrorObject no_payment_source_error();

}  // namespace kirrow_core::json_rpc::send
