// `brelm-miner-address` and `regtest generate-account-and-miner-address`: the payout account of the
// wallet's single phrase, and its payout address, alone on standard output.
#include <cstdio>
#include <optional>

#include "../wallet_setup.hpp"
#include "components/database/ops/payout_account.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/from_config.hpp"

namespace kirrow_core::commands {

// Each step returns its error at once, so standard output stays empty unless the address has been
// fully derived and encoded.
CommandResult miner_address(MinerAddressVariant variant, const Config& config) {
  using database::ops::PayoutMode;
  // Any variant other than Brelm becomes Regtest mode, which also brings in the fresh-wallet check
  // below.
  const PayoutMode mode = variant == MinerAddressVariant::Brelm ? PayoutMode::Pinned : PayoutMode::Regtest;
  // Declared first, so it is destroyed last: the connection, key store and database are gone
  // before the lock is released.
  auto lock = config::lock_configured_datadir(config);
  if (!lock.ok()) return platform::err(std::move(lock).error());
  const auto settings = database::database_settings(config);
  // Needs only the settings, so a configuration that does not fit the mode fails before the
  // database is opened.
  if (auto fits = database::ops::check_payout_chain(mode, settings); !fits.ok()) return platform::err(std::move(fits).error());
  auto db = database::open_wallet_database(settings);
  if (!db.ok()) return platform::err(std::move(db).error());
  auto store = keystore::KeyStore::create(config, db.value());
  if (!store.ok()) return platform::err(std::move(store).error());
  auto conn = database::get_connection(db.value());
  if (!conn.ok()) return platform::err(std::move(conn).error());
  if (mode == PayoutMode::Regtest) {
    if (auto fresh = database::ops::require_fresh_wallet(*conn.value()); !fresh.ok())
      return platform::err(std::move(fresh).error());
  }
  auto fps = store.value()->list_seed_fingerprints(*conn.value());
  if (!fps.ok()) return platform::err(std::move(fps).error());
  if (auto one = database::ops::require_single_seed(fps.value().size()); !one.ok())
    return platform::err(std::move(one).error());
  // Dereferencing begin() needs a non-empty set, so this line must stay after the
  // require_single_seed check.
  const auto fp = *fps.value().begin();
  // The callback below can only answer true or false, so an error from reading the confirmation is
  // parked here and the callback returns false.
  std::optional<WalletError> unreadable;
  auto backed_up = database::ops::require_confirmed_backup(store.value()->require_backup(), [&] {
    auto confirmed = store.value()->is_backup_confirmed(*conn.value(), fp);
    if (confirmed.ok()) return confirmed.value();
    unreadable = std::move(confirmed).error();
    return false;
  });
  // Tested before backed_up; in the other order a failed read could be reported as a backup that
  // was not confirmed.
  if (unreadable) return platform::err(std::move(*unreadable));
  if (!backed_up.ok()) return platform::err(std::move(backed_up).error());
  if (auto unlocked = store.value()->unlock_with_prompt(); !unlocked.ok()) return platform::err(std::move(unlocked).error());
  auto seed = store.value()->decrypt_mnemonic_seed(*conn.value(), fp);
  if (!seed.ok()) return platform::err(std::move(seed).error());
  // The span only borrows the bytes of seed, which must stay alive until this call returns.
  auto usk = database::ops::find_or_create_payout_account(
      *conn.value(), mode, std::span<const std::uint8_t>(seed.value().data(), seed.value().size()));
  if (!usk.ok()) return platform::err(std::move(usk).error());
  auto text = database::ops::payout_address(usk.value(), db.value().network());
  if (!text.ok()) return platform::err(std::move(text).error());
  // Written by length and without a trailing newline, so the output is exactly the address text.
  std::fwrite(text.value().data(), 1, text.value().size(), stdout);
  std::fflush(stdout);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
