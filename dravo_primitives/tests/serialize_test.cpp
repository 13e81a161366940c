/*
 * Exercises the transaction reader, writer, id computation and debug text against byte strings
 * built by the test helpers. The central path goes from fixture bytes through read_transaction to
 * TransactionData, then back through transaction_to_bytes and compute_txid, where both bytes and
 * id must agree with the start. Error tests take the same fixtures, overwrite a field at a
 * recorded offset and expect one exact error kind and message. The fixture table is built once and
 * shared read-only, so a test copies the bytes before it changes them. Further tests call the
 * component readers, writers and the bundle assembly directly, without a whole transaction around
 * them.
 */
#include <gtest/gtest.h>

#include <random>

#include "dravo_primitives/serialize.hpp"
#include "fixtures.hpp"
#include "platform/sha256.hpp"

namespace dravo_primitives {
namespace {

using test::Bytes;
using test::Shape;
using K = IoError::Kind;

// One sample transaction. The marks map a field name to that field's byte offset in bytes, which
// lets a test patch a field without knowing the layout in front of it.
struct Fixture {
  std::string name;
  Bytes bytes;
  std::map<std::string, std::size_t> marks;
};

// Builds the table that the round-trip, truncation and mutation tests walk. A fixture added here
// joins all three, so it has to read without error, use up its bytes exactly and write back
// unchanged.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> f;
  // The builder fills the marks through a pointer into the local x, so it has to run before x is
  // moved into the vector.
  auto add = [&](std::string name, auto make) {
    Fixture x;
    x.name = std::move(name);
    x.bytes = make(&x.marks);
    f.push_back(std::move(x));
  };
  add("mulvec1", [](auto* m) { return test::mulvec_tx(1, {1, 2}, m); });
  add("mulvec2_js", [](auto* m) { return test::mulvec_tx(2, {.vin = 1, .vout = 1, .joinsplits = 2}, m); });
  add("mulvec9_empty", [](auto* m) { return test::mulvec_tx(9, {}, m); });
  add("v3_js", [](auto* m) { return test::v3_tx({.vin = 2, .joinsplits = 1}, m); });
  add("v4_empty", [](auto* m) { return test::v4_tx({}, m); });
  add("v4_full", [](auto* m) {
    return test::v4_tx({.vin = 1, .vout = 1, .joinsplits = 1, .spends = 2, .outputs = 1, .value_balance = -50}, m);
  });
  add("v4_outputs", [](auto* m) { return test::v4_tx({.outputs = 2, .value_balance = 9}, m); });
  add("v5_empty", [](auto* m) { return test::v5_tx(test::kNu5, {}, m); });
  add("v5_full_nu5", [](auto* m) {
    return test::v5_tx(test::kNu5, {.vin = 2, .vout = 1, .spends = 2, .outputs = 2, .value_balance = 77, .tesmara = 2},
                       m);
  });
  add("v5_outputs_only", [](auto* m) { return test::v5_tx(test::kNu6_2, {.outputs = 1, .tesmara = 1}, m); });
  // This one carries no actions because the Worsel branch refuses a non-empty Tesmara slot, as
  // ActionSlotVersionRules checks.
  add("v5_worsel", [](auto* m) { return test::v5_tx(test::kWorsel, {.vout = 1, .spends = 1}, m); });
  add("v6_empty", [](auto* m) { return test::v6_tx(test::kNu7, {}, m); });
  add("v6_full", [](auto* m) {
    return test::v6_tx(test::kNu6_3, {.vin = 1, .vout = 1, .spends = 1, .outputs = 1, .tesmara = 1, .harvenel = 2},
                       m);
  });
  return f;
}

// The function-local static is built on first use and stays in place until the program ends, so
// references handed out by fixture() remain valid across tests.
const std::vector<Fixture>& all() {
  static const auto f = fixtures();
  return f;
}

// Linear search by name. An unknown name throws, which makes a misspelt fixture fail the calling
// test instead of returning some default.
const Fixture& fixture(const std::string& name) {
  for (const auto& f : all())
    if (f.name == name) return f;
  throw std::runtime_error("no fixture " + name);
}

// The branch argument decides the consensus branch only for versions that don't carry one in their
// bytes. For V5 and V6 the encoded branch wins: v6_full read with the default Nu5 still reports
// Nu6_3.
IoResult<Transaction> read(const Bytes& b, BranchId branch = BranchId::Nu5) { return read_transaction(b, branch); }

// The ASSERT leaves only this helper when the read unexpectedly succeeded. That keeps error() from
// being called on a success, but the calling test goes on with its next statement.
void expect_error(const IoResult<Transaction>& r, K kind, const std::string& message) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, kind);
  EXPECT_EQ(r.error().message, message);
}

