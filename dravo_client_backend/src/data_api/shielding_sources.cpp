/*
 * Queries the wallet database for the spendable transparent outputs of the given addresses, with
 * no coinbase filtering and default lock options, and repackages them as shielding inputs. A
 * failed query is handed back as its own error.
 */
#include "dravo_client_backend/data_api/shielding_sources.hpp"

namespace dravo_client_backend::data_api {

platform::Result<std::vector<SpendableTransparentOutput>, StoreError> collect_shielding_sources(
    WalletDb& db, const std::vector<dravo_transparent::TransparentAddress>& sources, std::uint32_t target_height,
    const ConfirmationsPolicy& policy) {
  auto utxos = spendable_transparent_outputs(db, sources, target_height, policy, CoinbaseFilter::All, InputLockOptions{});
  if (!utxos.ok()) return platform::err(std::move(utxos).error());
  std::vector<SpendableTransparentOutput> out;
  out.reserve(utxos.value().size());
  // The scripts can be moved because the query result is local and not used again.
  for (auto& u : utxos.value()) out.push_back({u.outpoint, u.value, std::move(u.script), std::nullopt});
  return out;
}

}  // namespace dravo_client_backend::data_api
