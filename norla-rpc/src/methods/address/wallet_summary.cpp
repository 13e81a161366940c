/*
 * Builds a wallet's view of one transparent address: its confirmed total, coinbase rewards split
 * by maturity, spendable outputs and recent transaction ids, and writes that view as JSON. The
 * confirmed outputs come from the state, and the mempool is then asked which of them are already
 * spent by waiting transactions. Because these are separate reads, the result is returned only if
 * the tips they report agree; otherwise the caller gets an error and can ask again.
 */
#include "norla_rpc/methods/address/wallet_summary.hpp"

#include <cstdio>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/zavi/parsers.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

namespace {

namespace mempool = norla_rpc::node::mempool;
using norla_chain::block::Height;
using norla_state::ReadRequest;
using norla_state::ReadResponse;

constexpr std::string_view kTipChanged = "validated tip changed during wallet summary";

}  // namespace

// A reward is immature while the signed distance from output to tip is between -1 and 98. With the
// tip at 1000, an output at 902 gives 98 and is immature, while one at 901 gives 99 and is mature.
// The unsigned subtraction wraps and the cast reads it back as signed, so an output one block
// above the tip gives -1 and is still immature.
bool coinbase_reward_mature(std::uint32_t tip_height, std::uint32_t output_height) {
  const auto d = static_cast<std::int32_t>(tip_height - output_height);
  return !(d >= -1 && d <= 98);
}

