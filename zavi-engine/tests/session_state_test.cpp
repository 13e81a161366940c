// Session state in process: copy-on-write snapshots, the stored BTC quote of the wallet session, the
// light sign session's pending review, the status summary and the activity helpers.
#include <gtest/gtest.h>

#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/session.hpp"
#include "zavi_engine/session_activity.hpp"

namespace zavi_engine {
namespace session_state_test {

using platform::json::JsonValue;

std::vector<std::uint8_t> fee_note(std::uint8_t id, std::uint64_t value) {
  std::vector<std::uint8_t> n(240, 0);
  n[0] = id;
  for (int i = 0; i < 8; ++i) n[32 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return n;
}

const std::string kTip = "07" + std::string(62, '0');

// A wallet session whose account holds 120 satoshis and one fee note; its scans are done by hand.
struct Funded {
  std::array<std::uint8_t, 64> seed{};
  LightSessionState light;

  Funded() {
    seed.fill(9);
    light = new_light_session_state(seed).value();
    BtcWalletState& s = *light.core.wallet;
    // One output of each owner in the ledger view, and the public account read off it as a scan does.
    Bytes32 a{}, b{};
    a[0] = 0xAA;
    b[0] = 0xBB;
    s.ledger.utxos.insert(a, brelm_zavi::ZaviUtxo{70, s.owners[0]});
    s.ledger.utxos.insert(b, brelm_zavi::ZaviUtxo{50, s.owners[1]});
    sync_public_account(s);
    s.fee_notes = {fee_note(0x11, 1'000'000)};
  }
  WalletSessionState& core() { return light.core; }
  // What a scan does: the state for change, then a change (here: another fee note ahead of the first).
  void scan_on() { make_wallet_state_unique(core().wallet).fee_notes.insert(core().wallet->fee_notes.begin(), fee_note(0x22, 2'000'000)); }
};

JsonValue request(const std::string& op, std::uint32_t height = 5, const std::string& extra = "") {
  const std::string text = "{\"op\":\"" + op + "\",\"wallet\":\"brelm\",\"mode\":\"transfer\",\"policy_id\":\"" +
                           platform::hex_encode(production_policy_id()) + "\",\"height\":" + std::to_string(height) +
                           ",\"tip\":\"" + kTip + "\",\"units\":100,\"to\":\"" + tm_address(KeyHash{3}) +
                           "\",\"expiry_height\":20" + extra + "}";
  return platform::json::parse_json(text).value();
}

JsonValue build_of(const std::string& review, const std::string& extra = "") {
  return request("build", 5, ",\"expected_review\":\"" + review + "\"" + extra);
}

// The request with one member's value replaced.
JsonValue with(JsonValue e, const std::string& key, JsonValue value) {
  for (auto& [k, v] : e.object)
    if (k == key) v = value;
  return e;
}

// The review matched: the build went on to the carrier builder, which refuses the fixture's bare notes.
const char* kMatched = "invalid or duplicate BRELM fee note";
const char* kChanged = "BTC review changed, confirm a new quote";

TEST(SessionState, SnapshotsStayAsTakenAndRestoreBringsThemBack) {
  Funded f;
  SharedWalletState& handle = f.core().wallet;
  // Held by the session alone: changed in place.
  BtcWalletState* before = handle.get();
  EXPECT_EQ(&make_wallet_state_unique(handle), before);
  // A checkpoint shares it; the next change copies once and leaves the checkpoint alone.
  SessionCheckpoint checkpoint{kTip, 5, handle};
  f.scan_on();
  EXPECT_NE(handle.get(), before);
  EXPECT_EQ(checkpoint.snapshot.get(), before);
  EXPECT_EQ(checkpoint.snapshot->fee_notes.size(), 1u);
  EXPECT_EQ(handle->fee_notes.size(), 2u);
  BtcWalletState* copy = handle.get();
  EXPECT_EQ(&make_wallet_state_unique(handle), copy);

  // A restore takes the snapshot back without a copy and forgets both reviews.
  f.light.pending_review = "x";
  f.core().stored_review = BtcReview{kTip, "y", handle, 5};
  restore_light_session_state(f.light, checkpoint.snapshot);
  EXPECT_EQ(handle.get(), before);
  EXPECT_FALSE(f.light.pending_review);
  EXPECT_FALSE(f.core().stored_review);
}

TEST(SessionState, BuildConfirmingTheStoredReviewRunsOnTheQuotedSnapshot) {
  Funded f;
  const std::array<std::uint8_t, 64>& seed = f.seed;
  auto preview = btc_session_operation(f.core(), request("preview"), seed);
  ASSERT_TRUE(preview.ok()) << preview.error().message();
  const std::string review = preview->find("review_id")->string;
  ASSERT_TRUE(f.core().stored_review);
  EXPECT_EQ(f.core().stored_review->review_id, review);
  EXPECT_EQ(f.core().stored_review->height, 5u);
  EXPECT_EQ(f.core().stored_review->tip, kTip);
  EXPECT_EQ(f.core().stored_review->snapshot, f.core().wallet);

  // The session moves on (its state changes); the quote still holds on the snapshot.
  f.scan_on();
  EXPECT_TRUE(matches_stored_review(f.core(), build_of(review)));
  EXPECT_EQ(btc_session_operation(f.core(), build_of(review), seed).error().message(), kMatched);
  // The build neither cleared nor replaced the stored review.
  EXPECT_EQ(f.core().stored_review->review_id, review);

  // Not the stored review: the build runs against the current state, where the quote changed.
  struct Case {
    std::string name;
    JsonValue e;
  };
  const JsonValue text_height = with(build_of(review), "height", platform::json::json_string("5"));
  const Case cases[] = {
      {"height as text", text_height},
      {"another review", build_of(std::string(64, 'b'))},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(matches_stored_review(f.core(), k.e));
    EXPECT_NE(btc_session_operation(f.core(), k.e, seed).error().message(), kMatched);
  }
  EXPECT_EQ(btc_session_operation(f.core(), with(build_of(review), "units", platform::json::json_uint(101)), seed).error().message(),
            kChanged);

  // A second preview replaces the first: the first review no longer matches.
  auto second = btc_session_operation(f.core(), request("preview"), seed);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->find("review_id")->string, review);
  EXPECT_FALSE(matches_stored_review(f.core(), build_of(review)));
  EXPECT_EQ(btc_session_operation(f.core(), build_of(review), seed).error().message(), kChanged);
  // A failed preview keeps the stored review.
  EXPECT_FALSE(btc_session_operation(f.core(), request("preview", 0), seed).ok());
  EXPECT_EQ(f.core().stored_review->review_id, second->find("review_id")->string);
}

TEST(SessionState, LightBuildOnlyRightAfterItsPreview) {
  Funded f;
  const std::array<std::uint8_t, 64>& seed = f.seed;
  auto preview = [&](std::uint64_t units = 100) {
    auto p = light_payment_operation(f.light, with(request("preview"), "units", platform::json::json_uint(units)), seed);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? p->find("review_id")->string : std::string();
  };
  const JsonValue page = platform::json::parse_json("{\"op\":\"activity-page\",\"anything\":1}").value();

  std::string review = preview();
  EXPECT_EQ(f.light.pending_review, review);
  (void)light_payment_operation(f.light, page, seed);  // a page query keeps the review pending
  const auto matched = light_payment_operation(f.light, build_of(review), seed);
  EXPECT_EQ(matched.error().message(), kMatched);
  // The transfer's own refusal, down to the carrier build that failed.
  const auto* transfer = matched.error().get_if<session_operation_error::Transfer>();
  ASSERT_NE(transfer, nullptr) << matched.error().debug();
  const auto* built = transfer->error.get_if<transfer_error::Build>();
  ASSERT_NE(built, nullptr) << matched.error().debug();
  EXPECT_TRUE(built->error.is<fee_provider_error::Carrier>()) << matched.error().debug();
  const auto expired = light_payment_operation(f.light, build_of(review), seed);
  EXPECT_EQ(expired.error().message(), "payment review expired");
  EXPECT_TRUE(expired.error().is<session_operation_error::ReviewExpired>());

  const std::string first = preview();
  EXPECT_NE(preview(101), first);
  EXPECT_EQ(light_payment_operation(f.light, build_of(first), seed).error().message(), "payment review expired");

  // A number is no review, and the failed build spends the pending one.
  review = preview();
  const JsonValue numeric = with(build_of(review), "expected_review", platform::json::json_uint(5));
  EXPECT_EQ(light_payment_operation(f.light, numeric, seed).error().message(), "payment review expired");
  EXPECT_EQ(light_payment_operation(f.light, build_of(review), seed).error().message(), "payment review expired");

  // The pending review is not tied to an asset: a Brelm build passes this check.
  review = preview();
  const JsonValue brelm = platform::json::parse_json("{\"op\":\"brelm-build\",\"expected_review\":\"" + review + "\"}").value();
  EXPECT_NE(light_payment_operation(f.light, brelm, seed).error().message(), "payment review expired");
  EXPECT_FALSE(f.light.pending_review);

  const auto unnamed = light_payment_operation(f.light, platform::json::parse_json("{\"op\":5}").value(), seed);
  EXPECT_EQ(unnamed.error().message(), "missing payment operation");
  EXPECT_TRUE(unnamed.error().is<session_operation_error::MissingOperation>());
}

TEST(SessionStatus, SummaryOfTheLastFortyEntriesAndItsBalances) {
  std::array<std::uint8_t, 64> seed{};
  seed.fill(2);
  LightSessionState light = new_light_session_state(seed).value();
  const JsonValue fresh = wallet_status(light);
  EXPECT_EQ(fresh.find("brelm")->uint, 0u);
  EXPECT_EQ(fresh.find("public_btc")->uint, 0u);
  EXPECT_TRUE(fresh.find("btc_activity")->array.empty());
  EXPECT_TRUE(fresh.find("btc_activity_complete")->boolean);
  EXPECT_EQ(fresh.find("address")->string, light.receiver);
  const auto& receivers = fresh.find("receivers")->array;
  ASSERT_EQ(receivers.size(), 2u);
  EXPECT_EQ(receivers[0].string, light.owner_addresses[0]);
  EXPECT_EQ(receivers[1].string, light.owner_addresses[1]);
  EXPECT_NE(receivers[0].string, receivers[1].string);

  BtcWalletState& s = *light.core.wallet;
  for (std::uint64_t i = 1; i <= 40; ++i) s.btc_activity.append(1, platform::json::json_uint(i));
  JsonValue st = wallet_status(light);
  ASSERT_EQ(st.find("btc_activity")->array.size(), 40u);
  EXPECT_EQ(st.find("btc_activity")->array.front().uint, 40u);
  EXPECT_EQ(st.find("btc_activity")->array.back().uint, 1u);
  EXPECT_TRUE(st.find("btc_activity_complete")->boolean);
  s.btc_activity.append(1, platform::json::json_uint(41));
  st = wallet_status(light);
  ASSERT_EQ(st.find("btc_activity")->array.size(), 40u);
  EXPECT_EQ(st.find("btc_activity")->array.front().uint, 41u);
  EXPECT_EQ(st.find("btc_activity")->array.back().uint, 2u);
  EXPECT_FALSE(st.find("btc_activity_complete")->boolean);

  // Sums past 64 bits show null for that member only.
  s.fee_notes = {fee_note(1, UINT64_MAX), fee_note(2, 1)};
  s.public_account.owners[0]->balance = UINT64_MAX;
  s.public_account.owners[1]->balance = 1;
  st = wallet_status(light);
  EXPECT_TRUE(st.find("brelm")->is_null());
  EXPECT_TRUE(st.find("public_btc")->is_null());
  EXPECT_EQ(st.find("btc_activity")->array.size(), 40u);
  s.fee_notes = {fee_note(1, UINT64_MAX - 1), fee_note(2, 1)};
  s.public_account.owners[0]->balance = UINT64_MAX - 1;
  st = wallet_status(light);
  EXPECT_EQ(st.find("brelm")->uint, UINT64_MAX);
  EXPECT_EQ(st.find("public_btc")->uint, UINT64_MAX);
}

TEST(ActivityHelpers, RowsWordsAndReceipts) {
  ActivityLog log;
  for (std::uint64_t i = 0; i < 200; ++i) log.append(1, platform::json::json_uint(i));
  ASSERT_EQ(activity_count(log), 200u);
  EXPECT_TRUE(activity_rows(log, 7, 7).empty());
  const auto rows = activity_rows(log, 120, 140);  // across the page boundary
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows.front()->uint, 139u);
  EXPECT_EQ(rows.back()->uint, 120u);

