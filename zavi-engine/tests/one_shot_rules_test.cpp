// The one-shot helpers in process: canonical hex fields, request records, fee arithmetic, input and
// fee-note selection, owner keys and tm addresses, the review identifier, the deposit-key secret and the
// buffered input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "brelm_zavi/zavi_state.hpp"
#include "platform/base58.hpp"
#include "platform/hex.hpp"
#include "pipe_input.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/one_shot_request.hpp"

namespace zavi_engine {
namespace one_shot_rules_test {

// A field has one accepted spelling: exact length, lower-case digits, no prefix and no white
// space. Each bad string differs from the good one in a single respect.
TEST(HexFields, CanonicalSpellingOnly) {
  const std::string good = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  auto v = parse_hex32(good);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(hex32_list(std::vector<Bytes32>{v.value()}), std::vector<std::string>{good});
  std::string upper = good;
  // Position 20 holds an a, so the value is unchanged and only its spelling is wrong.
  upper[20] = 'A';
  std::string prefixed = good;
  // Overwriting a digit keeps the length at 64, so the x itself must cause the refusal. The same
  // goes for the leading space.
  prefixed[1] = 'x';
  std::string spaced = good;
  spaced[0] = ' ';
  for (const std::string& bad : {upper, good.substr(1), good + "0", std::string(), prefixed, spaced}) {
    auto r = parse_hex32(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "noncanonical hexadecimal field");
    EXPECT_TRUE(r.error().is<hex_field_error::Noncanonical>());
  }
  const std::string zeros(64, '0');
  EXPECT_TRUE(parse_hex32(zeros).ok());
  // Zero is a well-formed value that only the stricter parser refuses, with its own kind. Bad
  // spelling is still reported as such through that parser.
  EXPECT_EQ(parse_nonzero_hex32(zeros).error().message(), "unexpected zero field");
  EXPECT_TRUE(parse_nonzero_hex32(zeros).error().is<hex_field_error::Zero>());
  EXPECT_EQ(parse_nonzero_hex32(upper).error().message(), "noncanonical hexadecimal field");
  // Fifty digits are 25 bytes, so the same text is right for one parser and too short for the
  // other.
  EXPECT_TRUE(parse_hex25(good.substr(0, 50)).ok());
  EXPECT_FALSE(parse_hex32(good.substr(0, 50)).ok());
  EXPECT_TRUE(hex32_list({}).empty());
}

TEST(RequestRecords, MembersTypesAndVariants) {
  auto r = read_request(R"({"op":"build","mode":{"shield":null},"height":4294967295,"units":18446744073709551615,
                           "provider":{"address":"a","sats":1,"limit":2},"expiry_height":null})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->op, RequestOp::Build);
  EXPECT_EQ(r->mode, RequestMode::Shield);
  EXPECT_EQ(r->height, 4294967295u);
  // This is the largest 64-bit value. Reading it through a double would round it to 2^64, so the
  // reader has to keep integers exact.
  EXPECT_EQ(r->units, 18446744073709551615u);
  // An explicit null reads the same as a member left out.
  EXPECT_FALSE(r->expiry_height.has_value());
  ASSERT_TRUE(r->provider.has_value());
  EXPECT_EQ(r->provider->limit, 2u);

  // The reader's texts are its own; refusals must simply happen, and name what they refuse.
  for (const char* bad : {R"({"op":"policy","extra":1})", R"({"op":"POLICY"})", "{}", R"({"op":"policy"} {})",
                          R"({"op":{"policy":1}})", R"({"op":{"policy":null,"build":null}})",
                          R"({"op":"preview","height":"1"})", R"({"op":"preview","units":-1})",
                          R"({"op":"preview","expiry_height":4294967296})", R"({"op":"preview","to":5})",
                          R"([{"op":"policy"}])"}) {
    EXPECT_FALSE(read_request(std::string_view(bad)).ok()) << bad;
  }
  auto unknown = read_request(std::string_view(R"({"op":"policy","extra":1})"));
  EXPECT_TRUE(unknown.error().is<record_error::UnknownField>());
  EXPECT_NE(unknown.error().message().find("extra"), std::string::npos);
  // The request never mentions relay_payload, so the name can only come from the reader's list of
  // accepted members.
  EXPECT_NE(unknown.error().message().find("relay_payload"), std::string::npos);

