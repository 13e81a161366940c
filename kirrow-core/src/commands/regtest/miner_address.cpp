// `brelm-miner-address` and `regtest generate-account-and-miner-address`: the wallet's first account from
// its single phrase, and a transparent address of it for block rewards, alone on standard output.
#include <cstdio>

#include "../../components/database/read_ops.hpp"
#include "../../components/database/write_ops.hpp"
#include "../wallet_setup.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "kirrow_core/application/errors.hpp"
#include "../init_error.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/from_config.hpp"

namespace kirrow_core::commands {

CommandResult miner_address(MinerAddressVariant variant, const Config& config) {
  const bool brelm = config.consensus.brelm_pow;
  const bool fits = variant == MinerAddressVariant::Brelm
                        ? brelm
                        : (!brelm && config.consensus.network == dravo_protocol::NetworkType::Regtest);
  auto lock = application::lock_datadir(config::datadir_path(config));
  if (!lock.ok()) return platform::err(std::move(lock).error());
  if (!fits) return platform::err(init_error("Command does not match the configured wallet chain"));
  auto db = database::open_wallet_database(config);
  if (!db.ok()) return platform::err(std::move(db).error());
  auto store = keystore::KeyStore::create(config, db.value());
  if (!store.ok()) return platform::err(std::move(store).error());
  auto conn = database::get_connection(db.value());
  if (!conn.ok()) return platform::err(std::move(conn).error());
  auto accounts = database::get_account_ids(*conn.value());
  if (!accounts.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, accounts.error().text()));
  if (!accounts.value().empty()) {
    // An existing wallet's accounts are not re-derived here: an address of an account the wallet does not
    // track would receive rewards it never sees.
    return platform::err(init_error(variant == MinerAddressVariant::Regtest
                                        ? "Command only works on a fresh wallet"
                                        : "Brelm payout account missing from existing wallet"));
  }
  auto fps = store.value()->list_seed_fingerprints();
  if (!fps.ok()) return platform::err(std::move(fps).error());
  if (fps.value().empty()) return platform::err(init_error("Need to call generate-mnemonic or import-mnemonic first"));
  if (fps.value().size() > 1) return platform::err(init_error("This command requires exactly one seed"));
  const auto fp = *fps.value().begin();
  if (store.value()->require_backup()) {
    auto confirmed = store.value()->is_backup_confirmed(fp);
    if (!confirmed.ok()) return platform::err(std::move(confirmed).error());
    if (!confirmed.value()) return platform::err(application::error_localized(ErrorKind::Generic, "err-backup-not-confirmed"));
  }
  if (auto unlocked = store.value()->unlock_with_prompt(); !unlocked.ok()) return platform::err(std::move(unlocked).error());
  auto seed = store.value()->decrypt_mnemonic_seed(fp);
  if (!seed.ok()) return platform::err(std::move(seed).error());
  database::store::AccountBirthday birthday;  // from the chain's start: a fresh wallet has seen nothing
  auto created = database::write_wallet_create_account(*conn.value(), std::string("Default account"),
                                                       std::span<const std::uint8_t>(seed.value().data(), 64), birthday,
                                                       std::nullopt);
  if (!created.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, created.error().text()));
  const auto pubkey = dravo_transparent::to_account_pubkey(created.value().usk.transparent);
  auto ivk = dravo_transparent::derive_transparent_external_ivk(pubkey);
  if (!ivk.ok()) return platform::err(init_error("Failed to generate miner address: " + std::string(ivk.error().message())));
  const auto [address, index] = dravo_transparent::transparent_default_address(ivk.value());
  (void)index;
  const std::string text = dravo_transparent::encode_transparent_address(address, db.value().network());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
