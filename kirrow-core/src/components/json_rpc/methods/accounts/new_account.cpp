// z_getnewaccount and z_recoveraccounts: accounts derived from the key store's mnemonic seeds, their
// birthdays taken from the node's tree states.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/hex.hpp"
#include "platform/random.hpp"

#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "kirrow_chain/chain_error.hpp"
#include "kirrow_chain/tree_state.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;
namespace store = dravo_client_sqlite::wallet;
using Fingerprint = std::array<std::uint8_t, 32>;

namespace {

// The hex decoder's account of why the text is no 32-byte value. A bad digit anywhere is named before an odd
// length, so an odd text is padded with a valid digit to let the codec find it.
std::string hex_fault(std::string_view text) {
  std::string even(text);
  if (even.size() % 2 != 0) even.push_back('0');
  if (auto d = platform::hex_decode(even); !d) {
    const std::size_t i = d.error().position;
    return "Invalid character " + debug_quote(text.substr(i, 1)) + " at position " + std::to_string(i);
  }
  if (text.size() % 2 != 0) return "Odd number of digits";
  return "Invalid string length";
}

// The seed table's hasher, keyed afresh for each table: where a fingerprint lands says nothing that
// outlives the call.
class SeedTableHash {
 public:
  SeedTableHash() : key_(platform::os_random_u64()) {}
  std::size_t operator()(const Fingerprint& fp) const noexcept {
    std::uint64_t h = key_;
    for (std::size_t i = 0; i < fp.size(); i += sizeof h) {
      std::uint64_t word = 0;
      std::memcpy(&word, fp.data() + i, sizeof word);
      h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }

 private:
  std::uint64_t key_;
};

class ChainBirthdays final : public BirthdaySource {
 public:
  explicit ChainBirthdays(std::shared_ptr<const kirrow_chain::ChainBackend> chain) : chain_(std::move(chain)) {}

  platform::Result<std::uint32_t, ErrorObject> tip_height() override {
    BRELM_TRY_VOID(pin());
    return view_->tip().height;
  }

  platform::Result<store::AccountBirthday, ErrorObject> birthday(std::uint32_t height,
                                                                 std::optional<std::uint32_t> recover_until) override {
    // A birthday at genesis starts from empty trees; no block lies below it.
    if (height == 0) return store::AccountBirthday{0, 0, 0, recover_until};
    BRELM_TRY_VOID(pin());
    auto state = kirrow_chain::tree_state_at_height(*view_, height - 1);
    if (!state.ok()) return platform::err(std::move(state).error());
    return store::AccountBirthday::from_frontiers(height - 1, state.value().velmont, state.value().tesmara,
                                                  recover_until);
  }

 private:
  // One view for the whole call, so the tip and the tree states describe one chain.
  RpcStatus pin() {
    if (view_) return {};
    auto v = kirrow_chain::ChainView::pin(*chain_);
    if (!v.ok()) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, v.error().message()));
    view_.emplace(std::move(v).value());
    return {};
  }

  std::shared_ptr<const kirrow_chain::ChainBackend> chain_;
  std::optional<kirrow_chain::ChainView> view_;
};

ErrorObject wallet_error(const WalletError& e) { return legacy_rpc_error(LegacyCode::DatabaseFailure, application::format_wallet_error(e)); }

// The wallet's chain height; -28 before anything was scanned.
platform::Result<std::uint32_t, ErrorObject> wallet_chain_height(database::DbConnection& conn) {
  auto h = database::chain_height(conn);
  if (!h) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, h.error().text()));
  if (!*h) return platform::err(legacy_rpc_error(LegacyCode::SyncRequired, "Wallet sync required"));
  return **h;
}

// Without a hand-over nothing will scan the new keys before a restart either, so it is told the same way.
void hand_over(const std::function<bool()>& notify, const char* target, std::string_view warning) {
  if (!notify || !notify()) platform::log::warn(target, warning);
}

}  // namespace

platform::Result<Fingerprint, ErrorObject> parse_seed_fingerprint(std::string_view text) {
  if (auto fp = drp32::decode_seed_fingerprint(text); fp.ok()) return fp.value().bytes;
  if (auto bytes = platform::hex_decode(text); text.size() == 64 && bytes) {
    // The display order of the hex form is the reverse of the stored bytes.
    Fingerprint out{};
    std::copy(bytes.value().rbegin(), bytes.value().rend(), out.begin());
    return out;
  }
  return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Invalid seed fingerprint: " + hex_fault(text)));
}

platform::Result<std::unique_ptr<BirthdaySource>, ErrorObject> chain_birthday_source(
    std::shared_ptr<const kirrow_chain::ChainBackend> chain) {
  // Found with the handle, before the key store is asked whether it is unlocked.
  if (!chain)
    return platform::err(legacy_rpc_error(
        LegacyCode::DatabaseFailure, kirrow_chain::ChainError::source_unavailable("no chain backend").message()));
  return std::unique_ptr<BirthdaySource>(std::make_unique<ChainBirthdays>(std::move(chain)));
}

