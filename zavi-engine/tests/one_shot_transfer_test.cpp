// The transfer pipeline on a wallet state whose ledger view is filled by hand: the signed message, the
// quote, the ledger check of the built transfer, and the review check that a build makes against the
// preview's identifier.
#include <gtest/gtest.h>

#include <functional>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/utxo_transfer.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {
namespace one_shot_transfer_test {

struct Fixture {
  std::vector<std::uint8_t> seed = std::vector<std::uint8_t>(64, 9);
  BtcWalletState state;
  Gate gate;
  Request request;

  Fixture() {
    state = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), seed).value();
    // One output of each owner in the ledger view, and the public account read off it as a scan does.
    Bytes32 a{}, b{};
    a[0] = 0xAA;
    b[0] = 0xBB;
    state.ledger.utxos.insert(a, brelm_zavi::ZaviUtxo{70, state.owners[0]});
    state.ledger.utxos.insert(b, brelm_zavi::ZaviUtxo{50, state.owners[1]});
    sync_public_account(state);
    gate.height = 5;
    gate.tip[0] = 7;
    request.op = RequestOp::Preview;
    request.units = 100;
    request.to = tm_address(KeyHash{3});
    request.expiry_height = 20;
  }
};

std::vector<std::uint8_t> fee_note(std::uint8_t id, std::uint64_t value) {
  std::vector<std::uint8_t> n(240, 0);
  n[0] = id;
  for (int i = 0; i < 8; ++i) n[32 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return n;
}

TEST(Transfer, SignedMessageReadsBackAndAuthorizesEveryInput) {
  Fixture f;
  auto t = build_public_btc_transfer(f.state, f.request, f.seed, 6);
  ASSERT_TRUE(t.ok()) << t.error().message();
  auto payload = brelm_zavi::parse_utxo_transfer_payload(t->bytes);
  ASSERT_TRUE(payload.ok());
  ASSERT_EQ(payload->inputs.size(), 2u);
  ASSERT_EQ(payload->outputs.size(), 2u);  // destination and change
  EXPECT_EQ(payload->outputs[0].amount, 100u);
  EXPECT_EQ(payload->outputs[1].amount, 20u);
  EXPECT_EQ(payload->outputs[1].key_hash, f.state.owners[0]);  // neither owner alone: change to owner 1
  EXPECT_EQ(payload->expiry, 20u);
  const Bytes32 digest = brelm_zavi::utxo_transfer_digest(payload.value(), brelm_zavi::private_pool_id());
  EXPECT_TRUE(brelm_zavi::input_authorizes_vartime(payload->inputs[0].public_key, payload->inputs[0].signature,
                                                   f.state.owners[0], digest));
  EXPECT_TRUE(brelm_zavi::input_authorizes_vartime(payload->inputs[1].public_key, payload->inputs[1].signature,
                                                   f.state.owners[1], digest));

  // Another seed does not own this account.
  const auto foreign = build_public_btc_transfer(f.state, f.request, std::vector<std::uint8_t>(64, 8), 6);
  ASSERT_FALSE(foreign.ok());
  ASSERT_TRUE(foreign.error().is<transfer_error::Selection>());
  EXPECT_EQ(foreign.error().message(), "wrong public account");
  f.request.expiry_height = 5;
  EXPECT_EQ(build_public_btc_transfer(f.state, f.request, f.seed, 6).error().message(),
            "BTC request is expired or too far in the future");
  f.request.expiry_height = 6;  // equal to the next height: accepted
  EXPECT_TRUE(build_public_btc_transfer(f.state, f.request, f.seed, 6).ok());
  f.request.to = "tm" + std::string(33, '1');
  const auto nowhere = build_public_btc_transfer(f.state, f.request, f.seed, 6);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_TRUE(nowhere.error().is<transfer_error::Destination>());
}

TEST(Transfer, PreviewThenMatchingBuildAndAChangedQuote) {
  Fixture f;
  f.state.fee_notes = {fee_note(0x11, 1'000'000)};
  auto preview = quote_transfer(f.request, f.gate, f.state, f.seed);
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  const std::string review = preview->find("review_id")->string;
  EXPECT_EQ(preview->find("mode")->string, "transfer");
  EXPECT_EQ(preview->find("units")->uint, 100u);
  EXPECT_EQ(preview->find("height")->uint, 5u);
  ASSERT_EQ(preview->find("brelm_fee_inputs")->array.size(), 1u);
  EXPECT_EQ(preview->find("brelm_fee_inputs")->array[0].string.substr(0, 2), "11");
  // Same inputs, same quote: signatures are deterministic.
  EXPECT_EQ(quote_transfer(f.request, f.gate, f.state, f.seed)->find("review_id")->string, review);

  // A build with the preview's identifier passes the review check and reaches the carrier step.
  Gate build = f.gate;
  build.expected_review = parse_hex32(review).value();
  f.request.op = RequestOp::Build;
  auto built = quote_transfer(f.request, build, f.state, f.seed);
  // The fixture's fee notes are bare identifiers, so the carrier builder refuses them.
  ASSERT_FALSE(built.ok());
  EXPECT_TRUE(built.error().is<transfer_error::Build>());
  EXPECT_EQ(built.error().message(), "invalid or duplicate BRELM fee note");

  // Anything the digest covers changes the quote.
  Gate other_tip = build;
  other_tip.tip[31] = 1;
  EXPECT_EQ(quote_transfer(f.request, other_tip, f.state, f.seed).error().message(), "BTC review changed, confirm a new quote");
  Request more = f.request;
  more.units = 101;
  EXPECT_EQ(quote_transfer(more, build, f.state, f.seed).error().message(), "BTC review changed, confirm a new quote");
  BtcWalletState richer = f.state;
  richer.fee_notes = {fee_note(0x12, 1'000'000)};
  EXPECT_EQ(quote_transfer(f.request, build, richer, f.seed).error().message(), "BTC review changed, confirm a new quote");
}

// The id of the first output the fixture's transfer creates, as the ledger would file it.
Bytes32 first_output_id(Fixture& f) {
  const auto t = build_public_btc_transfer(f.state, f.request, f.seed, f.gate.height + 1);
  const auto payload = brelm_zavi::parse_utxo_transfer_payload(t.value().bytes).value();
  return brelm_zavi::utxo_transfer_output_id(brelm_zavi::utxo_transfer_digest(payload, brelm_zavi::private_pool_id()), 0);
}

TEST(Transfer, ATransferTheLedgerWouldRefuseIsRefusedByPreviewAndBuild) {
  // Each case is a transfer the chain's transfer rules refuse at the next height: the rules the builder
  // already keeps (an output to the zero key hash, an amount past the supply, an expired transfer) answer
  // with the builder's text, the ones only the ledger view can judge with the ledger's.
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    std::string message;
    bool ledger;  // refused by the ledger check rather than by the builder
  };
  const std::vector<Case> cases = {
      {"a destination of the zero key hash", [](Fixture& f) { f.request.to = tm_address(KeyHash{}); },
       "noncanonical Brelm receiver", false},
      {"a provider repaid at the zero key hash",
       [](Fixture& f) { f.request.provider = Offer{tm_address(KeyHash{}), 5, 1'000'000}; },
       "noncanonical Brelm receiver", false},
      {"an amount past the supply", [](Fixture& f) { f.request.units = kMaxSats + 1; }, "invalid BTC amount", false},
      {"a provider output of no value", [](Fixture& f) { f.request.provider = Offer{tm_address(KeyHash{4}), 0, 1'000'000}; },
       "invalid BTC amount", false},
      {"an expiry below the next height", [](Fixture& f) { f.request.expiry_height = f.gate.height; },
       "BTC request is expired or too far in the future", false},
      {"an output the ledger holds for someone else",
       [](Fixture& f) {
         Bytes32 a{};
         a[0] = 0xAA;
         f.state.ledger.utxos.erase(a);
         f.state.ledger.utxos.insert(a, brelm_zavi::ZaviUtxo{70, KeyHash{5}});
       },
       "BTC: Owner", true},
      {"an output the ledger no longer holds",
       [](Fixture& f) {
         Bytes32 a{};
         a[0] = 0xAA;
         f.state.ledger.utxos.erase(a);  // spent on the chain; the account has not caught up
       },
       "BTC: MissingInput", true},
      {"an output id the ledger already holds",
       [](Fixture& f) { f.state.ledger.utxos.insert(first_output_id(f), brelm_zavi::ZaviUtxo{1, KeyHash{5}}); },
       "BTC: Collision", true},
  };
  for (const auto& c : cases) {
    for (const RequestOp op : {RequestOp::Preview, RequestOp::Build}) {
      const std::string what = std::string(c.what) + (op == RequestOp::Build ? " (build)" : " (preview)");
      Fixture f;
      f.state.fee_notes = {fee_note(0x11, 1'000'000)};
      f.request.op = op;
      if (op == RequestOp::Build) f.gate.expected_review = Bytes32{1};
      c.change(f);
      const BtcWalletState before = f.state;
      const auto quote = quote_transfer(f.request, f.gate, f.state, f.seed);
      ASSERT_FALSE(quote.ok()) << what;
      EXPECT_EQ(quote.error().message(), c.message) << what;
      EXPECT_EQ(quote.error().is<transfer_error::Ledger>(), c.ledger) << what;
      EXPECT_EQ(f.state.ledger.utxos.size(), before.ledger.utxos.size()) << what;
      EXPECT_FALSE(f.state.spv.has_value()) << what << ": the check ran on a copy";
    }
  }
}

