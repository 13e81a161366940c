// The fee provider exchange between two seeds: the requester's provider-paid preview and build give the
// carrier script, the provider's "provide-fee" funds it from its own notes (a real proof), and the
// requester's "verify-fee" through the real engine answers the txid. Around it: the limit boundary, the
// expiry window, the terms and reimbursement refusals and the provider's note count.
#include <gtest/gtest.h>

#include <functional>

#include "brelm_zavi/utxo_transfer.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "carrier_fixture_test.hpp"
#include "engine_process.hpp"
#include "platform/hex.hpp"
#include "scan_chain.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/fee_provider.hpp"

namespace zavi_engine {
namespace fee_provider_test {

using testing::make_fee_notes;
using testing::state_with_notes;
using testing::byte_seed;

constexpr std::uint32_t kHeight = 5;

struct Exchange {
  std::vector<std::uint8_t> requester = byte_seed(0x31);
  std::vector<std::uint8_t> provider = byte_seed(0x41);
  BtcWalletState requester_state;
  Bytes32 spent{};
  KeyHash requester_owner{}, provider_owner{};
  Request request;
  Gate gate;

  Exchange() {
    requester_state = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), requester).value();
    requester_owner = requester_state.owners[0];
    provider_owner = derive_owner_keys(provider).value()[0].hash;
    spent[0] = 0xAA;
    requester_state.ledger.utxos.insert(spent, brelm_zavi::ZaviUtxo{1000, requester_owner});
    sync_public_account(requester_state);
    gate.height = kHeight;
    gate.tip[0] = 7;
    request.op = RequestOp::Preview;
    request.wallet = "brelm";
    request.units = 600;
    request.to = tm_address(KeyHash{3});
    request.expiry_height = 20;
    request.provider = Offer{tm_address(provider_owner), 10, 1'000'000};
  }

  // The provider's view: the requester's output on its ledger, its own notes, at `height`.
  BtcWalletState provider_state(const std::vector<std::uint64_t>& values, std::uint32_t height = kHeight) const {
    BtcWalletState s = state_with_notes(provider, make_fee_notes(provider, values), height);
    s.ledger.utxos.insert(spent, brelm_zavi::ZaviUtxo{1000, requester_owner});
    return s;
  }

  Request provide(const std::string& script, std::uint64_t limit, std::uint32_t height = kHeight) const {
    Request r;
    r.op = RequestOp::ProvideFee;
    r.wallet = "brelm";
    r.height = height;
    r.policy_id = platform::hex_encode(production_policy_id());
    r.relay_payload = script;
    r.provider = Offer{tm_address(provider_owner), 10, limit};
    return r;
  }
};

struct Quote {
  std::uint64_t fee = 0;
  std::string script;
};

Quote requester_build(Exchange& x, std::uint64_t limit) {
  x.request.provider->limit = limit;
  x.request.op = RequestOp::Preview;
  auto preview = quote_transfer(x.request, x.gate, x.requester_state, x.requester);
  if (!preview) return {0, preview.error().message()};
  EXPECT_TRUE(preview->find("brelm_fee_inputs")->array.empty());
  Gate build = x.gate;
  build.expected_review = parse_hex32(preview->find("review_id")->string).value();
  x.request.op = RequestOp::Build;
  auto built = quote_transfer(x.request, build, x.requester_state, x.requester);
  EXPECT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(built->find("review_id")->string, preview->find("review_id")->string);
  // The provider funds the carrier: the build has no transaction of its own.
  EXPECT_EQ(built->find("raw"), nullptr);
  return {built->find("fee_units")->uint, built->find("script")->string};
}

std::string verify_line(const std::string& raw, const std::string& script, std::uint64_t units, std::uint32_t expiry) {
  return "{\"op\":\"verify-fee\",\"relay_payload\":\"" + raw + "\",\"script\":\"" + script +
         "\",\"units\":" + std::to_string(units) + ",\"expiry_height\":" + std::to_string(expiry) + "}\n";
}