// Without the top bit the whole header is the version number and the group is 0, so 0x7FFFFFFF is
// Mulvec(2147483647). With the top bit set, number and group id must match as a pair: 0x80000004
// with the V3 group gives no version.
TEST(TxVersion, FromHeaderFollowsTheVersionTable) {
  struct Case {
    std::uint32_t header, group;
    std::optional<std::string> debug;
  } cases[] = {
      {0x00000001, 0, "Mulvec(1)"},
      {0x00000002, 0, "Mulvec(2)"},
      {0x00000003, 0, "Mulvec(3)"},
      {0x7FFFFFFF, 0, "Mulvec(2147483647)"},
      {0x00000000, 0, std::nullopt},
      {0x80000003, kV3VersionGroupId, "V3"},
      {0x80000004, kV4VersionGroupId, "V4"},
      {0x80000005, kV5VersionGroupId, "V5"},
      {0x80000006, kV6VersionGroupId, "V6"},
      {0x80000004, kV3VersionGroupId, std::nullopt},
      {0x80000005, kV4VersionGroupId, std::nullopt},
      {0x80000007, kV6VersionGroupId, std::nullopt},
      {0x80000002, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = TxVersion::from_header(c.header, c.group);
    // Stops on a mismatch in presence, so that past the next line both v and c.debug are known to
    // hold a value. Rows that expect no version end there.
    ASSERT_EQ(v.has_value(), c.debug.has_value()) << std::hex << c.header;
    if (!v) continue;
    EXPECT_EQ(v->debug(), *c.debug);
    // Header and group id must come back as given, which makes from_header reversible for the
    // versions it accepts.
    EXPECT_EQ(v->header(), c.header);
    EXPECT_EQ(v->version_group_id(), c.group);
  }
  // The feature flags decide which fields exist. Mulvec parts start at version 2 and are gone
  // again in V5, Tesmara begins with V5 and Harvenel with V6.
  EXPECT_FALSE(TxVersion::mulvec(1).has_mulvec());
  EXPECT_TRUE(TxVersion::mulvec(2).has_mulvec());
  EXPECT_TRUE(TxVersion::v4().has_mulvec() && TxVersion::v4().has_velmont() && !TxVersion::v4().has_tesmara());
  EXPECT_TRUE(!TxVersion::v5().has_mulvec() && TxVersion::v5().has_tesmara() && !TxVersion::v5().has_harvenel());
  EXPECT_TRUE(TxVersion::v6().has_harvenel());
}

TEST(BranchIdAndTxId, ConversionsAndText) {
  EXPECT_EQ(branch_id_from_u32(0), BranchId::Mulvec);
  EXPECT_EQ(branch_id_from_u32(0x77190AD9), BranchId::Nu7);
  EXPECT_EQ(branch_id_from_u32(0x4DEC4DF0), BranchId::Nu6_1);
  EXPECT_FALSE(branch_id_from_u32(0x12345678).has_value());
  // Each listed id must be known to branch_id_from_u32, since its result is dereferenced
  // unchecked, and must convert back to the same number.
  for (std::uint32_t v : {0u, 0x5BA81B19u, 0x76B809BBu, 0x2BB40E60u, 0xF5B9230Bu, 0xE9FF75A6u, 0xC2D6D0B4u, 0xC8E71055u,
                          0x4DEC4DF0u, 0x5437F330u, 0x37A5165Bu, 0x77190AD9u})
    EXPECT_EQ(branch_id_to_u32(*branch_id_from_u32(v)), v);
  TxId id;
  // The text form prints the bytes in reverse order, so setting the first byte to 1 shows up as
  // the last two digits.
  id.bytes[0] = 1;
  EXPECT_EQ(id.to_string(), std::string(62, '0') + "01");
}

// Every fixture reads, consumes exactly its bytes and writes back the same bytes; compute_txid gives the
// id the reader cached.
TEST(TransactionRoundTrip, EveryVersionByteForByte) {
  for (const auto& f : all()) {
    SCOPED_TRACE(f.name);
    // An explicit Reader is used here instead of the read() helper because the test needs
    // remaining() afterwards to prove that the whole input was consumed.
    Reader r(f.bytes);
    auto tx = read_transaction(r, BranchId::Worsel);
    ASSERT_TRUE(tx.ok()) << tx.error().message;
    EXPECT_EQ(r.remaining(), 0u);
    auto out = transaction_to_bytes(tx->data());
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(*out, f.bytes);
    // The size computed without keeping the output must agree with what the writer really
    // produces.
    EXPECT_EQ(*transaction_encoded_size(tx->data()), f.bytes.size());
    auto again = compute_txid(tx->data());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->txid(), tx->txid());
    // Versions without Tesmara have the double SHA-256 of the full encoding as their id, and they
    // take the branch from the argument, here Worsel. Later versions follow neither rule, so they
    // are checked only through compute_txid.
    if (!tx->data().version.has_tesmara()) {
      EXPECT_EQ(tx->txid().bytes, platform::sha256d(f.bytes));
      EXPECT_EQ(tx->data().consensus_branch_id, BranchId::Worsel);
    }
  }
}

TEST(TransactionRoundTrip, ContentsLandInTheirFields) {
  auto v4 = read(fixture("v4_full").bytes);
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->data().expiry_height, 800u);
  // The lock time is stored little-endian, as the bytes 4, 3, 2, 1 in MinimalLayouts show for the
  // same value.
  EXPECT_EQ(v4->data().lock_time, 0x01020304u);
  ASSERT_TRUE(v4->data().velmont_bundle);
  EXPECT_EQ(v4->data().velmont_bundle->spends.size(), 2u);
  EXPECT_EQ(v4->data().velmont_bundle->outputs.size(), 1u);
  EXPECT_EQ(v4->data().velmont_bundle->value_balance, -50);
  ASSERT_TRUE(v4->data().mulvec_bundle);
  EXPECT_TRUE(v4->data().mulvec_bundle->joinsplits[0].proof.is_groth16());
  EXPECT_EQ(v4->data().consensus_branch_id, BranchId::Nu5);

  auto m1 = read(fixture("mulvec1").bytes);
  ASSERT_TRUE(m1.ok());
  // Version 1 has no expiry field in its layout, so the height is reported as 0. It has no
  // JoinSplit field either, hence no Mulvec bundle.
  EXPECT_EQ(m1->data().expiry_height, 0u);
  EXPECT_FALSE(m1->data().mulvec_bundle);
  EXPECT_EQ(m1->data().transparent_bundle->vout.size(), 2u);

  auto m2 = read(fixture("mulvec2_js").bytes);
  ASSERT_TRUE(m2.ok());
  ASSERT_EQ(m2->data().mulvec_bundle->joinsplits.size(), 2u);
  // The proof form follows the transaction version: version 2 descriptions hold the other form,
  // while those in V4 hold Groth16 proofs.
  EXPECT_FALSE(m2->data().mulvec_bundle->joinsplits[0].proof.is_groth16());
  EXPECT_EQ(joinsplit_value_balance(*m2->data().mulvec_bundle)->value(), 4);

  auto v6 = read(fixture("v6_full").bytes);
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->data().consensus_branch_id, BranchId::Nu6_3);
  ASSERT_TRUE(v6->data().tesmara_bundle && v6->data().harvenel_bundle);
  // Both slots of a V6 transaction under Nu6_3 use protocol version V3, but each gets the bundle
  // version of its own pool. The cross-address flag is a free choice only in the Harvenel slot, so
  // the two differ here.
  EXPECT_EQ(v6->data().tesmara_bundle->bundle_version(), tesmara::BundleVersion::tesmara(tesmara::ProtocolVersion::V3));
  EXPECT_EQ(v6->data().harvenel_bundle->bundle_version(), tesmara::BundleVersion::harvenel_v3());
  EXPECT_TRUE(v6->data().harvenel_bundle->flags().cross_address_enabled);
  EXPECT_FALSE(v6->data().tesmara_bundle->flags().cross_address_enabled);
  EXPECT_EQ(v6->data().harvenel_bundle->actions().size(), 2u);

  auto v5 = read(fixture("v5_full_nu5").bytes);
  ASSERT_TRUE(v5.ok());
  // Under Nu5 the cross-address flag is implied by the protocol version.
  EXPECT_TRUE(v5->data().tesmara_bundle->flags().cross_address_enabled);
  EXPECT_EQ(v5->data().tesmara_bundle->value_balance(), 12345);
  EXPECT_FALSE(v5->data().harvenel_bundle);
}