TEST(Transfer, ProviderPaysTheCarrierWithinItsLimit) {
  Fixture f;
  f.request.units = 10;
  f.request.provider = Offer{tm_address(KeyHash{4}), 5, 1'000'000};
  auto preview = quote_transfer(f.request, f.gate, f.state, f.seed);
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  EXPECT_TRUE(preview->find("brelm_fee_inputs")->array.empty());
  auto t = build_public_btc_transfer(f.state, f.request, f.seed, 6);
  ASSERT_TRUE(t.ok());
  const std::uint64_t fee = carrier_fee(t->bytes.size(), 0).value();
  EXPECT_EQ(preview->find("fee_units")->uint, fee);
  f.request.provider->limit = fee;
  EXPECT_TRUE(quote_transfer(f.request, f.gate, f.state, f.seed).ok());
  f.request.provider->limit = fee - 1;
  EXPECT_EQ(quote_transfer(f.request, f.gate, f.state, f.seed).error().message(), "provider fee budget exceeded");
  // Without a provider and without notes the wallet cannot pay.
  f.request.provider.reset();
  const auto unpaid = quote_transfer(f.request, f.gate, f.state, f.seed);
  ASSERT_FALSE(unpaid.ok());
  EXPECT_TRUE(unpaid.error().is<transfer_error::Fee>());
  EXPECT_EQ(unpaid.error().message(), "insufficient private BRELM to pay the BTC network fee");
  f.request.provider = Offer{tm_address(KeyHash{4}), kMaxSats, 1'000'000};
  EXPECT_EQ(quote_transfer(f.request, f.gate, f.state, f.seed).error().message(), "invalid BTC amount");
}

