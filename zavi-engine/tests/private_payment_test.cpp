// Private-pool payments over wallet states made in process: sizes and selection, the review id, the
// preview -> build pairing in every mode with both fee sources, refusals of a changed state or a wallet
// whose trees disagree with the pool, input signing, and the node-side check of what a build answers.
#include <gtest/gtest.h>

#include <cstring>

#include "brelm_token_primitives/btc_spend.hpp"
#include "brelm_token_primitives/token_keys.hpp"
#include "brelm_zavi/deposit_keys.hpp"
#include "brelm_zavi/deposit_right.hpp"
#include "brelm_zavi/payloads.hpp"
#include "private_payment_fixture_test.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "reddsa/random.hpp"
#include "tesmara/dummy.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine {
namespace private_payment_test {

namespace pp = private_pool;
using platform::json::JsonValue;
using namespace testing;

// Gives a member as text for comparison: a string without its quotes, anything else as JSON with
// sorted keys, so 9000 becomes "9000" and an empty array "[]". A missing member gives an empty
// string.
std::string member(const JsonValue& v, const char* name) {
  const JsonValue* m = v.find(name);
  if (!m) return "";
  if (m->kind == JsonValue::Kind::String) return m->string;
  platform::json::JsonWriter w;
  w.sorted_value(*m);
  return std::move(w).take();
}

// Asks for a quote by passing no review id. The mode is read from the request and must be set;
// height and tip are fixed, so a test that needs another tip calls run_private_payment itself.
pp::PrivateResult<JsonValue> preview(const Wallet& w, const Request& r) {
  return pp::run_private_payment(r, w.state, w.seed, *r.mode, kHeight, kTip, std::nullopt, w.services());
}
// Takes the request by value, so the caller's preview request keeps its op and can be reused. The
// review goes in twice, as text in the request and as parsed bytes in the argument, just as the
// program would have it.
pp::PrivateResult<JsonValue> build(const Wallet& w, Request r, const std::string& review) {
  r.op = RequestOp::Build;
  r.expected_review = review;
  Bytes32 id{};
  auto parsed = parse_hex32(review);
  if (parsed) id = parsed.value();
  return pp::run_private_payment(r, w.state, w.seed, *r.mode, kHeight, kTip, id, w.services());
}

// The node's check of a carried payload: the bundle verifies for the payload's own public effects.
void expect_payload_verifies(const std::vector<std::uint8_t>& script, std::uint8_t mode) {
  // The result holds an optional: an error means a malformed push, and an empty optional means no
  // push was found. Both are asserted before the double dereference. A failed ASSERT leaves this
  // helper only, and the calling test goes on.
  auto found = brelm_zavi::find_private_pool_push(script);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  const brelm_zavi::PrivatePoolPayload& p = **found;
  EXPECT_EQ(p.kind, mode);
  EXPECT_TRUE(brelm_zavi::validate_private_pool_payload(p).ok());
  // The effects hash is computed again from the decoded payload and the pool policy id, not taken
  // from the build's answer, so the proof must match what a node would derive from the same bytes.
  const Bytes32 effects = brelm_zavi::public_effects_hash(p, pp::private_pool_policy_id());
  auto verified = brelm_token_primitives::verify_btc_spend(p.proof, effects);
  EXPECT_TRUE(verified.ok()) << verified.error().message();
  // The same bytes under another context are refused: the signatures bind the public effects.
  EXPECT_FALSE(brelm_token_primitives::verify_btc_spend(p.proof, filled(0x01)).ok());
}

// A build paid by a provider answers with the script alone, while one paid with fee notes answers
// with a whole raw transaction. Callers get the carrier script in either case.
std::vector<std::uint8_t> carried_script(const JsonValue& answer) {
  if (const JsonValue* s = answer.find("script")) return platform::hex_decode(s->string).value();
  const auto raw = platform::hex_decode(answer.find("raw")->string).value();
  auto tx = carrier::read_strict(raw);
  EXPECT_TRUE(tx.ok());
  // 0x6A is OP_RETURN, the opcode that starts a data output. The first such output is taken, and
  // the emptiness test comes first because an empty script has no byte 0 to read.
  for (const auto& out : tx->data().transparent_bundle->vout)
    if (!out.script_pubkey.empty() && out.script_pubkey[0] == 0x6A) return out.script_pubkey;
  return {};
}

TEST(PrivatePaymentSizes, BundleAndPayloadSizes) {
  struct BundleCase {
    std::size_t spends, outputs;
    std::int64_t size;  // -1: refused
  };
  // The action count is the larger of spends and outputs, but at least 2. Two actions take 9,141
  // bytes and each further one 3,156: for 8 spends and 3 outputs, 9,141 + 6 × 3,156 = 28,077. Nine
  // on either side is refused.
  for (const BundleCase& c : {BundleCase{0, 1, 9141}, {2, 2, 9141}, {3, 1, 12297}, {8, 3, 28077}, {9, 1, -1}, {1, 9, -1}}) {
    auto s = pp::private_bundle_size(c.spends, c.outputs);
    if (c.size < 0) {
      EXPECT_TRUE(s.error().is<pp::private_payment_error::TooManyActions>());
      EXPECT_EQ(s.error().message(), "too many private BTC actions");
    } else {
      EXPECT_EQ(s.value(), static_cast<std::uint64_t>(c.size)) << c.spends << "," << c.outputs;
    }
  }
  struct PayloadCase {
    std::size_t inputs, outputs;
    std::uint64_t bundle;
    std::int64_t size;
  };
  // A payload adds 22 bytes to its bundle and may reach 32,768, so 32,746 fits and 32,747 does
  // not. One public input and one public output add 157 bytes together: 9,141 + 22 + 157 = 9,320.
  // Seventeen inputs or two outputs are refused for their number, since their length would still
  // fit. An empty bundle is refused too.
  for (const PayloadCase& c : {PayloadCase{16, 1, 32768, -1}, {0, 0, 32746, 32768}, {0, 0, 32747, -1}, {0, 0, 0, -1},
                               {1, 1, 9141, 9320}, {17, 0, 9141, -1}, {0, 2, 9141, -1}}) {
    auto s = pp::full_payload_size(c.inputs, c.outputs, c.bundle);
    if (c.size < 0) {
      EXPECT_EQ(s.error(), brelm_zavi::PoolWireError::Length);
    } else {
      EXPECT_EQ(s.value(), static_cast<std::uint64_t>(c.size));
    }
  }
}

TEST(PrivatePaymentSizes, SelectionPrefersTheShortestPayload) {
  // Builds a scan state with amounts and nullifiers but no tree leaves, which is enough because
  // selection is not given the pool to compare with. Rights are numbered from 0x10 and notes from
  // 0x40, so the small sets used here never share a nullifier.
  auto holdings = [](std::vector<std::uint64_t> rights, std::vector<std::uint64_t> notes) {
    WalletScanState s;
    for (std::size_t i = 0; i < rights.size(); ++i) {
      DepositRightRecord r;
      r.amount = rights[i];
      r.nullifier = filled(static_cast<std::uint8_t>(0x10 + i));
      s.deposit_rights.push_back(r);
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
      PrivateNote n;
      n.value = notes[i];
      n.nullifier = filled(static_cast<std::uint8_t>(0x40 + i));
      s.notes.push_back(n);
    }
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::uint64_t> rights, notes;
    std::uint64_t target;
    bool unshield;
    std::size_t d, i;
    std::uint64_t change;
  };
  // For a target of 70, neither the right (50) nor both notes (60) suffice, so one right and one
  // note give 80 and leave 10 as change. Two notes of 5 for a target of 9 leave 1. In the unshield
  // cases the recipient is paid publicly and takes no private output.
  const Case cases[] = {
      // The right alone gives 13,497 bundle bytes; three notes 12,297 (they win), four 15,453 (they lose).
      {"three notes beat a right", {300}, {100, 100, 100}, 300, false, 3, 0, 0},
      {"a right beats four notes", {400}, {100, 100, 100, 100}, 400, false, 0, 1, 0},
      {"exact notes, no change", {}, {5, 4}, 9, false, 2, 0, 0},
      {"one over: change", {}, {5, 5}, 9, false, 2, 0, 1},
      {"rights then notes", {50}, {30, 30}, 70, true, 1, 1, 10},
      {"unshield counts no recipient output", {}, {7}, 7, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    auto s = pp::select_private_notes(holdings(c.rights, c.notes), c.target, c.unshield);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    EXPECT_EQ(s->notes, c.d) << c.name;
    EXPECT_EQ(s->rights, c.i) << c.name;
    EXPECT_EQ(s->change, c.change) << c.name;
  }
  const std::string none = "insufficient spendable BTC in private pool or too many notes";
  // Nine notes of 1 add up to the target of 9, but they would need nine spends, one more than a
  // bundle allows. Too many notes and too little money share one message.
  EXPECT_EQ(pp::select_private_notes(holdings({}, std::vector<std::uint64_t>(9, 1)), 9, false).error().message(), none);
  EXPECT_EQ(pp::select_private_notes(holdings({}, {}), 1, true).error().message(), none);
}

// Changes one input at a time and compares ids. A user confirms this id, so whatever alters the
// payment must alter it, while two previews of the same request must agree.
TEST(PrivatePaymentReview, TheIdCoversThePaymentAndNotTheProviderLimit) {
  Wallet w = make_wallet(0x21);
  w.add_note(50'000);
  w.add_note(20'000);
  w.set_fee_notes({1'000'000});
  const Request base = payment(RequestOp::Preview, RequestMode::Private, 10'000, shielded_address(0x31));
  const std::string id = member(preview(w, base).value(), "review_id");
  EXPECT_EQ(member(preview(w, base).value(), "review_id"), id);  // nothing random enters it

  Request later = base;
  later.expiry_height = *base.expiry_height + 1;
  EXPECT_NE(member(preview(w, later).value(), "review_id"), id);
  Request other_tip = base;
  // The preview helper always passes kTip, so the other tip is given to run_private_payment
  // directly. Wallet and request stay the same, which leaves the tip as the one difference.
  auto tip_preview = pp::run_private_payment(other_tip, w.state, w.seed, RequestMode::Private, kHeight, filled(0x78),
                                             std::nullopt, w.services());
  EXPECT_NE(member(tip_preview.value(), "review_id"), id);

  Request offered = base;
  // With an offer the provider supplies the carrier fee, so the quote lists no fee notes of the
  // wallet, although it has one. The 500 sats become part of the payment and change the id.
  offered.provider = Offer{shielded_address(0x41), 500, 1'000'000};
  const JsonValue q = preview(w, offered).value();
  EXPECT_NE(member(q, "review_id"), id);
  EXPECT_EQ(member(q, "brelm_fee_inputs"), "[]");
  // The limit only caps what the payer accepts and does not change what is paid, so 1,000,000 and
  // 999,999 give the same id.
  offered.provider->limit = 999'999;
  EXPECT_EQ(member(preview(w, offered).value(), "review_id"), member(q, "review_id"));
  // Even the smallest carrier, with two actions, costs 272,000 fee units, so a limit of 1000
  // cannot cover it. The preview fails with a Fee error and gives no quote.
  offered.provider->limit = 1000;
  const auto over_budget = preview(w, offered);
  ASSERT_FALSE(over_budget.ok());
  EXPECT_TRUE(over_budget.error().is<pp::private_payment_error::Fee>());
  EXPECT_EQ(over_budget.error().message(), "provider fee budget exceeded");

  // The expiry window's two ends are inside it.
  for (std::uint32_t expiry : {kHeight + 1, 499'999'999u}) {
    Request edge = base;
    edge.expiry_height = expiry;
    EXPECT_TRUE(preview(w, edge).ok()) << expiry;
  }
}

TEST(PrivatePaymentReview, QuoteMembersAndFees) {
  Wallet w = make_wallet(0x22);
  // The note equals the amount, so there is no change output. The single spend and single output
  // are still padded to two actions, which gives the smallest possible bundle.
  w.add_note(9'000);
  w.set_fee_notes({1'000'000});
  const Request r = payment(RequestOp::Preview, RequestMode::Private, 9'000, shielded_address(0x32));
  const JsonValue q = preview(w, r).value();
  platform::json::JsonWriter out;
  out.sorted_value(q);
  // One note, one output: 2 actions, 9,141 + 22 bytes; 1000 × (ceil(9,178 / 34) + 2) drib.
  const std::string text = std::move(out).take();
  EXPECT_NE(text.find("\"fee_units\":272000"), std::string::npos) << text;
  // A fee input is named by the first 32 bytes of its stored record, written as hex.
  EXPECT_EQ(member(q, "brelm_fee_inputs"), "[\"" + platform::hex_encode(std::span(w.state.fee_notes[0].data(), 32)) + "\"]");
  EXPECT_EQ(member(q, "mode"), "private");
  EXPECT_EQ(member(q, "pool_policy_id"), platform::hex_encode(pp::private_pool_policy_id()));
  EXPECT_EQ(member(q, "tip"), platform::hex_encode(kTip));
  EXPECT_EQ(member(q, "to"), *r.to);
  EXPECT_EQ(member(q, "units"), "9000");
  // Ten members describe the payment and one is review_id. The exact count makes the test fail if
  // a member is added to the quote without being considered here.
  EXPECT_EQ(q.object.size(), 11u);
}

// Preview, then build with the preview's id: the same quote plus the carrier result, whose payload the
// node's verifier accepts.
struct ModeCase {
  // Becomes the last part of the test's name, so it must be unique and contain only letters,
  // digits or underscores, as GoogleTest requires.
  const char* name;
  RequestMode mode;
  // Decides who pays the carrier fee, and so whether the answer holds a script or a complete
  // transaction.
  bool provider;
};

class PrivatePaymentBuild : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PrivatePaymentBuild, PreviewThenBuildWithTheSameReview) {
  const ModeCase& c = GetParam();
  Wallet w = make_wallet(0x23);
  // One wallet serves the three modes. The private notes (65,000) fund private and unshield
  // payments and the public outputs (42,000) fund shields, each with room for 20,000 and the
  // provider's 700.
  w.add_note(40'000);
  w.add_note(25'000);
  w.add_public(0x61, 30'000);
  w.add_public(0x62, 12'000);
  w.set_fee_notes({2'000'000});
  // An unshield leaves the pool and needs a transparent tm address; the other two modes pay a
  // shielded one. The wrong kind of address is refused.
  const std::string to = c.mode == RequestMode::Unshield ? tm_address(KeyHash{7}) : shielded_address(0x33);
  Request r = payment(RequestOp::Preview, c.mode, 20'000, to);
  if (c.provider) r.provider = Offer{shielded_address(0x43), 700, 5'000'000};
  auto q = preview(w, r);
  ASSERT_TRUE(q.ok()) << q.error().message();
  const std::string review = member(q.value(), "review_id");
  auto built = build(w, r, review);
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_EQ(member(built.value(), "review_id"), review);
  // A build must repeat the reviewed terms unchanged, so these ten members and the review id
  // checked above have to equal the quote.
  for (const char* name : {"brelm_fee_inputs", "expiry_height", "fee_units", "height", "mode", "policy_id",
                           "pool_policy_id", "tip", "to", "units"})
    EXPECT_EQ(member(built.value(), name), member(q.value(), name)) << name;
  if (c.provider) {
    // The 11 quote members plus script make 12. Without a provider, raw and txid are added
    // instead, which makes 13.
    EXPECT_EQ(built->object.size(), 12u);
    EXPECT_NE(built->find("script"), nullptr);
  } else {
    EXPECT_EQ(built->object.size(), 13u);
    EXPECT_NE(built->find("raw"), nullptr);
    EXPECT_NE(built->find("txid"), nullptr);
  }
  // The cast relies on RequestMode having the same numbers as the payload's kind byte, and the
  // helper compares the two.
  expect_payload_verifies(carried_script(built.value()), static_cast<std::uint8_t>(c.mode));
}

INSTANTIATE_TEST_SUITE_P(Modes, PrivatePaymentBuild,
                         ::testing::Values(ModeCase{"ShieldFeeNotes", RequestMode::Shield, false},
                                           ModeCase{"ShieldProvider", RequestMode::Shield, true},
                                           ModeCase{"PrivateFeeNotes", RequestMode::Private, false},
                                           ModeCase{"PrivateProvider", RequestMode::Private, true},
                                           ModeCase{"UnshieldFeeNotes", RequestMode::Unshield, false},
                                           ModeCase{"UnshieldProvider", RequestMode::Unshield, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivatePaymentBuildRefusals, ChangedStateAndTreesThatDisagree) {
  Wallet w = make_wallet(0x24);
  w.add_note(40'000);
  w.set_fee_notes({2'000'000});
  const Request r = payment(RequestOp::Preview, RequestMode::Private, 10'000, shielded_address(0x34));
  // This review belongs to the unchanged wallet. Each case below alters its own copy, so one case
  // cannot cause the refusal of the next.
  const std::string review = member(preview(w, r).value(), "review_id");
  const std::string changed = "BTC review changed, confirm a new quote";

  // A larger note now comes first in spending order: another selection.
  Wallet richer = w;
  richer.add_note(90'000);
  EXPECT_EQ(build(richer, r, review).error().message(), changed);
  // Another fee note first.
  Wallet other_fee = w;
  // set_fee_notes replaces the earlier notes instead of adding to them, so the build would spend a
  // different fee input from the one reviewed.
  other_fee.set_fee_notes({3'000'000});
  EXPECT_EQ(build(other_fee, r, review).error().message(), changed);
  // A well-formed id that matches no quote. It gets the same message as a changed wallet, because
  // the build works out the id again and compares.
  EXPECT_EQ(build(w, r, std::string(63, '0') + "1").error().message(), changed);

  // The pool's tree lags the wallet's by one leaf: refused before anything is proven.
  Wallet ahead = w;
  // Only the recorded size changes. The quote does not depend on it, so the review still matches
  // and the refusal comes from comparing the trees.
  ahead.state.ledger.private_pool_size -= 1;
  const auto lagging = build(ahead, r, review);
  ASSERT_FALSE(lagging.ok());
  EXPECT_TRUE(lagging.error().is<pp::private_payment_error::CommitmentTreeMismatch>());
  EXPECT_EQ(lagging.error().message(), "private BTC commitment tree mismatch");
  Wallet rights = w;
  // The pool now claims one deposit right while the wallet's own tree has none. This tree is
  // compared separately from the note tree and has its own message.
  rights.state.ledger.deposit_rights.size = 1;
  EXPECT_EQ(build(rights, r, review).error().message(), "private BTC deposit-right tree mismatch");

  // A note without its plaintext cannot be spent.
  Wallet forgetful = w;
  // The note stays in the wallet state, so the selection and the review id are unchanged. The
  // plaintext is first missed when the spend itself has to be made.
  forgetful.plaintexts.clear();
  EXPECT_EQ(build(forgetful, r, review).error().message(), "missing private BTC note data");
}

TEST(PrivatePaymentBuildRefusals, ABundleThatDoesNotVerifyIsNeverAnswered) {
  Wallet w = make_wallet(0x25);
  w.add_note(40'000);
  w.set_fee_notes({2'000'000});
  Request r = payment(RequestOp::Build, RequestMode::Private, 10'000, shielded_address(0x35));
  // The offer makes the build answer with a script, and its 100 sats give the bundle a third
  // output to open besides the payment and the change.
  r.provider = Offer{shielded_address(0x45), 100, 5'000'000};
  const std::string review = member(preview(w, r).value(), "review_id");
  auto built = build(w, r, review);
  ASSERT_TRUE(built.ok()) << built.error().message();
  auto found = brelm_zavi::find_private_pool_push(carried_script(built.value()));
  // A reference into found, which therefore has to live until the last use of p.
  const brelm_zavi::PrivatePoolPayload& p = **found;
  // The plan is rebuilt from the decoded payload alone: kind, expiry, fee and bundle. That is
  // enough to verify, because verification needs no record of which notes were selected or how the
  // outputs were planned.
  pp::PrivatePlan plan;
  plan.mode = p.kind;
  plan.expiry_height = p.expiry;
  plan.native_fee = p.fee;
  plan.bundle = p.proof;
  const auto pool = pp::pool_state_at(w.state, kHeight).value();
  const Bytes32 pool_id = pp::private_pool_policy_id();
  // The wallet was scanned at kHeight, so the payload is checked for the next block, kHeight + 1,
  // against the pool state at kHeight.
  EXPECT_TRUE(pp::verify_private_plan(w.state, pool, kHeight + 1, p.fee, p.expiry, plan, pool_id, w.services()).ok());
  // The payload as a fee provider decodes it passes the same check; with another fee it does not.
  EXPECT_TRUE(pp::check_private_payment(w.state, p, p.fee, kHeight + 1).ok());
  // The provider opens its reimbursement of 100 and nothing else; the payer opens its change.
  EXPECT_EQ(pp::payment_token_note_values(testing::byte_seed(0x45), p.proof).value(), std::vector<std::uint64_t>{100});
  // The payer spent its 40,000 note: 40,000 - 10,000 paid - 100 to the provider = 29,900 change.
  // The recipient's 10,000 does not open with this seed and is absent from the list.
  EXPECT_EQ(pp::payment_token_note_values(w.seed, p.proof).value(), std::vector<std::uint64_t>{29'900});
  // Ten zero bytes are too short to be a bundle. The call reports an error, so unreadable input
  // cannot be mistaken for a bundle with no notes for this seed.
  EXPECT_FALSE(pp::payment_token_note_values(w.seed, std::vector<std::uint8_t>(10, 0)).ok());
  EXPECT_EQ(pp::check_private_payment(w.state, p, p.fee + 1, kHeight + 1).error().message(),
            "invalid BTC private transaction: fee or expiry");
  // One flipped byte of the bundle, a changed fee (other public effects) or a spent note: refused.
  pp::PrivatePlan tampered = plan;
  tampered.bundle[tampered.bundle.size() / 2] ^= 1;
  const auto flipped = pp::verify_private_plan(w.state, pool, kHeight + 1, p.fee, p.expiry, tampered, pool_id, w.services());
  ASSERT_FALSE(flipped.ok());
  EXPECT_TRUE(flipped.error().is<pp::private_payment_error::Proof>()) << flipped.error().debug();
  // rfind with position 0 tests for a prefix. The rest of the message depends on which check the
  // altered byte breaks, so it is left open.
  EXPECT_EQ(flipped.error().message().rfind("invalid BTC private transaction: ", 0), 0u);
  pp::PrivatePlan refee = plan;
  refee.native_fee += 1;
  // The fee argument and the plan's fee rise together, so they still agree with each other. What
  // fails is the signature, made over public effects that include the old fee. Above, only the
  // argument was raised, and the simpler fee comparison refused it.
  const auto resigned = pp::verify_private_plan(w.state, pool, kHeight + 1, p.fee + 1, p.expiry, refee, pool_id, w.services());
  ASSERT_FALSE(resigned.ok());
  EXPECT_TRUE(resigned.error().is<pp::private_payment_error::Proof>());
  EXPECT_EQ(resigned.error().message(), "invalid BTC private transaction: invalid token spend signature");
  Wallet spent = w;
  // Marks the spent note's nullifier as already seen by the pool. The bundle is unchanged and its
  // proof still holds, so the double spend has to be found by looking in the ledger.
  spent.state.ledger.spent_private_pool_nullifiers.insert(w.state.private_pool.notes[0].nullifier, brelm_zavi::Unit{});
  EXPECT_EQ(pp::verify_private_plan(spent.state, pool, kHeight + 1, p.fee, p.expiry, plan, pool_id, w.services()).error().message(),
            "invalid BTC private transaction: spent note");
  // The height is one past the payload's expiry, while the fee and expiry arguments still match
  // the plan.
  EXPECT_EQ(pp::verify_private_plan(w.state, pool, p.expiry + 1, p.fee, p.expiry, plan, pool_id, w.services()).error().message(),
            "BTC: Expired");
}

// A deposit right pays an unshield alone (one right beats notes that need more actions): the bundle
// carries the right's real proof, and the plan passes the pool check before the answer.
TEST(PrivatePaymentRights, AnUnshieldPaidByADepositRight) {
  Wallet w = make_wallet(0x29);
  // Credits the right in the pool and in the wallet, so both deposit-right trees agree. The
  // balance below counts it although the wallet has no notes.
  w.add_right(filled(0x0D), 0xB1, 60'000);
  EXPECT_EQ(pp::private_wallet_balance(w.state, pp::pool_state_at(w.state, kHeight).value()).value(), 60'000u);
  // 59,000 for the recipient and 1,000 for the provider use up the right's 60,000 exactly, which
  // leaves no change output.
  Request r = payment(RequestOp::Preview, RequestMode::Unshield, 59'000, tm_address(KeyHash{8}));
  r.provider = Offer{shielded_address(0x49), 1'000, 5'000'000};
  auto q = preview(w, r);
  ASSERT_TRUE(q.ok()) << q.error().message();
  // One right, recipient public, no change, the provider's output: 2 actions and the rights section.
  const std::uint64_t payload = 9141 + 4356 + 28 + 22;
  EXPECT_EQ(member(q.value(), "fee_units"), std::to_string(1000 * ((payload + 15 + 33) / 34 + 2)));
  auto built = build(w, r, member(q.value(), "review_id"));
  ASSERT_TRUE(built.ok()) << built.error().message();
  const auto script = carried_script(built.value());
  auto found = brelm_zavi::find_private_pool_push(script);
  ASSERT_TRUE(found.ok() && found->has_value());
  auto rights = brelm_token_primitives::read_btc_spend_rights((*found)->proof);
  ASSERT_TRUE(rights.ok()) << rights.error().message();
  EXPECT_EQ(rights->rights.size(), 1u);
  // Ties the right inside the proof to the wallet's record, so the bundle has spent this right and
  // not merely one of the same amount.
  EXPECT_EQ(rights->rights[0].nullifier(), w.state.private_pool.deposit_rights[0].nullifier);
  // A right whose wallet witness is gone cannot be spent.
  Wallet lost = w;
  // Forgetting the mark drops the path for this leaf but leaves the record in place. The right is
  // still selected and the review still matches, and the build stops when it needs the path.
  lost.state.private_pool.deposit_tree.forget_mark(w.state.private_pool.deposit_rights[0].nullifier);
  const auto unwitnessed = build(lost, r, member(q.value(), "review_id"));
  ASSERT_FALSE(unwitnessed.ok());
  EXPECT_TRUE(unwitnessed.error().is<pp::private_payment_error::DepositRightPath>()) << unwitnessed.error().debug();
  EXPECT_EQ(unwitnessed.error().message(), "missing deposit-right wallet witness");
}

// The owner's outputs are kept by utxo identifier, so the sixteen a shield may consider are always the
// sixteen lowest identifiers, whatever order they arrived in and whatever their values.
TEST(PrivatePaymentShield, TheSixteenConsideredOutputsAreTheLowestIdentifiers) {
  Wallet w = make_wallet(0x2A);
  w.set_fee_notes({2'000'000});
  // Each output's value equals the low part of its identifier: 0x81 holds 1 and 0x91 holds 17. The
  // shuffled order of arrival shows that sorting by identifier, not insertion, decides which are
  // considered.
  for (std::uint8_t i : {9, 3, 17, 1, 12, 5, 16, 2, 8, 14, 4, 11, 7, 15, 6, 13, 10}) w.add_public(0x80 + i, i);
  const auto& outputs = w.state.public_account.owners[0]->outputs;
  ASSERT_EQ(outputs.size(), 17u);
  // Points at the previous key inside the map. This stays valid because nothing is added or
  // removed during the walk.
  const Bytes32* previous = nullptr;
  for (const auto& [id, utxo] : outputs) {
    if (previous) {
      EXPECT_LT(*previous, id);
    }
    previous = &id;
  }
  // Values 1..16 are considered (136 in all); the 17, under the highest identifier, is not.
  const std::string to = shielded_address(0x3A);
  EXPECT_TRUE(preview(w, payment(RequestOp::Preview, RequestMode::Shield, 136, to)).ok());
  // The seventeen outputs hold 153 together, so 137 would be affordable if all of them counted.
  // The refusal comes from the limit of sixteen inputs.
  const auto short_of = preview(w, payment(RequestOp::Preview, RequestMode::Shield, 137, to));
  ASSERT_FALSE(short_of.ok());
  EXPECT_TRUE(short_of.error().is<pp::private_payment_error::Selection>());
  EXPECT_EQ(short_of.error().message(), "insufficient spendable BTC or too many inputs");
}

// A plan whose real payload is not the length its fee was reviewed on is refused after proving.
TEST(PrivatePaymentBuildRefusals, APayloadOfAnotherLengthThanReviewed) {
  Wallet w = make_wallet(0x2B);
  w.add_note(5'000);
  pp::PrivatePlan plan;
  plan.mode = static_cast<std::uint8_t>(pp::PlanMode::Private);
  plan.expiry_height = kHeight + 5;
  plan.native_fee = 1'000;
  // One note of 5,000 pays one output of 5,000, so nothing is left for change and the bundle has
  // two actions. Its payload is 9,141 + 22 = 9,163 bytes.
  plan.note_count = 1;
  plan.units = 5'000;
  plan.private_outputs.push_back({brelm_token_primitives::token_receiver_from_secret(testing::byte_seed(0x3B)).value(), 5'000});
  // One byte more than the real payload. The fee is derived from this length, so a mismatch in
  // either direction would make the reviewed fee wrong.
  plan.payload_size = 9'163 + 1;
  const auto keys = derive_owner_keys(w.seed).value();
  const Bytes32 pool_id = pp::private_pool_policy_id();
  EXPECT_EQ(pp::build_private_payload(plan, pool_id, w.seed, w.state, keys, w.services()).error().message(),
            "BTC proof size differs from reviewed fee");
  plan.payload_size = 9'163;
  // The same plan is used for both attempts and the build writes into it, so the bundle is emptied
  // before the second one.
  plan.bundle.clear();
  EXPECT_TRUE(pp::build_private_payload(plan, pool_id, w.seed, w.state, keys, w.services()).ok());
  EXPECT_EQ(plan.bundle.size(), 9'141u);
  // No public inputs are spent in this mode, so there is nothing for an owner key to sign.
  EXPECT_TRUE(plan.authorizations.empty());
}

TEST(PrivatePaymentSigning, InputsSignedByTheirOwnerDeterministically) {
  const auto seed = testing::byte_seed(0x26);
  const auto keys = derive_owner_keys(seed).value();
  BtcUtxo u;
  u.txid = filled(0x51);
  u.value = 5;
  // The two records share a txid and value and differ only in the owner's key hash, so the signer
  // has to find the right key by that hash.
  const pp::InputRecord first = pp::public_input_record(u, keys[0].hash);
  const pp::InputRecord second = pp::public_input_record(u, keys[1].hash);
  const Bytes32 digest = filled(0x99);
  auto a = pp::sign_public_inputs(std::vector{first, second}, keys, digest).value();
  ASSERT_EQ(a.size(), 2u);
  // Signing the second input alone gives the same bytes as signing it after the first. The
  // signature therefore uses no fresh randomness and does not depend on its place in the list.
  EXPECT_EQ(pp::sign_public_inputs(std::vector{second}, keys, digest).value()[0], a[1]);
  brelm_zavi::CompressedKey key2;
  brelm_zavi::CompactSignature sig2;
  // An authorization is 97 bytes: a 64-byte compact signature followed by the 33-byte compressed
  // public key.
  std::memcpy(sig2.data(), a[1].data(), 64);
  std::memcpy(key2.data(), a[1].data() + 64, 33);
  EXPECT_TRUE(brelm_zavi::input_authorizes_vartime(key2, sig2, keys[1].hash, digest));
  // The signature and key are genuine, but the key does not hash to the first owner, so it cannot
  // authorize that owner's input.
  EXPECT_FALSE(brelm_zavi::input_authorizes_vartime(key2, sig2, keys[0].hash, digest));
  // An empty list is a normal case, as in payments with no public inputs, and gives an empty
  // result instead of an error.
  EXPECT_TRUE(pp::sign_public_inputs({}, keys, digest).value().empty());
  EXPECT_EQ(pp::sign_public_inputs(std::vector{pp::public_input_record(u, KeyHash{3})}, keys, digest).error().message(),
            "BTC input not owned");
}

TEST(PrivateBalance, TotalsAndTreeChecks) {
  Wallet w = make_wallet(0x27);
  // This snapshot must be taken before any note is added. It is used again below as a pool that
  // has fallen behind the wallet.
  const pp::PoolState empty = pp::pool_state_at(w.state, kHeight).value();
  EXPECT_EQ(pp::private_wallet_balance(w.state, empty).value(), 0u);
  w.add_note(7);
  w.add_note(8);
  const pp::PoolState pool = pp::pool_state_at(w.state, kHeight).value();
  EXPECT_EQ(pp::private_wallet_balance(w.state, pool).value(), 15u);
  // The wallet one leaf ahead of the pool.
  EXPECT_EQ(pp::private_wallet_balance(w.state, empty).error().message(), "private BTC commitment tree mismatch");
  pp::PoolState wrong_root = pool;
  // The size still matches here, so it is the root comparison that refuses. A wallet with the
  // right number of leaves but different contents gets no balance.
  wrong_root.note_root[0] ^= 1;
  EXPECT_EQ(pp::private_wallet_balance(w.state, wrong_root).error().message(), "private BTC commitment tree mismatch");
  pp::PoolState rights = pool;
  rights.right_root[0] ^= 1;
  EXPECT_EQ(pp::private_wallet_balance(w.state, rights).error().message(), "private BTC deposit-right tree mismatch");
  Wallet big = make_wallet(0x28);
  // The largest 64-bit value plus 1 would wrap to 0. The balance reports the overflow instead of a
  // small wrong total.
  big.add_note(UINT64_MAX);
  big.add_note(1);
  EXPECT_EQ(pp::private_wallet_balance(big.state, pp::pool_state_at(big.state, kHeight).value()).error().message(),
            "private BTC balance overflow");
  // The wallet was scanned at kHeight, and asking for height 0 yields no pool state. That is an
  // empty optional, so callers must test it before use.
  EXPECT_FALSE(pp::pool_state_at(w.state, 0).has_value());
}

}  // namespace private_payment_test
}  // namespace zavi_engine