TEST(TransactionRoundTrip, MinimalLayouts) {
  // Mulvec(1): header, two empty counts, lock time: 10 bytes, no JoinSplit field.
  Bytes m1 = {1, 0, 0, 0, 0, 0, 4, 3, 2, 1};
  // The ten bytes are 4 of header, one zero vin count, one zero vout count and 4 of lock time. Two
  // zero counts yield no transparent bundle at all, not an empty one.
  auto a = read(m1);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->data().transparent_bundle);
  Bytes m2 = m1;
  // Changing only the version to 2 makes the reader look for a JoinSplit count after the lock
  // time. The input ends there, and a single zero byte is enough to complete it.
  m2[0] = 2;
  expect_error(read(m2), K::UnexpectedEof, "failed to fill whole buffer");
  m2.push_back(0);
  EXPECT_TRUE(read(m2).ok());

  // 29 bytes are header 4, group id 4, two transparent counts, lock time 4, expiry 4, value
  // balance 8, and one count each for spends, outputs and JoinSplits.
  EXPECT_EQ(fixture("v4_empty").bytes.size(), 29u);
  const auto& v5 = fixture("v5_empty").bytes;
  // An empty V5 body ends in five zero counts: vin, vout, spends, outputs and Tesmara actions. V6
  // adds one more for Harvenel, which accounts for the extra byte below.
  EXPECT_EQ(Bytes(v5.end() - 5, v5.end()), Bytes(5, 0));
  EXPECT_EQ(fixture("v6_empty").bytes.size(), v5.size() + 1);
}

TEST(TransactionReading, TrailingBytesAreNotConsumed) {
  for (const char* name : {"v3_js", "v5_full_nu5"}) {
    Bytes b = fixture(name).bytes;
    // Read before the extra bytes are appended, to give the reference id. The id must cover only
    // the bytes consumed, so trailing data can't change it.
    const auto plain = read(b);
    b.insert(b.end(), {9, 9, 9});
    Reader r(b);
    auto tx = read_transaction(r, BranchId::Nu5);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(r.remaining(), 3u);
    EXPECT_EQ(tx->txid(), plain->txid());
  }
}

// Every strict prefix of every fixture ends in the middle of a field. Inside the long opaque runs
// (ciphertexts, proofs) one cut in 61 is enough.
TEST(TransactionReading, EveryTruncationIsAnEndOfInput) {
  for (const auto& f : all()) {
    SCOPED_TRACE(f.name);
    for (std::size_t n = 0; n < f.bytes.size(); ++n) {
      // Lengths up to 1200 and the last 1200 before the full size are tried one by one; between
      // them only multiples of 61 are. Fixtures small enough to have no middle part are tested at
      // every length.
      if (n > 1200 && n + 1200 < f.bytes.size() && n % 61 != 0) continue;
      auto r = read_transaction(std::span(f.bytes).first(n), BranchId::Nu5);
      ASSERT_FALSE(r.ok()) << n;
      // The kind matters as much as the failure: a cut must not show up as a bad value, which
      // would happen if a partly filled field were checked before its length.
      ASSERT_EQ(r.error().kind, K::UnexpectedEof) << n << ": " << r.error().message;
    }
  }
}

// One row of the error table: the patch is written at the named mark of the fixture plus offset,
// and the read must then fail with exactly this kind and message.
struct Corruption {
  std::string fixture;
  std::string mark;
  std::ptrdiff_t offset;
  Bytes patch;
  K kind;
  std::string message;
};

