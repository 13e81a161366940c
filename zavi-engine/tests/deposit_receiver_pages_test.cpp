// The session's deposit page and discovery window over the production epoch, with the wallet's
// registrations entered into the epoch's receiver directory as the chain would.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "brelm_zavi/deposit_keys.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/spv.hpp"

namespace zavi_engine::deposit_receiver {
namespace deposit_receiver_pages_test {

using platform::json::JsonValue;

// EXPECT rather than ASSERT because the function returns a value. A text that fails to parse marks
// the test failed and yields a default JsonValue, so the caller still runs on.
JsonValue parse(const std::string& text) {
  auto v = platform::json::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : JsonValue{};
}

// Owns everything a DepositSnapshot points at: the epoch, the root key and the registration map. A
// snapshot must therefore not outlive its fixture. Tests change the fields directly and then take
// a fresh snapshot.
struct Fixture {
  spv::DepositEpoch epoch;
  brelm_zavi::DepositRootKey root;
  brelm_zavi::Hash32 policy{};
  std::map<std::uint32_t, spv::DepositReceiver> registrations;
  std::uint32_t height = 100;
  bool frozen = false;

  Fixture() {
    // Two layers are unwrapped below: the result of opening and the optional epoch inside it.
    // ASSERT macros cannot be used in a constructor, so the check here is an EXPECT.
    auto opened = spv::open_deposit_epoch(*spv::compiled_btc_policy());
    EXPECT_TRUE(opened.ok() && opened->has_value());
    epoch = **opened;
    // A fixed seed makes the root key, and with it each receiver, the same on every run.
    std::array<std::uint8_t, 64> seed{};
    seed.fill(0x5a);
    root = wallet_deposit_root_key(seed, *spv::compiled_btc_policy());
    // This id goes into each derived receiver, and the tests expect it back as "privatePolicy" on
    // the page and as "epoch" in discovery.
    policy = spv::private_deposit_policy_id(epoch, 1).value();
  }
  // Derives afresh from the root key, policy and index on each call, so tests can ask again for an
  // index and compare the result with what a page reports.
  spv::DepositReceiver receiver(std::uint32_t index) const {
    return brelm_zavi::deposit_receiver_at(root, policy, index).value();
  }
  // The wallet knows the receiver; `on_chain` also enters it into the epoch's directory.
  void add(std::uint32_t index, bool on_chain, std::optional<std::uint32_t> first_payment = 979'700,
           std::uint32_t available = 50) {
    // Recorded before the on_chain check, so an index can be known to the wallet while the
    // directory has no entry for it.
    registrations[index] = receiver(index);
    if (!on_chain) return;
    brelm_zavi::ReceiverAssignment a;
    // The reserve index counts down from 2147483647 so that it cannot be mistaken for the wallet
    // index: wallet index 39 becomes 2147483608. A page that mixed up the two would fail the
    // reserveIndex check.
    a.index = 2'147'483'647u - index;
    a.status.registered_height = 40;
    a.status.available_height = available;
    a.status.first_bitcoin_height = first_payment;
    epoch.directory->receivers.insert(receiver(index), a);
  }
  // Passes height and frozen as they stand at the call, and the rest by address. After changing
  // frozen a test has to call this again, as the frozen case does.
  DepositSnapshot snapshot() const { return DepositSnapshot{&epoch, height, frozen, &root, &registrations}; }
};

// Keeps the order of the page, which the paging tests rely on. The member must be present and each
// of its entries must have an "index", since neither lookup is checked.
std::vector<std::uint64_t> indexes_of(const JsonValue& page, const char* member) {
  std::vector<std::uint64_t> out;
  for (const auto& e : page.find(member)->array) out.push_back(e.find("index")->uint);
  return out;
}

// 64 lowercase hex digits, the form of a 32-byte hash. The snapshot has no tip field, so the tests
// only look for this text being echoed in the answer.
const std::string kTip(64, 'c');

// A page visits at most 32 wallet indexes from the top, and those without a directory entry are
// dropped but still counted as visited. From 39 down to 8, the indexes 37, 27 and 17 drop out,
// which leaves 29. Index 7 falls to the second page, which therefore starts at 6.
TEST(DepositPage, PagesWalkDownwardsAndUnknownReceiversUseTheBudget) {
  Fixture f;
  for (std::uint32_t i = 0; i < 40; ++i) f.add(i, i % 10 != 7);  // 7, 17, 27, 37 not on chain yet
  const JsonValue first = deposit_page(f.snapshot(), std::nullopt);
  ASSERT_EQ(first.kind, JsonValue::Kind::Object);
  // 39 down to 8: 32 visited, 29 shown.
  const auto shown = indexes_of(first, "registrations");
  ASSERT_EQ(shown.size(), 29u);
  EXPECT_EQ(shown.front(), 39u);
  EXPECT_EQ(shown.back(), 8u);
  // The cursor is the lowest index visited, and passing it back as the second argument gives the
  // next page.
  EXPECT_EQ(first.find("registrationCursor")->uint, 8u);
  // Counts the wallet's own map: all 40, including the four that have no directory entry.
  EXPECT_EQ(first.find("registrationCount")->uint, 40u);
  EXPECT_EQ(first.find("lastUsedIndex")->uint, 39u);
  EXPECT_EQ(first.find("recoveryWindow")->uint, 32u);
  EXPECT_EQ(first.find("activation")->uint, 1u);
  EXPECT_EQ(first.find("finalityBlocks")->uint, 0u);
  EXPECT_EQ(first.find("height")->uint, 100u);
  EXPECT_FALSE(first.find("frozen")->boolean);
  EXPECT_TRUE(first.find("depositActivatesReceiver")->boolean);
  EXPECT_EQ(first.find("privatePolicy")->string, platform::hex_encode(f.policy));
  EXPECT_EQ(first.find("reservePolicy")->string, platform::hex_encode(f.epoch.reserve->policy_id));
  // The reserve's first Bitcoin height. The default first payment height in add(), 979700, lies
  // above it.
  EXPECT_EQ(first.find("firstBitcoin")->uint, 979'673u);
  const auto tip = brelm_zavi::best_bitcoin_header(f.epoch.headers);
  EXPECT_EQ(first.find("bitcoinHeight")->uint, tip.height);
  EXPECT_EQ(first.find("bitcoinHash")->string, platform::hex_encode(tip.hash));
  EXPECT_EQ(first.find("bitcoinTime")->uint, tip.time);

  // Pages run from the highest index down, so the front entry is index 39.
  const JsonValue& entry = first.find("registrations")->array.front();
  EXPECT_EQ(entry.find("receiver")->string, platform::hex_encode(f.receiver(39)));
  EXPECT_EQ(entry.find("reserveIndex")->uint, 2'147'483'647u - 39);
  EXPECT_EQ(entry.find("registeredHeight")->uint, 40u);
  EXPECT_EQ(entry.find("availableHeight")->uint, 50u);
  EXPECT_EQ(entry.find("firstPaymentHeight")->uint, 979'700u);
  const auto address = spv::reserve_address_for_receiver(f.epoch, f.receiver(39)).value();
  EXPECT_EQ(entry.find("address")->string, address.address);
  EXPECT_EQ(entry.find("script")->string, platform::hex_encode(address.script_pub_key));

  // The cursor continues strictly below; the last page ends with the lowest index.
  const JsonValue second = deposit_page(f.snapshot(), 8);
  EXPECT_EQ(indexes_of(second, "registrations"), (std::vector<std::uint64_t>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(second.find("registrationCursor")->uint, 0u);
  // Nothing lies below index 0, so the page is empty and its cursor is null, which tells a caller
  // that the walk is over.
  const JsonValue past_end = deposit_page(f.snapshot(), 0);
  EXPECT_TRUE(past_end.find("registrations")->array.empty());
  EXPECT_TRUE(past_end.find("registrationCursor")->is_null());
  // A cursor above every index is the first page again.
  EXPECT_EQ(indexes_of(deposit_page(f.snapshot(), 4'000'000'000u), "registrations"), shown);
}

// An entry carries an address only when it has a first payment height, its available height is not
// above the snapshot height, and the state is not frozen. With the snapshot at 100, an available
// height of 100 passes and 101 does not. Entries that fail are still listed, with a null address.
TEST(DepositPage, AddressesOnlyForPayableRegistrationsOfAnUnfrozenState) {
  Fixture f;
  f.add(1, true);
  f.add(2, true, std::nullopt);      // no first payment yet
  f.add(3, true, 979'700, 101);      // available above the snapshot
  f.add(4, true, 979'700, 100);      // available at the snapshot
  const JsonValue page = deposit_page(f.snapshot(), std::nullopt);
  std::map<std::uint64_t, bool> has_address;
  for (const auto& e : page.find("registrations")->array) {
    has_address[e.find("index")->uint] = !e.find("address")->is_null();
    // Address and script come as a pair: both present or both null.
    EXPECT_EQ(e.find("address")->is_null(), e.find("script")->is_null());
  }
  EXPECT_EQ(has_address, (std::map<std::uint64_t, bool>{{1, true}, {2, false}, {3, false}, {4, true}}));
  // Entries are listed as 4, 3, 2, 1, so position 2 holds index 2, the one added without a first
  // payment.
  EXPECT_TRUE(page.find("registrations")->array[2].find("firstPaymentHeight")->is_null());

  // Nothing else changes, so indexes 1 and 4, which had addresses above, lose them through the
  // flag alone.
  f.frozen = true;
  const JsonValue frozen = deposit_page(f.snapshot(), std::nullopt);
  EXPECT_TRUE(frozen.find("frozen")->boolean);
  for (const auto& e : frozen.find("registrations")->array) EXPECT_TRUE(e.find("address")->is_null());
}

// Two layers are covered. deposit_page answers null when a needed section is absent, while
// private_deposit_page first checks the request and reports each refusal as a named error.
TEST(DepositPage, NullWithoutTheSectionsAndTheRequestChecks) {
  Fixture f;
  f.add(1, true);
  EXPECT_TRUE(deposit_page(DepositSnapshot{nullptr, 100, false, &f.root, &f.registrations}, std::nullopt).is_null());
  Fixture no_reserve;
  no_reserve.epoch.reserve.reset();
  EXPECT_TRUE(deposit_page(no_reserve.snapshot(), std::nullopt).is_null());
  Fixture no_private;
  no_private.epoch.deposit_right.installed = false;
  EXPECT_TRUE(deposit_page(no_private.snapshot(), std::nullopt).is_null());
  // No registrations at all.
  Fixture empty;
  // A null registration map counts as an empty one: the page is still an object, with a count of 0
  // and no last used index.
  const JsonValue page = deposit_page(DepositSnapshot{&empty.epoch, 5, false, &empty.root, nullptr}, std::nullopt);
  EXPECT_TRUE(page.find("lastUsedIndex")->is_null());
  EXPECT_EQ(page.find("registrationCount")->uint, 0u);

  // A null "before" means no cursor, the same as std::nullopt above.
  const auto answer = private_deposit_page(parse(R"({"before":null,"height":100,"tip":")" + kTip + "\"}"), f.snapshot());
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->find("tip")->string, kTip);
  EXPECT_EQ(answer->find("registrations")->array.size(), 1u);
  // The only registration is index 1 and the cursor is exclusive, so asking below 1 gives a valid
  // empty page rather than an error.
  const auto below = private_deposit_page(parse(R"({"before":1,"height":100,"tip":")" + kTip + "\"}"), f.snapshot());
  ASSERT_TRUE(below.ok());
  EXPECT_TRUE(below->find("registrations")->array.empty());

  // Both the error's name and its message are compared, so a change to either one shows up here.
  struct Case {
    std::string request;
    std::string_view kind;
    const char* error;
  };
  // Starts with a comma because it is appended to an object that is already open and has at least
  // one member.
  const std::string tip = R"(,"tip":")" + kTip + "\"";
  // 4294967296 is one more than a 32-bit index can hold. The height must be the number 100: a
  // different value, a missing member and the string "100" all get the same refusal. The last two
  // tips fail on form, one for uppercase digits and one for being 62 digits long.
  const Case cases[] = {
      {R"({"before":-1,"height":100)" + tip + "}", "PageCursor", "invalid deposit page cursor"},
      {R"({"before":1.5,"height":100)" + tip + "}", "PageCursor", "invalid deposit page cursor"},
      {R"({"before":4294967296,"height":100)" + tip + "}", "PageCursor", "invalid deposit page cursor"},
      {R"({"before":"3","height":100)" + tip + "}", "PageCursor", "invalid deposit page cursor"},
      {R"({"height":99)" + tip + "}", "PageHeight", "deposit page height changed"},
      {"{\"tip\":\"" + kTip + "\"}", "PageHeight", "deposit page height changed"},
      {R"({"height":"100")" + tip + "}", "PageHeight", "deposit page height changed"},
      {R"({"height":100})", "MissingPageTip", "missing checked deposit page tip"},
      {R"({"height":100,"tip":7})", "MissingPageTip", "missing checked deposit page tip"},
      {R"({"height":100,"tip":")" + std::string(64, 'C') + "\"}", "Tip", "noncanonical hexadecimal field"},
      {R"({"height":100,"tip":")" + std::string(62, 'c') + "\"}", "Tip", "noncanonical hexadecimal field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto r = private_deposit_page(parse(c.request), f.snapshot());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().name(), c.kind);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The request itself is acceptable, "before" being optional, so the error comes from the state:
  // where deposit_page gives null, this call gives an error.
  const auto unavailable = private_deposit_page(parse(R"({"height":100)" + tip + "}"), no_reserve.snapshot());
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error().message(), "BTC private deposit policy unavailable");
}

// Builds a request that matches the fixture's height of 100. The extra members are given without a
// leading comma, and an empty string gives the bare request.
std::string discovery(const std::string& members) {
  return R"({"height":100,"tip":")" + kTip + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// Unlike the page, discovery lists indexes upwards and includes those not yet registered, so a
// wallet can look for payments to receivers the chain has not seen. The window is 32 long, and a
// selected index outside it is added at the end.
TEST(DepositDiscovery, WindowOfCandidatesAndTheSelectedOne) {
  Fixture f;
  f.add(3, true);
  const auto window = private_deposit_discovery(parse(discovery("")), f.snapshot());
  ASSERT_TRUE(window.ok()) << window.error().message();
  const auto indexes = indexes_of(*window, "candidates");
  ASSERT_EQ(indexes.size(), 32u);
  EXPECT_EQ(indexes.front(), 0u);
  EXPECT_EQ(indexes.back(), 31u);
  // The window starts at 0, so position and index agree here. Only index 3 was added to the
  // directory, which makes 4 the unregistered counterpart.
  const JsonValue& third = window->find("candidates")->array[3];
  EXPECT_TRUE(third.find("registered")->boolean);
  EXPECT_FALSE(window->find("candidates")->array[4].find("registered")->boolean);
  EXPECT_EQ(third.find("receiver")->string, platform::hex_encode(f.receiver(3)));
  const auto address = spv::reserve_address_for_receiver(f.epoch, f.receiver(3)).value();
  EXPECT_EQ(third.find("address")->string, address.address);
  EXPECT_EQ(third.find("script")->string, platform::hex_encode(address.script_pub_key));
  EXPECT_EQ(window->find("base")->uint, 0u);
  EXPECT_EQ(window->find("first")->uint, 979'673u);
  EXPECT_EQ(window->find("cursor")->uint, 979'673u);
  EXPECT_EQ(window->find("epoch")->string, platform::hex_encode(f.policy));
  EXPECT_EQ(window->find("lastUsed")->uint, 3u);
  EXPECT_EQ(window->find("height")->uint, 100u);
  EXPECT_EQ(window->find("tip")->string, kTip);
  EXPECT_FALSE(window->find("frozen")->boolean);
  // One flag is returned for each outpoint in the request, and this request names none.
  EXPECT_TRUE(window->find("credited")->array.empty());
  // The production chain holds only its bootstrap, below the reserve's first height.
  const auto tip = brelm_zavi::best_bitcoin_header(f.epoch.headers);
  // Guards the expectations below: the scan starts at 979673, so a tip at or above that height
  // would give blocks to list.
  ASSERT_LT(tip.height, 979'673u);
  EXPECT_EQ(window->find("bitcoinHeight")->uint, tip.height);
  EXPECT_TRUE(window->find("blocks")->array.empty());
  // "previous" is the hash of the block just below the cursor, at 979672. It can be given only if
  // the chain reaches that height, and is null otherwise.
  if (tip.height == 979'672u) {
    EXPECT_EQ(window->find("previous")->string, platform::hex_encode(tip.hash));
  } else {
    EXPECT_TRUE(window->find("previous")->is_null());
  }

  // The window stops at the largest 32-bit index instead of wrapping: six candidates from
  // 4294967290 to 4294967295, then the selected 5.
  const auto top = private_deposit_discovery(parse(discovery(R"("page_start":4294967290,"selected":5)")), f.snapshot());
  ASSERT_TRUE(top.ok()) << top.error().message();
  EXPECT_EQ(indexes_of(*top, "candidates"),
            (std::vector<std::uint64_t>{4294967290, 4294967291, 4294967292, 4294967293, 4294967294, 4294967295, 5}));
  // A window from 10 covers 10 to 41. Index 41 is already in it and is not repeated, so the count
  // stays at 32; 42 is just outside and makes it 33.
  const auto inside = private_deposit_discovery(parse(discovery(R"("page_start":10,"selected":41)")), f.snapshot());
  EXPECT_EQ(inside->find("candidates")->array.size(), 32u);
  const auto outside = private_deposit_discovery(parse(discovery(R"("page_start":10,"selected":42)")), f.snapshot());
  EXPECT_EQ(indexes_of(*outside, "candidates").back(), 42u);
  EXPECT_EQ(outside->find("candidates")->array.size(), 33u);
  // An unusable "selected" is ignored and the plain window comes back, whereas an unusable
  // "page_start" is refused in the test of refusals below.
  for (const char* ignored : {R"("selected":-1)", R"("selected":"9")", R"("selected":null)", R"("selected":4294967296)"}) {
    const auto r = private_deposit_discovery(parse(discovery(ignored)), f.snapshot());
    ASSERT_TRUE(r.ok()) << ignored;
    EXPECT_EQ(r->find("candidates")->array.size(), 32u) << ignored;
  }
}

TEST(DepositDiscovery, BlocksToScanFromTheCursor) {
  Fixture f;
  const auto tip = brelm_zavi::best_bitcoin_header(f.epoch.headers);
  // A reserve that starts at the bootstrap: its one block is there, the one below it is not (nor is
  // there one below height 0).
  f.epoch.reserve->first_bitcoin_height = tip.height;
  // Without "bitcoin_height" the cursor falls back to the reserve's first height, which is now the
  // tip, so the range holds exactly one block.
  const auto at_tip = private_deposit_discovery(parse(discovery("")), f.snapshot());
  ASSERT_TRUE(at_tip.ok()) << at_tip.error().message();
  ASSERT_EQ(at_tip->find("blocks")->array.size(), 1u);
  EXPECT_EQ(at_tip->find("blocks")->array[0].string, platform::hex_encode(tip.hash));
  EXPECT_TRUE(at_tip->find("previous")->is_null());
  EXPECT_EQ(at_tip->find("cursor")->uint, tip.height);
  // Above the tip: nothing to scan yet.
  const auto above = private_deposit_discovery(
      parse(discovery(R"("bitcoin_height":)" + std::to_string(tip.height + 5))), f.snapshot());
  // A cursor five above the tip is accepted, so a caller that is ahead of the chain gets an empty
  // list and can ask again later.
  ASSERT_TRUE(above.ok());
  EXPECT_TRUE(above->find("blocks")->array.empty());
  EXPECT_TRUE(above->find("previous")->is_null());
  // A header inside the range that the chain cannot give fails the request: here a chain that keeps
  // nothing below one above its tip.
  f.epoch.headers.bootstrap_height = tip.height + 1;
  // The cursor and tip still span one block, but its header is now below the lowest height kept.
  // The request fails rather than returning a list with a gap.
  const auto missing = private_deposit_discovery(parse(discovery("")), f.snapshot());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "missing verified Bitcoin header");
}

TEST(DepositDiscovery, CreditedOutpointsAndRefusals) {
  Fixture f;
  brelm_zavi::BitcoinOutpoint credited{};
  // All bytes are equal, so the hex text reads the same in either byte order and this test does
  // not depend on which one is used.
  credited.txid.fill(0xab);
  credited.vout = 4;
  f.epoch.first.used_reserve_outpoints.insert(credited, brelm_zavi::Unit{});
  const std::string txid = platform::hex_encode(credited.txid);
  // Only the first outpoint matches in both parts. The second differs in vout and the third in
  // txid, so matching on one part alone would set a wrong flag. The third also has its members in
  // the other order.
  const auto r = private_deposit_discovery(
      parse(discovery(R"("outpoints":[{"txid":")" + txid + R"(","vout":4},{"txid":")" + txid +
                      R"(","vout":5},{"vout":4,"txid":")" + std::string(64, '0') + R"("}])")),
      f.snapshot());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Flags follow the order of the request, which is how a caller pairs them with its outpoints.
  const auto& flags = r->find("credited")->array;
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_TRUE(flags[0].boolean);
  EXPECT_FALSE(flags[1].boolean);
  EXPECT_FALSE(flags[2].boolean);
  EXPECT_TRUE(private_deposit_discovery(parse(discovery(R"("outpoints":[])")), f.snapshot())->find("credited")->array.empty());

  // 33 well-formed entries, with a comma before each but the first. The list is refused as a
  // whole, not cut short.
  std::string many = "[";
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + R"({"txid":")" + txid + R"(","vout":0})";
  many += "]";
  Fixture inactive;
  inactive.epoch.deposit_right.installed = false;
  Fixture no_reserve;
  no_reserve.epoch.reserve.reset();
  // The fixture pointer chooses the state a request runs against, so refusals caused by the state
  // share the table with those caused by the request.
  struct Case {
    std::string request;
    const Fixture* fixture;
    std::string_view kind;
    const char* error;
  };
  // 979672 is a well-formed height but one below the reserve's first, 979673, so it gets the error
  // for an unexpected height and not the one for an invalid number.
  const Case cases[] = {
      {discovery(R"("outpoints":)" + many), &f, "Outputs", "invalid BTC discovery outputs"},
      {discovery(R"("outpoints":{})"), &f, "Outputs", "invalid BTC discovery outputs"},
      {discovery(R"("outpoints":[{"vout":0}])"), &f, "MissingTxid", "missing Bitcoin txid"},
      {discovery(R"("outpoints":[7])"), &f, "MissingTxid", "missing Bitcoin txid"},
      {discovery(R"("outpoints":[{"txid":")" + std::string(64, 'A') + R"(","vout":0}])"), &f, "Txid", "noncanonical hexadecimal field"},
      {discovery(R"("outpoints":[{"txid":")" + txid + R"(","vout":-1}])"), &f, "Vout", "invalid Bitcoin vout"},
      {discovery(R"("outpoints":[{"txid":")" + txid + R"("}])"), &f, "Vout", "invalid Bitcoin vout"},
      {discovery(R"("page_start":-1)"), &f, "PageStart", "invalid deposit address page start"},
      {discovery(R"("page_start":4294967296)"), &f, "PageStart", "invalid deposit address page start"},
      {discovery(R"("bitcoin_height":1.5)"), &f, "ScanHeight", "invalid Bitcoin scan height"},
      {discovery(R"("bitcoin_height":979672)"), &f, "DiscoveryHeight", "unexpected BTC discovery height"},
      {R"({"height":99,"tip":")" + kTip + "\"}", &f, "DiscoveryHeight", "unexpected BTC discovery height"},
      {R"({"tip":")" + kTip + "\"}", &f, "DiscoveryHeight", "unexpected BTC discovery height"},
      {R"({"height":100})", &f, "MissingTip", "missing verified Brelm tip"},
      {R"({"height":100,"tip":")" + std::string(64, 'C') + "\"}", &f, "Tip", "noncanonical hexadecimal field"},
      {discovery(""), &inactive, "Spv", "BTC SPV v2: Inactive"},
      {discovery(""), &no_reserve, "MissingReserve", "missing BTC deposit epoch"},
  };
  for (const auto& c : cases) {
    // Shortened because the request with 33 outpoints would flood the failure output.
    SCOPED_TRACE(c.request.substr(0, 160));
    const auto out = private_deposit_discovery(parse(c.request), c.fixture->snapshot());
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().name(), c.kind);
    EXPECT_EQ(out.error().message(), c.error);
  }
  // No epoch at all has its own message, distinct from an epoch that lacks its reserve.
  const auto none = private_deposit_discovery(parse(discovery("")), DepositSnapshot{nullptr, 100, false, &f.root, nullptr});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "BTC deposit state unavailable");
}

}  // namespace deposit_receiver_pages_test
}  // namespace zavi_engine::deposit_receiver