TEST(PublicAccount, FollowsTheLedgerView) {
  Fixture f;
  BtcWalletState s = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), f.seed).value();
  EXPECT_FALSE(sync_public_account(s));
  Bytes32 a{}, b{}, c{};
  a[0] = 1;
  b[0] = 2;
  c[0] = 3;
  s.ledger.utxos.insert(a, {40, s.owners[0]});
  s.ledger.utxos.insert(b, {70, s.owners[1]});
  s.ledger.utxos.insert(c, {999, KeyHash{5}});  // someone else's
  EXPECT_TRUE(sync_public_account(s));
  ASSERT_EQ(s.public_account.owners[0]->outputs.size(), 1u);
  ASSERT_EQ(s.public_account.owners[1]->outputs.size(), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(owner_balances(s)[0]), 40u);
  EXPECT_EQ(static_cast<std::uint64_t>(owner_balances(s)[1]), 70u);
  EXPECT_FALSE(sync_public_account(s));
  s.ledger.utxos.erase(a);
  EXPECT_TRUE(sync_public_account(s));
  EXPECT_TRUE(s.public_account.owners[0]->outputs.empty());
  EXPECT_EQ(static_cast<std::uint64_t>(owner_balances(s)[0]), 0u);

  // Past the genesis the SPV view, built from the ledger view once, is the one followed.
  ASSERT_TRUE(ensure_spv_view(s, 0).ok());
  EXPECT_FALSE(s.spv.has_value());
  ASSERT_TRUE(ensure_spv_view(s, 1).ok());
  ASSERT_TRUE(s.spv.has_value());
  EXPECT_FALSE(sync_public_account(s));
  s.ledger.utxos.insert(a, {40, s.owners[0]});  // the ledger view no longer counts
  EXPECT_FALSE(sync_public_account(s));
  s.spv->first.utxos.insert(a, {40, s.owners[0]});
  EXPECT_TRUE(sync_public_account(s));
  s.spv->first.utxos.erase(a);
  EXPECT_TRUE(sync_public_account(s));

  // What the account holds is what a transfer spends: owner 2 alone pays 60 and takes the change.
  Request r = f.request;
  r.units = 60;
  auto t = build_public_btc_transfer(s, r, f.seed, 6);
  ASSERT_TRUE(t.ok()) << t.error().message();
  auto payload = brelm_zavi::parse_utxo_transfer_payload(t->bytes).value();
  ASSERT_EQ(payload.inputs.size(), 1u);
  EXPECT_EQ(payload.inputs[0].utxo_id, b);
  EXPECT_EQ(payload.outputs.back().key_hash, s.owners[1]);
  EXPECT_EQ(payload.outputs.back().amount, 10u);
}

TEST(Transfer, CarrierScriptPushForms) {
  auto message = [](std::size_t n) {
    std::vector<std::uint8_t> m(n, 0);
    const char head[] = {'Z', 'A', 'V', 'I', 1};
    std::copy(head, head + 5, m.begin());
    return m;
  };
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> prefix;
  };
  const Case cases[] = {{6, {0x6a, 6}},        {75, {0x6a, 75}},          {76, {0x6a, 0x4c, 76}},
                        {255, {0x6a, 0x4c, 255}}, {256, {0x6a, 0x4d, 0, 1}}, {2160, {0x6a, 0x4d, 0x70, 0x08}}};
  for (const auto& c : cases) {
    auto s = wrap_transfer_script(message(c.size));
    ASSERT_TRUE(s.ok()) << c.size;
    EXPECT_EQ(std::vector<std::uint8_t>(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix);
    EXPECT_EQ(s->size(), c.prefix.size() + c.size);
  }
  EXPECT_FALSE(wrap_transfer_script(message(5)).ok());
  EXPECT_FALSE(wrap_transfer_script(message(2161)).ok());
  auto wrong = message(10);
  wrong[4] = 2;
  EXPECT_FALSE(wrap_transfer_script(wrong).ok());
}

}  // namespace one_shot_transfer_test
}  // namespace zavi_engine