// Encodes least significant byte first, the order amounts have in the transaction. For
// 0x8000000000000000 that is seven zero bytes followed by 0x80.
Bytes u64le(std::uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

// An output whose 8-byte value is cut short fails as the end of input and leaves nothing unread.
TEST(TransactionReading, ShortOutputValueEndsTheInput) {
  // A zero vin count, a vout count of 1, then seven of the eight value bytes. The failed read must
  // still consume those seven.
  const Bytes b = {0x00, 0x01, 1, 2, 3, 4, 5, 6, 7};
  Reader r(b);
  auto t = read_transparent_part(r);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), IoError::unexpected_eof());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(TransactionReading, CorruptedFieldsGiveTheirErrors) {
  const Bytes too_much = u64le(2'100'000'000'000'001ull);
  // The cast keeps the two's complement pattern, so the eight bytes read back as a signed amount
  // of -2'100'000'000'000'001. It tests the lower bound of a field that may be negative.
  const Bytes negative_too_much = u64le(static_cast<std::uint64_t>(-2'100'000'000'000'001ll));
  // As a signed number this is the smallest 64-bit value, as an unsigned one it is above 9
  // quintillion; either way the amount fields must refuse it.
  const Bytes top_bit = u64le(0x8000000000000000ull);
  const Bytes all_ff(32, 0xFF);
  Bytes identity_signed = test::ternak_identity_vec();
  // Setting the top bit of the last byte makes an encoding that is refused as an rk, whereas the
  // plain identity is accepted there (see CompactSlotShapesAndSharedAnchor). As a cv, even the
  // plain identity is refused.
  identity_signed[31] |= 0x80;
  const std::string none_msg =
      "Tesmara-protocol bundles may not be present in this transaction version under the transaction's consensus "
      "branch ID";
  // The kind is part of the contract and differs between fields: amounts give InvalidData, most
  // malformed points and field elements InvalidInput. In the count rows, FD 10 00 spells 16, which
  // fits in one byte and is therefore non-canonical, and FE 01 00 00 02 is 0x02000001, one above
  // the limit. Flags byte 4 is refused here in the Tesmara slot although the Harvenel slot accepts
  // it.
  const std::vector<Corruption> cases = {
      {"v4_full", "tx_out_value", 0, too_much, K::InvalidData, "value out of range"},
      {"v4_full", "tx_out_value", 0, top_bit, K::InvalidData, "value out of range"},
      {"v3_js", "vpub_old", 0, too_much, K::InvalidData, "vpub_old out of range"},
      {"v3_js", "vpub_old", 0, top_bit, K::InvalidData, "vpub_old out of range"},
      {"v3_js", "vpub_new", 0, too_much, K::InvalidData, "vpub_new out of range"},
      {"v4_full", "velmont_vb", 0, too_much, K::InvalidData, "valueBalance out of range"},
      {"v4_full", "velmont_vb", 0, negative_too_much, K::InvalidData, "valueBalance out of range"},
      {"v5_full_nu5", "velmont_vb", 0, too_much, K::InvalidData, "valueBalance out of range"},
      {"v4_full", "spend_cv", 0, test::ternak_identity_vec(), K::InvalidInput, "invalid cv"},
      {"v4_full", "output_cv", 0, all_ff, K::InvalidInput, "invalid cv"},
      {"v5_full_nu5", "spend_cv", 0, test::ternak_identity_vec(), K::InvalidInput, "invalid cv"},
      {"v4_full", "spend_anchor", 0, all_ff, K::InvalidInput, "base value not a valid field element"},
      {"v5_full_nu5", "velmont_anchor", 0, all_ff, K::InvalidInput, "base value not a valid field element"},
      {"v4_full", "spend_rk", 0, identity_signed, K::InvalidData, "verification key is invalid"},
      {"v5_full_nu5", "spend_rk", 0, identity_signed, K::InvalidData, "verification key is invalid"},
      {"v4_full", "output_cmu", 0, all_ff, K::InvalidInput, "cmu not in field"},
      {"v5_full_nu5", "output_cmu", 0, all_ff, K::InvalidInput, "cmu not in field"},
      {"v5_full_nu5", "branch", 0, {0x78, 0x56, 0x34, 0x12}, K::InvalidData, "invalid consensus branch id 0x12345678"},
      {"v5_full_nu5", "tes_flags", 0, {8}, K::InvalidInput, "invalid Tesmara flags"},
      {"v5_full_nu5", "tes_flags", 0, {4}, K::InvalidInput, "invalid Tesmara flags"},
      {"v6_full", "har_flags", 0, {8}, K::InvalidInput, "invalid Tesmara flags"},
      {"v5_full_nu5", "tes_vb", 0, too_much, K::InvalidData, "valueBalance out of range"},
      {"v5_full_nu5", "tes_anchor", 0, all_ff, K::InvalidInput, "invalid Tesmara anchor"},
      {"v5_full_nu5", "tes_cv", 0, all_ff, K::InvalidInput, "invalid Moravi point for value commitment"},
      {"v5_full_nu5", "tes_nf", 0, all_ff, K::InvalidInput, "invalid Moravi point for nullifier"},
      {"v5_full_nu5", "tes_rk", 0, all_ff, K::InvalidInput, "invalid verification key"},
      {"v5_full_nu5", "tes_cmx", 0, all_ff, K::InvalidInput, "invalid Moravi base for field cmx"},
      {"v5_full_nu5", "tes_rk", 0, Bytes(32, 0), K::InvalidData, "an Tesmara action with identity `rk` is not valid"},
      {"v5_full_nu5", "tes_epk", 0, Bytes(32, 0), K::InvalidData,
       "an Tesmara action's `epk` is not a valid non-identity Moravi point"},
      {"v5_full_nu5", "vin", 0, {0xFD, 0x10, 0x00}, K::InvalidInput, "non-canonical CompactSize"},
      {"v5_full_nu5", "vin", 0, {0xFE, 0x01, 0x00, 0x00, 0x02}, K::InvalidInput, "CompactSize too large"},
      {"v3_js", "js_count", 0, {0xFD, 0x10, 0x00}, K::InvalidInput, "non-canonical CompactSize"},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) continue;
    SCOPED_TRACE(c.fixture + "/" + c.mark + " -> " + c.message);
    const auto& f = fixture(c.fixture);
    // Checked first so that a misspelt mark is reported as a test failure and not as an exception
    // from at() below.
    ASSERT_TRUE(f.marks.count(c.mark));
    Bytes b = f.bytes;
    const std::size_t at = f.marks.at(c.mark) + static_cast<std::size_t>(c.offset);
    // A patch longer than the field it replaces (a longer CompactSize) is inserted over its first byte.
    if (c.mark == "vin" || c.mark == "js_count") {
      // The counts at these marks take a single byte in the fixtures, so exactly one byte is
      // removed. The input grows by the patch length minus one and everything behind the count
      // shifts.
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), c.patch.begin(), c.patch.end());
    } else {
      // Overwrites in place and keeps the size, so every field before and after the patch stays
      // intact and the patched field is the first one that can fail.
      std::copy(c.patch.begin(), c.patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    expect_error(read(b), c.kind, c.message);
  }
}

TEST(TransactionReading, ActionSlotVersionRules) {
  // A non-empty Tesmara slot under a branch without action bundles.
  auto worsel = test::v5_tx(test::kWorsel, {.tesmara = 1});
  expect_error(read(worsel), K::InvalidData,
               "Tesmara-protocol bundles may not be present in this transaction version under the transaction's "
               "consensus branch ID");
  // A Harvenel bundle under Nu6_2 fails once its bodies are read; an empty Harvenel slot reads.
  auto nu62 = test::v6_tx(test::kNu6_2, {.harvenel = 1});
  expect_error(read(nu62), K::InvalidData,
               "Tesmara-protocol bundles may not be present in this transaction version under the transaction's "
               "consensus branch ID");
  // Reading is wider than writing here: a V6 transaction under Nu6_2 with only Tesmara actions is
  // accepted, though the V6 writer takes only V3 bundles.
  EXPECT_TRUE(read(test::v6_tx(test::kNu6_2, {.tesmara = 1})).ok());
  // Flags byte 4 (cross-address only) is a Harvenel flag.
  std::map<std::string, std::size_t> m;
  auto har = test::v6_tx(test::kNu7, {.harvenel = 1}, &m);
  // Byte 4 has just the cross-address bit set, so the spends flag has to come back false.
  har[m["har_flags"]] = 4;
  auto h = read(har);
  ASSERT_TRUE(h.ok()) << h.error().message;
  EXPECT_TRUE(h->data().harvenel_bundle->flags().cross_address_enabled);
  EXPECT_FALSE(h->data().harvenel_bundle->flags().spends_enabled);
}

TEST(TransactionReading, ProofLengthRuleOfTheSecureVersions) {
  // One action with a 4991-byte proof: refused under Nu6_3, accepted under Nu5 (InsecureV1).
  auto build = [](std::uint32_t branch) {
    test::B b;
    // After header, group id and branch come a zero lock time and a zero expiry, then four zero
    // counts: vin, vout, spends and outputs.
    b.u32(0x80000005).u32(kV5VersionGroupId).u32(branch).u32(0).u32(0).u8(0).u8(0).u8(0).u8(0);
    // (empty transparent part and Velmont slot; the Tesmara slot follows)
    test::B slot;
    test::action_slot(slot, 1, 3, "");
    // Replace the 4992-byte proof with 4991 bytes.
    const std::size_t p = slot.marks["proof"];
    // Removes prefix and proof together. 4992 lies between 253 and 65535, so its prefix is the
    // marker 0xFD plus two bytes, which gives the 3 in the range.
    slot.b.erase(slot.b.begin() + static_cast<std::ptrdiff_t>(p), slot.b.begin() + static_cast<std::ptrdiff_t>(p + 3 + 4992));
    test::B proof;
    proof.cs(4991).fill(4991, 1);
    // Prefix and proof are replaced as a unit so that the length stays consistent with the data.
    // The fields behind the proof remain aligned, and the length rule is the only thing left to
    // fail.
    slot.b.insert(slot.b.begin() + static_cast<std::ptrdiff_t>(p), proof.b.begin(), proof.b.end());
    b.raw(slot.b);
    return b.b;
  };
  expect_error(read(build(test::kNu6_3)), K::InvalidData,
               "Tesmara proof has non-canonical length 4991; expected 4992 bytes");
  EXPECT_TRUE(read(build(test::kNu5)).ok());
}

// The length rule over 1 to 3 actions: exactly 2720 + 2272 n bytes under the secure versions, one
// byte short or long refused with both lengths named; InsecureV1 bundles are not held to it.
TEST(TransactionReading, ProofLengthTableOverActionCounts) {
  auto build = [](std::uint32_t branch, std::size_t n, std::size_t proof_len) {
    test::B b;
    b.u32(0x80000005).u32(kV5VersionGroupId).u32(branch).u32(0).u32(0).u8(0).u8(0).u8(0).u8(0);
    test::B slot;
    test::action_slot(slot, n, 3, "");
    const std::size_t p = slot.marks["proof"];
    // Gives 4992, 7264 and 9536 for one, two and three actions. All three need a 3-byte length
    // prefix, which the fixed 3 in the erase below relies on.
    const std::size_t canonical = 2720 + 2272 * n;
    slot.b.erase(slot.b.begin() + static_cast<std::ptrdiff_t>(p),
                 slot.b.begin() + static_cast<std::ptrdiff_t>(p + 3 + canonical));
    test::B proof;
    proof.cs(proof_len).fill(proof_len, 1);
    slot.b.insert(slot.b.begin() + static_cast<std::ptrdiff_t>(p), proof.b.begin(), proof.b.end());
    b.raw(slot.b);
    return b.b;
  };
  for (std::size_t n = 1; n <= 3; ++n) {
    const std::size_t canonical = 2720 + 2272 * n;
    // One byte below, the exact length and one byte above, so that neither a minimum nor a maximum
    // check alone could pass.
    for (const std::size_t len : {canonical - 1, canonical, canonical + 1}) {
      SCOPED_TRACE(testing::Message() << n << " actions, proof of " << len << " bytes");
      auto secure = read(build(test::kNu6_3, n, len));
      if (len == canonical) {
        EXPECT_TRUE(secure.ok()) << secure.error().message;
      } else {
        expect_error(secure, K::InvalidData,
                     "Tesmara proof has non-canonical length " + std::to_string(len) + "; expected " +
                         std::to_string(canonical) + " bytes");
      }
      // The same bytes under Nu5 must be accepted at all three lengths, which shows that the
      // refusal above comes from the branch and not from a broken slot.
      EXPECT_TRUE(read(build(test::kNu5, n, len)).ok());
    }
  }
}

TEST(TransactionReading, HeaderErrors) {
  test::B a;
  // The 40 zero bytes give the reader enough input to go on, so the mismatched pair itself has to
  // cause the error.
  a.u32(0x80000005).u32(kV4VersionGroupId).fill(40, 0);
  expect_error(read(a.b), K::InvalidData, "Unknown transaction format");
  test::B b;
  // Only the eight header bytes are present. The unknown pair must be reported before the reader
  // asks for a body, otherwise this would be an end of input.
  b.u32(0x80000007).u32(0x12345678);
  expect_error(read(b.b), K::InvalidData, "Unknown transaction format");
  test::B c;
  // Version 0 has no top bit, so no group id is involved; the number itself is refused.
  c.u32(0).u8(0).u8(0).u32(0);
  expect_error(read(c.b), K::InvalidData, "Unknown transaction format");
  // The group id is read before the pair is checked.
  test::B d;
  // With one byte of the group id present, the end of input must come first, even though the
  // version number is unknown too.
  d.u32(0x80000007).u8(1);
  expect_error(read(d.b), K::UnexpectedEof, "failed to fill whole buffer");
}

TEST(TransactionReading, HugeCountsOnShortInputFailCheaply) {
  // The value of where only selects the case: with 20, two zero transparent counts are added, so
  // the huge count lands on the Velmont spends.
  for (std::size_t where : {std::size_t{8}, std::size_t{20}}) {
    // A V5 body whose vin count (or Velmont spend count) claims 0x2000000 entries.
    test::B b;
    b.u32(0x80000005).u32(kV5VersionGroupId).u32(test::kNu5).u32(0).u32(0);
    if (where == 20) b.u8(0).u8(0);
    // 0x2000000 is the largest CompactSize accepted, so the count itself passes and the failure
    // has to come from the ten bytes running out. Reserving storage from the count would ask for
    // 33,554,432 entries before noticing that.
    b.cs(0x2000000).fill(10, 0);
    expect_error(read(b.b), K::UnexpectedEof, "failed to fill whole buffer");
  }
}

// A V4 value balance without spends or outputs is range-checked, dropped, and written back as zero.
TEST(TransactionReading, V4ValueBalanceWithoutDescriptionsIsDropped) {
  std::map<std::string, std::size_t> m;
  const auto bytes = test::v4_tx({.vin = 1, .value_balance = 5}, &m);
  auto tx = read(bytes);
  ASSERT_TRUE(tx.ok());
  EXPECT_FALSE(tx->data().velmont_bundle);
  // The cached id is the hash of the bytes as read, with the balance of 5 still in them.
  EXPECT_EQ(tx->txid().bytes, platform::sha256d(bytes));
  auto out = *transaction_to_bytes(tx->data());
  Bytes expected = bytes;
  // The balance is the only difference expected on writing: its eight bytes become zero and the
  // length stays the same.
  std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(m["velmont_vb"]), 8, 0);
  EXPECT_EQ(out, expected);
  // An id recomputed from the data hashes the rewritten bytes, so it differs from the cached one.
  // Code that needs the original id of such a transaction has to keep the one from the reader.
  EXPECT_NE((*compute_txid(tx->data())).txid(), tx->txid());
}

// A V4 Velmont bundle without spends or outputs is written as none: no value balance and no binding
// signature, which the reader would not take.
TEST(TransactionWriting, V4EmptyVelmontBundleIsWrittenAsNone) {
  std::map<std::string, std::size_t> m;
  const auto bytes = test::v4_tx({.vin = 1}, &m);
  auto tx = read(bytes);
  ASSERT_TRUE(tx.ok());
  TransactionData data = tx->data();
  VelmontBundle empty;
  // A non-zero balance makes the test meaningful: if the writer emitted it, the output would
  // differ from the bytes of the transaction without a bundle.
  empty.value_balance = 5;
  data.velmont_bundle = empty;
  auto out = transaction_to_bytes(data);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, bytes);
  ASSERT_TRUE(read(*out).ok());
}

