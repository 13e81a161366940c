// getwalletinfo, getwalletstatus and stop: the wallet as a whole.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"
#include "platform/runtime/signal.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
using namespace platform::json;

// Answers the questions about the wallet as a whole and lets a test network stop the process.
// getwalletinfo needs just the keystore and fills the rest with fixed values, so it works without
// a node or a database read. getwalletstatus takes a tip that its caller has already fetched
// through node_tip and sets it beside what the database knows, which shows how far the wallet
// trails. Keystore errors pass through with their code and message unchanged.
ErrorObject rpc_error_of(const keystore::RpcError& e) { return ErrorObject{e.code, e.message, std::nullopt}; }

namespace {

JsonValue zero_amount() { return coin_amount_value(std::int64_t{0}); }

// Hashes are held as bytes and shown in display form; node_tip makes the opposite conversion when
// it reads the node's answer.
JsonValue chain_tip_record(const std::array<std::uint8_t, 32>& hash, std::uint32_t height) {
  return json_object({{"blockhash", json_string(kirrow_chain::display_hex(hash))}, {"height", json_uint(height)}});
}

}  // namespace

JsonValue getwalletinfo(keystore::KeyStore& ks) {
  platform::log::warn(kGetWalletInfoTarget,
                      "TODO: getwalletinfo still reports placeholders for walletversion, balance, unconfirmed_balance, "
                      "immature_balance, shielded_balance, shielded_unconfirmed_balance, txcount, keypoololdest, and "
                      "keypoolsize");
  // An unset value means that listing failed, and both fingerprint fields are then left out. An
  // empty list means a store without seeds and still yields an empty array.
  std::optional<std::vector<std::string>> seedfps;
  if (auto fps = ks.list_seed_fingerprints(); fps.ok()) {
    seedfps.emplace();
    for (const auto& fp : *fps) seedfps->push_back(drp32::SeedFingerprint{fp}.to_string());
    // Sorting makes the answer independent of the order in which the keystore lists its seeds.
    std::sort(seedfps->begin(), seedfps->end());
  } else {
    // The failure is logged and not returned, so the caller still gets the remaining fields.
    platform::log::warn(kGetWalletInfoTarget,
                        "Failed to list the wallet's seed fingerprints: " + application::format_wallet_error(fps.error()));
  }
  std::vector<std::pair<std::string, JsonValue>> m{
      {"walletversion", json_uint(0)},
      {"balance", zero_amount()},
      {"unconfirmed_balance", zero_amount()},
      {"immature_balance", zero_amount()},
      {"shielded_balance", json_string("0.00")},
      {"shielded_unconfirmed_balance", json_string("0.00")},
      {"txcount", json_uint(0)},
      {"keypoololdest", json_uint(0)},
      {"keypoolsize", json_uint(0)},
  };
  // Only a passphrase-sealed store can be locked, so only it has a deadline to report; after the relock has
  // run the store is locked again and the stale deadline is not shown.
  if (ks.has_passphrase_identity()) {
    const auto deadline = ks.relock_deadline();
    // Zero stands for a locked store as well as for a missing or non-positive deadline. The sign
    // is tested before the cast, so a negative time cannot turn into a huge unsigned one.
    const std::uint64_t until =
        deadline && ks.is_unlocked() && deadline->secs > 0 ? static_cast<std::uint64_t>(deadline->secs) : 0;
    m.emplace_back("unlocked_until", json_uint(until));
  }
  if (seedfps) {
    // The singular field is given just when it is unambiguous: with two seeds the caller finds
    // them in the list alone. It has to be written before the loop below moves the strings away.
    if (seedfps->size() == 1) m.emplace_back("mnemonic_seedfp", json_string(seedfps->front()));
    std::vector<JsonValue> list;
    for (auto& s : *seedfps) list.push_back(json_string(std::move(s)));
    m.emplace_back("mnemonic_seedfps", json_array(std::move(list)));
  }
  return json_object(std::move(m));
}

std::string node_tip_error::NoBackend::message() const {
  return kirrow_chain::ChainError::source_unavailable("no chain backend").message();
}