  auto parse = [](const char* t) { return platform::json::parse_json(t).value(); };
  // The pair marks the edge of a 32-bit output index: 2^32 is refused and 2^32 - 1 accepted.
  EXPECT_FALSE(read_coin(parse(R"({"txid":"a","vout":4294967296,"units":1})")).ok());
  EXPECT_TRUE(read_coin(parse(R"({"txid":"a","vout":4294967295,"units":1})")).ok());
  // The two queries differ only in offset, which shows that it is required even when it is zero.
  EXPECT_FALSE(read_query(parse(R"({"op":"x","wallet":"w","height":1,"tip":"t","asset":"BTC","start":0,"end":1,"limit":1})")).ok());
  EXPECT_TRUE(read_query(parse(R"({"op":"x","wallet":"w","height":1,"tip":"t","asset":"BTC","start":0,"end":1,"offset":0,"limit":1})")).ok());
}

// Builds a note record with its 32-byte identifier first, of which only byte 0 is set, and its
// value in bytes 32 to 39, lowest byte first. A value of 3000 (0x0BB8) puts B8 in byte 32 and 0B
// in byte 33. The other bytes stay zero.
std::vector<std::uint8_t> note(std::uint8_t id, std::uint64_t value) {
  std::vector<std::uint8_t> n(240, 0);
  n[0] = id;
  for (int i = 0; i < 8; ++i) n[32 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return n;
}

using testing::PipeInput;

TEST(InputReader, LinesBytesAndTheirRefusals) {
  {
    PipeInput p("ab\ncd");
    InputReader in(p.fd());
    // The bound of 3 just covers "ab" and its line feed; the line feed is consumed but not
    // returned.
    auto line = in.read_bounded_line(3);
    ASSERT_TRUE(line.ok()) << line.error().message();
    EXPECT_EQ(line.value(), "ab");
    std::array<std::uint8_t, 3> three{};
    // Only "cd" is left, so a request for three bytes fails as an early end.
    auto shorter = in.read_exact(three);
    ASSERT_FALSE(shorter.ok());
    EXPECT_TRUE(shorter.error().is<input_error::UnexpectedEnd>());
    EXPECT_EQ(shorter.error().message(), "failed to fill whole buffer");
    auto end = in.peek();
    ASSERT_TRUE(end.ok());
    // The end of input is a successful peek without a value, which callers must tell apart from a
    // read error.
    EXPECT_FALSE(end->has_value());
  }
  struct LineCase {
    std::string_view data;
    std::size_t bound;
    std::size_t left;  // bytes still buffered after the refusal: never more than bound + 1 are taken
  };
  // With a bound of 3 at most four bytes are taken: "abcd" and its line feed leave 1 of 5, and the
  // longer line leaves 5 of 9. Input that ends without a line feed is used up entirely and refused
  // with the same text.
  for (const LineCase& c : {LineCase{"abcd\n", 3, 1}, LineCase{"abcdefgh\n", 3, 5}, LineCase{"ab", 3, 0},
                            LineCase{"", 3, 0}}) {
    SCOPED_TRACE(std::string(c.data));
    PipeInput p(c.data);
    InputReader in(p.fd());
    auto line = in.read_bounded_line(c.bound);
    ASSERT_FALSE(line.ok());
    EXPECT_TRUE(line.error().is<input_error::Line>());
    EXPECT_EQ(line.error().message(), "missing or excessive input line");
    EXPECT_EQ(in.buffered(), c.left);
  }
  // A descriptor that cannot be read: the system's error number and text.
  InputReader closed(-1);
  auto bad = closed.peek();
  ASSERT_FALSE(bad.ok());
  ASSERT_TRUE(bad.error().is<input_error::Os>());
  // The number is kept beside the text, so a caller can act on the code without parsing the
  // message.
  EXPECT_EQ(bad.error().get_if<input_error::Os>()->code, EBADF);
  EXPECT_EQ(bad.error().message(), std::string(std::strerror(EBADF)) + " (os error 9)");
}

TEST(Fees, CarrierFeeAndFeeNotes) {
  // The figures fit 1000 for each chunk plus 1000 for each note, with at least two notes counted.
  // Length 19 without notes gives 1 + 2 = 3, length 20 starts a second chunk, and five notes give
  // 1 + 5 = 6.
  EXPECT_EQ(carrier_fee(19, 0).value(), 3000u);
  EXPECT_EQ(carrier_fee(20, 0).value(), 4000u);
  EXPECT_EQ(carrier_fee(19, 5).value(), 6000u);
  // Overflow is refused whichever argument causes it, so a huge length or count cannot wrap round
  // to a small fee.
  EXPECT_EQ(carrier_fee(UINT64_MAX, 2).error().message(), "fee overflow");
  EXPECT_EQ(carrier_fee(0, UINT64_MAX).error().name(), "Overflow");

  // Length 19: one chunk. One note of exactly 3000 pays alone.
  std::vector<std::vector<std::uint8_t>> notes = {note(1, 3000)};
  auto one = select_fee_notes(notes, 19);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->notes, 1u);
  EXPECT_EQ(one->fee, 3000u);
  // Two notes are priced like one; the third adds 1000.
  notes = {note(1, 1500), note(2, 1499), note(3, 1001)};
  // The first two notes make 2999, one short of 3000. The third raises the fee to 4000 and the sum
  // to 4000, so an exact match is enough.
  auto three = select_fee_notes(notes, 19);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->notes, 3u);
  EXPECT_EQ(three->fee, 4000u);
  // Nine notes that only together reach the fee: at most eight are used.
  notes.assign(9, note(1, 1120));  // eight give 8960 < 9000; nine would give 10080 >= 10000
  EXPECT_EQ(select_fee_notes(notes, 19).error().message(), "insufficient private BRELM to pay the BTC network fee");
  EXPECT_EQ(select_fee_notes({}, 19).error().message(), "insufficient private BRELM to pay the BTC network fee");
  EXPECT_TRUE(select_fee_notes({}, 19).error().is<fee_error::Insufficient>());
  notes = {note(1, UINT64_MAX - 1), note(2, UINT64_MAX - 1)};
  // The first note already pays, so the overflowing second is never added.
  EXPECT_TRUE(select_fee_notes(notes, 19).ok());
  notes = {note(1, 1), note(2, UINT64_MAX)};
  // A note of 1 does not cover the fee, so the second has to be added, and 1 + (2^64 - 1) does not
  // fit in 64 bits. Notes are taken in the order given; starting with the larger one would have
  // paid at once.
  EXPECT_EQ(select_fee_notes(notes, 19).error().message(), "private BRELM balance overflow");
  EXPECT_TRUE(select_fee_notes(notes, 19).error().is<fee_error::NoteSum>());
  // A fee that overflows is the fee's own refusal, not a shortfall of notes.
  notes = {note(1, 1)};
  EXPECT_TRUE(select_fee_notes(notes, UINT64_MAX).error().is<fee_error::Overflow>());
}