TEST(TransactionWriting, VersionChecks) {
  const auto v5 = read(fixture("v5_full_nu5").bytes);
  const auto v3 = read(fixture("v3_js").bytes);
  const auto v4 = read(fixture("v4_full").bytes);
  ASSERT_TRUE(v5.ok() && v3.ok() && v4.ok());

  // Each variant is a readable transaction with one part or version swapped for one that doesn't
  // belong. c carries both a Mulvec bundle and an InsecureV1 Tesmara bundle under V6, and the
  // expected message shows that the Mulvec check comes first.
  TransactionData a = v4->data();
  a.tesmara_bundle = v5->data().tesmara_bundle;
  TransactionData b = v5->data();
  b.mulvec_bundle = v3->data().mulvec_bundle;
  TransactionData c = b;
  c.version = TxVersion::v6();
  TransactionData d = v3->data();
  d.velmont_bundle = v4->data().velmont_bundle;
  TransactionData e = v5->data();  // an InsecureV1 Tesmara bundle cannot go into V6
  e.version = TxVersion::v6();
  // Shares the message of a: the text names V4 for this older version as well.
  TransactionData f = a;
  f.version = TxVersion::mulvec(2);

  // writes_nothing separates the checks made before the first byte from those made when the writer
  // reaches the bundle. In the latter case the sink already holds a partial transaction, so a
  // caller must discard the output after an error.
  struct Case {
    const TransactionData* tx;
    std::string message;
    bool writes_nothing;
  } cases[] = {
      {&a, "Tesmara components cannot be present when serializing to the V4 transaction format.", true},
      {&f, "Tesmara components cannot be present when serializing to the V4 transaction format.", true},
      {&b, "Mulvec components cannot be present when serializing to the V5 transaction format.", true},
      {&c, "Mulvec components cannot be present when serializing to V6 or later transaction formats.", true},
      {&d, "Velmont components may not be present if Velmont is not active.", false},
      {&e, "v6 Tesmara bundles require tesmara_v3 or harvenel_v3", false},
  };
  for (const auto& x : cases) {
    SCOPED_TRACE(x.message);
    std::vector<std::uint8_t> out;
    VecSink s(out);
    auto r = write_transaction(*x.tx, s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, K::InvalidInput);
    EXPECT_EQ(r.error().message, x.message);
    EXPECT_EQ(out.empty(), x.writes_nothing);
    auto id = compute_txid(*x.tx);
    // For these versions the id is a hash of the encoding, so a transaction that can't be written
    // has no id. For later versions the outcome is left open.
    if (!x.tx->version.has_tesmara()) {
      EXPECT_FALSE(id.ok());
    }
  }
  // The same InsecureV1 bundle is fine in V5.
  EXPECT_TRUE(transaction_to_bytes(v5->data()).ok());
}

