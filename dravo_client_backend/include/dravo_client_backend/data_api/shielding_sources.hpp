#pragma once
// The spendable transparent outputs a shielding proposal draws from, address by address.
#include <cstdint>
#include <vector>

#include "dravo_client_backend/data_api/wallet_db.hpp"

namespace dravo_client_backend::data_api {

// One store query per address in the given order, records kept in the store's order; the first store
// error is returned and nothing gathered so far.
[[nodiscard]] platform::Result<std::vector<SpendableTransparentOutput>, StoreError> collect_shielding_sources(
    WalletDb& db, const std::vector<dravo_transparent::TransparentAddress>& sources, std::uint32_t target_height,
    const ConfirmationsPolicy& policy);

}  // namespace dravo_client_backend::data_api
