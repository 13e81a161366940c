/*
 * Builds small Bitcoin transactions, Merkle branches, a header chain and deposit messages byte by
 * byte, then gives them to the readers and verifiers, first intact and then with small changes.
 * The helpers build on one another: tx serialises, coinbase and deposit wrap it, fixture puts
 * those two in a block of a hand-filled chain and writes the matching proof body, and message puts
 * a deposit header before that body. Transaction hashes are in wire order inside the bytes and in
 * display order in outpoints and chain entries, so several tests reverse them. Much of what is
 * checked is which error wins when an input breaks a rule.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "platform/sha256.hpp"
#include "bitcoin_test_support.hpp"

using namespace brelm_zavi;
using namespace brelm_zavi::test_bytes;
using TE = TxReadError;
using PE = ProofWireError;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The previous hash is held in wire order. A default input has a zero hash with index 0, which is
// not yet the null outpoint; coinbase() makes it one by setting the index to 0xFFFFFFFF.
struct TxIn {
  Hash32 prev{};
  std::uint32_t index = 0;
  Bytes script;
  std::uint32_t sequence = 0xFFFF'FFFF;
};
struct TxOut {
  std::uint64_t value = 0;
  Bytes script;
};

// Serialises a version 2 transaction with lock time 0. A non-empty witness list selects the
// witness form and must hold one entry for each input, because the format carries no count of its
// own for them.
Bytes tx(const std::vector<TxIn>& ins, const std::vector<TxOut>& outs, const std::vector<Bytes>& witness = {}) {
  Bytes b;
  put32(b, 2);
  // Marker 0 and flag 1 stand where the input count would be, so byte 4 is zero in the witness
  // form. Readers can tell the two forms apart by it.
  if (!witness.empty()) {
    b.push_back(0);
    b.push_back(1);
  }
  // A single count byte is a valid CompactSize only up to 252, so longer lists must not be passed
  // in.
  b.push_back(static_cast<std::uint8_t>(ins.size()));
  for (const auto& i : ins) {
    for (auto x : i.prev) b.push_back(x);
    put32(b, i.index);
    put_bytes(b, i.script);
    put32(b, i.sequence);
  }
  b.push_back(static_cast<std::uint8_t>(outs.size()));
  for (const auto& o : outs) {
    put64(b, o.value);
    put_bytes(b, o.script);
  }
  for (const auto& w : witness) {
    if (w.empty()) {  // an input without witness items
      b.push_back(0);
      continue;
    }
    // One witness item for this input, followed by its length and bytes.
    b.push_back(1);
    put_bytes(b, w);
  }
  put32(b, 0);
  return b;
}

// A version 0 witness program: opcode 0x00, a push of 0x20 = 32 bytes, then the program filled
// with one value. Another fill gives another script of the same shape.
Bytes p2wsh(std::uint8_t fill) {
  Bytes s(34, fill);
  s[0] = 0x00;
  s[1] = 0x20;
  return s;
}

// Puts the height first in the input script, in the minimal script number form that the coinbase
// reader compares with. Height 1000 = 0x3E8 gives 02 E8 03: a length byte, then the little-endian
// bytes.
Bytes coinbase(std::uint32_t height, std::uint8_t tag = 0) {
  Bytes script;
  if (height == 0) {
    script = {0x00};
  } else if (height <= 16) {
    // Heights 1 to 16 have opcodes of their own, 0x51 to 0x60, and take no length byte.
    script = {static_cast<std::uint8_t>(0x50 + height)};
  } else {
    Bytes le;
    for (std::uint32_t v = height; v; v >>= 8) le.push_back(static_cast<std::uint8_t>(v));
    // The top bit of the last byte is the sign in a script number. Height 128 would be the single
    // byte 80 and read as negative zero, so it becomes 80 00 with length 2.
    if (le.back() & 0x80) le.push_back(0);
    script.push_back(static_cast<std::uint8_t>(le.size()));
    script.insert(script.end(), le.begin(), le.end());
  }
  // A different tag gives another transaction id at the same height. The two extra bytes also
  // bring the script for height 0 to three bytes, above the consensus minimum of two.
  script.push_back(tag);
  script.push_back(0x51);
  TxIn in;
  in.index = 0xFFFF'FFFF;
  in.script = script;
  return tx({in}, {{625'000'000, Bytes(25, 0x76)}});
}

// The deposit is output 1, behind an unrelated output 0, so a reader that ignores the output index
// fails. Changing the spend byte changes the previous hash and with it the transaction id.
Bytes deposit(std::uint64_t amount, std::uint8_t fill, std::uint8_t spend = 1) {
  TxIn in;
  in.prev[0] = spend;
  return tx({in}, {{1000, Bytes(22, 0x00)}, {amount, p2wsh(fill)}});
}


}  // namespace

TEST(ZaviDepositProof, CompactSize) {
  // Rows with a value are expected to succeed and their error is not looked at. The failing rows
  // are overlong forms, such as 252 in the three-byte form when one byte would do, and inputs that
  // end too early.
  struct Case {
    Bytes in;
    std::optional<std::uint64_t> value;
    TE error;
  } cases[] = {
      {{0xFC}, 252, TE::Malformed},
      {{0xFD, 0xFD, 0x00}, 253, TE::Malformed},
      {{0xFD, 0xFC, 0x00}, std::nullopt, TE::Unexpected},
      {{0xFE, 0xFF, 0xFF, 0x00, 0x00}, std::nullopt, TE::Unexpected},
      {{0xFE, 0x00, 0x00, 0x01, 0x00}, 0x10000, TE::Malformed},
      {{0xFF, 0, 0, 0, 0, 1, 0, 0, 0}, 0x1'0000'0000ull, TE::Malformed},
      {{0xFD, 0x01}, std::nullopt, TE::Truncated},
      {{}, std::nullopt, TE::Truncated},
  };
  for (const auto& c : cases) {
    ByteCursor cur{c.in};
    auto r = read_compact_size(cur);
    if (c.value) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, *c.value);
      // A successful read has to leave the cursor just behind the number, since the next field is
      // read from there.
      EXPECT_EQ(cur.pos, c.in.size());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ZaviDepositProof, DepositReader) {
  const Bytes t = deposit(50'000, 0xAA);
  const Bytes script = p2wsh(0xAA);
  auto id = read_deposit_transaction(t, 1, 50'000, script);
  ASSERT_TRUE(id.ok()) << name(id.error());
  EXPECT_EQ(*id, txid(t));
  EXPECT_EQ(read_deposit_transaction(t, 1, 50'001, script).error(), TE::Value);
  EXPECT_EQ(read_deposit_transaction(t, 1, 50'000, p2wsh(0xAB)).error(), TE::Output);
  // The transaction has outputs 0 and 1, so index 2 is out of range. This shares its error with a
  // wrong script.
  EXPECT_EQ(read_deposit_transaction(t, 2, 50'000, script).error(), TE::Output);
  // An expected amount of zero is reported like a mismatch, as Value.
  EXPECT_EQ(read_deposit_transaction(t, 1, 0, script).error(), TE::Value);
  EXPECT_EQ(read_deposit_transaction(t, 1, 50'000, Bytes(34, 0x51)).error(), TE::Output);
  // Trailing and missing bytes.
  Bytes longer = t;
  longer.push_back(0);
  EXPECT_EQ(read_deposit_transaction(longer, 1, 50'000, script).error(), TE::Unexpected);
  // Cutting two bytes leaves half of the four-byte lock time.
  Bytes shorter(t.begin(), t.end() - 2);
  EXPECT_EQ(read_deposit_transaction(shorter, 1, 50'000, script).error(), TE::Truncated);
  // A null previous output is a coinbase.
  EXPECT_EQ(read_deposit_transaction(coinbase(1000), 0, 625'000'000, script).error(), TE::Coinbase);
  // The witness form is accepted here; its id leaves the witness out.
  TxIn in;
  in.prev[0] = 1;
  const std::vector<TxOut> outs = {{1000, Bytes(22, 0)}, {50'000, script}};
  const Bytes legacy = tx({in}, outs);
  const Bytes segwit = tx({in}, outs, {Bytes(70, 0x30)});
  EXPECT_EQ(read_deposit_transaction(segwit, 1, 50'000, script).value(), txid(legacy));
  // The marker announces witness data but the one input has no items, so the witness form was not
  // needed and is refused.
  EXPECT_EQ(read_deposit_transaction(tx({in}, outs, {Bytes{}}), 1, 50'000, script).error(), TE::Unexpected);
}

TEST(ZaviDepositProof, SizeAndValueLimits) {
  TxIn in;
  in.prev[0] = 1;
  // Base size exactly 64 is refused, 65 passes: version 4 + 1 + 41 + 1 + (8 + 1 + n) + 4 = 60 + n.
  const Bytes s64 = tx({in}, {{5, Bytes(4, 0x51)}});
  const Bytes s65 = tx({in}, {{5, Bytes(5, 0x51)}});
  ASSERT_EQ(s64.size(), 64u);
  // The reader hands the outputs back through this vector. It is cleared between calls so that one
  // case does not leave entries for the next.
  std::vector<std::pair<std::uint64_t, Bytes>> outs;
  EXPECT_EQ(read_payout_transaction(s64, 5, outs).error(), TE::Malformed);
  outs.clear();
  EXPECT_TRUE(read_payout_transaction(s65, 5, outs).ok());
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].first, 5u);
  // Output sums up to 21,000,000 BTC.
  const std::uint64_t max = kMaxBitcoinSupply;
  outs.clear();
  EXPECT_TRUE(read_payout_transaction(tx({in}, {{max - 1, Bytes(22, 0)}, {1, Bytes(22, 0)}}), 5, outs).ok());
  outs.clear();
  // Both values are within the limit on their own; the running sum, one unit above it, is what
  // gets refused.
  EXPECT_EQ(read_payout_transaction(tx({in}, {{max, Bytes(22, 0)}, {1, Bytes(22, 0)}}), 5, outs).error(), TE::Value);
  // Payout rules: script length and position.
  outs.clear();
  EXPECT_EQ(read_payout_transaction(tx({in}, {{1, Bytes(35, 0)}}), 5, outs).error(), TE::Malformed);
  outs.clear();
  EXPECT_EQ(read_payout_transaction(tx({in}, {{1, Bytes(22, 0)}, {1, Bytes(22, 0)}}), 0, outs).error(), TE::Malformed);
  // The payout reader refuses the witness form at once.
  outs.clear();
  EXPECT_EQ(read_payout_transaction(tx({in}, {{1, Bytes(22, 0)}}, {Bytes(3, 1)}), 5, outs).error(), TE::Unexpected);
  // Counts out of bounds.
  Bytes zero_in = s65;
  // Byte 4 is the input count and byte 5 the first byte of the previous hash, which is 1 here.
  // Clearing byte 4 alone would leave 00 01, the marker and flag of the witness form, so byte 5 is
  // cleared as well.
  zero_in[4] = 0x00;
  zero_in[5] = 0x00;
  outs.clear();
  EXPECT_EQ(read_payout_transaction(zero_in, 5, outs).error(), TE::Unexpected);
}

TEST(ZaviDepositProof, FundingReader) {
  TxIn in;
  in.prev[0] = 3;
  const Bytes work = p2wsh(1), change = p2wsh(2);
  // These fixed-size views borrow from work and change, which must outlive them.
  const std::span<const std::uint8_t, 34> w(work.data(), 34), c(change.data(), 34);
  EXPECT_TRUE(read_funding_transaction(tx({in}, {{700, work}}), 700, w, c).ok());
  EXPECT_TRUE(read_funding_transaction(tx({in}, {{700, work}, {330, change}}), 700, w, c).ok());
  // 330 is the smallest change accepted and 329 is one below it.
  EXPECT_EQ(read_funding_transaction(tx({in}, {{700, work}, {329, change}}), 700, w, c).error(), TE::Output);
  EXPECT_EQ(read_funding_transaction(tx({in}, {{701, work}}), 700, w, c).error(), TE::Output);
  // Paying the right amount to the change script does not replace the work output.
  EXPECT_EQ(read_funding_transaction(tx({in}, {{700, change}}), 700, w, c).error(), TE::Output);
  // One change output may follow the work output, but a second is refused even though both are
  // valid alone.
  EXPECT_EQ(read_funding_transaction(tx({in}, {{700, work}, {400, change}, {400, change}}), 700, w, c).error(), TE::Output);
}

TEST(ZaviDepositProof, SpentInputReaders) {
  TxIn a, b;
  // The two marks sit at opposite ends of their hashes: wire byte 0 has to come out as display
  // byte 31, and wire byte 31 as display byte 0. A missing reversal would show in either.
  a.prev[0] = 0x11;
  a.index = 3;
  a.sequence = 0;
  b.prev[31] = 0x22;
  b.index = 7;
  b.sequence = 0xFFFF'FFFD;
  const Bytes t = tx({a, b}, {{1, Bytes(22, 0)}});
  auto two = read_two_spent_outpoints(t);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ((*two)[0].txid[31], 0x11);  // display order
  EXPECT_EQ((*two)[0].vout, 3u);
  EXPECT_EQ((*two)[1].txid[0], 0x22);
  EXPECT_TRUE(match_spent_outpoints(t, *two).ok());
  // Matching depends on order: the same two outpoints the other way round do not match.
  std::array<BitcoinOutpoint, 2> swapped = {(*two)[1], (*two)[0]};
  EXPECT_EQ(match_spent_outpoints(t, swapped).error(), TE::Unexpected);
  // A wrong number of expected outpoints is Malformed, while a wrong content is Unexpected.
  EXPECT_EQ(match_spent_outpoints(t, std::span<const BitcoinOutpoint>(two->data(), 1)).error(), TE::Malformed);
  EXPECT_EQ(read_two_spent_outpoints(tx({a}, {{1, Bytes(22, 0)}})).error(), TE::Malformed);
  TxIn signed_in = a;
  // The inputs must have empty scripts here, so a single script byte is enough for a refusal.
  signed_in.script = {0x01};
  EXPECT_EQ(read_two_spent_outpoints(tx({signed_in, b}, {{1, Bytes(22, 0)}})).error(), TE::Unexpected);
  TxIn final_seq = b;
  // Sequences 0 and 0xFFFFFFFD pass above; 0xFFFFFFFE is one too high.
  final_seq.sequence = 0xFFFF'FFFE;
  EXPECT_EQ(match_spent_outpoints(tx({a, final_seq}, {{1, Bytes(22, 0)}}), *two).error(), TE::Unexpected);
}

TEST(ZaviDepositProof, CoinbaseHeights) {
  // Version 4, count 1 and outpoint 36 make 41 bytes, so the length byte is at 41 and the script
  // starts at 42. Height 16 is 0x50 + 16 = 0x60.
  EXPECT_EQ(coinbase(16)[41 + 1], 0x60);  // script starts after version, count, outpoint and its length byte
  // The heights sit where the encoding changes: 16 is the last opcode, 17 the first push, and 128
  // and 8,388,608 = 0x800000 need a padding zero. The latter takes four bytes, 00 00 80 00.
  for (std::uint32_t h : {0u, 1u, 16u, 17u, 128u, 227'931u, 8'388'608u}) {
    EXPECT_TRUE(read_coinbase_transaction(coinbase(h), h).ok()) << h;
    EXPECT_EQ(read_coinbase_transaction(coinbase(h), h + 1).error(), TE::Coinbase) << h;
  }
  const Bytes c128 = coinbase(128);
  EXPECT_EQ(c128[42], 0x02);
  EXPECT_EQ(c128[43], 0x80);
  EXPECT_EQ(c128[44], 0x00);
  // An ordinary transaction is refused as a coinbase even though nothing else is wrong with it.
  EXPECT_EQ(read_coinbase_transaction(deposit(5, 1), 5).error(), TE::Coinbase);
}

TEST(ZaviDepositProof, MerkleBranches) {
  const Bytes cb = coinbase(1000), d1 = deposit(5000, 1, 1), d2 = deposit(6000, 2, 2);
  // Three leaves make the lowest level odd, which brings in the self-pairing rule for index 2.
  const std::vector<Hash32> leaves = {txid(cb), txid(d1), txid(d2)};
  auto [root, b2] = merkle(leaves, 2);
  ASSERT_EQ(b2.hashes.size(), 2u);
  EXPECT_EQ(b2.hashes[0], txid(d2));  // the last node of an odd level pairs with itself
  EXPECT_TRUE(verify_merkle_branch(txid(d2), b2, root).ok());
  auto [root1, b1] = merkle(leaves, 1);
  EXPECT_TRUE(verify_merkle_branch(txid(d1), b1, root1).ok());
  MerkleBranch self = b1;
  // Index 1 is a right child whose left sibling is the coinbase. Its own id in that place is
  // refused, as self-pairing belongs to a last node on the left side, like index 2.
  self.hashes[0] = txid(d1);
  EXPECT_EQ(verify_merkle_branch(txid(d1), self, root).error(), TE::Merkle);
  MerkleBranch too_long = b2;
  too_long.hashes.push_back(Hash32{5});
  EXPECT_EQ(verify_merkle_branch(txid(d2), too_long, root).error(), TE::Merkle);
  MerkleBranch bad_index = b2;
  // At the lowest level both sides hold the id of d2, so index 3 would lead to the same root as
  // index 2. The refusal therefore cannot come from comparing roots; a right child equal to its
  // left sibling has to be refused, or one transaction could be proven at two positions.
  bad_index.index = 3;
  EXPECT_EQ(verify_merkle_branch(txid(d2), bad_index, root).error(), TE::Merkle);

  // Anchored by the coinbase: index 0 can never be proven, ids must differ, depths must agree.
  auto [r0, cbb] = merkle(leaves, 0);
  EXPECT_TRUE(verify_anchored_branches(txid(d1), b1, cb, cbb, 1000, root).ok());
  EXPECT_EQ(verify_anchored_branches(txid(cb), cbb, cb, cbb, 1000, root).error(), TE::Merkle);
  EXPECT_EQ(verify_anchored_branches(txid(d1), b1, cb, cbb, 1001, root).error(), TE::Coinbase);
  MerkleBranch shallow = cbb;
  // This leaves one hash against the two in b1.
  shallow.hashes.pop_back();
  EXPECT_EQ(verify_anchored_branches(txid(d1), b1, cb, shallow, 1000, root).error(), TE::Merkle);
  EXPECT_EQ(verify_anchored_branches(txid(d1), b1, cb, cbb, 1000, Hash32{1}).error(), TE::Merkle);
}

namespace {

struct Fixture {
  Bytes cb, dep;
  Bytes body;
  BitcoinHeaderChain chain;
  Hash32 block_hash{};
};

// A two-transaction block at height 1000 in a chain of three headers (tip 1001), entered directly.
Fixture fixture(std::uint32_t confirmations = 2) {
  Fixture f;
  f.cb = coinbase(1000);
  f.dep = deposit(50'000, 0xAA);
  // With two leaves a branch is one hash: the deposit's holds the coinbase id, and the coinbase's
  // holds the deposit id.
  auto [root, branch] = merkle({txid(f.cb), txid(f.dep)}, 1);
  auto [root0, cbb] = merkle({txid(f.cb), txid(f.dep)}, 0);
  Hash32 display;
  // merkle gives the root in wire order, while the chain entry takes it in display order.
  std::reverse_copy(root.begin(), root.end(), display.begin());
  // These hashes are made up and do not come from header contents. What links the entries is the
  // parent hash passed to put_entry.
  const Hash32 h999{9, 9, 9}, h1000{1, 0, 0, 0}, h1001{1, 0, 0, 1};
  f.block_hash = h1000;
  f.chain.bootstrap_height = 999;
  put_entry(f.chain, 999, h999, Hash32{}, Hash32{});
  put_entry(f.chain, 1000, h1000, h999, display);
  f.chain.best_hash = h1000;
  // With one confirmation the block at height 1000 stays the tip.
  if (confirmations >= 2) {
    put_entry(f.chain, 1001, h1001, h1000, Hash32{});
    f.chain.best_hash = h1001;
  }
  // The wire body of the proof.
  put32(f.body, 1000);
  // The layout fixes the offsets patched in ProofBodyWire: height at 0, block hash at 4, index at
  // 36, hash count at 40, hashes from 44. Then come the deposit and the coinbase, each behind a
  // four-byte length.
  for (auto x : h1000) f.body.push_back(x);
  put32(f.body, 1);
  // The count covers both branches together, one hash for the deposit and one for the coinbase, so
  // a valid count is even.
  put32(f.body, 2);
  for (auto x : branch.hashes[0]) f.body.push_back(x);
  for (auto x : cbb.hashes[0]) f.body.push_back(x);
  put32(f.body, static_cast<std::uint32_t>(f.dep.size()));
  f.body.insert(f.body.end(), f.dep.begin(), f.dep.end());
  put32(f.body, static_cast<std::uint32_t>(f.cb.size()));
  f.body.insert(f.body.end(), f.cb.begin(), f.cb.end());
  return f;
}

// Puts a 61-byte header before the proof body: magic 4, tag 1, format 1, receiver 43, output index
// 4, amount 8. field_top is the highest byte of the little-endian field at the receiver's end, so
// 0xFF makes that field noncanonical.
Bytes message(const Bytes& body, std::uint8_t format = 2, std::uint8_t field_top = 0x00, std::uint64_t amount = 50'000) {
  Bytes m = {'Z', 'A', 'V', 'I', 0x08, format};
  Bytes receiver(43, 0x01);
  receiver[42] = field_top;
  m.insert(m.end(), receiver.begin(), receiver.end());
  put32(m, 1);
  put64(m, amount);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

}  // namespace

TEST(ZaviDepositProof, PaymentInTheHeaderChain) {
  Fixture f = fixture();
  auto proof = read_deposit_proof(f.body);
  ASSERT_TRUE(proof.ok()) << name(proof.error());
  const Bytes script = p2wsh(0xAA);
  // The last argument is the lowest block height that counts. The block is at 1000, so 1000 passes
  // and 1001 below is refused as a depth error.
  auto outpoint = verify_bitcoin_payment(f.chain, *proof, 1, 50'000, script, 1000);
  ASSERT_TRUE(outpoint.ok()) << outpoint.error().message();
  Hash32 expected = txid(f.dep);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(outpoint->txid, expected);
  EXPECT_EQ(outpoint->vout, 1u);
  const auto depth = BtcSpvError::of(BtcSpvError::Kind::BitcoinDepth);
  const auto bad = BtcSpvError::of(BtcSpvError::Kind::BitcoinProof);
  EXPECT_EQ(verify_bitcoin_payment(f.chain, *proof, 1, 50'000, script, 1001).error(), depth);
  EXPECT_EQ(verify_bitcoin_payment(f.chain, *proof, 1, 50'001, script, 1000).error(), bad);
  DepositProof other_block = *proof;
  // A block hash that is not in the chain is also reported as a depth error. The lowest height is
  // 0 in this call, so the height rule cannot be the cause.
  other_block.block_hash = Hash32{7};
  EXPECT_EQ(verify_bitcoin_payment(f.chain, other_block, 1, 50'000, script, 0).error(), depth);
  // One confirmation is not enough.
  Fixture shallow = fixture(1);
  auto p1 = read_deposit_proof(shallow.body).value();
  EXPECT_EQ(verify_bitcoin_payment(shallow.chain, p1, 1, 50'000, script, 0).error(), depth);

  EXPECT_TRUE(verify_settlement(f.chain, 1000, *proof, expected, 1, 50'000, script).ok());
  struct Refusal {
    std::optional<std::uint32_t> reserve;
    Hash32 txid;
    std::uint64_t amount;
    std::string_view kind, message;
  };
  // Each row changes one thing from the accepted call above. A wrong amount and a height that is
  // too low come back as the same kind, although the payment check itself tells them apart.
  for (const Refusal& r : std::vector<Refusal>{
           {std::nullopt, expected, 50'000, "MissingReserve", "missing reserve policy"},
           {1000, Hash32{}, 50'000, "TxidMismatch", "settlement txid mismatch"},
           {1000, expected, 1, "Unverified", "unverified Bitcoin settlement"},
           // Paid to the right script but proven below the reserve's first height.
           {1001, expected, 50'000, "Unverified", "unverified Bitcoin settlement"},
       }) {
    auto st = verify_settlement(f.chain, r.reserve, *proof, r.txid, 1, r.amount, script);
    ASSERT_FALSE(st.ok()) << r.kind;
    EXPECT_EQ(st.error().name(), r.kind);
    EXPECT_EQ(st.error().message(), r.message);
  }
}

TEST(ZaviDepositProof, ProofBodyWire) {
  Fixture f = fixture();
  EXPECT_TRUE(read_deposit_proof(f.body).ok());
  // The head up to the hash count takes 4 + 32 + 4 + 4 = 44 bytes, so 43 is one too short.
  EXPECT_EQ(read_deposit_proof(Bytes(43, 0)).error(), PE::Length);
  Bytes trailing = f.body;
  trailing.push_back(0);
  EXPECT_EQ(read_deposit_proof(trailing).error(), PE::Length);
  Bytes cut(f.body.begin(), f.body.end() - 1);
  EXPECT_EQ(read_deposit_proof(cut).error(), PE::Length);
  Bytes index0 = f.body;
  // Offset 36 is the low byte of the index. Index 0 is the coinbase's own place and cannot be a
  // deposit.
  index0[36] = 0;
  EXPECT_EQ(read_deposit_proof(index0).error(), PE::Shape);
  Bytes count1 = f.body;
  // One hash cannot be split into two branches of equal depth.
  count1[40] = 1;
  EXPECT_EQ(read_deposit_proof(count1).error(), PE::Shape);
  // A witness-form transaction inside a proof is refused by its byte 4.
  Bytes witness = f.body;
  // Past the 44-byte head come two hashes, the deposit's length and its version, which puts this
  // at the deposit's input count. Zero there is the witness marker.
  witness[44 + 64 + 4 + 4] = 0;
  EXPECT_EQ(read_deposit_proof(witness).error(), PE::Shape);
}

TEST(ZaviDepositProof, DepositMessageWire) {
  Fixture f = fixture();
  auto m = read_deposit_message(message(f.body));
  ASSERT_TRUE(m.ok()) << name(m.error());
  EXPECT_EQ(m->vout, 1u);
  EXPECT_EQ(m->amount, 50'000u);
  EXPECT_EQ(m->proof.bitcoin_height, 1000u);
  EXPECT_EQ(read_deposit_message(message(f.body, 1)).error(), PE::Tag);
  // Both the format and the field are wrong, and Shape wins over the Tag error of the line before.
  EXPECT_EQ(read_deposit_message(message(f.body, 1, 0xFF)).error(), PE::Shape);  // non-canonical field first
  EXPECT_EQ(read_deposit_message(message(f.body, 2, 0x00, 0)).error(), PE::Shape);
  EXPECT_EQ(read_deposit_message(message(f.body, 2, 0x00, kMaxBitcoinSupply + 1)).error(), PE::Shape);
  Bytes wrong_magic = message(f.body);
  wrong_magic[0] = 'P';
  EXPECT_EQ(read_deposit_message(wrong_magic).error(), PE::Version);
  Bytes wrong_tag = message(f.body);
  wrong_tag[4] = 0x09;
  EXPECT_EQ(read_deposit_message(wrong_tag).error(), PE::Version);
  EXPECT_EQ(read_deposit_message(Bytes{'Z', 'A', 'V', 'I', 0x08}).error(), PE::Length);
  // Three bytes cannot hold the magic and give Version, while the five bytes above match magic and
  // tag and then run out, which gives Length.
  EXPECT_EQ(read_deposit_message(Bytes{'Z', 'A', 'V'}).error(), PE::Version);
  // These zeros would also fail the magic, so Length shows that the upper size limit is applied
  // before it.
  EXPECT_EQ(read_deposit_message(Bytes(1'001'074, 0)).error(), PE::Length);
  Bytes big(1'001'073, 0);
  EXPECT_EQ(read_deposit_message(big).error(), PE::Version);  // passes the size rule, fails the magic
  Hash32 canonical{};
  canonical[0] = 1;
  EXPECT_TRUE(deposit_right_field_from_bytes(canonical).ok());
  Hash32 top;
  top.fill(0xFF);
  auto noncanonical = deposit_right_field_from_bytes(top);
  ASSERT_FALSE(noncanonical.ok());
  EXPECT_TRUE(noncanonical.error().is<deposit_field_error::NoncanonicalField>());
  EXPECT_EQ(noncanonical.error().message(), "noncanonical deposit-right field");
}
