/*
 * Turns the results of node, chain, mempool, mining and peer calls into JSON by driving a
 * streaming JsonWriter. The public writers emit one complete value, so a caller must first have
 * put the JsonWriter where a value belongs: at the top, after a key or inside an array. Members
 * come out in the order of the calls. An empty optional member is left out together with its key,
 * while an absent submit result becomes null. The two difficulty functions stand apart: they
 * compute doubles and write nothing.
 */
#include "norla_rpc/methods/types/node_results.hpp"

#include <cstdio>

#include "amount_member.hpp"

namespace norla_rpc {

namespace {

// A 32-bit id never needs more than eight hex digits, so the ninth byte only holds the terminator
// that snprintf adds, and the view leaves it out. Zero padding keeps the width fixed: 0x1a becomes
// "0000001a".
void branch_hex(JsonWriter& w, std::uint32_t id) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", id);
  w.string(std::string_view(buf, 8));
}

using detail::drv;

// An empty list writes nothing, not even the key, so the member is absent rather than an empty
// array. The amount goes out twice, through drv, which takes the member name itself, and as a
// plain integer.
void write_streams(JsonWriter& w, std::string_view key, const std::vector<FundingStreamEntry>& entries) {
  if (entries.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& e : entries) {
    w.begin_object();
    w.key("recipient");
    w.string(e.recipient);
    w.key("specification");
    w.string(e.specification);
    drv(w, "value", e.value_drib);
    w.key("valueDrib");
    w.sint(e.value_drib);
    if (e.address) {
      w.key("address");
      w.string(*e.address);
    }
    w.end_object();
  }
  w.end_array();
}

// Shifts the upper 128 bits down and joins the two remaining limbs as limb(1) * 2^64 + limb(0). An
// input of 2^192 shifts to 2^64, so limb(1) is 1, limb(0) is 0 and the result is 2^64. A double
// keeps 53 significant bits, so larger values are rounded.
double high_half(const norla_chain::work::U256& v) {
  const norla_chain::work::U256 h = v >> 128;
  return static_cast<double>(h.limb(1)) * 18446744073709551616.0 + static_cast<double>(h.limb(0));
}

}  // namespace

// Divides the limit by the target, using the high halves of both. A target equal to the limit
// gives 1.0 and one with half its high part gives 2.0, so a smaller target means a higher
// difficulty.
double difficulty_from_expected(norla_chain::work::CompactDifficulty expected,
                                const norla_chain::work::ExpandedDifficulty& pow_limit) {
  const auto target = expected.to_expanded();
  // A compact value with no expansion has no target to divide by, so the result is 0.0 instead.
  if (!target) return 0.0;
  return high_half(pow_limit.value()) / high_half(target->value());
}

// Skips the division, which equals what difficulty_from_expected gives for a target whose high
// half is 1.
double default_difficulty(const norla_chain::work::ExpandedDifficulty& pow_limit) { return high_half(pow_limit.value()); }

void GetInfo::write(JsonWriter& w) const {
  w.begin_object();
  w.key("version"), w.uint(version);
  w.key("build"), w.string(build);
  w.key("subversion"), w.string(subversion);
  w.key("protocolversion"), w.uint(protocol_version);
  w.key("blocks"), w.uint(blocks);
  w.key("connections"), w.uint(connections);
  // The comma joins key and value into one statement, so the condition covers both. With a
  // semicolon between them the value would be written even when its key was skipped.
  if (proxy) w.key("proxy"), w.string(*proxy);
  w.key("difficulty"), w.real(difficulty);
  w.key("testnet"), w.boolean(testnet);
  w.key("paytxfee"), w.real(pay_tx_fee);
  w.key("relayfee"), w.real(relay_fee);
  w.key("errors"), w.string(errors);
  w.key("errorstimestamp"), w.sint(errors_timestamp);
  w.end_object();
}

// Without an end of service the result is an empty object, not null.
void GetDeprecationInfoResponse::write(JsonWriter& w) const {
  w.begin_object();
  if (end_of_service) {
    w.key("end_of_service");
    w.begin_object();
    w.key("block_height"), w.uint(end_of_service->block_height);
    w.key("estimated_time"), w.sint(end_of_service->estimated_time);
    w.end_object();
  }
  w.end_object();
}