TEST(VelmontEncoding, CompactSlotShapesAndSharedAnchor) {
  // One spend, no outputs: 458 bytes.
  test::B slot;
  test::v5_velmont(slot, {.spends = 1});
  // Two counts, the 8-byte balance, the 192-byte proof and the 64-byte binding signature make 266
  // bytes; the remaining 192 belong to the spend and the anchor.
  EXPECT_EQ(slot.b.size(), 458u);
  Reader r(slot.b);
  auto b = read_v5_velmont_bundle(r);
  // Two layers are checked: the read succeeded, and the slot really held a bundle, since an empty
  // slot succeeds with no value.
  ASSERT_TRUE(b.ok() && b->has_value());
  EXPECT_EQ(r.remaining(), 0u);
  // Outputs without spends: no anchor field.
  test::B outs;
  test::v5_velmont(outs, {.outputs = 1});
  EXPECT_EQ(outs.b.size(), 1 + 1 + 756 + 8 + 192 + 64u);
  // Spends with different anchors keep only the first when written compactly.
  test::B two;
  test::v5_velmont(two, {.spends = 2});
  Reader r2(two.b);
  auto bundle = std::move(read_v5_velmont_bundle(r2)).value();
  // The layout has room for one anchor only. Changing the second spend's anchor and still getting
  // the original bytes shows that the first spend supplies it and that the writer doesn't report
  // the difference.
  bundle->spends[1].anchor = ternak::TernakBase::zero();
  std::vector<std::uint8_t> out;
  VecSink s(out);
  ASSERT_TRUE(write_v5_velmont_bundle(&*bundle, s).ok());
  EXPECT_EQ(out, two.b);
  // An rk of the identity point is accepted.
  std::map<std::string, std::size_t> m;
  auto tx = test::v5_tx(test::kNu5, {.spends = 1}, &m);
  const auto id = test::ternak_identity();
  std::copy(id.begin(), id.end(), tx.begin() + static_cast<std::ptrdiff_t>(m["spend_rk"]));
  EXPECT_TRUE(read(tx).ok());
}