TEST(Fees, PureTransparentSpend) {
  namespace nt = norla_chain::transaction;
  // An all-zero transaction id with index 0xFFFFFFFF is the null outpoint that marks a coinbase
  // input. The next constant shares the index but not the id, so a test of the index alone would
  // confuse them.
  const nt::RawOutPoint null_prevout{Bytes32{}, 0xFFFFFFFFu};
  const nt::RawOutPoint real{Bytes32{1}, 0xFFFFFFFFu};
  // No value for inputs means the transaction has no transparent bundle at all, while an empty
  // list gives it a bundle without inputs. The two take different paths and both must answer
  // false.
  const auto tx = [](std::optional<std::vector<nt::RawOutPoint>> inputs, std::size_t outputs) {
    nt::TransactionData d;
    if (inputs) {
      nt::TransparentBundle t;
      for (const auto& p : *inputs) t.vin.push_back(nt::TxIn{p, {0x51}, 0xFFFFFFFF});
      for (std::size_t i = 0; i < outputs; ++i) t.vout.push_back(nt::TxOut{5, {0x51}});
      d.transparent_bundle = t;
    }
    return nt::Transaction::from_data(d);
  };
  // A pure spend has at least one input, no transparent output, and is not a coinbase. A coinbase
  // has exactly one null input, so two of them count as an ordinary spend.
  const struct {
    const char* name;
    std::optional<std::vector<nt::RawOutPoint>> inputs;
    std::size_t outputs;
    bool pure;
  } cases[] = {
      {"no transparent part", std::nullopt, 0, false},
      {"no inputs", std::vector<nt::RawOutPoint>{}, 0, false},
      {"lone coinbase input", std::vector{null_prevout}, 0, false},
      {"one real input", std::vector{real}, 0, true},
      {"real input paying out", std::vector{real}, 1, false},
      {"two null inputs", std::vector{null_prevout, null_prevout}, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pure_transparent_spend(tx(c.inputs, c.outputs)), c.pure) << c.name;
  // The text is the note's 32-byte identifier in hex, 64 digits; the value stored behind it does
  // not appear.
  EXPECT_EQ(fee_input_texts(std::vector<std::vector<std::uint8_t>>{note(0xAB, 1)}),
            std::vector<std::string>{"ab" + std::string(62, '0')});
}

TEST(Fees, OwnedAmountSum) {
  const std::vector<std::vector<std::uint8_t>> entries = {note(1, 5000), note(2, 7), note(3, UINT64_MAX)};
  Bytes32 id1{}, id2{}, id3{};
  id1[0] = 1;
  id2[0] = 2;
  id3[0] = 3;
  const std::vector<Bytes32> spent = {id1, id1, id2};
  // id1 is listed twice but counts once: 5000 + 7 = 5007. Note 3 is not listed as spent, so its
  // huge value stays out of the sum.
  EXPECT_EQ(owned_amount_sum(entries, spent, {}).sum, 5007u);
  const std::vector<Bytes32> exclude = {id2};
  // An excluded identifier is left out even though it is in the spent list, so only the 5000
  // remains.
  EXPECT_EQ(owned_amount_sum(entries, spent, exclude).sum, 5000u);
  const std::vector<Bytes32> all = {id1, id3};
  const auto wrapped = owned_amount_sum(entries, all, {});
  // 5000 + (2^64 - 1) passes 2^64 once. The sum does not fail on this but reports the number of
  // wraps, which a caller needs to read the total correctly.
  EXPECT_EQ(wrapped.wraps, 1u);
  EXPECT_EQ(owned_amount_sum(entries, {}, {}).sum, 0u);
}

// The identifier goes into the first txid byte, which is enough to decide the order among outputs
// of equal value.
BtcUtxo utxo(std::uint8_t id, std::uint64_t value) {
  BtcUtxo u;
  u.txid[0] = id;
  u.value = value;
  return u;
}

TEST(InputSelection, OwnerChoiceAndLimits) {
  const auto keys = derive_owner_keys(std::vector<std::uint8_t>(64, 7)).value();
  BtcWalletState state;
  state.owners = {keys[0].hash, keys[1].hash};
  // Rebuilds both owners' accounts from the lists on each call, so one selection cannot affect the
  // next. The balance is added up by hand beside the outputs, and the two must agree.
  auto select = [&](std::array<std::vector<BtcUtxo>, 2> unspent, std::uint64_t target) {
    for (std::size_t o = 0; o < 2; ++o) {
      carrier::PublicZaviView::Owner owner{state.owners[o], {}, 0};
      for (const auto& u : unspent[o]) {
        owner.outputs.insert(u.txid, brelm_zavi::ZaviUtxo{u.value, state.owners[o]});
        owner.balance += u.value;
      }
      state.public_account.owners[o] = std::move(owner);
    }
    return select_btc_inputs(state, keys, target);
  };
  // Owner 1 holds 20 outputs of 1; only 16 are gathered, so owner 2's 100 pays a target of 18.
  std::array<std::vector<BtcUtxo>, 2> unspent;
  for (int i = 0; i < 20; ++i) unspent[0].push_back(utxo(static_cast<std::uint8_t>(i), 1));
  unspent[1].push_back(utxo(99, 100));
  auto s = select(unspent, 18);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->inputs.size(), 1u);
  // Owners are numbered from zero here, so 1 means owner 2. The owner that can pay alone also
  // receives the change: 100 - 18 = 82.
  EXPECT_EQ(s->change_owner, 1);
  EXPECT_TRUE(s->change);
  EXPECT_EQ(s->change_amount, 82u);

  // Neither owner alone: both are spent, largest first, change to owner 1.
  unspent = {std::vector<BtcUtxo>{utxo(1, 60)}, std::vector<BtcUtxo>{utxo(2, 50)}};
  s = select(unspent, 100);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->inputs.size(), 2u);
  // 60 + 50 = 110 covers the target of 100 and leaves 10. The larger output comes first although
  // it belongs to the other list only by chance of the data.
  EXPECT_EQ(s->inputs[0].value, 60u);
  EXPECT_EQ(s->change_owner, 0);
  EXPECT_EQ(s->change_amount, 10u);
  // Exact: no change.
  s = select(unspent, 110);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->change);
  // One unit above the combined 110, the smallest target that both owners together cannot meet.
  EXPECT_EQ(select(unspent, 111).error().message(), "insufficient spendable BTC or too many inputs");
  EXPECT_TRUE(select(unspent, 111).error().is<btc_input_error::Insufficient>());
  // Equal values are taken by txid.
  s = select({std::vector<BtcUtxo>{utxo(9, 5), utxo(3, 5)}, {}}, 5);
  ASSERT_TRUE(s.ok());
  // Output 9 was added first, yet 3 is chosen, so the result does not depend on the order of
  // insertion.
  EXPECT_EQ(s->inputs[0].txid[0], 3);
  // Keys of another seed, or with the owners swapped, do not own the account.
  std::swap(state.owners[0], state.owners[1]);
  // The helper rebuilds the account from the swapped owners, so state and account still agree with
  // each other. Only the comparison with the keys, position by position, can refuse this.
  EXPECT_TRUE(select(unspent, 5).error().is<btc_input_error::WrongAccount>());
  EXPECT_EQ(select(unspent, 5).error().message(), "wrong public account");
}

