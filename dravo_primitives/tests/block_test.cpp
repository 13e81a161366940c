/*
 * Exercises parse_block on blocks assembled byte by byte: one valid block, a table of coinbase
 * heights, a table of refused blocks, and random edits. The coinbase and block helpers produce the
 * bytes, and the network helper sets upgrade heights so that block height 100 falls in Nu6 and
 * lower ones in Nu5. A coinbase's script therefore decides both its height and the branch the
 * block is read under.
 */
#include <gtest/gtest.h>

#include <random>

#include "dravo_primitives/block.hpp"
#include "dravo_primitives/serialize.hpp"
#include "fixtures.hpp"
#include "platform/sha256.hpp"

namespace dravo_primitives {
namespace {

using test::Bytes;
using K = IoError::Kind;

// Every upgrade through Nu5 at height 1, Nu6 at 100.
dravo_protocol::WalletNetwork network() {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu5); ++i) h[i] = 1;
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6)] = 100;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// The defaults describe a valid v4 coinbase at height 1, as the script 0x51 encodes the number 1.
// Tests change single fields to break one rule at a time.
struct CoinbaseOpts {
  Bytes script = {0x51};
  bool v5 = false;
  std::uint32_t branch = test::kNu5;
  bool null_txid = true;
  std::size_t inputs = 1;
  bool joinsplit = false;
};

// The two formats place fields differently: v5 has branch id, lock time and expiry before the
// inputs, while v4 has lock time and expiry after the outputs and carries no branch id.
Bytes coinbase(const CoinbaseOpts& o) {
  test::B b;
  if (o.v5)
    b.u32(0x80000005).u32(kV5VersionGroupId).u32(o.branch).u32(0).u32(0);
  else
    b.u32(0x80000004).u32(kV4VersionGroupId);
  b.cs(o.inputs);
  for (std::size_t i = 0; i < o.inputs; ++i) {
    b.raw(o.null_txid ? Bytes32{} : test::small_base(1));
    // The index is always 0xFFFFFFFF, so with null_txid false only the txid half of the null
    // outpoint test fails.
    b.u32(0xFFFFFFFF).cs(o.script.size()).raw(o.script).u32(0xFFFFFFFF);
  }
  b.cs(1).u64(5000).cs(1).u8(0x51);
  if (o.v5) {
    b.u8(0).u8(0).u8(0);
  } else {
    b.u32(0).u32(0).u64(0).u8(0).u8(0);
    test::joinsplits(b, {.joinsplits = o.joinsplit ? 1u : 0u}, true);
  }
  return b.b;
}

// The fixed header is 4 + 3 * 32 + 4 + 4 + 32 = 140 bytes, followed by a one-byte length and a
// 3-byte solution. count can be set apart from txs to announce a wrong number of transactions.
Bytes block(const std::vector<Bytes>& txs, std::optional<std::size_t> count = std::nullopt) {
  test::B b;
  b.u32(4).fill(32, 1).fill(32, 2).fill(32, 3).u32(1700000000).u32(0x1f07ffff).fill(32, 4);
  b.cs(3).fill(3, 9);
  b.cs(count.value_or(txs.size()));
  for (const auto& t : txs) b.raw(t);
  return b.b;
}

