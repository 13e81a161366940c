// getpbtcstate and getpbtcaddressbalance over the state's own read: the view taken from a state record
// and the methods' answers on the production network, the state's refusals passed on as -1.
#include <gtest/gtest.h>

#include "norla_chain/parameters/network.hpp"
#include "brelm_zavi/deposit_right.hpp"
#include "norla_rpc/methods/node/info.hpp"
#include "norla_rpc/methods/zavi/state.hpp"
#include "platform/hex.hpp"
#include "tesmara/tree.hpp"

namespace {

namespace nz = norla_state::zavi;
using brelm_zavi::Hash32;
using norla_chain::parameters::Network;

// Each byte is the same, so such a hash reads alike in either byte order; a check on byte order
// needs a value like tip_hash().
Hash32 h32(std::uint8_t tag) {
  Hash32 h{};
  h.fill(tag);
  return h;
}
nz::ZaviOwner owner(std::uint8_t tag) {
  nz::ZaviOwner o{};
  o.fill(tag);
  return o;
}
// The expected address must be encoded for the same kind of network as the one handed to the
// method, or the text would not match what the method returns.
std::string address_of(const Network& network, std::uint8_t tag) {
  return dravo_address::encode_parsed_address(dravo_address::ParsedAddress::p2pkh(
      network.is_mainnet() ? dravo_address::NetworkType::Main : dravo_address::NetworkType::Test, owner(tag)));
}

// Two owners' outputs, a private pool balance, one assigned withdrawal, a reserve output and a two-header
// Bitcoin chain under an installed Electrum epoch.
nz::SharedZaviState sample_state() {
  // The three outputs hold 5 + 11 + 7 = 23 units and the private pool 100, so liabilities come to
  // 123.
  auto s = std::make_shared<brelm_zavi::ZaviState>();
  s->first.utxos.insert(h32(0x10), brelm_zavi::ZaviUtxo{5, owner(1)});
  s->first.utxos.insert(h32(0x20), brelm_zavi::ZaviUtxo{11, owner(2)});
  // Owner 1 again, with an id above owner 2's, so a listing for owner 1 has to step over 0x20.
  s->first.utxos.insert(h32(0x30), brelm_zavi::ZaviUtxo{7, owner(1)});
  s->first.private_units = 100;
  brelm_zavi::WithdrawalRecord w;
  w.status = "assigned";
  w.quote_hash = h32(0x51);
  // This outpoint is also the key put in assigned_reserve_inputs below; the anchor lookup in the
  // view test depends on the two agreeing.
  w.reserve_input = brelm_zavi::BitcoinOutpoint{h32(0x61), 2};
  w.reserve_input_value = 9000;
  w.payout_amount = 4000;
  w.withdrawal_fee = 300;
  w.payout_script = {0x00, 0x14};
  w.expiry_height = 500;
  w.applied_height = 400;
  w.refund_commitment = h32(0x52);
  w.refund_secret = h32(0x53);
  // Distinct byte values, 0 upwards, make a reordered or cut signature visible in the hex.
  for (std::size_t i = 0; i < w.quote_signature.size(); ++i) w.quote_signature[i] = static_cast<std::uint8_t>(i);
  s->first.withdrawal_records.insert(h32(0x50), w);
  // A second withdrawal, already paid by a settlement batch.
  brelm_zavi::WithdrawalRecord paid = w;
  paid.status = "paid";
  paid.quote_hash = h32(0x55);
  paid.reserve_input = brelm_zavi::BitcoinOutpoint{h32(0x64), 0};
  paid.refund_secret = h32(0x56);
  paid.settlement_txid = h32(0x57);
  s->first.withdrawal_records.insert(h32(0x55), paid);
  s->first.assigned_reserve_inputs.insert(w.reserve_input, h32(0x50));
  s->first.reserve_output_values.insert(brelm_zavi::BitcoinOutpoint{h32(0x62), 0}, 2500);
  // The key alone carries the information here: the outpoint being present means the output is
  // used.
  s->first.used_reserve_outpoints.insert(brelm_zavi::BitcoinOutpoint{h32(0x63), 1}, brelm_zavi::Unit{});
  // This epoch is what gives the view its SPV part; the view test resets it to see that part
  // disappear.
  s->electrum.spv_activation_height = 300;
  s->electrum.first_bitcoin_height = 800;
  s->electrum.registration_digest = h32(0x99);
  s->first.private_pool_size = 4;
  s->first.private_pool_root = h32(0x5A);
  // Height 900 gets hash tag 100 and parent tag 99, height 901 gets tag 101 and parent 100. The
  // two are linked, while the parent 99 is not stored.
  for (std::uint32_t height : {900u, 901u}) {
    brelm_zavi::BitcoinHeaderEntry e;
    e.point.height = height;
    e.point.hash = h32(static_cast<std::uint8_t>(height - 800));
    e.point.time = 1'700'000'000 + height;
    e.prev_hash = h32(static_cast<std::uint8_t>(height - 801));
    s->headers.headers.insert(e.point.hash, e);
  }
  // Must be the tag of height 901, the newest header. The ancestor walk returns 901 and then 900
  // and succeeds although header 99 is not in the map.
  s->headers.best_hash = h32(101);
  s->headers.bootstrap_height = 900;
  return s;
}

// The first byte differs from the rest so that the reversed hex shown to callers cannot be
// mistaken for the stored order.
norla_chain::block::Hash tip_hash() {
  norla_chain::block::Hash h;
  h.bytes.fill(0xC4);
  h.bytes[0] = 0x01;
  return h;
}

// The reader the node hands the body, over one state record at the tip.
norla_rpc::ZaviStateReader reader_over(nz::SharedZaviState state, std::vector<nz::ZaviStateQuery>* sent = nullptr) {
  return [state, sent](nz::ZaviStateQuery q) -> norla_state::service::read::ReadResult<norla_rpc::ZaviStateView> {
    if (sent != nullptr) sent->push_back(q);
    // The tip is fixed at height 420 with tip_hash(), so a pinned request has to name exactly this
    // hash.
    auto reading = nz::read_zavi_state(state, nz::ZaviTipRef{420, tip_hash()}, q);
    // Only the message text is carried over into the service's error type, which lets the refusal
    // test compare the state's wording unchanged.
    if (!reading.ok()) return platform::err(norla_state::service::read::ReadError::msg(reading.error().message()));
    return norla_rpc::zavi_state_view(reading.value());
  };
}

TEST(RpcZaviStateRead, TheViewIsTakenFromTheStateRecord) {
  const auto state = sample_state();
  nz::ZaviStateQuery q;
  // Owner 1 alone is asked for, and the limit of 8 is above the two outputs and two headers that
  // match, so nothing is cut off.
  q.owners = {owner(1)};
  q.bitcoin_ancestors = true;
  q.limit = 8;
  auto reading = nz::read_zavi_state(state, nz::ZaviTipRef{420, tip_hash()}, q);
  ASSERT_TRUE(reading.ok()) << reading.error().message();
  const auto v = norla_rpc::zavi_state_view(reading.value());
  EXPECT_EQ(v.tip_height, 420u);
  EXPECT_EQ(v.tip_hash, tip_hash());
  // Owner 1 holds 5 + 7 = 12; owner 2's 11 is filtered out.
  EXPECT_EQ(v.balance_units, 12u);
  // The owner filter does not touch liabilities, which add up all outputs and the private units:
  // 123.
  EXPECT_EQ(v.liabilities_sats, 5u + 11u + 7u + 100u);
  ASSERT_EQ(v.utxos.size(), 2u);
  // Outputs come in id order, so the second entry is 0x30, with owner 2's 0x20 skipped.
  EXPECT_EQ(v.utxos[1].first, h32(0x30));
  EXPECT_EQ(v.utxos[1].second.sats, 7u);
  ASSERT_EQ(v.bitcoin_ancestors.size(), 2u);
  // Ancestors run from the best header back, newest first.
  EXPECT_EQ(v.bitcoin_ancestors[0].height, 901u);
  EXPECT_EQ(v.bitcoin_ancestors[1].height, 900u);

  // The order is found by the reserve input it was assigned. The result is a pointer, so it is
  // checked before it is used.
  const auto* order = norla_rpc::order_by_anchor(v.withdrawals, brelm_zavi::BitcoinOutpoint{h32(0x61), 2});
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->id, h32(0x50));
  EXPECT_EQ(order->status, "assigned");
  EXPECT_EQ(order->anchor_sats, 9000u);
  // The payout amount as stored; the withdrawal fee of 300 is not taken off.
  EXPECT_EQ(order->sats, 4000u);
  EXPECT_EQ(order->expires_height, 500u);
  const auto reserve = norla_rpc::reserve_output(v.withdrawals, brelm_zavi::BitcoinOutpoint{h32(0x62), 0});
  ASSERT_TRUE(reserve);
  EXPECT_EQ(reserve->sats, 2500u);
  // Outpoint 0x62 comes from the reserve output values and no withdrawal holds it, hence not
  // assigned.
  EXPECT_FALSE(reserve->assigned);