// Asks the node when there is an RPC client and reads a pinned chain view otherwise. A failing RPC
// call does not fall back to the view.
NodeTip node_tip(const kirrow_chain::ChainBackend* chain) {
  using namespace node_tip_error;
  if (!chain) return platform::err(NodeTipError(NoBackend{}));
  // The node itself answers: the wallet's read of the node's state trails it by the time its follower
  // takes, and a node that cannot be reached must show as such.
  if (chain->rpc) {
    auto info = chain->rpc->get_best_block_height_and_hash();
    if (!info.ok()) return platform::err(NodeTipError(Unavailable{info.error().message()}));
    // The node sends the hash as display hex, while BlockId holds the bytes; text that does not
    // convert is an error of its own, not a zero hash.
    auto hash = kirrow_chain::follow::hash32_from_display_hex(info.value().bestblockhash);
    if (!hash) return platform::err(NodeTipError(MalformedBestHash{}));
    return kirrow_chain::BlockId{info.value().blocks, *hash};
  }
  auto view = kirrow_chain::ChainView::pin(*chain);
  if (!view.ok()) return platform::err(NodeTipError(Unavailable{view.error().message()}));
  return view.value().tip();
}

OperationResult getwalletstatus(database::DbConnection& conn, const NodeTip& tip, const database::SyncStatusHandle& sync) {
  // The tip is tested before the database is read, so without a usable node tip the answer is
  // SyncRequired whatever the wallet holds.
  if (!tip.ok()) return platform::err(legacy_rpc_error(LegacyCode::SyncRequired, tip.error().message()));
  auto read = database::wallet_status_read(conn);
  if (!read) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, read.error().text()));
  std::vector<std::pair<std::string, JsonValue>> m{{"node_tip", chain_tip_record(tip.value().hash, tip.value().height)}};
  // The read can succeed and still hold nothing; the answer then consists of node_tip and locked.
  if (const auto& s = *read) {
    m.emplace_back("wallet_tip", chain_tip_record(s->tip_block.hash, s->tip_block.height));
    if (s->fully_scanned) m.emplace_back("fully_synced_height", json_uint(s->fully_scanned->height));
    if (s->summary) {
      std::uint32_t unscanned = 0;  // 32-bit, as the ranges' heights
      // The end of a range is exclusive: 100 to 150 adds 50 blocks. An empty or reversed range
      // adds 0, where a plain unsigned subtraction would wrap.
      for (const auto& r : s->scan_ranges) unscanned += r.end() > r.start() ? r.end() - r.start() : 0;
      const auto& progress = s->summary->progress;
      std::uint64_t num = progress.scan.numerator, den = progress.scan.denominator;
      // Recovery is added to both sides of the fraction: a scan at 30 of 100 with recovery at 5 of
      // 20 is reported as 35 of 120.
      if (progress.recovery) {
        num += progress.recovery->numerator;
        den += progress.recovery->denominator;
      }
      // The field is left out when nothing is unscanned and the fraction is complete, so its
      // absence next to a wallet_tip can also mean that no summary was available.
      if (unscanned != 0 || num != den)
        m.emplace_back("sync_work_remaining",
                       json_object({{"unscanned_blocks", json_uint(unscanned)},
                                    {"progress", json_object({{"numerator", json_uint(num)}, {"denominator", json_uint(den)}})}}));
    }
  }
  // This lock is the sync guard's refusal, not the passphrase lock that getwalletinfo reports on.
  m.emplace_back("locked", json_bool(!require_wallet_synced(sync).ok()));
  return json_object(std::move(m));
}

OperationResult stop_wallet(database::DbConnection& conn) {
  // Outside regtest the method is registered but answers as if it did not exist.
  if (conn.network().kind() != dravo_protocol::WalletNetwork::Kind::Regtest)
    return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kMethodNotFound));
  // The handlers turn the interrupt into the graceful shutdown; installing them is idempotent, and without
  // them the signal's default action would end the process on the spot.
  platform::runtime::ShutdownSignal::install();
  // A zero result says that the signal was sent, so the answer below does not promise that the
  // shutdown has finished.
  if (::kill(::getpid(), SIGINT) != 0) return platform::err(ErrorObject::of(platform::jsonrpc::error_code::kInternalError));
  return JsonValue();
}

}  // namespace kirrow_core::json_rpc