TEST(Block, ParsesHeaderCoinbaseAndTransactions) {
  const Bytes cb = coinbase({.script = {0x01, 0x64}});  // height 100: Nu6
  const Bytes legacy = test::v4_tx({.vin = 1, .vout = 1});
  const Bytes v5_other_branch = test::v5_tx(test::kNu5, {.vout = 1});
  Bytes bytes = block({cb, legacy, v5_other_branch});
  bytes.insert(bytes.end(), {1, 2, 3});  // trailing bytes are ignored
  auto b = parse_block(bytes, network());
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->coinbase_height, 100u);
  EXPECT_EQ(b->header.version, 4);
  EXPECT_EQ(b->header.time, 1700000000u);
  EXPECT_EQ(b->header.solution, (Bytes{9, 10, 11}));
  // The block hash covers the 140 fixed bytes plus the 4 bytes of the length-prefixed solution,
  // and none of the transactions.
  EXPECT_EQ(b->header.hash.bytes, platform::sha256d(std::span(bytes).first(140 + 4)));
  auto again = compute_block_hash(b->header);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->hash, b->header.hash);
  EXPECT_EQ(b->coinbase.data().consensus_branch_id, BranchId::Nu6);
  EXPECT_EQ(b->coinbase.txid().bytes, platform::sha256d(cb));
  ASSERT_EQ(b->transactions.size(), 2u);
  // A v4 transaction names no branch, so it takes the one for the block's height, Nu6 at 100.
  EXPECT_EQ(b->transactions[0].data().consensus_branch_id, BranchId::Nu6);
  EXPECT_EQ(b->transactions[0].txid().bytes, platform::sha256d(legacy));
  // A v5 transaction keeps the branch it names, even when that differs from the block's; the
  // matching rule tested in Refusals concerns the coinbase.
  EXPECT_EQ(b->transactions[1].data().consensus_branch_id, BranchId::Nu5);
}