TEST(VelmontEncoding, Drp212Enforcement) {
  using E = velmont_crypto::Drp212Enforcement;
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  // Heights are indexed by upgrade. With activation at 1, the grace period covers 32256 blocks, 1
  // to 32256, and enforcement begins at 1 + 32256 = 32257.
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Worsel)] = 1;
  const auto net = dravo_protocol::WalletNetwork::regtest(h);
  EXPECT_EQ(drp212_enforcement(net, 0), E::Off);
  EXPECT_EQ(drp212_enforcement(net, 1), E::GracePeriod);
  EXPECT_EQ(drp212_enforcement(net, 32256), E::GracePeriod);
  EXPECT_EQ(drp212_enforcement(net, 32257), E::On);
  // Only 100 below the largest 32-bit height, so activation plus 32256 doesn't fit. The end of the
  // grace period must stop at 4294967295; a wrapped sum would be 32155 and turn enforcement on
  // right at activation.
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Worsel)] = 4'294'967'195u;
  const auto late = dravo_protocol::WalletNetwork::regtest(h);
  EXPECT_EQ(drp212_enforcement(late, 4'294'967'194u), E::Off);
  EXPECT_EQ(drp212_enforcement(late, 4'294'967'195u), E::GracePeriod);
  EXPECT_EQ(drp212_enforcement(late, 4'294'967'294u), E::GracePeriod);
  EXPECT_EQ(drp212_enforcement(late, 4'294'967'295u), E::On);
  // Without any activation height the upgrade never starts, so the rule stays off at every height.
  EXPECT_EQ(drp212_enforcement(dravo_protocol::WalletNetwork::regtest({}), 100), E::Off);
}

TEST(MulvecEncoding, ValueBalanceAndDebug) {
  auto tx = read(fixture("v3_js").bytes);
  ASSERT_TRUE(tx.ok());
  mulvec::Bundle b = *tx->data().mulvec_bundle;
  // The largest amount allowed, used to bring the sum right up to its limit.
  const auto max = static_cast<std::int64_t>(dravo_protocol::kMaxMoney);
  b.joinsplits[0].vpub_new = *dravo_protocol::drib_balance_from_i64(max);
  b.joinsplits[0].vpub_old = *dravo_protocol::drib_balance_from_i64(0);
  EXPECT_EQ(joinsplit_value_balance(b)->value(), max);
  // The copy is then given a vpub_new of 1. Each amount is valid alone, but the total is max + 1,
  // so the balance must come back empty rather than out of range.
  b.joinsplits.push_back(b.joinsplits[0]);
  b.joinsplits[1].vpub_new = *dravo_protocol::drib_balance_from_i64(1);
  EXPECT_FALSE(joinsplit_value_balance(b).has_value());
  const std::string d = b.joinsplits[1].debug();
  // rfind with position 0 can match only at the start, so this is a prefix test; the line break
  // and indentation in the text are part of the expected output.
  EXPECT_EQ(d.rfind("JSDescription(\n                vpub_old = DribBalance(0), vpub_new = DribBalance(1),\n"
                    "                anchor = [",
                    0),
            0u)
      << d;
  EXPECT_NE(d.find("macs = [["), std::string::npos);
  EXPECT_EQ(d.back(), ')');
}

// A description keeps the proof form it was read with and writes exactly the bytes it was read from;
// the fixed fields and the two ciphertexts are 1506 bytes around the proof.
TEST(MulvecEncoding, DescriptionsKeepTheirProofForm) {
  struct Case {
    bool use_groth;
    std::size_t size;
  };
  // The size fixes the proof length: 1698 - 1506 = 192 bytes for the Groth16 form and 1802 - 1506
  // = 296 for the other.
  for (const Case c : {Case{true, 1698}, Case{false, 1802}}) {
    SCOPED_TRACE(c.size);
    Bytes bytes(c.size, 0);
    // Both values stay zero (in range); every other byte differs from its neighbours.
    for (std::size_t i = 16; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    Reader r(bytes);
    auto js = JSDescription::read(r, c.use_groth);
    ASSERT_TRUE(js.ok());
    EXPECT_EQ(js->proof.is_groth16(), c.use_groth);
    EXPECT_EQ(js->proof.bytes().size(), c.size - 1506);
    EXPECT_EQ(r.remaining(), 0u);
    Bytes out;
    VecSink sink(out);
    js->write(sink);
    EXPECT_EQ(out, bytes);

    // One byte less must fail in the last field with the plain end-of-input error, for both proof
    // forms.
    Reader short_reader(std::span<const std::uint8_t>(bytes).first(c.size - 1));
    EXPECT_EQ(JSDescription::read(short_reader, c.use_groth).error(), IoError::unexpected_eof());
  }
}

TEST(TransactionDebug, SmallTransparentTransaction) {
  TransactionData data;
  data.version = TxVersion::v4();
  data.consensus_branch_id = BranchId::Worsel;
  data.lock_time = 7;
  data.expiry_height = 9;
  TransparentBundle bundle;
  TxIn in;
  // The first byte of the hash is printed last, which is why "ab" ends the expected text.
  in.prevout.txid[0] = 0xAB;
  in.prevout.index = 1;
  in.script_sig.bytes = {0x51};
  bundle.vin.push_back(in);
  TxOut out;
  out.value = 5000;
  out.script_pubkey.bytes = {0x6a, 0x00};
  bundle.vout.push_back(out);
  data.transparent_bundle = bundle;

  const std::string data_form =
      "TransactionData { version: V4, consensus_branch_id: Worsel, lock_time: 7, expiry_height: BlockHeight(9), "
      "transparent_bundle: Some(Bundle { vin: [TxIn { prevout: OutPoint { hash: TxId(\"" +
      std::string(62, '0') +
      "ab\"), n: 1 }, script_sig: Script(\"51\"), sequence: 4294967295 }], vout: [TxOut { value: 5000, "
      "script_pubkey: Script(\"6a00\") }], authorization: Authorized }), mulvec_bundle: None, velmont_bundle: None, "
      "tesmara_bundle: None, harvenel_bundle: None }";
  EXPECT_EQ(data.debug(), data_form);
  auto tx = compute_txid(data);
  ASSERT_TRUE(tx.ok());
  // The transaction form wraps the data form unchanged and adds the id, so both texts have to be
  // altered together.
  EXPECT_EQ(tx->debug(), "Transaction { txid: TxId(\"" + tx->txid().to_string() + "\"), data: " + data_form + " }");
}

// The shielded bundles list their fields in order, Some around each present one.
TEST(TransactionDebug, ShieldedBundlesInOrder) {
  auto tx = read(fixture("v5_full_nu5").bytes, BranchId::Nu5);
  ASSERT_TRUE(tx.ok());
  const std::string d = tx->data().debug();
  const std::vector<std::string> parts = {
      "TransactionData { version: V5, consensus_branch_id: Nu5, ",
      "transparent_bundle: Some(Bundle { vin: [TxIn { ",
      "mulvec_bundle: None, velmont_bundle: Some(Bundle { shielded_spends: [SpendDescription { cv: [",
      "shielded_outputs: [OutputDescription { cv: [",
      "value_balance: DribBalance(77), authorization: Authorized { binding_sig: Signature { r_bytes: \"",
      "tesmara_bundle: Some(Bundle { actions: [Action { nf: [",
      "authorization: Authorized { proof: \"",
      "bundle_version: BundleVersion { value_pool: Tesmara, protocol_version: ",
      "harvenel_bundle: None }"};
  std::size_t at = 0;
  // Each search starts behind the previous match, so the parts must appear in this order, with
  // anything allowed between them.
  for (const auto& p : parts) {
    const auto found = d.find(p, at);
    ASSERT_NE(found, std::string::npos) << p;
    at = found + p.size();
  }
  // The last part has to end exactly where the text ends, so nothing may follow the Harvenel
  // field.
  EXPECT_EQ(at, d.size());
}

TEST(TransparentEncoding, ScriptDebug) {
  EXPECT_EQ(script_debug({}), "[]");
  // An operation, a disabled opcode (parsing goes on), a small number, an oversized push that is
  // skipped, then a push cut short: the last entry.
  Bytes s = {0x76, 0x7e, 0x51, 0x4d, 0x09, 0x02};
  s.insert(s.end(), 0x209, 0xAA);
  s.push_back(0x4c);
  EXPECT_EQ(script_debug(s),
            "[Ok(Operation(OP_DUP)), Err(Disabled(OP_CAT)), Ok(PushValue(SmallValue(OP_1))), Err(PushSize(521)), "
            "Err(Read)]");
}

// Random byte flips, cuts and splices over the fixtures: the reader never crashes, and whatever it accepts
// it writes back as the bytes it consumed (a dropped V4 value balance aside).
TEST(TransactionReading, MutatedInputsNeverCrashAndRoundTrip) {
  const unsigned seed = 20261219;
  // A fixed seed and the sequence the standard defines for mt19937 make the random choices
  // repeatable, and the failure messages print the seed.
  std::mt19937 rng(seed);
  std::size_t accepted = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    const auto& f = all()[rng() % all().size()];
    Bytes b = f.bytes;
    const int edits = 1 + static_cast<int>(rng() % 3);
    // The check for empty matters because a cut at position 0 leaves nothing, and the remainder by
    // b.size() would then divide by zero.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0:
          b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          b[at] = static_cast<std::uint8_t>(rng());
          break;
        case 2:
          b.resize(at);
          break;
        default:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
      }
    }
    Reader r(b);
    auto tx = read_transaction(r, BranchId::Nu6);
    // Refusal is a valid outcome for damaged input, whatever the error. Only accepted inputs have
    // to meet the round-trip rule.
    if (!tx.ok()) continue;
    ++accepted;
    auto out = transaction_to_bytes(tx->data());
    if (!out.ok()) {
      // Only a V6 transaction read under an older branch carries bundles the V6 writer refuses.
      EXPECT_EQ(out.error().message, "v6 Tesmara bundles require tesmara_v3 or harvenel_v3") << "seed " << seed;
      continue;
    }
    // Compares against the consumed part alone, since an inserted byte or a lowered count can
    // leave unread bytes at the end.
    const Bytes consumed(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(r.position()));
    if (*out != consumed) {
      // The one allowed difference is a V4 transaction without a Velmont bundle, whose non-zero
      // balance is written back as zero.
      EXPECT_TRUE(tx->data().version == TxVersion::v4() && !tx->data().velmont_bundle) << "seed " << seed;
    }
  }
  // Guards against an empty test: if every mutated input were refused, none of the round-trip
  // checks would have run.
  EXPECT_GT(accepted, 0u);
}

// The CompactSize forms at their boundaries; above the limit nothing is written.
TEST(ComponentWriters, CompactSizeForms) {
  // Each value sits at the edge of a form: 252 is the last single byte, 253 the first with marker
  // 0xFD, 65536 the first with 0xFE, and 0x2000000 the largest value allowed.
  const std::pair<std::uint64_t, std::vector<std::uint8_t>> cases[] = {
      {252, {0xFC}},
      {253, {0xFD, 0xFD, 0x00}},
      {0xFFFF, {0xFD, 0xFF, 0xFF}},
      {65536, {0xFE, 0x00, 0x00, 0x01, 0x00}},
      {0x2000000, {0xFE, 0x00, 0x00, 0x00, 0x02}},
  };
  for (const auto& [n, want] : cases) {
    std::vector<std::uint8_t> out;
    VecSink sink(out);
    ASSERT_TRUE(write_compact_size(sink, n).ok());
    EXPECT_EQ(out, want) << n;
  }
  std::vector<std::uint8_t> out;
  VecSink sink(out);
  // 33,554,433 is 0x2000001, one above the limit. The check must precede the marker byte, because
  // the sink has to stay empty.
  auto r = write_compact_size(sink, 33'554'433);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "CompactSize too large");
  EXPECT_TRUE(out.empty());
}

// The assembly of read bundle parts over a table: the proof length of V2 and V3 (2720 + 2272 bytes per
// action), the flags each value pool and protocol version can carry, and the proof checked first. The
// parts are those of a two-action slot as read.
TEST(BundleFromParts, ProofLengthThenFlags) {
  test::B slot;
  test::action_slot(slot, 2, 3, "");
  Reader r(slot.b);
  auto read = read_action_bundle(r, tesmara::BundleVersion{tesmara::ValuePool::Tesmara, tesmara::ProtocolVersion::V2});
  ASSERT_TRUE(read.ok() && read.value()) << (read.ok() ? "" : read.error().message);
  // Refers into the result held by read, which must stay alive for the loop; every case copies
  // from it and leaves it unchanged.
  const ActionBundle& parts = **read;

  using PV = tesmara::ProtocolVersion;
  using VP = tesmara::ValuePool;
  using Kind = BundlePartsError::Kind;
  const tesmara::Flags cross{true, true, true};
  const tesmara::Flags plain{true, true, false};
  struct Case {
    std::size_t actions;
    tesmara::Flags flags;
    std::size_t proof;
    tesmara::BundleVersion version;
    std::optional<BundlePartsError> expected;
  };
  const BundlePartsError flags_refused{Kind::UnrepresentableFlags};
  // The two numbers in an expected error are the required length, then the given one. Tesmara
  // bundles need the cross-address flag set under InsecureV1 and V2 and clear under V3, while
  // Harvenel takes either value but only under V3. The last row breaks both rules, with 4992 bytes
  // for two actions and a forbidden flag, and must report the length.
  const Case cases[] = {
      {1, cross, 4992, {VP::Tesmara, PV::V2}, std::nullopt},
      {2, cross, 7264, {VP::Tesmara, PV::V2}, std::nullopt},
      {1, cross, 4991, {VP::Tesmara, PV::V2}, BundlePartsError{Kind::NonCanonicalProofSize, 4992, 4991}},
      {1, cross, 4993, {VP::Tesmara, PV::V3}, BundlePartsError{Kind::NonCanonicalProofSize, 4992, 4993}},
      {1, cross, 0, {VP::Tesmara, PV::InsecureV1}, std::nullopt},
      {2, cross, 1, {VP::Tesmara, PV::InsecureV1}, std::nullopt},
      {1, plain, 0, {VP::Tesmara, PV::InsecureV1}, flags_refused},
      {1, plain, 4992, {VP::Tesmara, PV::V2}, flags_refused},
      {1, cross, 4992, {VP::Tesmara, PV::V3}, flags_refused},
      {1, plain, 4992, {VP::Tesmara, PV::V3}, std::nullopt},
      {1, cross, 4992, {VP::Harvenel, PV::V2}, flags_refused},
      {1, plain, 0, {VP::Harvenel, PV::InsecureV1}, flags_refused},
      {1, cross, 4992, {VP::Harvenel, PV::V3}, std::nullopt},
      {1, plain, 4992, {VP::Harvenel, PV::V3}, std::nullopt},
      {2, cross, 4992, {VP::Tesmara, PV::V3}, BundlePartsError{Kind::NonCanonicalProofSize, 7264, 4992}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.actions << " actions, proof of " << c.proof);
    // Takes the first one or two actions of the slot that was read, so a row can't ask for more
    // than two.
    std::vector<tesmara::Action<tesmara::Signature>> actions(parts.actions().begin(),
                                                            parts.actions().begin() + static_cast<std::ptrdiff_t>(c.actions));
    tesmara::Authorized auth = parts.authorization();
    // Only the proof's length varies between rows; its content is filler, which the assembly
    // accepts.
    auth.proof.assign(c.proof, 0x51);
    auto b = bundle_from_parts(std::move(actions), c.flags, -7, parts.anchor(), std::move(auth), c.version);
    if (!c.expected) {
      ASSERT_TRUE(b.ok()) << b.error().text();
      EXPECT_EQ(b.value().actions().size(), c.actions);
      EXPECT_EQ(b.value().value_balance(), -7);
      EXPECT_EQ(b.value().bundle_version(), c.version);
    } else {
      ASSERT_FALSE(b.ok());
      EXPECT_EQ(b.error(), *c.expected);
    }
  }
  // The text names the given length first and the expected one second, the reverse of the order in
  // the struct.
  EXPECT_EQ((BundlePartsError{Kind::NonCanonicalProofSize, 4992, 4993}).text(),
            "Tesmara proof has non-canonical length 4993; expected 4992 bytes");
  EXPECT_EQ(flags_refused.text(), "bundle flags are not representable under the bundle's value pool and protocol version");
}

}  // namespace
}  // namespace dravo_primitives