  ASSERT_TRUE(v.spv_v2);
  EXPECT_EQ(v.spv_v2->activation_height, 300u);
  EXPECT_EQ(v.spv_v2->first_bitcoin_height, 800u);
  EXPECT_EQ(v.spv_v2->bitcoin_height, 901u);
  // The sample sets each header's time to 1'700'000'000 plus its height, so 901 here confirms that
  // the best header was read.
  EXPECT_EQ(v.spv_v2->bitcoin_time, 1'700'000'901u);
  EXPECT_EQ(v.spv_v2->bitcoin_blockhash, h32(101));

  EXPECT_FALSE(v.spv_v2->multisig_deposits);
  // Copies the record, not the pointer, so the shared sample stays without a reserve for the check
  // that follows.
  auto reserved = std::make_shared<brelm_zavi::ZaviState>(*state);
  reserved->reserve.emplace();
  reserved->reserve->policy_id = h32(0x71);
  reserved->reserve->activation_height = 350;
  // A default tip and query are enough, because the reserve policy does not depend on owners,
  // limit or pin.
  const auto with_reserve = norla_rpc::zavi_state_view(nz::read_zavi_state(reserved, {}, {}).value());
  ASSERT_TRUE(with_reserve.spv_v2 && with_reserve.spv_v2->multisig_deposits);
  EXPECT_EQ(with_reserve.spv_v2->multisig_deposits->policy_id, h32(0x71));
  EXPECT_EQ(with_reserve.spv_v2->multisig_deposits->activation_height, 350u);

  // Before the Electrum epoch there is no SPV layer to show.
  auto plain = std::make_shared<brelm_zavi::ZaviState>(*state);
  // The Bitcoin headers stay in place, so it is the epoch and not the header chain that decides
  // whether the SPV part is present.
  plain->electrum = {};
  EXPECT_FALSE(norla_rpc::zavi_state_view(nz::read_zavi_state(plain, {}, {}).value()).spv_v2);
}

TEST(RpcZaviStateRead, GetZaviStateAnswersTheStateOnTheProductionNetwork) {
  const Network network = Network::brelm();
  const auto policies = norla_rpc::compiled_zavi_summary_policies();
  std::vector<nz::ZaviStateQuery> sent;
  norla_rpc::GetZaviStateRequest request;
  request.addresses = {address_of(network, 1), address_of(network, 2)};
  // Three outputs match the two owners, so a limit of 2 forces a second page and a cursor.
  request.limit = 2;
  auto r = norla_rpc::get_zavi_state(reader_over(sample_state(), &sent), network, policies, request);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(sent.size(), 1u);
  // Owners reach the state as raw hashes in the order the addresses were given.
  EXPECT_EQ(sent[0].owners, (std::vector<nz::ZaviOwner>{owner(1), owner(2)}));
  const auto& a = r.value();
  EXPECT_EQ(a.height, 420u);
  // Block hashes are shown byte-reversed, while the output ids and the policy id below are shown
  // in stored order.
  EXPECT_EQ(a.blockhash, platform::hex_encode_reversed(tip_hash().bytes));
  // The balance covers everything the owners hold, 5 + 11 + 7 = 23, not just the 16 on this page.
  EXPECT_EQ(a.balance_units, 23u);
  EXPECT_EQ(a.liabilities_sats, 123u);
  EXPECT_EQ(a.policy_id, platform::hex_encode(brelm_zavi::btc_policy_id(sample_state()->first.policy)));
  ASSERT_EQ(a.utxos.size(), 2u);
  EXPECT_EQ(a.utxos[0].id, platform::hex_encode(h32(0x10)));
  EXPECT_EQ(a.utxos[0].address, address_of(network, 1));
  EXPECT_EQ(a.utxos[1].address, address_of(network, 2));
  // The cursor is the id of the last output returned, which the caller sends back as after to go
  // on from there.
  EXPECT_EQ(a.next_after, platform::hex_encode(h32(0x20)));

  // A Bitcoin output lookup answers from the state's used outputs.
  norla_rpc::GetZaviStateRequest lookup;
  // An output lookup is a query in its own right, so the request needs no address. Both the txid
  // and vout 1 must match the stored outpoint.
  lookup.bitcoin_outpoint = norla_rpc::GetZaviBitcoinOutpoint{platform::hex_encode(h32(0x63)), 1};
  auto used = norla_rpc::get_zavi_state(reader_over(sample_state()), network, policies, lookup);
  ASSERT_TRUE(used.ok()) << used.error().message;
  EXPECT_EQ(used.value().bitcoin_outpoint_used, true);
}

TEST(RpcZaviStateRead, TheWithdrawalOrderShowsItsStoredQuote) {
  const Network network = Network::brelm();
  const auto policies = norla_rpc::compiled_zavi_summary_policies();
  // Hex of the bytes 0 to 63, matching the sample's signature: 00, 01, 02 and so on to 3f.
  std::string signature;
  for (int i = 0; i < 64; ++i) signature += platform::hex_encode(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(i)});
  // Holds the tags that differ between the two stored withdrawals; an empty settlement means the
  // answer must show null.
  struct Case {
    std::uint8_t id;
    const char* status;
    std::uint8_t salt;
    std::optional<std::uint8_t> settlement;
  };
  for (const Case& c : {Case{0x50, "assigned", 0x53, std::nullopt}, Case{0x55, "paid", 0x56, 0x57}}) {
    SCOPED_TRACE(c.status);
    norla_rpc::GetZaviStateRequest request;
    request.withdrawal = platform::hex_encode(h32(c.id));
    // A withdrawal lookup is refused without a pin. The pin is written reversed, as block hashes
    // are shown, and must come back to the reader's tip hash.
    request.at_blockhash = platform::hex_encode_reversed(tip_hash().bytes);
    auto r = norla_rpc::get_zavi_state(reader_over(sample_state()), network, policies, request);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(r.value().withdrawal);
    const norla_rpc::JsonValue& w = *r.value().withdrawal;
    EXPECT_EQ(w.find("id")->string, platform::hex_encode(h32(c.id)));
    EXPECT_EQ(w.find("status")->string, c.status);
    // The same for both cases, as the paid record was copied from the assigned one and kept its
    // refund commitment.
    EXPECT_EQ(w.find("request_id")->string, platform::hex_encode(h32(0x52)));
    // The salt shown is the stored refund secret, which differs per record: 0x53 and 0x56.
    EXPECT_EQ(w.find("salt")->string, platform::hex_encode(h32(c.salt)));
    EXPECT_EQ(w.find("quote_sig")->string, signature);
    // An unsettled withdrawal still carries the settlement key, with null as its value, so find()
    // must return an entry in both branches.
    if (c.settlement)
      EXPECT_EQ(w.find("settlement")->string, platform::hex_encode(h32(*c.settlement)));
    else
      EXPECT_TRUE(w.find("settlement")->is_null());
  }
}