TEST(OwnerKeys, DerivationAndTmAddresses) {
  const std::vector<std::uint8_t> seed(64, 7);
  auto a = derive_owner_keys(seed);
  auto b = derive_owner_keys(seed);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value()[0].hash, b.value()[0].hash);
  EXPECT_NE(a.value()[0].hash, a.value()[1].hash);
  EXPECT_EQ(derive_owner_keys(std::vector<std::uint8_t>(10, 1)).error().message(), "seed length invalid");
  // The result is kept in a variable because get_if returns a pointer into it; calling it on a
  // temporary would leave that pointer dangling.
  const auto short_keys = derive_owner_keys(std::vector<std::uint8_t>(10, 1));
  const auto* short_seed = short_keys.error().get_if<owner_key_error::Derivation>();
  ASSERT_NE(short_seed, nullptr);
  EXPECT_EQ(short_seed->error, brelm_zavi::BtcKeyError::SeedLength);

  // Known answers for the seed 00 01 .. 3f, computed apart from this code: owner 1 at m/44'/1'/0'/0/0,
  // owner 2 at m/44'/1'/0'/1/0. A wrong coin type, account or chain changes them.
  std::vector<std::uint8_t> counting(64);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  auto known = derive_owner_keys(counting);
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(platform::hex_encode(known.value()[0].hash), "90c3f0d168a0fa395c275367990ea91b8dc054e9");
  EXPECT_EQ(platform::hex_encode(known.value()[1].hash), "a11f111b640205c3afd08519e304614e1640fe2d");
  // Seed lengths as BIP 32 allows them.
  for (std::size_t n : {16u, 32u}) EXPECT_TRUE(derive_owner_keys(std::vector<std::uint8_t>(n, 7)).ok()) << n;
  // Being between 16 and 64 bytes is not enough: 48 is refused as well as 17 and 65.
  for (std::size_t n : {17u, 48u, 65u})
    EXPECT_EQ(derive_owner_keys(std::vector<std::uint8_t>(n, 7)).error().message(), "seed length invalid") << n;

  const std::string addr = tm_address(a.value()[0].hash);
  EXPECT_EQ(addr.size(), 35u);
  EXPECT_EQ(addr.substr(0, 2), "tm");
  EXPECT_EQ(parse_tm_address(addr).value(), a.value()[0].hash);

  std::string tn = addr;
  // This change also spoils the checksum, but the expected kind is NotTm, so the look of the
  // address is checked before it is decoded.
  tn[1] = 'n';
  std::string bad_check = addr;
  // Both 2 and 3 are Base58 characters, so the text still decodes and only the checksum can fail.
  bad_check[34] = bad_check[34] == '2' ? '3' : '2';
  std::string bad_char = addr;
  // The Base58 alphabet leaves out 0 because it resembles O, so this stops at the character check
  // before any checksum.
  bad_char[10] = '0';
  struct AddressCase {
    std::string text;
    std::string_view kind;
    std::string_view error;
  };
  // The first two fail by prefix or length. The last is a correctly encoded all-zero hash, which
  // is refused all the same as noncanonical.
  for (const AddressCase& c : {AddressCase{tn, "NotTm", "expected a Brelm tm P2PKH address"},
                               AddressCase{addr.substr(1), "NotTm", "expected a Brelm tm P2PKH address"},
                               AddressCase{bad_check, "Checksum", "invalid Base58Check checksum"},
                               AddressCase{bad_char, "Base58Character", "invalid Base58 character"},
                               AddressCase{tm_address(KeyHash{}), "Noncanonical", "noncanonical Brelm receiver"}}) {
    SCOPED_TRACE(c.text);
    const auto r = parse_tm_address(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().name(), c.kind);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Another prefix under a valid checksum.
  std::vector<std::uint8_t> other = {0x1D, 0xB8};
  other.resize(22, 1);
  const std::string t1 = platform::base58check_encode(other);
  // A text without the tm look would be refused earlier as NotTm, so the comparison applies only
  // when the encoding happens to have that form.
  if (t1.size() == 35 && t1.substr(0, 2) == "tm") {
    EXPECT_EQ(parse_tm_address(t1).error().message(), "noncanonical Brelm receiver");
  }
}