  const std::vector<std::uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(read_words(seven), (std::vector<std::uint32_t>{0x04030201u}));
  EXPECT_TRUE(read_words({}).empty());
  EXPECT_TRUE(write_words({}, {}, {}).empty());
  const std::vector<std::uint8_t> lead = {0xAA}, trail = {0xBB, 0xCC};
  EXPECT_EQ(write_words(lead, {0x01020304u, 5}, trail),
            (std::vector<std::uint8_t>{0xAA, 5, 0, 0, 0, 4, 3, 2, 1, 0xBB, 0xCC}));
  EXPECT_EQ(read_words(write_words({}, {9, 3, 7}, {})), (std::vector<std::uint32_t>{3, 7, 9}));

  const KeyHash a{1}, b{2};
  const PaidOutput outs[] = {{10, a}, {20, b}, {30, a}};
  const auto all = receipt_rows(outs, {});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].address, tm_address(a));
  EXPECT_EQ(all[2].amount, 30u);
  std::string text;
  {
    platform::json::JsonWriter w;
    w.value(receipt_row_json(all[0]));
    text = std::move(w).take();
  }
  EXPECT_EQ(text, "[\"BTC\",\"" + tm_address(a) + "\",10]");
  const auto some = receipt_rows(outs, KeyHashSet{b});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[1].amount, 30u);
  EXPECT_TRUE(receipt_rows(outs, KeyHashSet{a, b}).empty());
}

}  // namespace session_state_test
}  // namespace zavi_engine