void GetBlockchainInfoResponse::write(JsonWriter& w) const {
  w.begin_object();
  if (brelm_wallet_summary) w.key("brelm_wallet_summary"), w.boolean(*brelm_wallet_summary);
  if (zavi) w.key("zavi"), w.sorted_value(*zavi);
  w.key("chain"), w.string(chain);
  w.key("blocks"), w.uint(blocks);
  w.key("headers"), w.uint(headers);
  w.key("difficulty"), w.real(difficulty);
  w.key("verificationprogress"), w.real(verification_progress);
  w.key("chainwork"), w.uint(chainwork);
  w.key("pruned"), w.boolean(pruned);
  w.key("size_on_disk"), w.uint(size_on_disk);
  w.key("commitments"), w.uint(commitments);
  w.key("bestblockhash"), w.hex(best_block_hash, true);
  w.key("estimatedheight"), w.uint(estimated_height);
  w.key("chainSupply"), chain_supply.write(w);
  w.key("valuePools"), write_value_pool_list(w, value_pools);
  if (nsm_value_balance) w.key("nsmValueBalance"), nsm_value_balance->write(w);
  w.key("upgrades");
  w.begin_object();
  // Indexed by the numeric value of the status, so the texts must stay in enumerator order, and a
  // new enumerator needs its text here.
  static constexpr const char* kStatus[] = {"active", "disabled", "pending"};
  for (const auto& [branch, info] : upgrades) {
    // Formats the branch as branch_hex does, but as a member name, which branch_hex cannot write
    // because it emits a string value.
    char key[9];
    std::snprintf(key, sizeof key, "%08x", branch);
    w.key(std::string_view(key, 8));
    w.begin_object();
    w.key("name"), w.string(info.name);
    w.key("activationheight"), w.uint(info.activation_height);
    w.key("status"), w.string(kStatus[static_cast<int>(info.status)]);
    w.end_object();
  }
  w.end_object();
  w.key("consensus");
  w.begin_object();
  w.key("chaintip"), branch_hex(w, chain_tip_branch);
  w.key("nextblock"), branch_hex(w, next_block_branch);
  w.end_object();
  w.end_object();
}

void GetMempoolInfoResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("size"), w.uint(size);
  w.key("bytes"), w.uint(bytes);
  w.key("usage"), w.uint(usage);
  if (fully_notified) w.key("fully_notified"), w.boolean(*fully_notified);
  w.end_object();
}

void MempoolEntry::write(JsonWriter& w) const {
  w.begin_object();
  w.key("size"), w.uint(size);
  drv(w, "fee", fee_drib);
  drv(w, "modifiedfee", modified_fee_drib);
  w.key("time"), w.sint(time);
  w.key("height"), w.uint(height);
  w.key("descendantcount"), w.uint(descendant_count);
  w.key("descendantsize"), w.uint(descendant_size);
  // Unlike the two fees above, which go through drv, this sum is written as the bare integer.
  w.key("descendantfees"), w.uint(descendant_fees);
  w.key("depends");
  w.begin_array();
  for (const auto& d : depends) w.string(d);
  w.end_array();
  w.end_object();
}

void write_raw_mempool(JsonWriter& w, const std::vector<Hash32>& ids) {
  w.begin_array();
  for (const auto& id : ids) w.hex(id, true);
  w.end_array();
}

// Keyed by transaction id where write_raw_mempool gives a plain array. Entries keep their order
// and are not merged, so the caller should pass each id once.
void write_raw_mempool_verbose(JsonWriter& w, const std::vector<std::pair<Hash32, MempoolEntry>>& entries) {
  w.begin_object();
  for (const auto& [id, e] : entries) {
    w.key(to_hex(id, true));
    e.write(w);
  }
  w.end_object();
}

void GetMiningInfoResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("blocks"), w.uint(blocks);
  // Size and transaction count are tested separately, so one can appear without the other.
  if (current_block_size) w.key("currentblocksize"), w.uint(*current_block_size);
  if (current_block_tx) w.key("currentblocktx"), w.uint(*current_block_tx);
  w.key("networksolps"), w.uint(network_sol_ps);
  w.key("networkhashps"), w.uint(network_hash_ps);
  w.key("chain"), w.string(chain);
  w.key("testnet"), w.boolean(testnet);
  w.end_object();
}