TEST(ReviewDigest, EveryInputCounts) {
  const Bytes32 policy = production_policy_id();
  Bytes32 tip{};
  tip[0] = 1;
  const std::vector<std::uint8_t> tx = {1, 2, 3};
  Bytes32 fee_input{};
  fee_input[5] = 9;
  const std::vector<Bytes32> inputs = {fee_input};
  // The reference value: each comparison below changes one argument and leaves the rest alone, so
  // a field left out of the digest would show up as an equal result.
  const Bytes32 base = review_digest(policy, 5, tip, 3, tx, inputs);
  EXPECT_EQ(base, review_digest(policy, 5, tip, 3, tx, inputs));
  Bytes32 tip2 = tip;
  // The base tip differs from zero in its first byte and this one also in its last, so a digest
  // over part of the tip would be noticed.
  tip2[31] = 1;
  EXPECT_NE(base, review_digest(policy, 6, tip, 3, tx, inputs));
  EXPECT_NE(base, review_digest(policy, 5, tip2, 3, tx, inputs));
  EXPECT_NE(base, review_digest(policy, 5, tip, 4, tx, inputs));
  EXPECT_NE(base, review_digest(policy, 5, tip, 3, std::vector<std::uint8_t>{1, 2}, inputs));
  EXPECT_NE(base, review_digest(policy, 5, tip, 3, tx, {}));
}