// Heights are the script's first number, little-endian with the sign in the top bit. Thus 0x60 is
// 16, and a push of FF FF FF FF 00 is 4294967295, the largest height accepted, while 01 as last
// byte exceeds 32 bits. 01 81 is -1 and is invalid. Padded numbers such as 05 00 00 are accepted
// as 5. A cut-off push or a first opcode that isn't a number counts as a missing height.
TEST(Block, CoinbaseHeights) {
  struct Case {
    Bytes script;
    std::optional<std::uint32_t> height;
    std::string error;
  } cases[] = {
      {{0x51}, 1, ""},
      {{0x00}, 0, ""},
      {{0x60, 0x76}, 16, ""},
      {{0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 4294967295u, ""},
      {{0x03, 0x05, 0x00, 0x00}, 5, ""},
      {{0x4C, 0x01, 0x07}, 7, ""},
      {{0x4F}, std::nullopt, "coinbase input specifies an invalid block height"},
      {{0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, std::nullopt, "coinbase input specifies an invalid block height"},
      {{0x01, 0x81}, std::nullopt, "coinbase input specifies an invalid block height"},
      {{0x09, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80}, std::nullopt, "coinbase input specifies an invalid block height"},
      {{0x09, 1, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, "coinbase input specifies an invalid block height"},
      {{0x4C}, std::nullopt, "coinbase scriptSig missing height"},
      {{0x02, 0x01}, std::nullopt, "coinbase scriptSig missing height"},
      {{}, std::nullopt, "coinbase scriptSig missing height"},
      {{0x76, 0x51}, std::nullopt, "coinbase scriptSig missing height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.script));
    auto b = parse_block(block({coinbase({.script = c.script})}), network());
    if (c.height) {
      ASSERT_TRUE(b.ok()) << b.error().message;
      EXPECT_EQ(b->coinbase_height, *c.height);
    } else {
      ASSERT_FALSE(b.ok());
      EXPECT_EQ(b.error().kind, K::Other);
      EXPECT_EQ(b.error().message, c.error);
    }
  }
  // Nine bytes are needed here: the eighth gives the magnitude 2^63 and the ninth holds only the
  // sign.
  EXPECT_EQ(opcode_script_number(Bytes{0x09, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80}), INT64_MIN);
  EXPECT_EQ(opcode_script_number(Bytes{0x02, 0x01, 0x80}), -1);
}

TEST(Block, Refusals) {
  const Bytes cb = coinbase({});
  Bytes later_null = test::v4_tx({.vin = 1});
  // The fixture's first input: header (8), count (1), then the outpoint.
  std::fill_n(later_null.begin() + 9, 32, 0);
  // The index follows the 32-byte txid, at 9 + 32 = 41, so bytes 41 to 44 become 0xFFFFFFFF and
  // the outpoint is null.
  for (int i = 0; i < 4; ++i) later_null[41 + static_cast<std::size_t>(i)] = 0xFF;
  struct Case {
    std::string name;
    Bytes bytes;
    K kind;
    std::string message;
  } cases[] = {
      {"no transactions", [] {
         auto b = block({}, 0);
         // The padding leaves bytes to read after the zero count, so the refusal can't be put down
         // to a short buffer.
         b.insert(b.end(), 50, 0);
         return b;
       }(), K::Other, "block has no coinbase tx"},
      {"two inputs", block({coinbase({.inputs = 2})}), K::Other, "first tx of block is not coinbase"},
      {"non-null txid", block({coinbase({.null_txid = false})}), K::Other, "first tx of block is not coinbase"},
      {"no transparent bundle", block({test::v4_tx({})}), K::Other, "first tx of block is not coinbase"},
      {"mulvec coinbase", block({coinbase({.joinsplit = true})}), K::Other, "coinbase tx has mulvec data"},
      {"v5 coinbase of another branch", block({coinbase({.script = {0x01, 0x64}, .v5 = true, .branch = test::kNu5})}),
       K::Other, "coinbase tx's claimed height doesn't match its consensus branch ID for given network parameters"},
      {"later null input", block({cb, later_null}), K::Other, "non-coinbase tx has null transparent input"},
      {"short header", Bytes(139, 0), K::UnexpectedEof, "failed to fill whole buffer"},
      {"missing transaction", block({cb}, 2), K::UnexpectedEof, "failed to fill whole buffer"},
      {"bad transaction", block({cb, Bytes{0, 0, 0, 0}}), K::InvalidData, "Unknown transaction format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = parse_block(c.bytes, network());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().kind, c.kind);
    EXPECT_EQ(b.error().message, c.message);
  }
  // The accepted twin of the branch mismatch case: same height, but naming Nu6.
  EXPECT_TRUE(parse_block(block({coinbase({.script = {0x01, 0x64}, .v5 = true, .branch = test::kNu6})}), network()).ok());
  // Every truncation of a valid block is refused.
  const Bytes whole = block({cb, test::v5_tx(test::kNu5, {.vin = 1, .outputs = 1})});
  // Tries prefix lengths 0, 7, 14 and so on, each shorter than the whole block.
  for (std::size_t n = 0; n < whole.size(); n += 7) EXPECT_FALSE(parse_block(std::span(whole).first(n), network()).ok());
}

// Random edits of a valid block: the reader returns a block or an error, never anything else.
TEST(Block, MutatedBlocksNeverCrash) {
  // A fixed seed makes a failing run repeatable.
  const unsigned seed = 1219;
  std::mt19937 rng(seed);
  const Bytes whole = block({coinbase({.script = {0x01, 0x64}}), test::v4_tx({.vin = 1, .spends = 1}),
                             test::v5_tx(test::kNu5, {.vin = 1, .outputs = 1, .tesmara = 1})});
  std::size_t ok = 0;
  for (int i = 0; i < 400; ++i) {
    Bytes b = whole;
    for (int e = 0; e < 2; ++e) {
      const std::size_t at = rng() % b.size();
      // About one edit in three cuts the block at a random point; the others overwrite one byte,
      // possibly with the value it already had.
      if (rng() % 3 == 0)
        b.resize(at);
      else
        b[at] = static_cast<std::uint8_t>(rng());
      // A cut at 0 empties the block, and the next edit would then take a remainder by zero.
      if (b.empty()) break;
    }
    auto r = parse_block(b, network());
    if (r.ok()) ++ok;
  }
  // Some edited blocks must still parse; otherwise the loop would exercise nothing but refusals.
  EXPECT_GT(ok, 0u) << "seed " << seed;
}

}  // namespace
}  // namespace dravo_primitives
