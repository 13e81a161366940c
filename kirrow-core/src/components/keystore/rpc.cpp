// The key store's RPC method bodies.
#include "kirrow_core/keystore/rpc.hpp"

#include <limits>
#include <variant>

#include "components/database/read_ops.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"
#include "dravo_client_sqlite/wallet/accounts/queries.hpp"
#include "dravo_client_sqlite/wallet/accounts/key_import.hpp"

namespace kirrow_core::keystore {

namespace store = dravo_client_sqlite::wallet;
using platform::json::JsonValue;

namespace {

constexpr std::string_view kLogTarget = "kirrow::components::keystore";

JsonValue json_null() { return JsonValue(); }

// The legacy wallet's "Error: " form of a text.
std::string legacy_text(const std::string& text) { return i18n::localize("err-rpc-legacy", {{"error", text}}); }

}  // namespace

// A check at one moment that holds no lock afterwards: the relock timer may fire before the caller
// decrypts, so the locked error must still be handled there.
RpcResult<platform::Unit> ensure_wallet_unlocked(const KeyStore& ks) {
  if (!ks.is_unlocked())
    return platform::err(legacy_rpc_error(LegacyCode::WalletUnlockNeeded,
                                          i18n::localize("err-rpc-wallet-unlock-needed")));
  return platform::Unit{};
}

namespace {

// The gate's answer to the stored flag (no row reads as false).
template <class Read>
RpcResult<platform::Unit> backup_gate(const Read& confirmed) {
  // A failed read is reported as a database error and not as a missing confirmation, so the user
  // is not told to confirm a backup because of a storage fault.
  if (!confirmed.ok()) return platform::err(legacy_rpc_error(LegacyCode::Database, confirmed.error().text()));
  if (!*confirmed)
    return platform::err(legacy_rpc_error(
        LegacyCode::WalletBackupRequired,
        i18n::localize("err-rpc-backup-not-acknowledged")));
  return platform::Unit{};
}

}  // namespace

// With the requirement switched off, the database is not read at all, so neither a missing row nor
// a read error can block the caller.
RpcResult<platform::Unit> require_backup_confirmed(KeyStore& ks, const SeedFingerprint& fp) {
  if (!ks.require_backup()) return platform::Unit{};
  return backup_gate(ks.is_backup_confirmed(fp));
}

// For callers that already hold a connection and know the setting; it gives the same answers
// without a KeyStore and without a second connection from the pool.
RpcResult<platform::Unit> require_backup_confirmed(bool require_backup, database::DbConnection& conn,
                                                   const SeedFingerprint& fp) {
  if (!require_backup) return platform::Unit{};
  return backup_gate(database::query_backup_confirmed(conn, fp));
}

RpcResult<JsonValue> walletpassphrase(KeyStore& ks, platform::SecretString passphrase, std::uint64_t timeout) {
  // This test must come first: unlock panics when there is no sealed identity file.
  if (!ks.has_passphrase_identity())
    return platform::err(legacy_rpc_error(LegacyCode::WalletWrongEncState,
                                          i18n::localize("err-rpc-wallet-unencrypted", {{"method", "walletpassphrase"}})));
  auto r = ks.unlock(std::move(passphrase), timeout);
  if (r.ok()) return json_null();
  using K = KeyStoreError::Kind;
  const KeyStoreError& e = r.error();
  // Maps each key-store error to the code that wallet clients expect. There is no default case, so
  // compilers can warn about a kind that is added but not handled; a value outside the listed
  // kinds ends in the internal error below.
  switch (e.kind()) {
    case K::IncorrectPassphrase:
      return platform::err(
          legacy_rpc_error(LegacyCode::WalletPassphraseIncorrect, legacy_text(i18n::localize("err-keystore-incorrect-passphrase"))));
    case K::TimeoutTooLarge:
      return platform::err(legacy_rpc_error(LegacyCode::InvalidParameter,
                                            i18n::localize("err-rpc-unlock-timeout-too-large",
                                                           {{"max", std::to_string(keystore::kMaxUnlockSecs)}})));
    // An identity file that opened but held no identities shares its code with a wrong passphrase;
    // the text is what tells them apart.
    case K::NoIdentities:
      return platform::err(legacy_rpc_error(LegacyCode::WalletPassphraseIncorrect, legacy_text(e.entry())));
    case K::MissingRecipients:
      return platform::err(
          legacy_rpc_error(LegacyCode::WalletWrongEncState, legacy_text(keystore_error_text(e, ks.datadir()))));
    case K::EmptyRecipients:
    case K::RecipientIndirection:
      return platform::err(legacy_rpc_error(LegacyCode::WalletError, legacy_text(keystore_error_text(e, ks.datadir()))));
  }
  return platform::err(internal_rpc_error());
}

RpcResult<JsonValue> walletlock(KeyStore& ks) {
  // Refused for plain identities, since lock would clear them and no passphrase could bring them
  // back.
  if (!ks.has_passphrase_identity())
    return platform::err(legacy_rpc_error(LegacyCode::WalletWrongEncState,
                                          i18n::localize("err-rpc-wallet-unencrypted", {{"method", "walletlock"}})));
  ks.lock();
  return json_null();
}

// Checks the parameters, decodes and encrypts the key, looks for an account that already has it,
// and then writes the account and the encrypted key. All reads and the encryption come before the
// write, so a bad parameter, an invalid key or a missing recipient leaves the wallet unchanged.
// One connection serves the whole call, hence the overloads taking conn.
RpcResult<JsonValue> z_importkey(ImportKeyContext& ctx, platform::SecretString key,
                                 std::optional<std::string_view> rescan_param, std::optional<std::uint64_t> start_param) {
  KeyStore& ks = ctx.keystore;
  auto pooled = database::get_connection(ks.database());
  if (!pooled.ok()) return platform::err(internal_rpc_error());
  database::DbConnection& conn = **pooled;
  const auto& network = conn.network();

  enum class Rescan { Yes, No, WhenKeyIsNew };
  // This is also the mode when the parameter is absent. The words are compared exactly, so \"Yes\"
  // or an empty string is refused.
  Rescan rescan = Rescan::WhenKeyIsNew;
  if (rescan_param) {
    if (*rescan_param == "yes") rescan = Rescan::Yes;
    else if (*rescan_param == "no") rescan = Rescan::No;
    else if (*rescan_param == "whenkeyisnew") rescan = Rescan::WhenKeyIsNew;
    else
      return platform::err(legacy_rpc_error(LegacyCode::InvalidParameter,
                                            i18n::localize("err-rpc-importkey-invalid-rescan")));
  }
  const std::uint64_t start64 = start_param.value_or(0);
  // Checked before narrowing to 32 bits, as 4294967296 would otherwise turn into height 0 and pass
  // the next test.
  if (start64 > std::numeric_limits<std::uint32_t>::max())
    return platform::err(legacy_rpc_error(LegacyCode::InvalidParameter, i18n::localize("err-rpc-block-height-out-of-range")));
  const auto start_height = static_cast<std::uint32_t>(start64);

  auto chain_height = database::chain_height(conn);
  if (!chain_height.ok()) return platform::err(legacy_rpc_error(LegacyCode::Database, chain_height.error().text()));
  // The start height is compared with the tip when one is known. With \"no\" it is not compared,
  // because the birthday is then taken from the tip and start_height goes unused.
  if (rescan != Rescan::No && *chain_height && start_height > **chain_height)
    return platform::err(legacy_rpc_error(LegacyCode::InvalidParameter, i18n::localize("err-rpc-block-height-out-of-range")));

  // The prefix follows the network of the wallet's own connection, as does the prefix of the
  // address built below.
  const auto hrp = dravo_keys::velmont_extended_spending_key_hrp(network.network_type());
  auto decoded = dravo_keys::decode_key_string<velmont_crypto::ExtendedSpendingKey>(
      hrp, key.view(), [](std::span<const std::uint8_t> b) { return dravo_keys::read_extended_spending_key(b); });
  // Wiped before the result is examined, so the key text is cleared whether or not it decoded.
  key.wipe();
  if (!decoded.ok())
    return platform::err(
        legacy_rpc_error(LegacyCode::InvalidAddressOrKey, i18n::localize("err-rpc-invalid-spending-key", {{"error", decoded.error().message()}})));
  const velmont_crypto::ExtendedSpendingKey& extsk = *decoded;
  const std::string address = dravo_keys::bech32_encode_payload(
      dravo_keys::velmont_payment_address_hrp(network.network_type()), velmont_crypto::velmont_extsk_default_address(extsk).second);

  if (auto r = ks.recipients(conn); !r.ok()) return platform::err(legacy_rpc_error(LegacyCode::WalletError, r.error().text()));
  const platform::SecretBytes<169> encoded(velmont_crypto::velmont_extsk_to_bytes(extsk));
  // Done ahead of the write, so no write is open while the recipients are read and the key is
  // encrypted.
  auto ciphertext = ks.encrypt_key_material(conn, encoded.span());
  if (!ciphertext.ok()) return platform::err(legacy_rpc_error(LegacyCode::WalletError, ciphertext.error().text()));

  // Just the Velmont part is filled in; this partial viewing key is used both to look for an
  // existing account and to store the new one.
  dravo_keys::UnifiedFullViewingKey ufvk;
  ufvk.velmont = velmont_crypto::velmont_full_viewing_key(extsk);

  auto existing = database::with_wallet_read(conn, [&](database::WalletDb& db) {
    return store::find_account_by_ufvk(db.conn(), db.network(), ufvk);
  });
  if (!existing.ok()) return platform::err(legacy_rpc_error(LegacyCode::Database, existing.error().text()));

  std::optional<store::AccountBirthday> birthday;
  // A birthday is worked out just for a key without an account; otherwise it stays empty. With the
  // tip at 500 and a start height of 100, \"no\" gives 500 and the other two modes give 100. With
  // \"no\" and no known tip the height falls back to 0, with a warning.
  if (!*existing) {
    std::uint32_t height = start_height;
    if (rescan == Rescan::No) {
      if (*chain_height) {
        height = **chain_height;
      } else {
        height = 0;
        platform::log::warn(kLogTarget,
i18n::localize("warn-rpc-importkey-no-chain-tip"));
      }
    }
    auto snapshot = ctx.chain.snapshot();
    if (!snapshot.ok())
      return platform::err(legacy_rpc_error(LegacyCode::Database, i18n::localize("err-rpc-chain-snapshot-failed", {{"error", snapshot.error().message()}})));
    auto b = (*snapshot)(height);
    // The tree-state reader's own failure, as z_importviewingkey answers it.
    if (!b.ok()) return platform::err(RpcError{internal_rpc_error().code, b.error().message()});
    birthday = *b;
  }

  // The callback stores the encrypted key through the connection that the account import hands it,
  // so both belong to the same write. The ciphertext is captured by reference and must live until
  // this returns.
  auto written = database::with_wallet_write(conn, [&](database::WalletDb& db) {
    const auto steps = store::store_chain_state_steps(db.network());
    return store::store_imported_account<WalletError>(
        db, store::ImportedKeyAccount{ufvk, birthday, address}, steps,
        [&](database::SqlConnection& tx) { return store_standalone_velmont_key(tx, extsk, *ciphertext); });
  });
  if (!written.ok()) {
    // The error holds one of two types: index 0 is a database failure, index 1 the WalletError
    // from the callback, and each gets its own code.
    if (written.error().index() == 0)
      return platform::err(legacy_rpc_error(LegacyCode::Database, std::get<0>(written.error()).text()));
    return platform::err(legacy_rpc_error(LegacyCode::WalletError, std::get<1>(written.error()).text()));
  }

  // Comes after the write, so sync can find the new account. The key is already stored by then, so
  // a failed notification is logged and the import still succeeds.
  if (ctx.notify_sync && !ctx.notify_sync())
    platform::log::warn(kLogTarget, i18n::localize("warn-rpc-importkey-sync-stopped"));

  return platform::json::json_object(
      {{"address_type", platform::json::json_string("velmont")}, {"address", platform::json::json_string(address)}});
}

// Positions count from 0. A method with a new secret parameter must be added both here and to the
// name test in redacted_rpc_params, or one of the two calling styles would show it.
bool is_secret_rpc_parameter(std::string_view method, std::size_t position) {
  return position == 0 && (method == "walletpassphrase" || method == "z_importkey");
}

JsonValue redacted_rpc_params(std::string_view method, const JsonValue& params) {
  // Works on a copy, so the caller's parameters stay usable for the call itself. For z_importkey,
  // [key, \"no\", 5] becomes [\"<redacted>\", \"no\", 5]; params that are neither an array nor an
  // object come back unchanged.
  JsonValue out = params;
  if (out.kind == JsonValue::Kind::Array) {
    for (std::size_t i = 0; i < out.array.size(); ++i)
      if (is_secret_rpc_parameter(method, i)) out.array[i] = platform::json::json_string("<redacted>");
  } else if (out.kind == JsonValue::Kind::Object) {
    // Named parameters: the same secrets by name.
    for (auto& [name, value] : out.object)
      if ((method == "walletpassphrase" && name == "passphrase") || (method == "z_importkey" && name == "key"))
        value = platform::json::json_string("<redacted>");
  }
  return out;
}

}  // namespace kirrow_core::keystore
