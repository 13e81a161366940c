// getpbtcstate and getpbtcaddressbalance: the request checks in their order, the query sent to the
// state, and how each member of the state's view is presented.
#include <gtest/gtest.h>

#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/methods/zavi/state.hpp"
#include "platform/hex.hpp"

namespace {

using dravo_address::NetworkType;
using dravo_address::ParsedAddress;
using norla_chain::parameters::Network;
using norla_rpc::GetZaviBitcoinOutpoint;
using norla_rpc::GetZaviStateRequest;
using norla_rpc::ZaviHash;
using norla_rpc::ZaviStateQuery;
using norla_rpc::ZaviStateView;

// Encodes a test-network P2PKH address. The methods accept this form on the production network and
// also show owners in it.
std::string owner_text(std::uint8_t tag) {
  std::array<std::uint8_t, 20> h{};
  h.fill(tag);
  return dravo_address::encode_parsed_address(ParsedAddress::p2pkh(NetworkType::Test, h));
}

// One distinct leading byte makes the value asymmetric, so a reversed hash would not compare
// equal.
std::string hex_of(std::uint8_t first, std::uint8_t fill = 0) {
  ZaviHash h{};
  h.fill(fill);
  h[0] = first;
  return platform::hex_encode(h);
}

// Same bytes as hex_of for the same arguments, so a parsed hash can be compared with the text it
// came from.
ZaviHash hash_of(std::uint8_t first, std::uint8_t fill = 0) {
  ZaviHash h{};
  h.fill(fill);
  h[0] = first;
  return h;
}

// take() is called on an rvalue because it hands over the finished text, after which the writer is
// done with.
std::string to_json(const norla_rpc::GetZaviStateResponse& r) {
  norla_rpc::JsonWriter w;
  r.write(w);
  return std::move(w).take();
}

// Stands in for the state: it logs each query and answers with the current view, whatever was
// asked. The reader holds a pointer to this object, so the recorder must outlive it. The view is
// read at call time, so a test may change it between calls.
struct Recorder {
  std::vector<ZaviStateQuery> queries;
  ZaviStateView view;
  norla_rpc::ZaviStateReader reader() {
    return [this](ZaviStateQuery q) -> norla_state::service::read::ReadResult<ZaviStateView> {
      queries.push_back(std::move(q));
      return view;
    };
  }
};

GetZaviStateRequest pinned() {
  GetZaviStateRequest r;
  // A pin with ab as its first text byte, so after reversal ab must be the last byte of the block
  // hash.
  r.at_blockhash = hex_of(0xab);
  return r;
}

// Many requests break just one rule; those that break two show which check comes first, so the
// messages fix the order as well as the rules.
TEST(RpcZaviState, RequestChecksInOrder) {
  const Network production = Network::brelm();
  const std::string no_query =
      "BTC state requires an address, Bitcoin output, header hash, Bitcoin ancestors, deposit catalogue or private pool "
      "query";
  const std::string withdrawal = "withdrawal requires a single selector and a pinned tip";
  const std::string ancestors = "bitcoin_ancestors requires a pinned tip and a limit of 1-32";
  const std::string catalogue = "private_deposits requires a pinned tip and an exclusive page with limit 1-32";
  const std::string limit = "BTC state limit must be between 1 and 256";
  const std::string hash = "expected a canonical lowercase 32-byte hex hash";

  // The name is printed on failure to tell which row of the table broke.
  struct Case {
    const char* name;
    GetZaviStateRequest request;
    std::int32_t code;
    std::string message;
  };
  std::vector<Case> cases;
  // Starts each case from a default request, so a row lists only the fields that matter to it.
  auto add = [&](const char* name, auto edit, std::int32_t code, std::string message) {
    GetZaviStateRequest r;
    edit(r);
    cases.push_back({name, r, code, std::move(message)});
  };
  add("empty", [](auto&) {}, -8, no_query);
  // A pin chooses the tip to read at but asks for nothing by itself.
  add("only a pin", [](auto& r) { r.at_blockhash = hex_of(1); }, -8, no_query);
  // A cursor belongs to the address listing. Without addresses the request is refused with the
  // general message, even though the private pool alone would be a valid query.
  add("after without addresses", [](auto& r) { r.private_pool = true, r.after = hex_of(1); }, -8, no_query);
  add("limit without addresses", [](auto& r) { r.private_pool = true, r.limit = 5; }, -8, no_query);
  add("withdrawal unpinned", [](auto& r) { r.withdrawal = hex_of(1); }, -8, withdrawal);
  // A limit of 1 is in range, yet a withdrawal lookup takes no limit at all.
  add("withdrawal with limit", [](auto& r) { r.withdrawal = hex_of(1), r.at_blockhash = hex_of(2), r.limit = 1; }, -8,
      withdrawal);
  // Pinned and otherwise well formed, so the refusal comes from naming two selectors for one
  // withdrawal.
  add("both selectors",
      [](auto& r) { r.withdrawal = hex_of(1), r.withdrawal_anchor = GetZaviBitcoinOutpoint{hex_of(1), 0}, r.at_blockhash = hex_of(2); },
      -8, withdrawal);
  // Replaces the first two digits and keeps the length at 64, so the letter case is the one thing
  // wrong. The combination is valid, hence the hash message and not the withdrawal one.
  add("withdrawal uppercase", [](auto& r) { r.withdrawal = "AB" + hex_of(1).substr(2), r.at_blockhash = hex_of(2); }, -8,
      hash);
  add("ancestors limit 33", [](auto& r) { r.bitcoin_ancestors = true, r.at_blockhash = hex_of(2), r.limit = 33; }, -8,
      ancestors);
  // Ancestors have no default limit, unlike an address listing, which falls back to 64.
  add("ancestors without limit", [](auto& r) { r.bitcoin_ancestors = true, r.at_blockhash = hex_of(2); }, -8, ancestors);
  // Neither kind of query can share a request with the other. The ancestors check runs first, so
  // its message is the one returned.
  add("ancestors with catalogue",
      [](auto& r) { r.bitcoin_ancestors = true, r.private_deposits = true, r.at_blockhash = hex_of(2), r.limit = 4; }, -8,
      ancestors);
  add("catalogue unpinned", [](auto& r) { r.private_deposits = true, r.limit = 4; }, -8, catalogue);
  // The catalogue has to be alone in its request; adding the private pool is enough to refuse it.
  add("catalogue with pool", [](auto& r) { r.private_deposits = true, r.private_pool = true, r.at_blockhash = hex_of(2), r.limit = 4; },
      -8, catalogue);
  add("page without catalogue", [](auto& r) { r.private_pool = true, r.private_deposits_after = 3; }, -8,
      "private_deposits_after requires a deposit catalogue query");
  // Texts are counted before duplicates are dropped: nine are given, eight are distinct, and the
  // request is still refused.
  add("nine addresses, two equal",
      [](auto& r) {
        for (int i = 0; i < 8; ++i) r.addresses.push_back(owner_text(static_cast<std::uint8_t>(i + 1)));
        r.addresses.push_back(owner_text(1));
      },
      -8, "getpbtcstate allows at most eight addresses");
  add("limit 257", [](auto& r) { r.addresses = {owner_text(1)}, r.limit = 257; }, -8, limit);
  // Zero is refused rather than read as no limit or as the default.
  add("limit 0", [](auto& r) { r.addresses = {owner_text(1)}, r.limit = 0; }, -8, limit);
  // One bad address refuses the whole request, although the first is valid. It has its own code,
  // -5, where the other rows use -8.
  add("bad address", [](auto& r) { r.addresses = {owner_text(1), "t1notanaddress"}; }, -5,
      "expected a canonical Brelm P2PKH address");
  // The prefix replaces two digits, so the text is still 64 characters long and must fail on the
  // x, not on length.
  add("bad cursor", [](auto& r) { r.addresses = {owner_text(1)}, r.after = "0x" + hex_of(1).substr(2); }, -8, hash);
  // The text is canonical hex, so it passes the format check and needs a rule of its own.
  add("zero header", [](auto& r) { r.bitcoin_header_hash = std::string(64, '0'); }, -8,
      "Bitcoin header cannot have a zero hash");
  add("uppercase pin", [](auto& r) { r.private_pool = true, r.at_blockhash = std::string(64, 'A'); }, -8, hash);
  add("zero outpoint txid", [](auto& r) { r.bitcoin_outpoint = GetZaviBitcoinOutpoint{std::string(64, '0'), 1}; }, -8,
      "Bitcoin output cannot have a zero txid");
  add("uppercase outpoint txid", [](auto& r) { r.bitcoin_outpoint = GetZaviBitcoinOutpoint{std::string(64, 'F'), 1}; }, -8,
      hash);

  // One recorder serves the whole table, so the check after the loop covers all rows at once.
  Recorder rec;
  for (const auto& c : cases) {
    auto r = norla_rpc::get_zavi_state(rec.reader(), production, {}, c.request);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    // The error carries a code and a message but no data member.
    EXPECT_FALSE(r.error().data);
  }
  EXPECT_TRUE(rec.queries.empty());  // nothing is read for a refused request

  // Any other network answers the network message before looking at the request.
  for (const Network& n : {Network::mainnet(), Network::default_regtest(), Network::default_testnet()}) {
    // The same empty request gets -8 on the production network, so -1 here shows that the network
    // is checked first.
    auto r = norla_rpc::get_zavi_state(rec.reader(), n, {}, GetZaviStateRequest{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, -1);
    EXPECT_EQ(r.error().message, "BTC is only available on Brelm PoW");
  }
}

TEST(RpcZaviState, QueriesSent) {
  const Network production = Network::brelm();
  Recorder rec;
  // Runs a request that should pass and returns the query it caused. It uses EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  auto send = [&](GetZaviStateRequest r) -> ZaviStateQuery {
    auto out = norla_rpc::get_zavi_state(rec.reader(), production, {}, r);
    EXPECT_TRUE(out.ok()) << out.error().message;
    return rec.queries.back();
  };
  GetZaviStateRequest pool;
  pool.private_pool = true;
  // The flag leaves no trace in the query, which still equals a default one.
  EXPECT_EQ(send(pool), ZaviStateQuery{});  // the private pool alone is a query; defaults otherwise

  GetZaviStateRequest addresses;
  // Eight texts, the most allowed, which reduce to the six owners 1 to 6.
  for (std::uint8_t t : {1, 2, 1, 3, 4, 5, 6, 2}) addresses.addresses.push_back(owner_text(t));
  addresses.after = hex_of(9, 1);
  const auto q = send(addresses);
  ASSERT_EQ(q.owners.size(), 6u);  // eight texts, two duplicates
  // No limit was given, so the address listing uses 64.
  EXPECT_EQ(q.limit, 64);
  // The cursor keeps its text order: 09 stays the first byte.
  EXPECT_EQ(q.after, hash_of(9, 1));
  addresses.limit = 256;
  EXPECT_EQ(send(addresses).limit, 256);

  GetZaviStateRequest ancestors = pinned();
  ancestors.bitcoin_ancestors = true;
  // The highest limit the ancestors query accepts.
  ancestors.limit = 32;
  const auto a = send(ancestors);
  EXPECT_TRUE(a.bitcoin_ancestors);
  EXPECT_EQ(a.limit, 32);
  ASSERT_TRUE(a.at_blockhash);
  // The pin is given as blocks are shown: reversed into the block hash.
  EXPECT_EQ(a.at_blockhash->bytes[31], 0xab);
  EXPECT_EQ(a.at_blockhash->bytes[0], 0x00);

  GetZaviStateRequest catalogue = pinned();
  catalogue.private_deposits = true;
  catalogue.limit = 1;
  // Without a cursor the query still carries a page value, a default one, which means the start of
  // the catalogue.
  EXPECT_EQ(send(catalogue).private_deposits_page, norla_rpc::ZaviCataloguePage{});
  catalogue.private_deposits_after = 41;
  // The cursor here is a catalogue index, not a hash as for outputs.
  EXPECT_EQ(send(catalogue).private_deposits_page, norla_rpc::ZaviCataloguePage{41});

  GetZaviStateRequest outpoint;
  // An output lookup and a header lookup may share a request, and neither needs a pin.
  outpoint.bitcoin_outpoint = GetZaviBitcoinOutpoint{hex_of(7, 3), 2};
  outpoint.bitcoin_header_hash = hex_of(5);
  const auto o = send(outpoint);
  // Bitcoin hashes are taken in text order, in contrast to the block pin, which is reversed.
  EXPECT_EQ(o.bitcoin_outpoint, (norla_rpc::ZaviBitcoinOutpoint{hash_of(7, 3), 2}));
  EXPECT_EQ(o.bitcoin_header_hash, hash_of(5));

  // A withdrawal query sends only its pin; the selector is looked up in the answer.
  GetZaviStateRequest w = pinned();
  w.withdrawal_anchor = GetZaviBitcoinOutpoint{std::string(64, '0'), 0};  // a zero anchor txid is allowed
  ZaviStateQuery expected;
  // Both requests come from pinned(), so the pin already parsed above can serve as the expected
  // one.
  expected.at_blockhash = a.at_blockhash;
  // The whole query is compared, so an anchor that leaked into it would fail here.
  EXPECT_EQ(send(w), expected);
}

// A view with one order assigned to reserve input (7.., 1), one available reserve output (8.., 0) with its
// script and online keys, two outputs, SPV data with both deposit policies and a catalogue page.
ZaviStateView sample_view() {
  ZaviStateView v;
  // The tip height of 120 is the yardstick for every activation and availability height below.
  v.tip_height = 120;
  v.tip_hash.bytes = hash_of(0xcd);
  v.policy_id = hash_of(0x11);
  v.balance_units = 5000;
  v.liabilities_sats = 7000;
  v.utxos.push_back({hash_of(0x21), norla_rpc::ZaviOutput{{}, 10}});
  // The output was added with an empty owner, so the owner is filled in place; the tags match
  // owner_text(1) and owner_text(2).
  v.utxos.back().second.owner.fill(1);
  v.utxos.push_back({hash_of(0x22), norla_rpc::ZaviOutput{{}, 20}});
  v.utxos.back().second.owner.fill(2);
  v.next_after = hash_of(0x22);
  v.bitcoin_outpoint_used = false;

  norla_rpc::ZaviWithdrawalOrder order;
  order.id = hash_of(0x31);
  order.status = "assigned";
  order.anchor_sats = 90'000;
  order.change_script.fill(0x44);
  order.input = {hash_of(7), 1};
  order.script = {0x00, 0x14, 0x99};
  order.settlement = std::nullopt;
  // An anchor lookup takes two steps, input to order id and then id to order, so both maps must
  // agree on the id.
  v.withdrawals.orders.emplace(order.id, order);
  v.withdrawals.by_anchor.emplace(order.input, order.id);
  const norla_rpc::ZaviBitcoinOutpoint available{hash_of(8), 0};
  norla_rpc::ZaviScript34 script{};
  script.fill(0x55);
  // Three maps are chained: outpoint to amount, outpoint to script, and script to online keys. The
  // keys are found only if the same script is used in the last two.
  v.withdrawals.available.emplace(available, 61'000);
  v.withdrawals.working.emplace(available, script);
  std::array<norla_rpc::ZaviKey33, 3> keys{};
  // Each key has its own fill, 0x60 to 0x62, so a changed key order would show.
  for (std::size_t i = 0; i < 3; ++i) keys[i].fill(static_cast<std::uint8_t>(0x60 + i));
  v.withdrawals.online.emplace(script, keys);

  norla_rpc::ZaviSpvView spv;
  spv.policy_id = hash_of(0x12);
  spv.activation_height = 100;
  spv.bitcoin_height = 800'000;
  // Activation at 120 equals the tip, the lowest tip at which the policy counts as active.
  spv.multisig_deposits = norla_state::zavi::MultisigDepositPolicy{hash_of(0x13), 120, 799'000, hash_of(0x14), hash_of(0x15)};
  norla_rpc::ZaviPrivateDeposits deposits;
  deposits.policy_id = hash_of(0x16);
  // One block above the tip, so this policy is not yet active.
  deposits.activation_height = 121;
  deposits.next_after = 9;
  deposits.assignments.push_back({"bc1qready", {}, {}, 8, 100, 120, 799'500});
  // Becomes available at 121, one block too late for tip 120; otherwise like the ready entry.
  deposits.assignments.push_back({"bc1qlater", {}, {}, 9, 100, 121, 799'500});
  // Available since 100, so the missing Bitcoin height is all that keeps it from being ready.
  deposits.assignments.push_back({"bc1qunseen", {}, {}, 10, 100, 100, std::nullopt});
  spv.private_deposits = deposits;
  v.spv_v2 = spv;
  v.bitcoin_ancestors.push_back({hash_of(0x17), hash_of(0x18), 800'000, 0x1703a30c});
  return v;
}

TEST(RpcZaviState, AnswerMembers) {
  const Network production = Network::brelm();
  Recorder rec;
  rec.view = sample_view();
  // The pool's activation height and policy id, and the multisig descriptor, come from these
  // policies and not from the view.
  norla_rpc::ZaviSummaryPolicies policies{norla_rpc::PrivatePoolPolicy{121, hash_of(0x19)}, "wsh(sortedmulti(2,x))#c"};

  // Neither the pool nor the catalogue is asked for, yet their summaries are expected below.
  GetZaviStateRequest r;
  r.addresses = {owner_text(1)};
  r.bitcoin_outpoint = GetZaviBitcoinOutpoint{hex_of(8), 0};
  auto out = norla_rpc::get_zavi_state(rec.reader(), production, policies, r);
  ASSERT_TRUE(out.ok()) << out.error().message;
  const auto& a = out.value();
  EXPECT_EQ(a.blockhash, platform::hex_encode_reversed(hash_of(0xcd)));
  EXPECT_EQ(a.policy_id, hex_of(0x11));
  // Only owner 1 was asked for, but the recorder ignores the query. Both outputs appear because
  // the method presents the view's list without filtering it again.
  ASSERT_EQ(a.utxos.size(), 2u);
  EXPECT_EQ(a.utxos[0].address, owner_text(1));  // owners shown as the node's P2PKH addresses
  EXPECT_EQ(a.utxos[1].id, hex_of(0x22));
  EXPECT_EQ(a.next_after, hex_of(0x22));
  EXPECT_FALSE(a.withdrawal);  // no withdrawal asked for

  const std::string json = to_json(a);
  // The expected key list, 33 bytes per key, in the order in which they were stored.
  const std::string keys = "[\"" + platform::hex_encode(std::vector<std::uint8_t>(33, 0x60)) + "\",\"" +
                           platform::hex_encode(std::vector<std::uint8_t>(33, 0x61)) + "\",\"" +
                           platform::hex_encode(std::vector<std::uint8_t>(33, 0x62)) + "\"]";
  // An unassigned reserve output: amount, script and keys are gathered through the chained maps of
  // the view.
  EXPECT_NE(json.find(R"("reserve_utxo":{"assigned":false,"quote_keys":)" + keys + R"(,"sats":61000,"script":")" +
                      platform::hex_encode(std::vector<std::uint8_t>(34, 0x55)) + "\"}"),
            std::string::npos)
      << json;
  // The pool summary is at the tip, one below its activation; the catalogue page was not asked for.
  EXPECT_NE(json.find(R"("private_pool":{"version":5,"activation_height":121,"policy_id":")" + hex_of(0x19) +
                      R"(","active":false},"height":120)"),
            std::string::npos)
      << json;
  // Activation 120 at tip 120 gives active true, so the bound includes the activation height
  // itself.
  EXPECT_NE(json.find(R"("multisig_deposits":{"activation_height":120,"active":true,"descriptor":"wsh(sortedmulti(2,x))#c")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("private_deposits":{"activation_by_deposit":false,"activation_height":121,"active":false,)"
                      R"("derivation":"brelm-btc-deposit-id-v1","finality_blocks":0,"policy_id":")" +
                      hex_of(0x16) + "\"}"),
            std::string::npos)
      << json;
  // The view does hold three assignments, so their absence shows that the request decides whether
  // the page is listed.
  EXPECT_EQ(json.find("assignments"), std::string::npos);
  EXPECT_NE(json.find(R"("mode":"deposit-id")"), std::string::npos);

  // An assigned order's input is a reserve output too, with its change script and no keys.
  r.bitcoin_outpoint = GetZaviBitcoinOutpoint{hex_of(7), 1};
  const std::string assigned = to_json(norla_rpc::get_zavi_state(rec.reader(), production, policies, r).value());
  // Amount and script come from the order, 90000 and the 0x44 fill, not from the map of available
  // outputs.
  EXPECT_NE(assigned.find(R"("reserve_utxo":{"assigned":true,"quote_keys":null,"sats":90000,"script":")" +
                          platform::hex_encode(std::vector<std::uint8_t>(34, 0x44)) + "\"}"),
            std::string::npos)
      << assigned;
  // Right txid, wrong vout: the whole outpoint has to match, and a miss gives null instead of an
  // error.
  r.bitcoin_outpoint = GetZaviBitcoinOutpoint{hex_of(7), 2};
  EXPECT_NE(to_json(norla_rpc::get_zavi_state(rec.reader(), production, policies, r).value()).find(R"("reserve_utxo":null)"),
            std::string::npos);
}

TEST(RpcZaviState, WithdrawalAndCatalogueAnswers) {
  const Network production = Network::brelm();
  Recorder rec;
  rec.view = sample_view();
  const norla_rpc::ZaviSummaryPolicies policies{};

  GetZaviStateRequest by_id = pinned();
  by_id.withdrawal = hex_of(0x31);
  const std::string found = to_json(norla_rpc::get_zavi_state(rec.reader(), production, policies, by_id).value());
  EXPECT_NE(found.find(R"("withdrawal":{"anchor_sats":90000,"change_script":")"), std::string::npos) << found;
  // The input's txid is printed in stored order, while the tip in the same object is reversed.
  EXPECT_NE(found.find(R"("inputs":[{"txid":")" + hex_of(7) + R"(","vout":1}])"), std::string::npos);
  EXPECT_NE(found.find(R"("settlement":null,"status":"assigned","tip":")" + platform::hex_encode_reversed(hash_of(0xcd)) +
                       "\"}"),
            std::string::npos)
      << found;
  EXPECT_NE(found.find(R"("private_pool":null)"), std::string::npos);  // no private-pool policy compiled in

  GetZaviStateRequest by_anchor = pinned();
  // The input assigned to order 0x31, so the lookup must end at the same order as the lookup by
  // id.
  by_anchor.withdrawal_anchor = GetZaviBitcoinOutpoint{hex_of(7), 1};
  EXPECT_NE(to_json(norla_rpc::get_zavi_state(rec.reader(), production, policies, by_anchor).value()).find(
                R"("withdrawal":{"anchor_sats":90000)"),
            std::string::npos);
  by_id.withdrawal = hex_of(0x32);  // unknown: null, every other member present
  const std::string missing = to_json(norla_rpc::get_zavi_state(rec.reader(), production, policies, by_id).value());
  // Matching from the first character shows that the null sits in its usual place and that an
  // unknown id is no error.
  EXPECT_TRUE(missing.starts_with(R"({"liabilities_sats":7000,"withdrawal":null,"reserve_utxo":null,"private_pool":null,"height":120,)"))
      << missing;

  GetZaviStateRequest page = pinned();
  page.private_deposits = true;
  page.limit = 3;
  const std::string listed = to_json(norla_rpc::get_zavi_state(rec.reader(), production, policies, page).value());
  // Ready: not frozen, available by the tip (120) and seen on Bitcoin.
  EXPECT_NE(listed.find(R"("assignments":[{"address":"bc1qready","available_height":120,"first_bitcoin_height":799500,)"
                        R"("index":8,"ready":true,)"),
            std::string::npos)
      << listed;
  // Available at 121 against tip 120, so it is one block short of ready.
  EXPECT_NE(listed.find(R"({"address":"bc1qlater","available_height":121,"first_bitcoin_height":799500,"index":9,"ready":false,)"),
            std::string::npos);
  // An entry not yet seen on Bitcoin shows null for its first height and is not ready, although
  // 100 is well below the tip.
  EXPECT_NE(listed.find(R"({"address":"bc1qunseen","available_height":100,"first_bitcoin_height":null,"index":10,"ready":false,)"),
            std::string::npos);
  // The catalogue's own cursor is a plain number, whereas the cursor for outputs is a hex id.
  EXPECT_NE(listed.find(R"("next_after":9,"policy_id":")"), std::string::npos) << listed;

  // Takes effect on the next call because the recorder returns its view as it stands then.
  // Freezing must override bc1qready, which met the other two conditions a moment ago.
  rec.view.spv_v2->frozen = true;
  const std::string frozen = to_json(norla_rpc::get_zavi_state(rec.reader(), production, policies, page).value());
  EXPECT_EQ(frozen.find(R"("ready":true)"), std::string::npos);
}

TEST(RpcZaviState, StateRefusalsPassThrough) {
  norla_rpc::ZaviStateReader refusing = [](ZaviStateQuery) -> norla_state::service::read::ReadResult<ZaviStateView> {
    return platform::err(norla_state::service::read::ReadError::msg("BTC best-chain tip has changed"));
  };
  GetZaviStateRequest r;
  // Makes the request valid on its own, so the error can only come from the reader.
  r.private_pool = true;
  auto out = norla_rpc::get_zavi_state(refusing, Network::brelm(), {}, r);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, -1);
  EXPECT_EQ(out.error().message, "BTC best-chain tip has changed");
}

TEST(RpcZaviState, AddressBalance) {
  std::vector<std::vector<norla_rpc::ZaviOwner>> sent;
  // Logs the owners of each call by reference into sent, which is later used to tell whether a
  // refused request got this far.
  norla_rpc::ZaviAddressBalanceReader reader = [&](std::vector<norla_rpc::ZaviOwner> owners)
      -> norla_state::service::read::ReadResult<norla_rpc::ZaviAddressBalanceView> {
    sent.push_back(owners);
    norla_rpc::ZaviAddressBalanceView v;
    v.balance_units = 77;
    v.tip_height = 9;
    v.tip_hash.bytes = hash_of(0xee);
    // The policy id is shown in stored order, while the tip hash set just above is shown reversed.
    v.policy_id = hash_of(0x10);
    return v;
  };
  const Network production = Network::brelm();
  // Eight texts are within the limit even though they are all equal.
  auto ok = norla_rpc::get_zavi_address_balance(reader, production, {std::vector<std::string>(8, owner_text(3))});
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 1u);  // eight copies of one address send one owner
  norla_rpc::JsonWriter w;
  ok.value().write(w);
  EXPECT_EQ(std::move(w).take(), R"({"balance_units":77,"height":9,"blockhash":")" +
                                     platform::hex_encode_reversed(hash_of(0xee)) + R"(","policy_id":")" + hex_of(0x10) +
                                     "\"}");

  // Holds the network by pointer, so the networks named in the table must stay alive while it is
  // used.
  struct Case {
    const Network* network;
    std::vector<std::string> addresses;
    std::int32_t code;
    std::string message;
  };
  const Network regtest = Network::default_regtest();
  std::vector<std::string> nine;
  for (std::uint8_t t = 1; t <= 8; ++t) nine.push_back(owner_text(t));
  // Repeats the first address: nine texts but eight distinct owners, refused because texts are
  // counted before duplicates are dropped.
  nine.push_back(owner_text(1));
  // The first row also has no addresses yet gets -1, which shows the network check comes before
  // the count. In the last row a single bad address refuses the pair.
  const std::vector<Case> cases = {
      {&regtest, {}, -1, "BTC is only available on Brelm PoW"},
      {&production, {}, -8, "getpbtcaddressbalance requires one to eight addresses"},
      {&production, nine, -8, "getpbtcaddressbalance requires one to eight addresses"},
      {&production, {owner_text(1), "tm"}, -5, "expected a canonical Brelm P2PKH address"},
  };
  for (const auto& c : cases) {
    auto r = norla_rpc::get_zavi_address_balance(reader, *c.network, {c.addresses});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Still the one call from the successful request, so no refused request reached the reader.
  EXPECT_EQ(sent.size(), 1u);
}

TEST(RpcZaviState, BitcoinOutpointParser) {
  // No outpoint is a success with an empty value, so callers can tell it from a refused one.
  auto absent = norla_rpc::parse_bitcoin_outpoint(std::nullopt);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());

  // The txid keeps text order; vout passes unchanged.
  auto parsed = norla_rpc::parse_bitcoin_outpoint(GetZaviBitcoinOutpoint{hex_of(7, 1), 4294967295u});
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE(parsed.value().has_value());
  // With 07 first and 01 in the other bytes, a reversed txid would not match.
  EXPECT_EQ(parsed.value()->txid, hash_of(7, 1));
  // The largest 32-bit value, which gets no special treatment.
  EXPECT_EQ(parsed.value()->vout, 4294967295u);

  // Refused for the txid alone. A withdrawal anchor may have a zero txid, so this rule must not be
  // applied to anchors.
  auto zero = norla_rpc::parse_bitcoin_outpoint(GetZaviBitcoinOutpoint{std::string(64, '0'), 0});
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().code, -8);
  EXPECT_EQ(zero.error().message, "Bitcoin output cannot have a zero txid");
}

}  // namespace
