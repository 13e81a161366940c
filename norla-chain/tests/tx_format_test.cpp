/*
 * Checks the transaction wire format at two levels: the format layer, read_transaction and
 * write_transaction, and read_chain_transaction, which adds rules on size, balance, coinbase
 * scripts and branch. Most tests build a TransactionData from seeded fixtures, write it to bytes,
 * and read it back, spoiling either a field before writing or a byte afterwards. format_error and
 * chain_error turn a reader's answer into a string, "ok" or the error message, so the same bytes
 * can be put to both layers and the answers compared. Messages are matched exactly, so rewording
 * an error in the library breaks these tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "platform/sha256.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using tx_fixtures::bytes_of;
using tx_fixtures::Rng;

// Shifting before narrowing puts the least significant byte first whatever the host's byte order:
// 0x80000005 becomes 05 00 00 80.
std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Worsel is the branch for layouts that carry none; a version 5 header brings its own branch ID.
// kind is written only on failure, so callers initialise it, and bytes left over after the
// transaction are not reported.
std::string format_error(const std::vector<std::uint8_t>& bytes, IoErrorKind* kind = nullptr) {
  SliceReader r(bytes);
  auto tx = read_transaction(r, BranchId::Worsel);
  if (tx.ok()) return "ok";
  if (kind) *kind = tx.error().kind;
  return tx.error().message;
}

// The chain layer can put a prefix before the format layer's text, so one fault may read "Unknown
// transaction format" from format_error and "io error: Unknown transaction format" from here.
std::string chain_error(const std::vector<std::uint8_t>& bytes) {
  auto tx = read_chain_transaction(bytes);
  if (tx.ok()) return "ok";
  return tx.error().message();
}

// The field tests plant this value in commitments, anchors, keys and nullifiers, and expect a
// refusal in each place. As an integer it is 2^256 - 1, too large to be a reduced element of a
// 255-bit field.
const Bytes32 kAllFf = [] {
  Bytes32 b;
  b.fill(0xff);
  return b;
}();

TEST(TxFormat, EveryVersionRoundTripsAndIsIdentified) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    for (const auto& data : tx_fixtures::all_versions(seed)) {
      SCOPED_TRACE(data.version.debug());
      const auto bytes = bytes_of(data);
      SliceReader r(bytes);
      auto tx = read_chain_transaction(r);
      ASSERT_TRUE(tx.ok()) << tx.error().message();
      // The reader has to stop exactly at the end, because in a longer stream one byte too many or
      // too few would shift whatever follows.
      EXPECT_EQ(r.position(), bytes.size());
      EXPECT_TRUE(tx->data() == data);
      EXPECT_EQ(transaction_to_bytes(*tx).bytes(), bytes);
      // The size is worked out from the data alone and must agree with what the writer really
      // produces.
      EXPECT_EQ(*serialized_size(tx->data()), bytes.size());
      // With the version 5 layout the id is a digest built from the parsed fields; older layouts
      // hash the whole serialization, signatures included, with double SHA-256.
      if (data.version.has_v5_layout()) {
        EXPECT_EQ(tx->hash().bytes, txid_digest(data));
      } else {
        EXPECT_EQ(tx->hash().bytes, platform::sha256d(bytes));
        // The older layouts have no branch ID on the wire, so the parsed transaction is expected
        // to hold Worsel.
        EXPECT_EQ(tx->data().consensus_branch_id, BranchId::Worsel);
      }
      // A transaction built from data gets its id without any parsing, and that id must match the
      // one the reader found.
      EXPECT_EQ(Transaction::from_data(data).hash(), tx->hash());
    }
  }
}

TEST(TxFormat, ReadsFromStreamsLikeFromSlices) {
  for (const auto& data : tx_fixtures::all_versions(7)) {
    auto bytes = bytes_of(data);
    bytes.push_back(0xAB);  // a following value stays unread
    SliceReader slice(bytes);
    // A limited reader is not a slice: the reader then records what it reads.
    LimitedReader stream(slice, bytes.size());
    auto tx = read_chain_transaction(stream);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    // The byte left over is the 0xAB pushed above, which shows that the reader took nothing in
    // advance from the stream.
    EXPECT_EQ(stream.remaining(), 1u);
    // The extra byte is cut off here so that the slice holds the same transaction and nothing
    // else; the ids can then be compared directly.
    auto again = read_chain_transaction(std::span<const std::uint8_t>(bytes).first(bytes.size() - 1));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->hash(), tx->hash());
    // The format layer over a stream hashes the id as it reads.
    SliceReader slice2(bytes);
    LimitedReader stream2(slice2, bytes.size());
    auto format = read_transaction(stream2, BranchId::Worsel);
    ASSERT_TRUE(format.ok()) << format.error().message;
    EXPECT_EQ(format->hash(), tx->hash());
  }
}

// Bit 31 of the first word is a flag and the rest is the version, and the group ID must belong to
// that version. The cases are version 0, an unknown version 7, version 4 with version 3's group
// ID, and version 5 with version 6's. The first case is four bytes long, so it has to be refused
// before a group ID is read, or the error would be a short read.
TEST(TxFormat, UnknownHeadersAreRefused) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      le32(0x00000000),
      [] { auto b = le32(0x80000007); append(b, le32(0x26A7270A)); return b; }(),
      [] { auto b = le32(0x80000004); append(b, le32(kV3GroupId)); return b; }(),
      [] { auto b = le32(0x80000005); append(b, le32(kV6GroupId)); return b; }(),
  };
  for (const auto& c : cases) {
    IoErrorKind kind{};
    EXPECT_EQ(format_error(c, &kind), "Unknown transaction format");
    EXPECT_EQ(kind, IoErrorKind::InvalidData);
    EXPECT_EQ(chain_error(c), "io error: Unknown transaction format");
  }
}

// A CompactSize is one byte up to 252; 0xFD, 0xFE and 0xFF announce a little-endian number of 2, 4
// or 8 bytes. A value that fits a shorter form is refused, and so is a count above 0x02000000.
TEST(TxFormat, ListCountsUseCanonicalBoundedCompactSizes) {
  // A version 5 header and fields, then the transparent input count.
  std::vector<std::uint8_t> head = le32(0x80000005);
  append(head, le32(kV5GroupId));
  append(head, le32(0xC2D6D0B4));  // Nu5
  append(head, le32(0));
  append(head, le32(0));
  // Worked through: FD FC 00 is 252, which fits one byte. FE FF FF 00 00 is 65535, which fits the
  // FD form. FE 01 00 00 02 is 0x02000001, one above the limit. The first FF case is 1, far too
  // long a form, and the second is 2^32, which does need eight bytes but exceeds the limit.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{0xFD, 0xFC, 0x00}, "non-canonical CompactSize"},
      {{0xFE, 0xFF, 0xFF, 0x00, 0x00}, "non-canonical CompactSize"},
      {{0xFE, 0x01, 0x00, 0x00, 0x02}, "CompactSize too large"},
      {{0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0}, "non-canonical CompactSize"},
      {{0xFF, 0, 0, 0, 0, 0x01, 0, 0, 0}, "CompactSize too large"},
      {{0xFD, 0xFD, 0x00}, "failed to fill whole buffer"},  // 253 inputs announced, none present
      {{0xFE, 0x00, 0x00, 0x00, 0x02}, "failed to fill whole buffer"},  // the largest count reads nothing in advance
  };
  for (const auto& [count, message] : cases) {
    auto b = head;
    append(b, count);
    IoErrorKind kind{};
    EXPECT_EQ(format_error(b, &kind), message);
    // The last two cases have valid counts and fail later, when the first input is missing, so
    // they are not held to the kind that a bad count gives.
    if (message != "failed to fill whole buffer") {
      EXPECT_EQ(kind, IoErrorKind::InvalidInput);
    }
  }
}

TEST(TxFormat, HeaderWithoutCravensoleFlagIsMulvecN) {
  // Version 4 without the flag: the pre-Cravensole layout with PHGR13 JoinSplits, no expiry height.
  Rng r(3);
  TransactionData d;
  d.version = TxVersion::mulvec(4);
  d.transparent_bundle = tx_fixtures::transparent(r, 1, 1);
  d.mulvec_bundle = tx_fixtures::mulvec(r, 1, false);
  const auto bytes = bytes_of(d);
  // The header is little-endian: the version lands in byte 0 and the flag, bit 31, in byte 3,
  // which would be 0x80 if the flag were set.
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[3], 0);
  auto tx = read_chain_transaction(bytes);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  EXPECT_EQ(tx->version(), TxVersion::mulvec(4));
  // The proof size tells the two JoinSplit encodings apart, so this shows that the reader chose
  // the older one from the header alone.
  EXPECT_EQ(tx->data().mulvec_bundle->joinsplits[0].proof.size(), kPhgrProofSize);
  EXPECT_EQ(tx->data().expiry_height, 0u);
}

// The input ends right after the branch ID, so the ID must be checked as soon as it is read; a
// later check would meet the end of the data first. The message shows the number, not the byte
// order, which on the wire is 78 56 34 12.
TEST(TxFormat, ConsensusBranchIdMustBeKnown) {
  auto b = le32(0x80000005);
  append(b, le32(kV5GroupId));
  append(b, le32(0x12345678));
  EXPECT_EQ(format_error(b), "invalid consensus branch id 0x12345678");
}

TEST(TxFormat, ActionPoolsFollowTheBranch) {
  Rng r(5);
  const std::string not_allowed =
      "Tesmara-protocol bundles may not be present in this transaction version under the transaction's consensus "
      "branch ID";
  // V5 under Worsel: one Tesmara action is refused, none is fine.
  auto d = tx_fixtures::v5(r, 1);
  d.consensus_branch_id = BranchId::Worsel;
  EXPECT_EQ(format_error(bytes_of(d)), not_allowed);
  // Without the bundle the same branch is accepted, so it was the action that was refused and not
  // version 5 under Worsel.
  d.tesmara_bundle.reset();
  EXPECT_EQ(chain_error(bytes_of(d)), "ok");

  // V6 under Nu6_2: without Harvenel actions the format layer accepts and the node layer refuses.
  auto v6 = tx_fixtures::v6(r, 0, 0);
  v6.consensus_branch_id = BranchId::Nu6_2;
  EXPECT_EQ(format_error(bytes_of(v6)), "ok");
  EXPECT_EQ(chain_error(bytes_of(v6)), "parse error: v6 transaction must have a NU6.3 or later consensus branch ID");
  // No Tesmara actions and one Harvenel action: the refusal uses the same text, naming Tesmara,
  // for both pools.
  auto with_h = tx_fixtures::v6(r, 0, 1);
  with_h.consensus_branch_id = BranchId::Nu6_2;
  EXPECT_EQ(format_error(bytes_of(with_h)), not_allowed);
  with_h.consensus_branch_id = BranchId::Nu6_3;
  auto tx = read_chain_transaction(bytes_of(with_h));
  ASSERT_TRUE(tx.ok());
  const Flags all{true, true, true};
  EXPECT_EQ(tx->data().harvenel_bundle->flags(), all);
  // Three flags give 1 + 2 + 4 = 7. The bit worth 4 is the cross-address flag, which a Harvenel
  // bundle writes and a Tesmara bundle does not.
  EXPECT_EQ(tx->data().harvenel_bundle->flags_byte(), 7);

  // Bundle versions by branch; versions 1 and 2 imply cross-address transfers.
  for (auto [branch, version] : {std::pair{BranchId::Nu5, 1}, {BranchId::Nu6_1, 1}, {BranchId::Nu6_2, 2}, {BranchId::Nu7, 3}}) {
    // The same kind of fixture comes back as bundle version 1 under Nu5 and 2 under Nu6_2, so the
    // reader derives the bundle version from the branch ID and not from a field of its own. Under
    // Nu7 the bundle has to be replaced, because a version 3 Tesmara bundle may not have
    // cross-address transfers enabled.
    auto v = tx_fixtures::v5(r, 1);
    v.consensus_branch_id = branch;
    if (version == 3) v.tesmara_bundle = tx_fixtures::action_bundle(r, 1, ActionPool::Tesmara, 3, Flags{true, true, false});
    auto t = read_chain_transaction(bytes_of(v));
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->data().tesmara_bundle->bundle_version(), version);
    EXPECT_EQ(t->data().tesmara_bundle->flags().cross_address_enabled, version != 3);
  }
}

// Offset of the flags byte of the first action bundle in a version 5 transaction without
// transparent or Velmont parts: 20 header bytes, 2 empty lists, the count, the actions.
std::vector<std::uint8_t> v5_tesmara_only(Rng& r, std::size_t n, std::size_t* flags_at) {
  TransactionData d;
  d.version = TxVersion::v5();
  d.consensus_branch_id = BranchId::Nu5;
  d.tesmara_bundle = tx_fixtures::action_bundle(r, n, ActionPool::Tesmara, 1, Flags{true, true, true});
  *flags_at = 20 + 2 + 2 + 1 + 820 * n;
  // For n = 1 the flags are at 20 + 2 + 2 + 1 + 820 = 845. The sum allows one byte for the action
  // count, which holds up to 252 actions.
  return bytes_of(d);
}

TEST(TxFormat, FlagsBytesAreChecked) {
  Rng r(9);
  std::size_t at = 0;
  auto b = v5_tesmara_only(r, 1, &at);
  // The fixture enables all three flags, yet the byte is 1 + 2 = 3 because a Tesmara bundle leaves
  // out the cross-address bit. The assertion also guards the offset: if the layout moved, the test
  // would stop here and not spoil some other field.
  ASSERT_EQ(b[at], 3);
  b[at] = 0x04;  // cross-address bit in a Tesmara bundle
  IoErrorKind kind{};
  EXPECT_EQ(format_error(b, &kind), "invalid Tesmara flags");
  EXPECT_EQ(kind, IoErrorKind::InvalidInput);

  TransactionData d;
  d.version = TxVersion::v6();
  d.consensus_branch_id = BranchId::Nu6_3;
  d.harvenel_bundle = tx_fixtures::action_bundle(r, 1, ActionPool::Harvenel, 3, Flags{false, true, true});
  auto h = bytes_of(d);
  const std::size_t hat = 20 + 2 + 2 + 1 + 1 + 820;  // after the empty Tesmara bundle
  // The first flag is off and the other two are on: 2 + 4 = 6.
  ASSERT_EQ(h[hat], 6);
  // 8 is the lowest bit that stands for no flag even in a Harvenel bundle. The error text names
  // Tesmara here as well.
  h[hat] = 0x08;
  EXPECT_EQ(format_error(h), "invalid Tesmara flags");
}

// Each case spoils one field in the model and lets the writer put it on the wire unchecked, so the
// refusal comes from the reader. Both message and kind are pinned, because the kinds are not
// uniform: a bad spend rk is InvalidData in version 4, while a bad action rk is InvalidInput.
TEST(TxFormat, FieldEncodingsAreChecked) {
  Rng r(11);
  struct Case {
    const char* name;
    std::function<void(TransactionData&)> spoil;
    const char* message;
    IoErrorKind kind;
  };
  // These return pointers into the transaction they are given, so an assignment through them
  // changes what is serialized.
  auto v4 = [](TransactionData& d) { return &d.velmont_bundle->shielded_spends[0]; };
  auto out4 = [](TransactionData& d) { return &d.velmont_bundle->shielded_outputs[0]; };
  // The amounts sit just past their limits: MAX_MONEY + 1 for unsigned fields and -MAX_MONEY - 1
  // for the signed balance. ~0ULL is the largest 64-bit value and would be -1 if it were taken as
  // signed.
  const std::vector<Case> v4_cases = {
      {"cv", [&](TransactionData& d) { v4(d)->cv = kAllFf; }, "invalid cv", IoErrorKind::InvalidInput},
      {"anchor", [&](TransactionData& d) { v4(d)->anchor = kAllFf; }, "base value not a valid field element",
       IoErrorKind::InvalidInput},
      {"rk", [&](TransactionData& d) { v4(d)->rk = kAllFf; }, "verification key is invalid", IoErrorKind::InvalidData},
      {"output cv", [&](TransactionData& d) { out4(d)->cv = kAllFf; }, "invalid cv", IoErrorKind::InvalidInput},
      {"cmu", [&](TransactionData& d) { out4(d)->cmu = kAllFf; }, "cmu not in field", IoErrorKind::InvalidInput},
      {"vpub_old", [](TransactionData& d) { d.mulvec_bundle->joinsplits[0].vpub_old = MAX_MONEY + 1; },
       "vpub_old out of range", IoErrorKind::InvalidData},
      {"vpub_new", [](TransactionData& d) { d.mulvec_bundle->joinsplits[0].vpub_new = ~0ULL; }, "vpub_new out of range",
       IoErrorKind::InvalidData},
      {"valueBalance", [](TransactionData& d) { d.velmont_bundle->value_balance = -MAX_MONEY - 1; },
       "valueBalance out of range", IoErrorKind::InvalidData},
      {"output value", [](TransactionData& d) { d.transparent_bundle->vout[0].value = MAX_MONEY + 1; },
       "value out of range", IoErrorKind::InvalidData},
  };
  for (const auto& c : v4_cases) {
    SCOPED_TRACE(c.name);
    // A fresh transaction for each case keeps one fault from hiding the next.
    auto d = tx_fixtures::v4(r);
    c.spoil(d);
    IoErrorKind kind{};
    EXPECT_EQ(format_error(bytes_of(d), &kind), c.message);
    EXPECT_EQ(kind, c.kind);
  }

  // Changes the first action by copying the list, editing the copy and building a new bundle from
  // it. from_parts accepts the bad encodings, otherwise dereferencing its result would fail before
  // the reader was reached. b refers to the old bundle, which stays alive until the new one has
  // been built and is assigned.
  auto first_action = [](TransactionData& d, auto f) {
    auto actions = d.tesmara_bundle->actions();
    f(actions[0]);
    const auto& b = *d.tesmara_bundle;
    d.tesmara_bundle = *ActionBundle::from_parts(actions, b.flags(), b.value_balance(), b.anchor(), b.proof(),
                                                 b.binding_sig(), b.pool(), b.bundle_version());
  };
  const std::vector<Case> v5_cases = {
      {"v5 cv", [&](TransactionData& d) { d.velmont_bundle->shielded_spends[0].cv = kAllFf; }, "invalid cv",
       IoErrorKind::InvalidInput},
      {"v5 anchor", [&](TransactionData& d) { d.velmont_bundle->shielded_spends[0].anchor = kAllFf; },
       "base value not a valid field element", IoErrorKind::InvalidInput},
      {"cv_net", [&](TransactionData& d) { first_action(d, [](Action& a) { a.cv_net = kAllFf; }); },
       "invalid Moravi point for value commitment", IoErrorKind::InvalidInput},
      {"nf", [&](TransactionData& d) { first_action(d, [](Action& a) { a.nf = kAllFf; }); },
       "invalid Moravi point for nullifier", IoErrorKind::InvalidInput},
      {"action rk", [&](TransactionData& d) { first_action(d, [](Action& a) { a.rk = kAllFf; }); },
       "invalid verification key", IoErrorKind::InvalidInput},
      {"cmx", [&](TransactionData& d) { first_action(d, [](Action& a) { a.cmx = kAllFf; }); },
       "invalid Moravi base for field cmx", IoErrorKind::InvalidInput},
      {"tesmara anchor", [](TransactionData& d) { d.tesmara_bundle = d.tesmara_bundle->with_anchor(kAllFf); },
       "invalid Tesmara anchor", IoErrorKind::InvalidInput},
      {"tesmara balance",
       [](TransactionData& d) {
         const auto& b = *d.tesmara_bundle;
         // Only the balance differs from the old bundle; its range is checked on reading, not by
         // from_parts.
         d.tesmara_bundle = *ActionBundle::from_parts(b.actions(), b.flags(), MAX_MONEY + 1, b.anchor(), b.proof(),
                                                      b.binding_sig(), b.pool(), b.bundle_version());
       },
       "valueBalance out of range", IoErrorKind::InvalidData},
  };
  for (const auto& c : v5_cases) {
    SCOPED_TRACE(c.name);
    auto d = tx_fixtures::v5(r);
    c.spoil(d);
    IoErrorKind kind{};
    EXPECT_EQ(format_error(bytes_of(d), &kind), c.message);
    EXPECT_EQ(kind, c.kind);
  }
}

// Version 4 has a valueBalance field even when there are no spends or outputs, but the model keeps
// the balance inside the Velmont bundle. A non-zero amount there would be lost on reading and
// written back as 0, giving other bytes and another id, so the chain layer refuses it.
TEST(TxFormat, Version4BalanceWithoutVelmontData) {
  Rng r(13);
  for (bool with_joinsplit : {false, true}) {
    SCOPED_TRACE(with_joinsplit);
    auto d = tx_fixtures::v4(r);
    d.velmont_bundle.reset();
    if (!with_joinsplit) d.mulvec_bundle.reset();
    auto bytes = bytes_of(d);
    EXPECT_EQ(chain_error(bytes), "ok");
    // Place 1 drib in the (skipped) valueBalance field: 8 bytes before the two empty lists.
    const std::size_t js_len = with_joinsplit ? 1 + 1698 + 96 : 1;
    // Counts back from the end. Without JoinSplits the tail is 8 + 2 + 1 bytes, so the field
    // starts at size - 11; with one it is 8 + 2 + 1795, so size - 1805.
    const std::size_t vb = bytes.size() - js_len - 2 - 8;
    // This is the lowest byte of a little-endian number, so the balance becomes exactly 1.
    bytes[vb] = 1;
    EXPECT_EQ(chain_error(bytes),
              "transaction balance is non-zero but doesn't have Velmont shielded spends or outputs");
    auto e = read_chain_transaction(bytes);
    EXPECT_EQ(e.error().kind(), SerializationErrorKind::BadTransactionBalance);
    // The same from a stream, where the reader keeps the bytes of a version-4 transaction.
    SliceReader slice(bytes);
    LimitedReader stream(slice, bytes.size());
    auto streamed = read_chain_transaction(stream);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().kind(), SerializationErrorKind::BadTransactionBalance);
    // The format layer alone drops the field.
    EXPECT_EQ(format_error(bytes), "ok");
  }
}

TEST(TxFormat, CoinbaseRules) {
  Rng r(17);
  auto d = tx_fixtures::v4(r);
  d.mulvec_bundle.reset();
  // A reference into d: the script edits below change the transaction that is serialized each
  // time, so vin must not be reallocated while it is in use.
  auto& in = d.transparent_bundle->vin[0];
  // An all-zero hash with index 0xFFFFFFFF is the null outpoint that marks a coinbase input.
  in.prevout = RawOutPoint{Bytes32{}, 0xFFFFFFFF};
  // 0x51 is the one-byte form of height 1; the zero after it is free coinbase data.
  in.script_sig = {0x51, 0x00};
  // Velmont outputs are allowed in a coinbase, with a negative balance because value enters the
  // pool. The next case swaps the output for a spend, which is refused.
  d.velmont_bundle = tx_fixtures::velmont(r, 0, 1, -10);
  EXPECT_EQ(chain_error(bytes_of(d)), "ok");
  d.velmont_bundle = tx_fixtures::velmont(r, 1, 0, 10);
  EXPECT_EQ(chain_error(bytes_of(d)), "parse error: coinbase transaction must not have Velmont spends");

  d.velmont_bundle.reset();
  in.script_sig = {0x01, 0x05};  // 5 must be pushed as 0x55
  EXPECT_EQ(chain_error(bytes_of(d)), "parse error: Non-canonical coinbase height encoding");
  // The genesis script is accepted as a whole, although its start does not follow the usual height
  // rule.
  auto genesis = transparent::genesis_coinbase_script();
  in.script_sig.assign(genesis.begin(), genesis.end());
  EXPECT_EQ(chain_error(bytes_of(d)), "ok");
  // One byte changed: no longer the genesis script, so 0x04 announces a 4-byte height push.
  in.script_sig[10] ^= 1;
  EXPECT_EQ(chain_error(bytes_of(d)), "ok");
  auto input = transparent::input_from_library_txin(in);
  ASSERT_TRUE(input.ok());
  // The four pushed bytes FF FF 07 1F, read in little-endian order, give this height.
  EXPECT_EQ(input->coinbase()->height, 0x1f07ffffu);
  in.script_sig[1] = 0x00;  // now 0x04 0x00 0xff 0x07 0x1f: still canonical, so break the push instead
  // Three bytes remain: the push still announces four bytes of height but only two follow it.
  in.script_sig.resize(3);
  EXPECT_EQ(chain_error(bytes_of(d)), "parse error: Coinbase height push truncated");
}

TEST(TxFormat, WriterComponentChecks) {
  Rng r(19);
  auto v5 = tx_fixtures::v5(r);
  v5.mulvec_bundle = tx_fixtures::mulvec(r, 1, true);
  VecWriter w;
  auto s = write_transaction(v5, w);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "Mulvec components cannot be present when serializing to the V5 transaction format.");
  EXPECT_EQ(s.error().kind, IoErrorKind::InvalidInput);
  // The refusal comes before the first byte is written, so a failed write leaves no partial
  // transaction in the output.
  EXPECT_TRUE(w.bytes().empty());

  auto v6 = tx_fixtures::v6(r);
  v6.mulvec_bundle = tx_fixtures::mulvec(r, 1, true);
  EXPECT_EQ(write_transaction(v6, w).error().message,
            "Mulvec components cannot be present when serializing to V6 or later transaction formats.");
  v6.mulvec_bundle.reset();
  // The Mulvec bundle is gone, so the fault left is the bundle version: 2, where version 6 needs
  // 3.
  v6.tesmara_bundle = tx_fixtures::action_bundle(r, 1, ActionPool::Tesmara, 2, Flags{true, true, true});
  EXPECT_EQ(write_transaction(v6, w).error().message, "v6 Tesmara bundles require tesmara_v3 or harvenel_v3");

  auto v4 = tx_fixtures::v4(r);
  v4.tesmara_bundle = tx_fixtures::action_bundle(r, 1, ActionPool::Tesmara, 1, Flags{true, true, true});
  EXPECT_EQ(write_transaction(v4, w).error().message,
            "Tesmara components cannot be present when serializing to the V4 transaction format.");
  auto v3 = tx_fixtures::v3(r);
  v3.velmont_bundle = tx_fixtures::velmont(r, 1, 0, 0);
  EXPECT_EQ(write_transaction(v3, w).error().message, "Velmont components may not be present if Velmont is not active.");
}

// One script of 2,000,100 bytes pushes the transaction over the chain layer's size limit. The
// limit shows up as a short read, UnexpectedEof, although all the bytes are there, so a caller
// cannot tell the two apart by kind.
TEST(TxFormat, TransactionSizeIsBounded) {
  Rng r(23);
  TransactionData d;
  d.version = TxVersion::v5();
  d.consensus_branch_id = BranchId::Nu6;
  d.transparent_bundle = tx_fixtures::transparent(r, 1, 1);
  d.transparent_bundle->vin[0].script_sig.assign(2'000'100, 0x01);
  const auto bytes = bytes_of(d);
  auto e = read_chain_transaction(bytes);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind(), SerializationErrorKind::Io);
  EXPECT_EQ(e.error().io_error()->kind, IoErrorKind::UnexpectedEof);
  // The format layer alone has no such bound.
  EXPECT_EQ(format_error(bytes), "ok");
}

TEST(TxFormat, ShortInputsFailWithUnexpectedEnd) {
  const auto bytes = bytes_of(tx_fixtures::all_versions(29)[4]);
  // The cuts fall before anything, inside the first header word, right after it, a little further
  // on, in the middle and one byte before the end. Each must give the same kind, wherever the
  // reader happens to be.
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{21}, bytes.size() / 2, bytes.size() - 1}) {
    auto e = read_chain_transaction(std::span<const std::uint8_t>(bytes).first(n));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().io_error()->kind, IoErrorKind::UnexpectedEof) << n;
  }
}

TEST(TxFormat, SerializedTransactionDebugShortensLongHex) {
  const SerializedTransaction s502(std::vector<std::uint8_t>(502, 0xab));
  const std::string d = s502.debug();
  std::string expect_hex;
  for (int i = 0; i < 502; ++i) expect_hex += "ab";
  // 502 bytes are 1004 hex digits: the first 500 are kept, then three dots, then the last 499,
  // starting at 505. That makes 1002 characters, the same as the 501-byte case below, which is the
  // longest printed in full.
  EXPECT_EQ(d, "SerializedTransaction(\"" + expect_hex.substr(0, 500) + "..." + expect_hex.substr(1004 - 499) + "\")");
  const SerializedTransaction s501(std::vector<std::uint8_t>(501, 0xab));
  EXPECT_EQ(s501.debug(), "SerializedTransaction(\"" + expect_hex.substr(0, 1002) + "\")");
}

}  // namespace
