/*
 * Writes the zavi balance and state results as JSON. GetZaviStateResponse::write is the outermost
 * writer and calls the private pool and SPV writers for its nested objects. Absent data takes two
 * forms: in some places the member is left out, in others it is written as null, and readers can
 * tell these apart. Changing one form to the other changes the output format.
 */
#include "norla_rpc/methods/types/zavi_results.hpp"

namespace norla_rpc {

namespace {

// Must follow a key call, since it writes only the value. Null keeps the member present when there
// is nothing to show.
void value_or_null(JsonWriter& w, const std::optional<JsonValue>& v) {
  if (v) w.sorted_value(*v);
  else w.null();
}

}  // namespace

void GetZaviAddressBalanceResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("balance_units"), w.uint(balance_units);
  w.key("height"), w.uint(height);
  w.key("blockhash"), w.string(blockhash);
  w.key("policy_id"), w.string(policy_id);
  w.end_object();
}

void PrivatePoolState::write(JsonWriter& w) const {
  w.begin_object();
  w.key("version"), w.uint(version);
  w.key("activation_height"), w.uint(activation_height);
  w.key("policy_id"), w.string(policy_id);
  w.key("active"), w.boolean(active);
  // From here on an empty optional drops its member, so a pool without these values ends after
  // "active".
  if (tree_root) w.key("tree_root"), w.string(*tree_root);
  if (private_units) w.key("private_units"), w.uint(*private_units);
  if (commitment_count) w.key("commitment_count"), w.uint(*commitment_count);
  if (deposit_right_root) w.key("deposit_right_root"), w.string(*deposit_right_root);
  if (deposit_right_count) w.key("deposit_right_count"), w.uint(*deposit_right_count);
  w.end_object();
}

void SpvV2State::write(JsonWriter& w) const {
  w.begin_object();
  // An empty list leaves the member out, unlike utxos in the state response, which is written as
  // an empty array.
  if (!bitcoin_ancestors.empty()) {
    w.key("bitcoin_ancestors");
    w.begin_array();
    for (const auto& a : bitcoin_ancestors) {
      w.begin_object();
      w.key("height"), w.uint(a.height);
      w.key("hash"), w.string(a.hash);
      w.key("chainwork"), w.string(a.chainwork);
      w.key("bits"), w.uint(a.bits);
      w.end_object();
    }
    w.end_array();
  }
  w.key("policy_id"), w.string(policy_id);
  w.key("activation_height"), w.uint(activation_height);
  w.key("frozen"), w.boolean(frozen);
  w.key("first_bitcoin_height"), w.uint(first_bitcoin_height);
  w.key("bitcoin_height"), w.uint(bitcoin_height);
  w.key("bitcoin_time"), w.uint(bitcoin_time);
  w.key("bitcoin_blockhash"), w.string(bitcoin_blockhash);
  w.key("bitcoin_chainwork"), w.string(bitcoin_chainwork);
  w.key("mode"), w.string(mode);
  // Has three outcomes: true, false, and null when no answer is held. Null must not be folded into
  // false.
  w.key("bitcoin_header_known");
  if (bitcoin_header_known) w.boolean(*bitcoin_header_known);
  else w.null();
  w.key("multisig_deposits"), value_or_null(w, multisig_deposits);
  w.key("private_deposits"), value_or_null(w, private_deposits);
  w.end_object();
}

void GetZaviStateResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("liabilities_sats"), w.uint(liabilities_sats);
  w.key("withdrawal"), value_or_null(w, withdrawal);
  w.key("reserve_utxo"), value_or_null(w, reserve_utxo);
  w.key("private_pool");
  // The nested writer opens its own object, so only the key comes before it. An absent pool gives
  // null, as spv_v2 does below.
  if (private_pool) private_pool->write(w);
  else w.null();
  w.key("height"), w.uint(height);
  w.key("blockhash"), w.string(blockhash);
  w.key("policy_id"), w.string(policy_id);
  w.key("balance_units"), w.uint(balance_units);
  w.key("utxos");
  w.begin_array();
  for (const auto& u : utxos) {
    w.begin_object();
    w.key("id"), w.string(u.id);
    w.key("address"), w.string(u.address);
    w.key("sats"), w.uint(u.sats);
    w.end_object();
  }
  w.end_array();
  // Written even when empty, so a reader finds null here rather than a missing member.
  w.key("next_after");
  if (next_after) w.string(*next_after);
  else w.null();
  w.key("bitcoin_outpoint_used");
  if (bitcoin_outpoint_used) w.boolean(*bitcoin_outpoint_used);
  else w.null();
  w.key("spv_v2");
  if (spv_v2) spv_v2->write(w);
  else w.null();
  w.end_object();
}

}  // namespace norla_rpc