// The gate's refusals in the order it checks them; a wrapped field error keeps the field's own text.
TEST(Gate, RefusalsBeforeTheSeed) {
  // A request that passes the gate, from which each case spoils one thing. The tip is any nonzero
  // canonical value, since the gate has no chain to compare it with.
  const auto base = [] {
    Request r;
    r.op = RequestOp::Preview;
    r.wallet = "brelm";
    r.policy_id = platform::hex_encode(production_policy_id());
    r.height = brelm_zavi::builtin_btc_policy().activation_height;
    r.tip = std::string(64, '1');
    r.mode = RequestMode::Transfer;
    return r;
  };
  auto ok = check_gate(base());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->height, brelm_zavi::builtin_btc_policy().activation_height);
  EXPECT_FALSE(ok->expected_review);

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Request&);
    std::string_view kind;
    std::string message;  // empty: the wrapped error's
  };
  // The order of the rows follows the order of the checks. "AB" is both too short and in upper
  // case. An empty message stands for a wrapped error, whose own text is looked up in the loop.
  const Case cases[] = {
      {"another wallet", [](Request& r) { r.wallet = "other"; }, "Wallet",
       "BTC build requires an unlocked bRelm Wallet session"},
      {"no policy", [](Request& r) { r.policy_id.reset(); }, "MissingPolicyId", "missing BTC policy id"},
      {"policy not canonical", [](Request& r) { r.policy_id = "AB"; }, "PolicyId", ""},
      {"no height", [](Request& r) { r.height.reset(); }, "MissingHeight", "missing active Brelm height"},
      {"last height", [](Request& r) { r.height = 0xFFFFFFFFu; }, "HeightOverflow", "Brelm height overflow"},
      {"no tip", [](Request& r) { r.tip.reset(); }, "MissingTip", "missing active Brelm tip"},
      {"zero tip", [](Request& r) { r.tip = std::string(64, '0'); }, "Tip", ""},
      {"next height not a block height", [](Request& r) { r.height = 499'999'999u; }, "Inactive",
       "BTC is not active for this Brelm snapshot"},
      {"preview with a review", [](Request& r) { r.expected_review = std::string(64, '2'); }, "UnexpectedReview",
       "invalid BTC wallet operation"},
      {"build without a review", [](Request& r) { r.op = RequestOp::Build; }, "ReviewRequired",
       "BTC review required before build"},
      {"build with a zero review",
       [](Request& r) {
         // The operation has to change as well: a preview with any review is refused as
         // UnexpectedReview before its digits matter.
         r.op = RequestOp::Build;
         r.expected_review = std::string(64, '0');
       },
       "Review", ""},
      {"no mode", [](Request& r) { r.mode.reset(); }, "MissingMode", "missing BTC wallet mode"},
      {"private mode without the pool policy", [](Request& r) { r.mode = RequestMode::Shield; }, "PrivatePool",
       "missing BTC private pool policy"},
      {"private mode with a noncanonical pool policy",
       [](Request& r) {
         // A value must be present for its digits to be examined; without one, as in the case
         // above, the refusal is that the pool policy is missing.
         r.mode = RequestMode::Unshield;
         r.pool_policy_id = "AB";
       },
       "PrivatePool", ""},
      {"another policy", [](Request& r) { r.policy_id = std::string(64, '3'); }, "PolicyChanged",
       "BTC policy changed or request contains an unexpected proof"},
      {"a relay payload", [](Request& r) { r.relay_payload = "00"; }, "PolicyChanged",
       "BTC policy changed or request contains an unexpected proof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so that changes do not pile up and reach an earlier check.
    Request r = base();
    c.change(r);
    auto g = check_gate(r);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().name(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(g.error().message(), c.message);
    } else if (const auto* e = g.error().get_if<gate_error::Tip>()) {
      EXPECT_EQ(g.error().message(), e->error.message());
      EXPECT_TRUE(e->error.is<hex_field_error::Zero>());
    } else if (const auto* p = g.error().get_if<gate_error::PrivatePool>()) {
      // The pool check's own refusal is kept, down to the hex field's.
      const auto* id = p->error.get_if<pool_policy_error::PolicyId>();
      ASSERT_NE(id, nullptr) << g.error().debug();
      EXPECT_EQ(g.error().message(), id->error.message());
    } else {
      // This branch takes the wrapped policy id and review errors, for which a nonempty text is
      // enough.
      EXPECT_FALSE(g.error().message().empty());
    }
  }
}

