// z_importviewingkey: a Velmont extended full viewing key becomes a view-only account whose birthday
// follows the rescan choice.
#include <limits>

#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "dravo_keys/key_strings.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;

// Turns a viewing key text into a stored view-only account and answers with its default address.
// The parameters are checked first, then the key is decoded and reduced to the diversifiable key
// that identifies the account. A lookup by that key settles repeated imports before the chain is
// asked for anything; only a new key goes on to the birthday, the write and the notice to the sync
// engine. The write comes after all the checks, so a rejected call stores no account.
OperationResult z_importviewingkey(const KeyRpcState& state, database::DbConnection& conn, std::string_view vkey,
                                   std::optional<std::string_view> rescan_text, std::optional<std::uint64_t> start) {
  auto rescan = parse_rescan_policy(rescan_text);
  if (!rescan) return platform::err(rescan.error());
  // Tested on the 64-bit value, ahead of the cast to 32 bits further down: 4294967296 would
  // otherwise become height 0.
  if (start && *start > std::numeric_limits<std::uint32_t>::max())
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Block height out of range."));
  auto chain_height = database::chain_height(conn);
  if (!chain_height) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, chain_height.error().text()));
  // Without a known chain height this test is skipped; with one, a start equal to it is still
  // accepted.
  if (start && *chain_height && *start > **chain_height)
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Block height out of range."));

  const auto network_type = conn.network().network_type();
  auto extfvk = dravo_keys::decode_key_string<velmont_crypto::ExtendedFullViewingKey>(
      dravo_keys::velmont_extended_full_viewing_key_hrp(network_type), vkey,
      [](std::span<const std::uint8_t> b) { return dravo_keys::read_extended_full_viewing_key(b); });
  if (!extfvk) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "Invalid viewing key: " + extfvk.error().message()));
  // A full viewing key whose internal (change) key cannot be derived is a Velmont derivation failure.
  auto derived = [&]() -> platform::Result<velmont_crypto::DiversifiableFullViewingKey, dravo_keys::UnifiedKeyDerivationError> {
    auto d = velmont_crypto::DiversifiableFullViewingKey::from_parts(extfvk->fvk, extfvk->dk);
    if (!d) return platform::err(dravo_keys::UnifiedKeyDerivationError(dravo_keys::key_derivation_error::Velmont{}));
    return *d;
  };
  BRELM_TRY(dfvk, key_derivation_error_to_rpc(derived()));
  const std::string address = dravo_keys::bech32_encode_payload(dravo_keys::velmont_payment_address_hrp(network_type),
                                                                velmont_crypto::velmont_dfvk_default_address(dfvk).second);
  dravo_keys::UnifiedFullViewingKey ufvk;
  ufvk.velmont = dfvk;
  const auto result = [&] {
    return JsonValue(json_object({{"address_type", json_string("velmont")}, {"address", json_string(address)}}));
  };

  auto existing = database::account_for_viewing_key(conn, ufvk);
  if (!existing) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, existing.error().text()));
  if (*existing) {
    const auto* imported = std::get_if<store::ImportedAccount>(&(*existing)->kind);
    // A repeated import succeeds without a write: the rescan choice and start height have no
    // effect, and the sync engine is not notified. An account that is derived, or imported with a
    // spending key, gives the error below instead.
    if (imported && std::holds_alternative<store::ImportedViewOnly>(imported->purpose)) return result();
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure,
                            "The wallet already contains the private key for this viewing key (address: " + address + ")"));
  }

  std::uint32_t height = 0;
  // An explicit start wins over the rescan choice. With a chain height of 2000, start 1500 gives
  // 1500, "no" alone gives 2000, and "yes" or "whenkeyisnew" alone gives 0. "no" without a known
  // chain height also gives 0.
  if (start) height = static_cast<std::uint32_t>(*start);
  else if (*rescan == RescanPolicy::No && *chain_height) height = **chain_height;
  auto snapshot = state.chain->snapshot();
  if (!snapshot) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, "Failed to obtain a chain snapshot: " + snapshot.error().message()));
  auto birthday = (*snapshot)(height);
  if (!birthday) return platform::err(ErrorObject{platform::jsonrpc::error_code::kInternalError, birthday.error().message(), std::nullopt});

  auto written = database::write_wallet_import_ufvk(conn, "Imported Velmont viewing key " + address, ufvk, *birthday,
                                                    store::ImportedViewOnly{}, std::nullopt);
  if (!written) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, written.error().text()));
  // The account is already stored here, so a stopped engine is only logged and the call still
  // succeeds. An empty notify_sync is skipped.
  if (state.notify_sync && !state.notify_sync())
    platform::log::warn(kMethodsTarget, "sync engine has shut down; imported key won't be scanned until restart");
  return result();
}

}  // namespace kirrow_core::json_rpc