TEST(RpcZaviStateRead, ThePrivatePoolAndSpvPolicyComeFromTheState) {
  const Network network = Network::brelm();
  const auto policies = norla_rpc::compiled_zavi_summary_policies();
  norla_rpc::GetZaviStateRequest request;
  request.private_pool = true;
  auto r = norla_rpc::get_zavi_state(reader_over(sample_state()), network, policies, request);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r.value().private_pool);
  const norla_rpc::PrivatePoolState& pool = *r.value().private_pool;
  EXPECT_EQ(pool.version, 5u);
  EXPECT_EQ(pool.tree_root, platform::hex_encode(h32(0x5A)));
  EXPECT_EQ(pool.commitment_count, 4u);
  EXPECT_EQ(pool.private_units, 100u);
  // The sample holds no deposit rights, so the count is 0 and the root is that of an empty tree of
  // depth kDepositRightDepth, not an all-zero hash.
  EXPECT_EQ(pool.deposit_right_count, 0u);
  EXPECT_EQ(pool.deposit_right_root,
            platform::hex_encode(brelm_zavi::deposit_right_empty_root(brelm_zavi::kDepositRightDepth).to_bytes()));
  ASSERT_TRUE(r.value().spv_v2);
  // The SPV policy id is the Electrum registration digest set in the sample.
  EXPECT_EQ(r.value().spv_v2->policy_id, platform::hex_encode(h32(0x99)));

  // On the production state the SPV policy id is the one getblockchaininfo shows.
  auto first = brelm_zavi::compile_btc_policy(brelm_zavi::builtin_btc_policy());
  ASSERT_TRUE(first.ok());
  auto production = brelm_zavi::mainnet_spv_state(*first);
  ASSERT_TRUE(production.ok());
  auto shown = norla_rpc::get_zavi_state(reader_over(std::make_shared<brelm_zavi::ZaviState>(*production)), network,
                                         policies, request);
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  ASSERT_TRUE(shown.value().spv_v2);
  // Height 420 is the reader's tip, so both answers describe the same height.
  const norla_rpc::JsonValue summary = norla_rpc::zavi_summary(420);
  EXPECT_EQ(shown.value().spv_v2->policy_id, summary.find("spv_v2")->find("policy_id")->string);
  // The production state starts with no commitments, so its tree root is the empty root of the
  // 32-level tree.
  EXPECT_EQ(shown.value().private_pool->tree_root, platform::hex_encode(tesmara::tesmara_empty_root_32().to_bytes()));
}