// In process: a request that ends without its reply names its kind, with the text the entry reports; an
// operation's refusal names the operation's own kind too.
TEST(OneShotRequest, TheEndingRefusalNamesItsKind) {
  struct Case {
    const char* name;
    std::string input;
    std::string_view kind;
    std::string_view operation;  // the operation's kind, for an `Operation`
    std::string message;
  };
  const std::string address_request = "{\"op\":\"fee-address\",\"wallet\":\"brelm\"}\n";
  // The rows run from the outer kinds to the operations' own. For fee-address, ten bytes are a
  // short seed while 65 are a full seed and one byte too many, so the two fail with different
  // kinds.
  const Case cases[] = {
      {"no line", "", "Input", "", "missing or excessive input line"},
      {"not JSON", "{\n", "Request", "", "invalid BTC JSON request"},
      {"not a request record", "{\"op\":\"nothing\"}\n", "Request", "", "invalid BTC JSON request"},
      {"session with its seed behind the line", "{\"op\":\"wallet-session\",\"wallet\":\"brelm\"}\nseed",
       "Pipelined", "", "unexpected pipelined wallet data"},
      {"the gate of a preview", "{\"op\":\"preview\",\"wallet\":\"other\"}\n", "Operation", "Gate",
       "BTC build requires an unlocked bRelm Wallet session"},
      {"a pool policy on a public op", "{\"op\":\"policy\",\"pool_policy_id\":\"00\"}\n", "Operation",
       "PoolPolicy", "unexpected private pool policy"},
      {"a seed operation for another wallet", "{\"op\":\"fee-address\",\"wallet\":\"other\"}\n", "Operation",
       "SeedWallet", "expected bRelm Wallet seed"},
      {"a short seed", address_request + std::string(10, '\x01'), "Operation", "Input",
       "failed to fill whole buffer"},
      {"bytes past the seed", address_request + std::string(65, '\x01'), "Operation", "TrailingSeed",
       "unexpected trailing seed data"},
      {"a provider in one-shot mode", "{\"op\":\"provide-fee\"}\n" + std::string(64, '\x01'), "Operation",
       "ProviderLocal", "provider requires local wallet"},
      {"a Brelm payment record", "{\"op\":\"brelm-preview\"}\n", "Operation", "BrelmPayment",
       "missing field `wallet`"},
      {"a reserve record", "{\"op\":\"reserve-address\",\"policy_id\":\"00\",\"index\":0,\"receiver\":\"00\"}\n",
       "Operation", "Deposit", "noncanonical hexadecimal field"},
      {"a session that ends before its seed", "{\"op\":\"wallet-session\",\"wallet\":\"brelm\"}\n", "Operation",
       "Session", "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    // The whole input is written before anything reads it, which works because each one fits in
    // the pipe's buffer. A much larger case would block here and need a separate writer.
    ASSERT_EQ(::write(in[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::close(in[1]);
    // Only the refusal is examined, so the output may go nowhere.
    const int out = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(out, 0);
    // The handler borrows both descriptors: the test still closes them itself afterwards.
    auto done = handle_one_shot_request(in[0], out);
    ::close(in[0]);
    ::close(out);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().name(), c.kind);
    EXPECT_EQ(done.error().message(), c.message);
    const auto* operation = done.error().get_if<one_shot_error::Operation>();
    // For kinds other than Operation the pointer is null and an empty name is compared, which is
    // what those rows hold in the operation column.
    EXPECT_EQ(operation ? operation->error.name() : std::string_view(), c.operation);
  }
  // A request record's refusal stays with the kind.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const std::string line = "{\"op\":\"nothing\"}\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  const int out = ::open("/dev/null", O_WRONLY);
  auto done = handle_one_shot_request(in[0], out);
  ::close(in[0]);
  ::close(out);
  ASSERT_FALSE(done);
  const auto* request = done.error().get_if<one_shot_error::Request>();
  ASSERT_NE(request, nullptr);
  // The inner error is optional. Valid JSON that is not a request record must fill it in, so the
  // cause is not lost behind the general text.
  EXPECT_TRUE(request->error.has_value());
}

TEST(WalletState, GenesisAndDepositKeySecret) {
  const std::vector<std::uint8_t> seed(64, 3);
  auto s = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), seed);
  ASSERT_TRUE(s.ok()) << s.error().message();
  // A newly opened state stands at height 0, before any block has been scanned, but already
  // carries a scan time.
  EXPECT_EQ(s->scan_height, 0u);
  EXPECT_NE(s->scan_time, 0u);
  EXPECT_EQ(genesis_tip_text(), platform::hex_encode(brelm_zavi::builtin_btc_policy().chain_genesis_hash));
  const auto& policy = brelm_zavi::builtin_btc_policy();
  const auto a = deposit_key_secret(seed, policy);
  // Opening the state must derive the same secret as the direct call with the same seed and
  // policy.
  EXPECT_TRUE(a.ct_equal(*s->deposit_key_secret));
  std::vector<std::uint8_t> seed2 = seed;
  // One bit in the last byte is changed, so a derivation that used only the front of the seed
  // would fail here.
  seed2[63] ^= 1;
  EXPECT_FALSE(a.ct_equal(deposit_key_secret(seed2, policy)));
  brelm_zavi::BtcPolicy other = policy;
  // The chain's genesis hash goes into the derivation, so one seed gives different secrets on
  // different chains.
  other.chain_genesis_hash[0] ^= 1;
  EXPECT_FALSE(a.ct_equal(deposit_key_secret(seed, other)));
}

TEST(WalletState, FeeNotesTidiedAfterAScan) {
  BtcWalletState s;
  s.fee_notes = {note(5, 10), note(2, 30), note(1, 10), note(4, 30), note(3, 99)};
  Bytes32 spent{};
  spent[0] = 3;
  s.spent_notes = {spent};
  // Note 3 is spent and must go, although it has the largest value. The rest are ordered by
  // falling value, then by rising identifier: 2 and 4 with 30, then 1 and 5 with 10. Since
  // select_fee_notes takes notes in list order, large ones in front keep the number used small.
  tidy_fee_notes(s);
  std::vector<int> ids;
  for (const auto& n : s.fee_notes) ids.push_back(n[0]);
  EXPECT_EQ(ids, (std::vector<int>{2, 4, 1, 5}));
}

TEST(Activity, UnitsTextAndPages) {
  // Shifting the all-ones unsigned value right by one gives 2^127 - 1, the largest signed value.
  const __int128 max = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
  // The smallest value has no positive counterpart in this type, so formatting it by simple
  // negation would overflow. It is also the longest text: 39 digits and the sign.
  const __int128 min = -max - 1;
  EXPECT_EQ(format_units(0), "0");
  EXPECT_EQ(format_units(-2000), "-2000");
  EXPECT_EQ(format_units(max), "170141183460469231731687303715884105727");
  EXPECT_EQ(format_units(min), "-170141183460469231731687303715884105728");
  EXPECT_EQ(format_units(min).size(), 40u);

  ActivityLog log;
  for (int i = 0; i < 129; ++i) log.append(1, platform::json::json_uint(static_cast<std::uint64_t>(i)));
  // 129 rows no longer fit on one page, so this covers the step to a second one.
  ASSERT_EQ(log.page_count(), 2u);
  EXPECT_EQ(log.size(), 129u);
  // Rows are numbered from zero across pages, so index 128 is the last row appended.
  EXPECT_EQ(log.at(128).row.uint, 128u);
}

}  // namespace one_shot_rules_test
}  // namespace zavi_engine
