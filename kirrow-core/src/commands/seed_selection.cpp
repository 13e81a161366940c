/*
 * Picks the seed a command works on. An optional fingerprint text is parsed first, so a malformed
 * one fails before the key store is read; the store's set of fingerprints then decides the result.
 */
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/keystore/keystore.hpp"

namespace kirrow_core::commands {

platform::Result<database::SeedFingerprint, WalletError> select_seed(const std::optional<std::string>& seedfp,
                                                                     keystore::KeyStore& store) {
  std::optional<database::SeedFingerprint> wanted;
  if (seedfp) {
    auto parsed = config::parse_legacy_seed_fingerprint(*seedfp);
    if (!parsed.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, parsed.error().message()));
    wanted = parsed.value().bytes;
  }
  auto all = store.list_seed_fingerprints();
  if (!all.ok()) return platform::err(std::move(all).error());
  const auto& set = all.value();
  if (set.empty()) return platform::err(application::error_localized(ErrorKind::Generic, "err-seed-selection-no-mnemonics"));
  // A requested fingerprint must be in the set, even when the wallet holds just one seed.
  if (wanted) {
    if (set.contains(*wanted)) return *wanted;
    return platform::err(application::error_localized(ErrorKind::Generic, "err-seed-selection-unknown-seedfp"));
  }
  // Without a request, one seed is chosen implicitly; two or more are refused as ambiguous.
  if (set.size() == 1) return *set.begin();
  return platform::err(application::error_localized(ErrorKind::Generic, "err-seed-selection-seedfp-required"));
}

}  // namespace kirrow_core::commands
