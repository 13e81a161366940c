// The sync guard, number forms and account resolution shared by the wallet's method bodies.
#include <algorithm>
#include <charconv>
#include <vector>

#include "components/database/read_ops.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/database/keystore.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_keys/address.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/coin_text.hpp"
#include "platform/uuid.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;

// Gives wallet methods their common groundwork: a pooled database connection, a guard against
// answering from an unsynced wallet, JSON forms for amounts and large integers, and the lookup of
// an account from a parameter. Failures come back as JSON-RPC error objects that a method can
// return as they are. The sync checks work on a copy of the status taken from the channel, and the
// account lookup runs on the connection its caller passes in.
platform::Result<database::PooledConnection, ErrorObject> BaseRpcState::wallet_connection() const {
  auto c = database::get_connection(db);
  if (!c) return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInternalError));
  return std::move(*c);
}

namespace {

ErrorObject recovering(std::uint32_t rolled_back_to) {
  return legacy_rpc_error(LegacyCode::ReorgRecovery, "Wallet is recovering from a chain reorganization (rolled back to " +
                                                         std::to_string(rolled_back_to) +
                                                         "); balance and spend operations are unavailable until it "
                                                         "has resynced");
}

}  // namespace

// Reports only a reorganization in progress and lets a lagging wallet through, unlike
// require_wallet_synced, which refuses both.
std::optional<ErrorObject> reorg_recovery_error(const database::SyncStatusHandle& sync) {
  const database::WalletSyncStatus s = sync.channel ? sync.channel->read() : database::WalletSyncStatus{};
  if (s.recovering) return recovering(*s.recovering);
  return std::nullopt;
}

RpcStatus require_wallet_synced(const database::SyncStatusHandle& sync) {
  // One copy under the shared lock; the texts are built after it is released.
  const database::WalletSyncStatus s = sync.channel ? sync.channel->read() : database::WalletSyncStatus{};
  // Recovery is tested before the lag, so its message wins even when the wallet is also behind.
  if (s.recovering) return platform::err(recovering(*s.recovering));
  // Without a wallet height the lag is the whole chain height, and the call is refused whatever
  // the threshold.
  std::uint32_t lag = s.chain_tip_height;
  if (s.wallet_height) {
    // Heights are unsigned, so a wallet ahead of the known tip must be set to 0 instead of
    // wrapping to a huge lag. With tip 1000 and wallet 990 the lag is 10.
    lag = s.chain_tip_height > *s.wallet_height ? s.chain_tip_height - *s.wallet_height : 0;
    // A small lag alone does not pass; the status must also be marked ready.
    if (lag <= sync.lag_threshold && s.ready) return {};
  }
  return platform::err(legacy_rpc_error(LegacyCode::CatchingUp, "Wallet is still catching up (" + std::to_string(lag) +
                                                      " blocks behind the chain tip); balance and spend operations "
                                                      "are unavailable until it is synced"));
}

// There are 10^8 dribs to a coin, so 150000000 gives 1.5 in `real`. The text is made from the
// integer, not from the double, so rounding in `real` does not reach it.
JsonValue coin_amount_value(std::int64_t dribs) {
  JsonValue v;
  v.kind = JsonValue::Kind::Float;
  v.string = platform::coin_text(dribs);
  v.real = static_cast<double>(dribs) / 1e8;
  return v;
}

JsonValue u128_value(unsigned __int128 v) {
  if (v <= UINT64_MAX) return json_uint(static_cast<std::uint64_t>(v));
  std::string digits;
  // Yields the last digit first, hence the reversal below. Zero would give an empty string, but
  // small values have already returned above.
  while (v) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  JsonValue out;
  out.kind = JsonValue::Kind::Float;
  out.string = std::move(digits);
  // The number lives in the text alone; code that reads `real` from such a value gets 0.
  out.real = 0;
  return out;
}

std::string account_uuid_text(const AccountUuid& uuid) { return platform::uuid_hyphenated(uuid); }