TEST(FeeProvider, ProvideThenVerifyBetweenTwoSeedsAtTheLimitBoundary) {
  Exchange x;
  const Quote q = requester_build(x, 1'000'000);
  ASSERT_GT(q.fee, 0u) << q.script;
  // The requester's quote refuses a limit one drib under its fee and accepts it exactly.
  EXPECT_EQ(requester_build(x, q.fee - 1).script, "provider fee budget exceeded");
  EXPECT_EQ(requester_build(x, q.fee).script, q.script);

  // Two provider notes that just reach the two-action fee.
  const BtcWalletState provider = x.provider_state({q.fee / 2, q.fee - q.fee / 2});
  EXPECT_EQ(fee_provider::provide_fee(x.provide(q.script, q.fee - 1), x.provider, provider).error().message(),
            "provider terms exceeded");
  for (std::uint64_t limit : {q.fee, q.fee + 1}) {
    auto answer = fee_provider::provide_fee(x.provide(q.script, limit), x.provider, provider);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->find("fee_units")->uint, q.fee);
    EXPECT_EQ(answer->find("expiry_height")->uint, 20u);
    const std::string raw = answer->find("raw")->string;
    const std::string txid = answer->find("txid")->string;
    auto tx = carrier::read_strict(platform::hex_decode(raw).value());
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(tx->data().harvenel_bundle->actions().size(), 2u);  // both notes spent, no change

    // The requester checks the funded carrier with the real engine.
    const auto ok = testing::run_engine({}, verify_line(raw, q.script, q.fee, 20));
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "{\"txid\":\"" + txid + "\"}\n");
    if (limit != q.fee) continue;

    std::string other_script = q.script;
    other_script.back() = other_script.back() == '0' ? '1' : '0';
    struct Case {
      std::string line, error;
    };
    const std::vector<Case> refusals = {
        {"{\"op\":\"verify-fee\",\"script\":\"" + q.script + "\"}\n", "missing carrier"},
        {"{\"op\":\"verify-fee\",\"relay_payload\":\"" + raw + "\"}\n", "missing script"},
        {verify_line(raw, other_script, q.fee, 20), "wrong BTC carrier"},
        {verify_line(raw, q.script, q.fee - 1, 20), "incorrect native fee or expiry"},
        {verify_line(raw, q.script, q.fee, 21), "incorrect native fee or expiry"},
        {"{\"op\":\"verify-fee\",\"relay_payload\":\"" + raw + "\",\"script\":\"" + q.script + "\",\"units\":" +
             std::to_string(q.fee) + "}\n",
         "incorrect native fee or expiry"},
        {verify_line(raw + "00", q.script, q.fee, 20), "trailing bytes after BRELM transaction"},
        {verify_line(raw.substr(0, 100), q.script, q.fee, 20), "invalid BRELM transaction: failed to fill whole buffer"},
    };
    for (const Case& c : refusals) {
      const auto r = testing::run_engine({}, c.line);
      EXPECT_EQ(r.status, 1) << c.error;
      EXPECT_TRUE(r.out.empty());
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err << " / " << c.error;
    }
  }
}