OperationResult z_getnewaccount(AccountContext& ctx, std::string_view account_name, std::optional<std::string_view> seedfp) {
  if (auto u = keystore::ensure_wallet_unlocked(ctx.keystore); !u.ok()) return platform::err(rpc_error_of(u.error()));
  std::optional<Fingerprint> wanted;
  if (seedfp) {
    auto fp = parse_seed_fingerprint(*seedfp);
    if (!fp.ok()) return platform::err(fp.error());
    wanted = fp.value();
  }
  auto tip = ctx.chain.tip_height();
  if (!tip.ok()) return platform::err(tip.error());
  auto height = wallet_chain_height(ctx.conn);
  if (!height.ok()) return platform::err(height.error());
  // The account begins with the first block the wallet has not scanned: an account derived just now has
  // nothing in the blocks already scanned, and a birthday among them would have the store rewind and
  // queue them again, which hides every other account's funds there until the rescan is done.
  const std::uint32_t scanned = std::min(tip.value(), height.value());
  auto birthday = ctx.chain.birthday(scanned == UINT32_MAX ? scanned : scanned + 1, std::nullopt);
  if (!birthday.ok()) return platform::err(birthday.error());

  auto fps = ctx.keystore.list_seed_fingerprints(ctx.conn);
  if (!fps.ok()) return platform::err(wallet_error(fps.error()));
  if (fps->empty())
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, "Wallet does not contain any seeds to generate accounts with"));
  Fingerprint chosen{};
  if (wanted) {
    if (!fps->contains(*wanted)) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "seedfp does not match any seed in the wallet"));
    chosen = *wanted;
  } else {
    if (fps->size() != 1)
      return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Wallet has more than one seed; seedfp argument must be provided"));
    chosen = *fps->begin();
  }
  if (auto b = keystore::require_backup_confirmed(ctx.keystore.require_backup(), ctx.conn, chosen); !b.ok())
    return platform::err(rpc_error_of(b.error()));
  auto seed = ctx.keystore.decrypt_mnemonic_seed(ctx.conn, chosen);
  if (!seed.ok()) return platform::err(wallet_error(seed.error()));
  auto created = database::write_wallet_create_account(ctx.conn, std::string(account_name), seed->span(),
                                                       birthday.value(), std::nullopt);
  if (!created) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, created.error().text()));
  hand_over(ctx.notify_sync, kGetNewAccountTarget, "sync engine has shut down; new account won't be scanned until restart");
  return json_object({{"account_uuid", json_string(account_uuid_text(created->account.uuid))}});
}

OperationResult z_recoveraccounts(AccountContext& ctx, const std::vector<JsonValue>& accounts) {
  if (auto u = keystore::ensure_wallet_unlocked(ctx.keystore); !u.ok()) return platform::err(rpc_error_of(u.error()));
  auto tip = ctx.chain.tip_height();
  if (!tip.ok()) return platform::err(tip.error());
  auto height = wallet_chain_height(ctx.conn);
  if (!height.ok()) return platform::err(height.error());

  // Every entry is checked before any seed is decrypted or anything written.
  struct Entry {
    std::string name;
    Fingerprint fp;
    std::uint32_t index;
    store::AccountBirthday birthday;
  };
  std::vector<Entry> entries;
  entries.reserve(accounts.size());
  for (const auto& a : accounts) {
    const JsonValue* name = a.find("name");
    const JsonValue* seedfp = a.find("seedfp");
    const JsonValue* index = a.find("drp32_account_index");
    const JsonValue* birthday_height = a.find("birthday_height");
    // The parameter layer bound these kinds; anything else is a caller that skipped it.
    if (!name || !seedfp || !index || !birthday_height || index->kind != JsonValue::Kind::UInt ||
        birthday_height->kind != JsonValue::Kind::UInt)
      return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInvalidParams));
    auto fp = parse_seed_fingerprint(seedfp->string);
    if (!fp.ok()) return platform::err(fp.error());
    if (index->uint >= 0x8000'0000u)
      return platform::err(legacy_rpc_error(LegacyCode::BadParameter,
                              "Invalid DRP 32 account index: out of range integral type conversion attempted"));
    // Recovery scans from the birthday up to the wallet's height; a later birthday has nothing to scan and
    // would give the store a range that ends before it starts.
    if (birthday_height->uint > height.value()) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Block height out of range."));
    auto b = ctx.chain.birthday(static_cast<std::uint32_t>(birthday_height->uint), height.value());
    if (!b.ok()) return platform::err(b.error());
    entries.push_back(Entry{name->string, fp.value(), static_cast<std::uint32_t>(index->uint), b.value()});
  }

  // Each seed is decrypted once; the table wipes them when it goes.
  std::unordered_map<Fingerprint, keystore::Bip39Seed, SeedTableHash> seeds;
  for (const auto& e : entries) {
    if (seeds.contains(e.fp)) continue;
    if (auto b = keystore::require_backup_confirmed(ctx.keystore.require_backup(), ctx.conn, e.fp); !b.ok())
      return platform::err(rpc_error_of(b.error()));
    auto seed = ctx.keystore.decrypt_mnemonic_seed(ctx.conn, e.fp);
    if (!seed.ok()) return platform::err(wallet_error(seed.error()));
    seeds.emplace(e.fp, std::move(seed).value());
  }

  // Each account in its own write: a failure ends the call, and the accounts written before it stay.
  std::vector<JsonValue> out;
  for (const auto& e : entries) {
    auto written = database::write_wallet_recover_account(ctx.conn, e.name, seeds.at(e.fp).span(), e.index,
                                                          e.birthday, std::nullopt);
    if (!written) {
      // The accounts stored before the failure stay, and are scanned like any other.
      if (!out.empty())
        hand_over(ctx.notify_sync, kRecoverAccountsTarget, "sync engine has shut down; recovered accounts won't be scanned until restart");
      return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, written.error().text()));
    }
    out.push_back(json_object({{"account_uuid", json_string(account_uuid_text(written->account.uuid))},
                               {"seedfp", json_string(drp32::SeedFingerprint{e.fp}.to_string())},
                               {"drp32_account_index", json_uint(e.index)}}));
  }
  hand_over(ctx.notify_sync, kRecoverAccountsTarget, "sync engine has shut down; recovered accounts won't be scanned until restart");
  return json_object({{"accounts", json_array(std::move(out))}});
}

}  // namespace kirrow_core::json_rpc