void GetBlockSubsidyResponse::write(JsonWriter& w) const {
  w.begin_object();
  // Either stream list may be missing from the output, but the totals below are written even when
  // they are zero.
  write_streams(w, "fundingstreams", funding_streams);
  write_streams(w, "lockboxstreams", lockbox_streams);
  drv(w, "miner", miner_drib);
  drv(w, "founders", founders_drib);
  drv(w, "fundingstreamstotal", funding_streams_total_drib);
  drv(w, "lockboxtotal", lockbox_total_drib);
  drv(w, "totalblocksubsidy", total_block_subsidy_drib);
  w.end_object();
}

void write_submit_block_response(JsonWriter& w, const std::optional<SubmitBlockResponse>& r) {
  // The enum value picks the text, 0 giving "duplicate" and 3 "rejected", so the order must match
  // the enumerators. An empty optional is written as null, which submitblock callers read as
  // acceptance.
  static constexpr const char* kTexts[] = {"duplicate", "duplicate-inconclusive", "inconclusive", "rejected"};
  if (!r) w.null();
  else w.string(kTexts[static_cast<int>(*r)]);
}

void write_template_transaction(JsonWriter& w, const norla_chain::transaction::TemplateTransaction& t) {
  w.begin_object();
  w.key("data"), w.hex(t.data);
  w.key("hash"), w.string(t.hash.to_hex());
  w.key("authdigest"), w.string(t.authdigest.to_hex());
  w.key("depends");
  w.begin_array();
  for (auto d : t.depends) w.uint(d);
  w.end_array();
  w.key("fee"), w.sint(t.fee.value());
  w.key("sigops"), w.uint(t.sigops);
  w.key("required"), w.boolean(t.required);
  w.end_object();
}

void TemplateRoots::write(JsonWriter& w) const {
  w.begin_object();
  w.key("merkleroot"), w.hex(merkle_root, true);
  w.key("chainhistoryroot"), w.hex(chain_history_root, true);
  w.key("authdataroot"), w.hex(auth_data_root, true);
  w.key("blockcommitmentshash"), w.hex(block_commitments_hash, true);
  w.end_object();
}

void GetNetworkInfoResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("version"), w.uint(version);
  w.key("subversion"), w.string(subversion);
  w.key("protocolversion"), w.uint(protocol_version);
  w.key("localservices"), w.string(local_services);
  w.key("timeoffset"), w.sint(time_offset);
  w.key("connections"), w.uint(connections);
  w.key("networks");
  w.begin_array();
  for (const auto& n : networks) {
    w.begin_object();
    w.key("name"), w.string(n.name);
    w.key("limited"), w.boolean(n.limited);
    w.key("reachable"), w.boolean(n.reachable);
    w.key("proxy"), w.string(n.proxy);
    w.key("proxy_randomize_credentials"), w.boolean(n.proxy_randomize_credentials);
    w.end_object();
  }
  w.end_array();
  w.key("relayfee"), w.real(relay_fee);
  w.key("localaddresses");
  w.begin_array();
  for (const auto& a : local_addresses) {
    w.begin_object();
    w.key("address"), w.string(a.address);
    w.key("port"), w.uint(a.port);
    w.key("score"), w.uint(a.score);
    w.end_object();
  }
  w.end_array();
  w.key("warnings"), w.string(warnings);
  w.end_object();
}

void PeerInfo::write(JsonWriter& w) const {
  w.begin_object();
  w.key("addr"), w.string(addr);
  w.key("services"), w.string(services);
  w.key("lastrecv"), w.uint(last_recv);
  w.key("inbound"), w.boolean(inbound);
  w.key("banscore"), w.uint(ban_score);
  w.key("subver"), w.string(subver);
  w.key("version"), w.uint(version);
  w.key("connection_state"), w.string(connection_state);
  if (reported_height) w.key("brelm_reported_height"), w.uint(*reported_height);
  if (ping_time) w.key("pingtime"), w.real(*ping_time);
  if (ping_wait) w.key("pingwait"), w.real(*ping_wait);
  w.end_object();
}

}  // namespace norla_rpc