TEST(FeeProvider, TermsReimbursementAndNotesAreCheckedBeforeFunding) {
  Exchange x;
  const Quote q = requester_build(x, 1'000'000);
  ASSERT_GT(q.fee, 0u) << q.script;
  const BtcWalletState provider = x.provider_state({q.fee / 2, q.fee - q.fee / 2});
  auto refuse = [&](const Request& r, const BtcWalletState* s = nullptr) {
    auto a = fee_provider::provide_fee(r, x.provider, s ? *s : provider);
    return a.ok() ? std::string("funded") : a.error().message();
  };
  auto refuse_in = [&](const Request& r, const BtcWalletState& s) { return refuse(r, &s); };
  // The kind of a refusal, which keeps the lower layer's error where there is one.
  auto kind_in = [&](const Request& r, const BtcWalletState& s) {
    auto a = fee_provider::provide_fee(r, x.provider, s);
    return a.ok() ? std::string("funded") : std::string(a.error().name());
  };
  const Request good = x.provide(q.script, q.fee);
  auto with = [&](auto change) {
    Request r = good;
    change(r);
    return r;
  };
  EXPECT_EQ(refuse(with([](Request& r) { r.provider.reset(); })), "missing provider terms");
  for (const Request& r : {with([](Request& r) { r.height = kHeight - 1; }), with([](Request& r) { r.height.reset(); }),
                           with([](Request& r) {
                             for (auto& ch : *r.policy_id) ch = static_cast<char>(std::toupper(ch));
                           }),
                           with([](Request& r) { r.policy_id.reset(); }), with([](Request& r) { r.provider->sats = 0; }),
                           with([](Request& r) { r.provider->limit = 0; }), with([](Request& r) { r.wallet = "Brelm"; })})
    EXPECT_EQ(refuse(r), "provider terms mismatch");
  EXPECT_EQ(refuse(with([](Request& r) { r.relay_payload.reset(); })), "missing script");
  EXPECT_EQ(refuse(with([](Request& r) { r.relay_payload = "6a0100"; })), "invalid BTC script");
  EXPECT_NE(refuse(with([](Request& r) { r.relay_payload = "6a0"; })), "funded");
  // The reimbursement must be to the provider's first owner, for exactly the offered amount.
  EXPECT_EQ(refuse(with([&](Request& r) { r.provider->address = tm_address(x.requester_owner); })),
            "missing BTC reimbursement");
  for (std::uint64_t sats : {9u, 11u})
    EXPECT_EQ(refuse(with([&](Request& r) { r.provider->sats = sats; })), "missing BTC reimbursement");
  // A provider whose ledger lacks the spent output cannot fund it.
  BtcWalletState unaware = state_with_notes(x.provider, make_fee_notes(x.provider, {q.fee}), kHeight);
  EXPECT_EQ(refuse_in(good, unaware), "BTC: MissingInput");
  EXPECT_EQ(kind_in(good, unaware), "Ledger");
  EXPECT_EQ(kind_in(with([](Request& r) { r.relay_payload = "6a0"; }), provider), "Hex");
  EXPECT_EQ(kind_in(with([](Request& r) { r.provider.reset(); }), provider), "MissingTerms");
  BtcWalletState stolen = x.provider_state({q.fee});
  stolen.ledger.utxos.insert(x.spent, brelm_zavi::ZaviUtxo{1000, x.provider_owner});
  EXPECT_EQ(refuse_in(good, stolen), "BTC: Owner");

  // The expiry must lie in h + 1 ..= h + 41 for the provider's height h (the envelope expires at 20).
  EXPECT_EQ(refuse_in(x.provide(q.script, q.fee, 20), x.provider_state({q.fee}, 20)), "provider terms exceeded");
  EXPECT_EQ(refuse_in(x.provide(q.script, q.fee, 19), x.provider_state({q.fee}, 19)), "funded");  // E = h + 1
  // The far end of the window, with an envelope that expires at 47.
  Exchange late;
  late.request.expiry_height = 47;
  const Quote far = requester_build(late, 1'000'000);
  EXPECT_EQ(refuse_in(late.provide(far.script, far.fee, 6), late.provider_state({far.fee}, 6)), "funded");  // E = h + 41
  EXPECT_EQ(refuse_in(late.provide(far.script, far.fee, 5), late.provider_state({far.fee}, 5)), "provider terms exceeded");

  // Two notes below the fee need a third, which prices a third action: the provider declines.
  EXPECT_EQ(refuse_in(good, x.provider_state({q.fee / 2, q.fee / 2 - 1, 1500})), "provider needs more BRELM inputs");
  EXPECT_EQ(refuse_in(good, x.provider_state({q.fee - 1})), "insufficient private BRELM to pay the BTC network fee");
  EXPECT_EQ(kind_in(good, x.provider_state({q.fee - 1})), "Fee");
  EXPECT_EQ(kind_in(good, x.provider_state({q.fee / 2, q.fee / 2 - 1, 1500})), "MoreInputs");
  BtcWalletState top = provider;
  top.scan_height = 0xFFFFFFFFu;
  EXPECT_EQ(refuse_in(with([](Request& r) { r.height = 0xFFFFFFFFu; }), top), "height overflow");
}