// Sets a single receiver, so the encoded address offers no other way to pay.
std::string tesmara_only_unified_address(const tesmara::TesmaraAddress& receiver, const dravo_protocol::WalletNetwork& network) {
  dravo_keys::UnifiedAddress only;
  only.tesmara = receiver;
  return dravo_keys::encode_address_string(only, network);
}

// For an account that was found earlier in the same call: if it is gone now, that is reported as a
// database failure, not as a bad parameter.
platform::Result<dravo_client_sqlite::wallet::Account, ErrorObject> account_vanished_to_rpc(
    std::optional<dravo_client_sqlite::wallet::Account> account, const AccountUuid& uuid) {
  if (!account)
    return platform::err(
        legacy_rpc_error(LegacyCode::DatabaseFailure, "Account vanished mid-call: AccountUuid(" + account_uuid_text(uuid) + ")"));
  return std::move(*account);
}

ErrorObject key_derivation_error(const dravo_keys::UnifiedKeyDerivationError& e) {
  return legacy_rpc_error(LegacyCode::WalletFailure, e.message());
}

std::optional<AccountUuid> parse_uuid(std::string_view s) { return platform::parse_uuid(s); }

namespace {

ErrorObject store_error(const dravo_client_sqlite::WalletStoreError& e) {
  return legacy_rpc_error(LegacyCode::DatabaseFailure, e.text());
}

}  // namespace

platform::Result<AccountUuid, ErrorObject> parse_account_parameter(database::DbConnection& conn, const JsonValue& account) {
  using K = JsonValue::Kind;
  if (account.kind == K::String) {
    // A string is taken as a UUID and never as a number, so "0" is refused. The UUID is not looked
    // up here, so the caller must handle one the wallet does not hold.
    if (auto u = parse_uuid(account.string)) return *u;
    return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInvalidParams));
  }
  if (account.kind != K::UInt && account.kind != K::Int && account.kind != K::Float)
    return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInvalidParams));
  // 0x7FFFFFFE is 2147483646, or 2^31 - 2. Negative numbers and fractions arrive as other kinds
  // and get this same message.
  if (account.kind != K::UInt || account.uint > 0x7FFF'FFFEu)
    return platform::err(
        legacy_rpc_error(LegacyCode::BadParameter, "Invalid account number, must be 0 <= account <= (2^31)-2."));
  const auto index = static_cast<std::uint32_t>(account.uint);
  // A number picks an account under the wallet's one seed; legacy seeds migrated from the old node do not
  // count as seeds here, nor do their accounts.
  auto legacy = database::query_legacy_seed_fingerprints(conn);
  if (!legacy) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, application::format_wallet_error(legacy.error())));
  auto ids = database::get_account_ids(conn);
  if (!ids) return platform::err(store_error(ids.error()));
  std::vector<drp32::SeedFingerprint> seeds;
  std::optional<AccountUuid> found;
  // Has to visit all accounts even after a match, because the number of distinct seeds is known
  // only at the end.
  for (const auto& id : *ids) {
    auto a = database::get_account(conn, id);
    if (!a) return platform::err(store_error(a.error()));
    // Listed but not readable back: the store contradicts itself.
    if (!*a) return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInternalError));
    const auto* d = (*a)->derivation();
    // Accounts without a derivation have no index to compare, so they can be reached by UUID only.
    if (!d || legacy->count(d->seed_fingerprint.bytes)) continue;
    if (std::find(seeds.begin(), seeds.end(), d->seed_fingerprint) == seeds.end()) seeds.push_back(d->seed_fingerprint);
    if (d->account_index == index) found = id;  // a later match replaces an earlier one
  }
  // Checked before the match is used: with two seeds the same index may exist under each, and the
  // number would be ambiguous.
  if (seeds.size() != 1)
    return platform::err(legacy_rpc_error(
        LegacyCode::WalletFailure,
        "Account numbers are not supported in wallets with multiple seeds. Use the account UUID instead."));
  if (!found)
    return platform::err(legacy_rpc_error(
        LegacyCode::WalletFailure, "Error: account " + std::to_string(index) + " has not been generated by z_getnewaccount."));
  return *found;
}

}  // namespace kirrow_core::json_rpc