TEST(RpcZaviStateRead, TheStatesRefusalsArePassedOn) {
  const Network network = Network::brelm();
  const auto policies = norla_rpc::compiled_zavi_summary_policies();
  // The ancestor walk meets a Bitcoin header the chain does not hold.
  auto broken = std::make_shared<brelm_zavi::ZaviState>(*sample_state());
  // Tag 100 is the header at height 900, the parent of the best header. The erase is asserted
  // because a wrong tag would leave the chain whole and the walk would succeed.
  ASSERT_TRUE(broken->headers.headers.erase(h32(100)));
  norla_rpc::GetZaviStateRequest ancestors;
  ancestors.bitcoin_ancestors = true;
  // Larger than the chain, so the walk does not stop at 901 before it reaches the gap.
  ancestors.limit = 32;
  ancestors.at_blockhash = platform::hex_encode_reversed(tip_hash().bytes);
  auto r = norla_rpc::get_zavi_state(reader_over(broken), network, policies, ancestors);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, -1);
  // The whole message is the height of the erased header, passed on without a prefix.
  EXPECT_EQ(r.error().message, "900");

  // Refuses whatever owners it is given; the request below carries a valid address so that it gets
  // past the request checks and reaches this reader.
  norla_rpc::ZaviAddressBalanceReader refusing = [](std::vector<nz::ZaviOwner>)
      -> norla_state::service::read::ReadResult<norla_rpc::ZaviAddressBalanceView> {
    return platform::err(norla_state::service::read::ReadError::msg("bRelm BTC: BTC best-chain tip has changed"));
  };
  auto b = norla_rpc::get_zavi_address_balance(refusing, network,
                                               norla_rpc::GetZaviAddressBalanceRequest{{address_of(network, 1)}});
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().code, -1);
  EXPECT_EQ(b.error().message, "bRelm BTC: BTC best-chain tip has changed");
}

}  // namespace