// Keys are written in alphabetical order at both levels; a new field belongs at its sorted place
// if that order is to hold.
void AddressWalletSummary::write(JsonWriter& w) const {
  w.begin_object();
  w.key("address"), w.string(address);
  // Eight hex digits plus the terminating zero. The branch is zero-padded, so 0x1a2b is written as
  // "00001a2b".
  char branch_hex[9];
  std::snprintf(branch_hex, sizeof branch_hex, "%08x", branch);
  w.key("branch"), w.string(branch_hex);
  w.key("confirmedAtomic"), w.uint(confirmed_atomic);
  w.key("genesis"), w.hex(genesis, true);
  w.key("height"), w.uint(height);
  w.key("rewardImmatureAtomic"), w.uint(reward_immature_atomic);
  w.key("rewardMatureAtomic"), w.uint(reward_mature_atomic);
  w.key("tip"), w.hex(tip.bytes, true);
  w.key("txids");
  w.begin_array();
  for (const auto& id : txids) w.hex(id.bytes, true);
  w.end_array();
  w.key("utxos");
  w.begin_array();
  for (const auto& u : utxos) {
    w.begin_object();
    w.key("address"), w.string(u.address);
    // Constant because get_address_wallet_summary counts coinbase outputs in the reward totals and
    // does not add them to utxos.
    w.key("coinbase"), w.boolean(false);
    w.key("height"), w.uint(u.height);
    w.key("outputIndex"), w.uint(u.output_index);
    w.key("satoshis"), w.uint(u.satoshis);
    w.key("script"), w.hex(u.script);
    w.key("txid"), w.hex(u.txid.bytes, true);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

platform::Result<AddressWalletSummary, ErrorObject> get_address_wallet_summary(
    const ReadStateCall& read, const MempoolCall& mempool_call, const BestTipReading& best_tip,
    const norla_chain::parameters::Network& network, std::string_view address, std::size_t result_limit) {
  if (!network.is_production()) return platform::err(rpc_error(-1, "wallet summary is only available on Brelm PoW"));
  auto parsed = map_address_error(dravo_address::parse_encoded_address(address), -5);
  if (!parsed.ok()) return platform::err(std::move(parsed).error());
  const auto& a = parsed.value();
  // Besides kind, network and payload length, the address must encode back to exactly the text
  // given, so an alternative spelling of the same address is refused. The length check also bounds
  // the copy into owner.hash below.
  if (a.kind != dravo_address::ParsedAddressKind::P2pkh || a.network != transparent_network_type(network) ||
      a.payload.size() != 20 || dravo_address::encode_parsed_address(a) != address)
    return platform::err(rpc_error(-5, std::string(kCanonicalP2pkhMessage)));
  norla_chain::transparent::TransparentAddress owner;
  owner.kind = norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash;
  owner.network_kind = network.kind();
  std::copy(a.payload.begin(), a.payload.end(), owner.hash.begin());

  auto answer = misc_error(read(ReadRequest::AddressWalletSummary{owner, result_limit}));
  if (!answer.ok()) return platform::err(std::move(answer).error());
  const auto* summary = answer.value().get_if<ReadResponse::AddressWalletSummary>();
  if (summary == nullptr)
    platform::panic("internal error: entered unreachable code: unexpected wallet summary state response");
  const auto& tip = summary->utxos.last_height_and_hash;
  if (!tip) return platform::err(rpc_error(-1, "no validated tip"));

  std::vector<norla_chain::transparent::OutPoint> outpoints;
  outpoints.reserve(summary->utxos.utxos.size());
  // Both vectors follow the iteration order of the utxos map, so position i in each belongs to the
  // i-th output. The pointers refer into the state's answer, which must stay alive and unchanged
  // until the summary is built.
  std::vector<const norla_chain::transaction::Hash*> ids;
  ids.reserve(summary->utxos.utxos.size());
  for (const auto& [location, output] : summary->utxos.utxos) {
    const auto id = summary->utxos.tx_ids.find(norla_chain::transaction::TransactionLocation{location.height, location.tx_index});
    if (id == summary->utxos.tx_ids.end()) platform::panic("address indexes are consistent");
    outpoints.push_back(norla_chain::transparent::OutPoint{id->second, location.output_index});
    ids.push_back(&id->second);
  }
  auto spent_answer = misc_error(mempool_call(mempool::request::SpentOutpoints{outpoints}));
  if (!spent_answer.ok()) return platform::err(std::move(spent_answer).error());
  const auto* spent = std::get_if<mempool::response::SpentOutpoints>(&spent_answer.value());
  if (spent == nullptr)
    platform::panic("internal error: entered unreachable code: unexpected wallet outpoints mempool response");

  // The best tip is read after both answers, so a block arriving in between is noticed. A mempool
  // answer without a tip hash passes, but a missing best-tip reading, or one whose height or hash
  // differs from the state's, fails the request.
  const auto watched = best_tip ? best_tip() : std::nullopt;
  if ((spent->tip_hash && *spent->tip_hash != tip->hash) || !watched || watched->first != tip->height ||
      watched->second != tip->hash)
    return platform::err(rpc_error(-1, std::string(kTipChanged)));

  AddressWalletSummary out;
  out.address = std::string(address);
  std::size_t i = 0;
  for (const auto& [location, output] : summary->utxos.utxos) {
    const auto& outpoint = outpoints[i];
    // The index advances here, before either continue below, so skipped outputs do not shift the
    // pairing of later ones.
    const auto* txid = ids[i++];
    auto output_address = norla_chain::transparent::transparent_address_from_lock_script(output, network);
    if (!output_address) platform::panic("address indexes only contain outputs with addresses");
    const auto value = static_cast<std::uint64_t>(output.value.value());
    // Added before the filters, so the confirmed total also includes immature rewards and outputs
    // that a mempool transaction already spends.
    out.confirmed_atomic += value;
    if (value == 0 || spent->outpoints.contains(outpoint)) continue;
    // The first transaction of a block is its coinbase. Such outputs go into one of the two reward
    // totals and are not listed individually.
    if (location.tx_index == 0) {
      (coinbase_reward_mature(tip->height.value, location.height) ? out.reward_mature_atomic
                                                                  : out.reward_immature_atomic) += value;
      continue;
    }
    out.utxos.push_back(WalletSummaryUtxo{output_address->to_string(), location.height, location.output_index, value,
                                          output.lock_script.bytes, *txid});
  }
  out.height = tip->height.value;
  out.tip = tip->hash;
  // Guards the height + 1 below, which must itself be a valid height.
  if (tip->height.value >= Height::MAX_VALUE) return platform::err(rpc_error(-1, "height overflow"));
  // The branch is that of the next block, the earliest one that could include a transaction built
  // from this summary. At the last block before an upgrade it is therefore already the new
  // upgrade's branch.
  const auto upgrade = norla_chain::parameters::current_network_upgrade(network, tip->height.value + 1);
  if (const auto branch = norla_chain::parameters::branch_id(upgrade)) out.branch = branch->value;
  out.genesis = network.genesis_hash();
  out.txids = summary->recent_transactions;
  return out;
}

}  // namespace norla_rpc