// A transfer envelope is judged by the chain's own transfer rule at the carrier's height h + 1, so the
// provider never funds what the chain then refuses; one that has expired by then is outside its terms.
TEST(FeeProvider, TransfersAreJudgedByTheChainRule) {
  using brelm_zavi::UtxoTransferPayload;
  Exchange x;
  // Transfers signed by the requester's first owner, which holds the spent output, each paying the
  // provider its 10 sats.
  const testing::Owner requester = testing::owner_of(x.requester, 0);
  auto transfer = [&](std::vector<Bytes32> inputs, KeyHash to, std::uint32_t expiry) {
    const auto bytes = testing::signed_transfer(requester, inputs, {{990, to}, {10, x.provider_owner}}, expiry);
    return brelm_zavi::parse_utxo_transfer_payload(bytes).value();
  };
  auto script_of = [](const UtxoTransferPayload& t) {
    return platform::hex_encode(transfer_carrier_script(transfer_record(t)).value());
  };
  auto output_id = [](const UtxoTransferPayload& t, std::uint32_t index) {
    return brelm_zavi::utxo_transfer_output_id(brelm_zavi::utxo_transfer_digest(t, brelm_zavi::private_pool_id()),
                                               index);
  };
  const UtxoTransferPayload good = transfer({x.spent}, KeyHash{3}, 20);
  struct Case {
    const char* name;
    UtxoTransferPayload transfer;
    std::function<void(BtcWalletState&)> edit_state;
    std::string answer;
  };
  const Case cases[] = {
      {"good", good, nullptr, "funded"},
      {"zero key hash destination", transfer({x.spent}, KeyHash{}, 20), nullptr, "BTC: Amount"},
      {"an input twice", transfer({x.spent, x.spent}, KeyHash{3}, 20), nullptr, "BTC: Shape"},
      {"output id taken",
       good,
       [&](BtcWalletState& s) { s.ledger.utxos.insert(output_id(good, 0), brelm_zavi::ZaviUtxo{1, KeyHash{9}}); },
       "BTC: Collision"},
      {"before activation", good,
       [](BtcWalletState& s) {
         ASSERT_TRUE(ensure_spv_view(s, kHeight + 1).ok());
         s.spv->first.policy.activation_height = kHeight + 2;
       },
       "BTC: Inactive"},
      {"expires at h", transfer({x.spent}, KeyHash{3}, kHeight), nullptr, "provider terms exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BtcWalletState provider = x.provider_state({1'000'000});
    if (c.edit_state) c.edit_state(provider);
    auto a = fee_provider::provide_fee(x.provide(script_of(c.transfer), 1'000'000), x.provider, provider);
    EXPECT_EQ(a.ok() ? std::string("funded") : a.error().message(), c.answer);
    if (!a.ok() && c.answer.starts_with("BTC: ")) {
      EXPECT_EQ(a.error().name(), "Ledger");
    }
  }
}

TEST(FeeProvider, QuotePayloadLengthAndOwnNoteBuild) {
  // The two-action fee by payload length: 0 and 19 bytes are 3 units, 20 bytes 4 units.
  EXPECT_EQ(carrier_fee(0, 2).value(), 3000u);
  EXPECT_EQ(carrier_fee(19, 2).value(), 3000u);
  EXPECT_EQ(carrier_fee(20, 2).value(), 4000u);
  Exchange x;
  const Quote q = requester_build(x, 1'000'000);
  auto len = fee_provider::carrier_payload_len(platform::hex_decode(q.script).value());
  ASSERT_TRUE(len.ok()) << len.error().message();
  EXPECT_EQ(carrier_fee(len.value(), 2).value(), q.fee);
  EXPECT_EQ(fee_provider::carrier_payload_len(std::vector<std::uint8_t>{0x6a, 0x01, 0x00}).error().message(),
            "invalid BTC script");
  EXPECT_TRUE(fee_provider::carrier_payload_len(std::vector<std::uint8_t>{0x6a, 0x01, 0x00})
                  .error()
                  .is<fee_provider_error::Script>());

  // Without provider terms the requester's own notes pay and the build answers the whole carrier.
  x.request.provider.reset();
  const auto notes = make_fee_notes(x.requester, {50'000});
  x.requester_state.fee_notes = notes.records;
  x.requester_state.brelm_tree = std::make_shared<const carrier::LeafListTree>(notes.leaves);
  x.request.op = RequestOp::Preview;
  auto preview = quote_transfer(x.request, x.gate, x.requester_state, x.requester);
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  ASSERT_EQ(preview->find("brelm_fee_inputs")->array.size(), 1u);
  Gate build = x.gate;
  build.expected_review = parse_hex32(preview->find("review_id")->string).value();
  x.request.op = RequestOp::Build;
  auto built = quote_transfer(x.request, build, x.requester_state, x.requester);
  ASSERT_TRUE(built.ok()) << built.error().message();
  const std::string raw = built->find("raw")->string;
  const std::string script = built->find("script")->string;
  auto terms = carrier::check_provided_carrier(platform::hex_decode(raw).value(), platform::hex_decode(script).value());
  ASSERT_TRUE(terms.ok() && terms.value());
  EXPECT_EQ(terms.value()->fee, preview->find("fee_units")->uint);
  EXPECT_EQ(terms.value()->expiry_height, 20u);
  EXPECT_EQ(carrier::read_strict(platform::hex_decode(raw).value())->hash().to_hex(), built->find("txid")->string);
  // A changed review is refused before anything is built.
  Bytes32 wrong = *build.expected_review;
  wrong[0] ^= 1;
  build.expected_review = wrong;
  EXPECT_EQ(quote_transfer(x.request, build, x.requester_state, x.requester).error().message(),
            "BTC review changed, confirm a new quote");

  EXPECT_EQ(fee_provider::token_receiver_from_key(std::vector<std::uint8_t>(31, 1)).error().message(),
            "expected a 32-byte token key or a 64-byte bRelm Wallet seed");
}

}  // namespace fee_provider_test
}  // namespace zavi_engine
