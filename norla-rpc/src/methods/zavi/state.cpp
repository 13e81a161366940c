/*
 * Answers state and address-balance requests in three stages: check the request and turn it into a
 * typed query, run that query through a reader supplied by the caller, and render the resulting
 * view. Request checks finish before the reader is called, so a malformed request costs no state
 * access. The reader is expected to flatten the state service's reading into a view, and rendering
 * then works on that plain data alone. Heights and activation flags in an answer are judged at the
 * tip the view carries.
 */
#include "norla_rpc/methods/zavi/state.hpp"

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "platform/hex.hpp"

#include <cstdint>

namespace norla_rpc {

namespace {

constexpr std::string_view kNotProduction = "BTC is only available on Brelm PoW";

JsonValue jhex(std::span<const std::uint8_t> bytes) { return json_string(platform::hex_encode(bytes)); }
// Block hashes are shown in the reverse of their stored byte order, while hashes printed through
// jhex or hex_encode keep theirs. zavi_state_call applies the same reversal to at_blockhash, so a
// blockhash from one answer can pin the next request.
std::string block_hash_text(const norla_chain::block::Hash& h) { return platform::hex_encode_reversed(h.bytes); }

ErrorObject invalid(std::string_view message) { return rpc_error(-8, std::string(message)); }

// An order spends one reserve input, so inputs is an array with exactly one element. Settlement is
// null until the order has a settlement txid. The tip is passed in because it belongs to the view,
// not to the order: it tells the caller which block the status was read at.
JsonValue withdrawal_object(const ZaviWithdrawalOrder& o, const norla_chain::block::Hash& tip) {
  return json_object({
      {"anchor_sats", json_uint(o.anchor_sats)},
      {"change_script", jhex(o.change_script)},
      {"expires_height", json_uint(o.expires_height)},
      {"fee_sats", json_uint(o.fee_sats)},
      {"height", json_uint(o.height)},
      {"id", jhex(o.id)},
      {"inputs", json_array({json_object({{"txid", jhex(o.input.txid)}, {"vout", json_uint(o.input.vout)}})})},
      {"lock_output_id", jhex(o.lock_output_id)},
      {"max_fee_sats", json_uint(o.max_fee_sats)},
      {"quote_key", jhex(o.quote_key)},
      {"quote_sig", jhex(o.quote_sig)},
      {"refund_owner", jhex(o.refund_owner)},
      {"request_id", jhex(o.request_id)},
      {"salt", jhex(o.salt)},
      {"sats", json_uint(o.sats)},
      {"script", jhex(o.script)},
      {"service_owner", jhex(o.service_owner)},
      {"service_sats", json_uint(o.service_sats)},
      {"settlement", o.settlement ? jhex(*o.settlement) : JsonValue{}},
      {"status", json_string(o.status)},
      {"tip", json_string(block_hash_text(tip))},
  });
}

// The record form of the private-pool summary in the state answer.
std::optional<PrivatePoolState> pool_state(const std::optional<PrivatePoolSummary>& summary) {
  // No summary means no policy applies, and the whole member stays absent. That differs from a
  // summary without a pool, handled further down.
  if (!summary) return std::nullopt;
  PrivatePoolState s;
  s.version = static_cast<std::uint8_t>(summary->version);
  s.activation_height = summary->activation_height;
  s.policy_id = summary->policy_id;
  s.active = summary->active;
  // The pool figures are filled only when the reading carried a pool. Otherwise they keep their
  // defaults while version, activation height, policy and active flag are still reported.
  if (const auto& pool = summary->pool) {
    s.tree_root = platform::hex_encode(pool->tree_root);
    s.private_units = pool->private_units;
    s.commitment_count = pool->commitment_count;
    s.deposit_right_root = platform::hex_encode(pool->deposit_right_root);
    s.deposit_right_count = pool->deposit_right_count;
  }
  return s;
}

// One object per deposit-receiver assignment, members in key order; ready once the receiver is available
// at the pinned tip, its first Bitcoin height is known and the state is not frozen.
std::vector<JsonValue> receiver_assignment_objects(const std::vector<ZaviPrivateAssignment>& records, bool frozen,
                                                   std::uint32_t height) {
  std::vector<JsonValue> out;
  out.reserve(records.size());
  for (const auto& a : records) {
    // The height bound is inclusive. With available_height 120, a known first Bitcoin height and
    // no freeze, the receiver is not ready at tip 119 and is ready at 120. A freeze makes every
    // assignment not ready, whatever its heights.
    const bool ready = !frozen && height >= a.available_height && a.first_bitcoin_height.has_value();
    out.push_back(json_object({
        {"address", json_string(a.address)},
        {"available_height", json_uint(a.available_height)},
        {"first_bitcoin_height", a.first_bitcoin_height ? json_uint(*a.first_bitcoin_height) : JsonValue{}},
        {"index", json_uint(a.index)},
        {"ready", json_bool(ready)},
        {"receiver", jhex(a.receiver)},
        {"registered_height", json_uint(a.registered_height)},
        {"script_pub_key", jhex(a.script_pub_key)},
    }));
  }
  return out;
}

}  // namespace

// Copies in two parts. The fields up to the early return come from the reading itself and are
// filled for every query; liabilities, withdrawals and the SPV layer need the full state.
// Everything is copied by value, so the view can outlive the reading.
ZaviStateView zavi_state_view(const norla_state::zavi::ZaviStateReading& reading) {
  ZaviStateView v;
  v.tip_height = reading.tip.height;
  v.tip_hash = reading.tip.hash;
  v.policy_id = reading.policy_id;
  v.balance_units = reading.balance_units;
  v.next_after = reading.next_after;
  v.bitcoin_outpoint_used = reading.bitcoin_outpoint_used;
  for (const auto& o : reading.outputs) v.utxos.emplace_back(o.id, ZaviOutput{o.owner, o.units});
  for (const auto& a : reading.bitcoin_ancestors)
    v.bitcoin_ancestors.push_back(ZaviBitcoinAncestor{a.hash, a.chainwork, a.height, a.bits});
  if (const auto& pool = reading.private_pool)
    v.private_pool = PrivatePoolView{pool->tree_root, pool->deposit_right_root, pool->private_units,
                                     pool->commitment_count, pool->deposit_right_count};
  // A reading without the full state is a valid, narrower answer. Liabilities, the withdrawal book
  // and the SPV view then keep their defaults.
  if (!reading.state) return v;
  const brelm_zavi::ZaviState& s = *reading.state;
  const brelm_zavi::CompiledBtcPolicy& first = s.first;

  // Everything the outputs and the private pool hold is owed in satoshis.
  std::uint64_t owed = first.private_units;
  // The sum saturates instead of wrapping. Comparing with the room left, UINT64_MAX - owed, cannot
  // overflow itself: with 5 units of room, an amount of 6 pins the total at UINT64_MAX, and it
  // stays there for the rest of the loop. Amounts are added without conversion, one unit to one
  // satoshi.
  for (const auto& [id, utxo] : first.utxos) owed = utxo.amount > UINT64_MAX - owed ? UINT64_MAX : owed + utxo.amount;
  v.liabilities_sats = owed;

  // Builds the lookup tables that order_by_id, order_by_anchor, reserve_output and online_keys
  // work on. Each order is stored once, under its id.
  ZaviBook& book = v.withdrawals;
  for (const auto& [id, r] : first.withdrawal_records) {
    ZaviWithdrawalOrder o;
    o.script = r.payout_script;
    o.status = r.status;
    o.id = id;
    // The quote's own 32-byte values: the refund commitment names the request the quote answers, and the
    // refund secret is the salt of that commitment.
    o.request_id = r.refund_commitment;
    o.salt = r.refund_secret;
    o.quote_sig = r.quote_signature;
    o.settlement = r.settlement_txid;
    o.anchor_sats = r.reserve_input_value;
    o.sats = r.payout_amount;
    o.max_fee_sats = r.withdrawal_fee;
    o.fee_sats = r.withdrawal_fee;
    o.service_sats = r.service_fee;
    o.lock_output_id = r.utxo_id;
    o.input = r.reserve_input;
    o.service_owner = r.service_key_hash;
    o.refund_owner = r.refund_key_hash;
    o.expires_height = r.expiry_height;
    o.height = r.applied_height;
    o.change_script = r.reserve_script;
    o.quote_key = r.quote_key;
    book.orders.emplace(id, std::move(o));
  }
  // Maps a reserve input to an order id, not to a copy of the order, so finding an order by its
  // anchor takes a second lookup in orders.
  for (const auto& [outpoint, id] : first.assigned_reserve_inputs) book.by_anchor.emplace(outpoint, id);
  // Values and scripts of reserve outputs sit in separate maps with the same kind of key.
  // reserve_output joins them again and accepts a value that has no script.
  for (const auto& [outpoint, sats] : first.reserve_output_values) book.available.emplace(outpoint, sats);
  for (const auto& [outpoint, script] : first.reserve_output_scripts) book.working.emplace(outpoint, script);
  for (const auto& [script, keys] : first.online_keys) book.online.emplace(script, keys);

  // The SPV layer is shown once the Electrum epoch is installed.
  if (s.electrum.spv_activation_height != 0) {
    ZaviSpvView spv;
    // The SPV policy is identified by its Electrum epoch's registration digest, which every later pin
    // commits to.
    spv.policy_id = s.electrum.registration_digest;
    spv.activation_height = s.electrum.spv_activation_height;
    spv.frozen = s.frozen;
    spv.first_bitcoin_height = s.electrum.first_bitcoin_height;
    // The best hash is only a key into the header store. If no header is found under it, the four
    // Bitcoin tip fields keep their defaults while the rest of the SPV view is still filled.
    if (const auto* best = s.headers.headers.find(s.headers.best_hash)) {
      spv.bitcoin_height = best->point.height;
      spv.bitcoin_time = best->point.time;
      spv.bitcoin_blockhash = best->point.hash;
      spv.bitcoin_chainwork = best->point.chainwork;
    }
    spv.bitcoin_header_known = reading.bitcoin_header_known;
    if (const auto& r = s.reserve)
      spv.multisig_deposits = norla_state::zavi::MultisigDepositPolicy{r->policy_id, r->activation_height,
                                                                       r->first_bitcoin_height, r->previous_bitcoin_hash,
                                                                       r->descriptor_commitment};
    // Present only when the reading carries deposit data. The assignments are one page of the
    // catalogue, and next_after is the cursor a caller sends back as private_deposits_after to get
    // the next.
    if (const auto& d = reading.private_deposits) {
      ZaviPrivateDeposits deposits{d->policy_id, d->activation_height, d->activation_by_deposit, {}, d->next_after};
      for (const auto& a : d->assignments)
        deposits.assignments.push_back(ZaviPrivateAssignment{a.address, a.script_pub_key, a.receiver, a.index,
                                                             a.status.registered_height, a.status.available_height,
                                                             a.status.first_bitcoin_height});
      spv.private_deposits = std::move(deposits);
    }
    v.spv_v2 = std::move(spv);
  }
  return v;
}

ZaviSummaryPolicies compiled_zavi_summary_policies() {
  return ZaviSummaryPolicies{compiled_private_pool_policy(), reserve_descriptor_text()};
}

// Returns a pointer into the book, or null when the id is unknown. The pointer is good only while
// the book exists and the entry stays in it, so callers keep the view alive while they use it.
const ZaviWithdrawalOrder* order_by_id(const ZaviBook& book, const ZaviHash& id) {
  const auto it = book.orders.find(id);
  return it == book.orders.end() ? nullptr : &it->second;
}

// Goes from outpoint to id to order, and returns null if either step finds nothing.
const ZaviWithdrawalOrder* order_by_anchor(const ZaviBook& book, const ZaviBitcoinOutpoint& input) {
  const auto it = book.by_anchor.find(input);
  return it == book.by_anchor.end() ? nullptr : order_by_id(book, it->second);
}

// Looks among the available outputs first and falls back to those tied to a withdrawal. The flag
// in the result tells the two apart: false for an available output, true for an assigned one.
std::optional<ZaviReserveOutput> reserve_output(const ZaviBook& book, const ZaviBitcoinOutpoint& outpoint) {
  if (const auto it = book.available.find(outpoint); it != book.available.end()) {
    ZaviReserveOutput out{it->second, std::nullopt, false};
    if (const auto w = book.working.find(outpoint); w != book.working.end()) out.script = w->second;
    return out;
  }
  // The anchor map may still name an order that has moved on, so the status decides. For any
  // status other than "assigned" the output is no longer reported as a reserve output. Value and
  // script come from the order, whose anchor_sats and change_script were copied from the reserve
  // input's value and script.
  if (const auto* order = order_by_anchor(book, outpoint); order != nullptr && order->status == "assigned")
    return ZaviReserveOutput{order->anchor_sats, order->change_script, true};
  return std::nullopt;
}

// Null means that no keys are recorded for this script. The pointer refers into the book and lives
// no longer than it does.
const std::array<ZaviKey33, 3>* online_keys(const ZaviBook& book, const ZaviScript34& script) {
  const auto it = book.online.find(script);
  return it == book.online.end() ? nullptr : &it->second;
}

// Separates three outcomes: an empty optional when the request names no outpoint, which is a
// success; a filled one when it parses; and an error otherwise. Callers must test the Result first
// and the optional second.
platform::Result<std::optional<ZaviBitcoinOutpoint>, ErrorObject> parse_bitcoin_outpoint(
    const std::optional<GetZaviBitcoinOutpoint>& outpoint) {
  if (!outpoint) return std::optional<ZaviBitcoinOutpoint>{};
  auto txid = parse_canonical_hash_hex(outpoint->txid);
  if (!txid.ok()) return platform::err(std::move(txid).error());
  // Bitcoin reserves the all-zero txid for the null input of a coinbase, so no real output can
  // have it.
  if (txid.value() == ZaviHash{}) return platform::err(invalid("Bitcoin output cannot have a zero txid"));
  return std::optional<ZaviBitcoinOutpoint>{ZaviBitcoinOutpoint{txid.value(), outpoint->vout}};
}

// The order of the checks decides which error a request with several mistakes gets: network first,
// then the combination of selectors, then the limit, and last the text of the remaining values.
// Withdrawal selectors are the exception, being parsed as soon as their combination is accepted.
platform::Result<ZaviStateCall, ErrorObject> zavi_state_call(const GetZaviStateRequest& r,
                                                            const norla_chain::parameters::Network& network) {
  if (!network.is_production()) return platform::err(rpc_error(-1, std::string(kNotProduction)));
  ZaviStateCall call;
  // An alias for the query inside call, so everything written through it is returned with call at
  // the end.
  ZaviStateQuery& q = call.query;
  const bool withdrawal_query = r.withdrawal || r.withdrawal_anchor;
  if (withdrawal_query) {
    // A withdrawal lookup stands alone: it needs a pinned block, one of the two selectors but not
    // both, and none of the other filters or paging members. For example, a withdrawal id with
    // at_blockhash passes, and adding a limit makes it fail.
    const bool single = r.at_blockhash && r.addresses.empty() && !r.after && !r.limit && !r.private_pool &&
                        !r.private_deposits && !r.bitcoin_ancestors && !r.bitcoin_outpoint && !r.bitcoin_header_hash &&
                        !(r.withdrawal && r.withdrawal_anchor);
    if (!single) return platform::err(invalid("withdrawal requires a single selector and a pinned tip"));
    if (r.withdrawal) {
      auto id = parse_canonical_hash_hex(*r.withdrawal);
      if (!id.ok()) return platform::err(std::move(id).error());
      call.withdrawal_id = id.value();
    } else {
      auto txid = parse_canonical_hash_hex(r.withdrawal_anchor->txid);
      if (!txid.ok()) return platform::err(std::move(txid).error());
      call.withdrawal_anchor = ZaviBitcoinOutpoint{txid.value(), r.withdrawal_anchor->vout};
    }
  }
  // False when the limit is absent, so ancestor and catalogue queries must state one explicitly
  // and cannot lean on the default of 64 used further down.
  const auto limit_1_to_32 = r.limit && *r.limit >= 1 && *r.limit <= 32;
  // The conditions shared by ancestor and catalogue queries: a pinned block, no other selector and
  // a small explicit limit. The argument adds the one condition that differs between the two.
  const auto catalogue_or_ancestor_ok = [&](bool extra) {
    return r.at_blockhash && r.addresses.empty() && !r.after && !r.bitcoin_outpoint && !r.bitcoin_header_hash &&
           !r.private_pool && extra && limit_1_to_32;
  };
  // When both ancestors and deposits are requested, this branch is taken and refuses the pair,
  // which is why the deposit branch can pass true. Deposits combined with a withdrawal have
  // already been refused above.
  if (r.bitcoin_ancestors) {
    if (!catalogue_or_ancestor_ok(!r.private_deposits))
      return platform::err(invalid("bitcoin_ancestors requires a pinned tip and a limit of 1-32"));
  } else if (r.private_deposits) {
    if (!catalogue_or_ancestor_ok(true))
      return platform::err(invalid("private_deposits requires a pinned tip and an exclusive page with limit 1-32"));
    // The mere presence of the page asks for the catalogue; an empty cursor inside it means the
    // first page. zavi_state_response tests the same member to decide whether to show assignments.
    q.private_deposits_page = ZaviCataloguePage{r.private_deposits_after};
  }
  // Catalogue queries have had their full check above. The others still need a selector, and a
  // deposit cursor makes no sense for them.
  if (!r.private_deposits) {
    if (r.private_deposits_after) return platform::err(invalid("private_deposits_after requires a deposit catalogue query"));
    // Withdrawal and ancestor queries were already required to have no addresses, so the count
    // check here matters only for address queries. The count is taken before duplicates are
    // dropped.
    if (withdrawal_query || r.bitcoin_ancestors || !r.addresses.empty()) {
      if (r.addresses.size() > 8) return platform::err(invalid("getpbtcstate allows at most eight addresses"));
    } else {
      const char* nothing =
          "BTC state requires an address, Bitcoin output, header hash, Bitcoin ancestors, deposit catalogue or private "
          "pool query";
      // With no address there are no outputs to page through, so a cursor or limit is refused even
      // beside an otherwise valid outpoint, header or pool selector.
      if (r.after || r.limit) return platform::err(invalid(nothing));
      if (!r.bitcoin_outpoint && !r.bitcoin_header_hash && !r.private_pool) return platform::err(invalid(nothing));
    }
  }
  const std::uint32_t limit = r.limit ? *r.limit : 64;
  // The range is tested on the 32-bit value before it is narrowed to 16 bits. Without that order a
  // limit of 65537 would turn into 1 and be accepted.
  if (limit < 1 || limit > 256) return platform::err(invalid("BTC state limit must be between 1 and 256"));
  q.limit = static_cast<std::uint16_t>(limit);
  q.bitcoin_ancestors = r.bitcoin_ancestors;

  auto owners = parse_p2pkh_owners(r.addresses, network);
  if (!owners.ok()) return platform::err(std::move(owners).error());
  q.owners = std::move(owners).value();
  if (r.after) {
    auto after = parse_canonical_hash_hex(*r.after);
    if (!after.ok()) return platform::err(std::move(after).error());
    q.after = after.value();
  }
  if (r.bitcoin_header_hash) {
    auto h = parse_canonical_hash_hex(*r.bitcoin_header_hash);
    if (!h.ok()) return platform::err(std::move(h).error());
    if (h.value() == ZaviHash{}) return platform::err(invalid("Bitcoin header cannot have a zero hash"));
    q.bitcoin_header_hash = h.value();
  }
  // The text is in display order, the reverse of how a block hash is stored, so the bytes are
  // copied back to front. A plain copy would name a block that does not exist.
  if (r.at_blockhash) {
    auto h = parse_canonical_hash_hex(*r.at_blockhash);
    if (!h.ok()) return platform::err(std::move(h).error());
    norla_chain::block::Hash block;
    std::reverse_copy(h.value().begin(), h.value().end(), block.bytes.begin());
    q.at_blockhash = block;
  }
  auto outpoint = parse_bitcoin_outpoint(r.bitcoin_outpoint);
  if (!outpoint.ok()) return platform::err(std::move(outpoint).error());
  q.bitcoin_outpoint = outpoint.value();
  return call;
}

// Does no reads and cannot fail. A selector that matched nothing leaves its member unset, so the
// caller sees an answer without a withdrawal or reserve output instead of an error.
GetZaviStateResponse zavi_state_response(const ZaviStateCall& call, const ZaviStateView& view,
                                         const ZaviSummaryPolicies& policies,
                                         const norla_chain::parameters::Network& network) {
  GetZaviStateResponse out;
  out.liabilities_sats = view.liabilities_sats;
  const ZaviWithdrawalOrder* order = nullptr;
  if (call.withdrawal_id) order = order_by_id(view.withdrawals, *call.withdrawal_id);
  else if (call.withdrawal_anchor) order = order_by_anchor(view.withdrawals, *call.withdrawal_anchor);
  if (order != nullptr) out.withdrawal = withdrawal_object(*order, view.tip_hash);

  if (call.query.bitcoin_outpoint) {
    if (const auto reserve = reserve_output(view.withdrawals, *call.query.bitcoin_outpoint)) {
      // Starts as JSON null and stays so unless the output has a script and that script has keys
      // on record. The keys are moved into the object below, so they must not be used after it.
      JsonValue keys;
      if (reserve->script)
        if (const auto* k = online_keys(view.withdrawals, *reserve->script))
          keys = json_array({jhex((*k)[0]), jhex((*k)[1]), jhex((*k)[2])});
      out.reserve_utxo = json_object({
          {"assigned", json_bool(reserve->assigned)},
          {"quote_keys", std::move(keys)},
          {"sats", json_uint(reserve->sats)},
          {"script", reserve->script ? jhex(*reserve->script) : JsonValue{}},
      });
    }
  }
  // Whether the pool is active is judged at the view's tip, so a request pinned to an older block
  // reports the pool as it stood there.
  out.private_pool = pool_state(private_pool_summary(policies.private_pool, view.tip_height, view.private_pool));
  out.height = view.tip_height;
  out.blockhash = block_hash_text(view.tip_hash);
  out.policy_id = platform::hex_encode(view.policy_id);
  out.balance_units = view.balance_units;
  // One address object serves all outputs: kind and network are set once, and the loop replaces
  // only the hash before each conversion to text.
  norla_chain::transparent::TransparentAddress owner_address;
  owner_address.kind = norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash;
  owner_address.network_kind = network.is_mainnet() ? norla_chain::parameters::NetworkKind::Mainnet
                                                    : norla_chain::parameters::NetworkKind::Testnet;
  out.utxos.reserve(view.utxos.size());
  for (const auto& [id, output] : view.utxos) {
    owner_address.hash = output.owner;
    out.utxos.push_back(ZaviUtxo{platform::hex_encode(id), owner_address.to_string(), output.sats});
  }
  if (view.next_after) out.next_after = platform::hex_encode(*view.next_after);
  out.bitcoin_outpoint_used = view.bitcoin_outpoint_used;

  // Ancestors are reported inside the SPV object, so without an SPV view they do not appear even
  // if the view holds some.
  if (view.spv_v2) {
    const ZaviSpvView& s = *view.spv_v2;
    SpvV2State spv;
    for (const auto& a : view.bitcoin_ancestors)
      spv.bitcoin_ancestors.push_back(
          BitcoinAncestor{a.height, platform::hex_encode(a.hash), platform::hex_encode(a.chainwork), a.bits});
    spv.policy_id = platform::hex_encode(s.policy_id);
    spv.activation_height = s.activation_height;
    spv.frozen = s.frozen;
    spv.first_bitcoin_height = s.first_bitcoin_height;
    spv.bitcoin_height = s.bitcoin_height;
    spv.bitcoin_time = s.bitcoin_time;
    spv.bitcoin_blockhash = platform::hex_encode(s.bitcoin_blockhash);
    spv.bitcoin_chainwork = platform::hex_encode(s.bitcoin_chainwork);
    spv.mode = "deposit-id";
    spv.bitcoin_header_known = s.bitcoin_header_known;
    if (s.multisig_deposits)
      spv.multisig_deposits = multisig_deposit_summary(*s.multisig_deposits, policies.reserve_descriptor, view.tip_height);
    if (s.private_deposits) {
      const ZaviPrivateDeposits& d = *s.private_deposits;
      JsonValue summary =
          private_deposit_summary(d.activation_height, d.policy_id, d.activation_by_deposit, view.tip_height);
      // The summary is shown whenever the view has deposit data, but the page members are added
      // only if the query asked for a page. A null next_after then tells the caller that there is
      // no further cursor.
      if (call.query.private_deposits_page) {
        summary.object.emplace_back("next_after", d.next_after ? json_uint(*d.next_after) : JsonValue{});
        summary.object.emplace_back("assignments",
                                    json_array(receiver_assignment_objects(d.assignments, s.frozen, view.tip_height)));
      }
      spv.private_deposits = std::move(summary);
    }
    out.spv_v2 = std::move(spv);
  }
  return out;
}

// Runs the three stages in order and stops at the first error. The call is kept after the read
// because rendering needs its selectors again, to pick the withdrawal, the reserve output and the
// deposit page out of the view.
platform::Result<GetZaviStateResponse, ErrorObject> get_zavi_state(const ZaviStateReader& read,
                                                                  const norla_chain::parameters::Network& network,
                                                                  const ZaviSummaryPolicies& policies,
                                                                  const GetZaviStateRequest& request) {
  auto call = zavi_state_call(request, network);
  if (!call.ok()) return platform::err(std::move(call).error());
  auto view = misc_error(read(call.value().query));
  if (!view.ok()) return platform::err(std::move(view).error());
  return zavi_state_response(call.value(), view.value(), policies, network);
}

// Checks the network, then the count, then the addresses, and only then reads. The count covers
// the addresses as sent, while the reader gets each distinct owner once, so an address given twice
// is not handed over twice.
platform::Result<GetZaviAddressBalanceResponse, ErrorObject> get_zavi_address_balance(
    const ZaviAddressBalanceReader& read, const norla_chain::parameters::Network& network,
    const GetZaviAddressBalanceRequest& request) {
  if (!network.is_production()) return platform::err(rpc_error(-1, std::string(kNotProduction)));
  if (request.addresses.empty() || request.addresses.size() > 8)
    return platform::err(invalid("getpbtcaddressbalance requires one to eight addresses"));
  auto owners = parse_p2pkh_owners(request.addresses, network);
  if (!owners.ok()) return platform::err(std::move(owners).error());
  auto answer = misc_error(read(std::move(owners).value()));
  if (!answer.ok()) return platform::err(std::move(answer).error());
  const auto& a = answer.value();
  return GetZaviAddressBalanceResponse{a.balance_units, a.tip_height, block_hash_text(a.tip_hash),
                                       platform::hex_encode(a.policy_id)};
}

}  // namespace norla_rpc
