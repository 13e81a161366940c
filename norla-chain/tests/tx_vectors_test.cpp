// Fixed byte vectors, one hand-built transaction per version, and a cross-check of ids, authorizing
// digests and transparent signature hashes against the wallet's transaction library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "dravo_primitives/txid.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "platform/hex.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;

// Two transparent inputs (one with sequence 0xfffffffe), a P2PKH output of 50,000 and a P2SH output of
// MAX_MONEY; lock time 100 and, where the version has one, expiry height 200; no shielded parts.
#define TRANSPARENT_PART                                                                   \
  "02"                                                                                     \
  "1111111111111111111111111111111111111111111111111111111111111111"                       \
  "01000000025152feffffff"                                                                 \
  "4444444444444444444444444444444444444444444444444444444444444444"                       \
  "000000000153ffffffff"                                                                   \
  "02"                                                                                     \
  "50c30000000000001976a914222222222222222222222222222222222222222288ac"                   \
  "0040075af075070017a914333333333333333333333333333333333333333387"

// One row of the table that both tests walk. `hex` holds a whole transaction, and `header` is its
// first four bytes read little-endian: the V3 row opens with 03 00 00 80, which gives 0x80000003.
// Versions 1 and 2 lack the top bit, so their headers are plain 1 and 2.
struct Vector {
  const char* name;
  std::uint32_t header;
  const char* hex;
  const char* txid;  // display order
};

// Versions 1 to 4: the ids are double SHA-256 of these bytes, worked out apart from this code.
// Versions 5 and 6: the ids are the digest tree's, pinned here and checked against the wallet library below.
const Vector kVectors[] = {
    {"Mulvec(1)", 1, "01000000" TRANSPARENT_PART "64000000",
     "8043315bdf612070458fc0b121393ae1e05aff30d9aee0efcd9feb61b698598e"},
    {"Mulvec(2)", 2, "02000000" TRANSPARENT_PART "64000000" "00",
     "6af4d23e80fda3b91514b7b955cc315733038dc4468822ea3deccb6453f6a9a9"},
    {"V3", 0x80000003, "030000807082c403" TRANSPARENT_PART "64000000" "c8000000" "00",
     "9905ccb76b2c6beda990e0cf45cbab9b6187cca2b5fc6f750b2309c3f0c32050"},
    {"V4", 0x80000004, "0400008085202f89" TRANSPARENT_PART "64000000" "c8000000" "0000000000000000" "000000",
     "6971b0199710f0d5a26d63fd5003b196357ca9484509a28e914a5ebe1ef78b1a"},
    {"V5", 0x80000005, "050000800a27a726" "b4d0d6c2" "64000000" "c8000000" TRANSPARENT_PART "0000" "00",
     "4d27817e91e24ee4cc5c49f49f8030c91febd4e9ad2e5fe787899927be21a62f"},
    {"V6", 0x80000006, "0600008098b684d8" "5b16a537" "64000000" "c8000000" TRANSPARENT_PART "0000" "00" "00",
     "2f84f63ce4e0311a8af9ff4d3f9977ba7fd077c0daa9646ad383e85408f4d0ec"},
};

// Bad hex records a failure and yields an empty vector, so the caller goes on until its own parse
// check stops it. EXPECT is used because the ASSERT macros return without a value and cannot stand
// in a function that returns one.
std::vector<std::uint8_t> bytes(const char* hex) {
  auto b = platform::hex_decode(hex);
  EXPECT_TRUE(b.ok()) << hex;
  return b.ok() ? b.value() : std::vector<std::uint8_t>{};
}

// A failed ASSERT leaves the whole test, so the rows after a vector that does not parse are not
// tried in that run.
TEST(TxVectors, EachVersionParsesReserialisesAndHasItsFixedId) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto raw = bytes(v.hex);
    auto tx = read_chain_transaction(raw);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    EXPECT_EQ(tx->version().header(), v.header);
    // Byte equality shows that the parser kept every field and that the writer puts them back in
    // the same order and length encoding.
    EXPECT_EQ(transaction_to_bytes(*tx).bytes(), raw);
    EXPECT_EQ(tx->hash().to_hex(), v.txid);
    // The optional bundle can be dereferenced because each row contains TRANSPARENT_PART, with its
    // two inputs and two outputs.
    const auto& t = *tx->data().transparent_bundle;
    // These two are ASSERTs because the indexing below would read past the end of a shorter list.
    ASSERT_EQ(t.vin.size(), 2u);
    ASSERT_EQ(t.vout.size(), 2u);
    // The first input ends in fe ff ff ff, which is 0xfffffffe in little-endian order.
    EXPECT_EQ(t.vin[0].sequence, 0xfffffffeu);
    EXPECT_EQ(t.vout[1].value, 2'100'000'000'000'000u);
    // Versions 1 to 4 store the lock time after the transparent part, versions 5 and 6 before it.
    // The bytes are 64 00 00 00 in both places, so one check covers both layouts.
    EXPECT_EQ(tx->data().lock_time, 100u);
    // Every truncation of a vector is refused, never misread.
    for (std::size_t n = 0; n < raw.size(); ++n)
      EXPECT_FALSE(read_chain_transaction(std::span<const std::uint8_t>(raw.data(), n)).ok()) << n;
  }
}

// The outputs the two inputs spend.
const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> kSpent = {
    {70'000, platform::hex_decode("76a914555555555555555555555555555555555555555588ac").value()},
    {1, platform::hex_decode("51").value()},
};

// Each library parses the same bytes by itself, and the test then compares the results. A parsing
// difference therefore shows up as a digest mismatch too.
TEST(TxVectors, NodeAndWalletLibraryAgreeOnIdsDigestsAndSignatureHashes) {
  for (const auto& v : kVectors) {
    // The comparison includes the top bit, so headers 1, 2 and 0x80000003 fall below the limit and
    // the cross-check covers V4, V5 and V6.
    if (v.header < 0x80000004) continue;
    SCOPED_TRACE(v.name);
    const auto raw = bytes(v.hex);
    auto node = read_chain_transaction(raw);
    ASSERT_TRUE(node.ok());
    auto wallet = dravo_primitives::read_transaction(raw, dravo_protocol::BranchId::Worsel);
    ASSERT_TRUE(wallet.ok()) << wallet.error().message;
    // Both sides are compared in internal byte order, so the reversal used for display plays no
    // part.
    EXPECT_EQ(node->hash().bytes, wallet->txid().bytes);
    if (v.header >= 0x80000005) {
      EXPECT_EQ(auth_digest(node->data()), dravo_primitives::auth_digest(wallet->data()));
    }

    // The same spent outputs are built once in each library's types. Their order must follow the
    // inputs: entry i is the output that input i spends.
    std::vector<transparent::Output> node_spent;
    std::vector<dravo_primitives::TxOut> wallet_spent;
    for (const auto& [value, script] : kSpent) {
      node_spent.push_back({*Amount<NonNegative>::from_u64(value), transparent::Script{script}});
      wallet_spent.push_back({value, dravo_transparent::Script{script}});
    }
    const SigningContext ctx(std::make_shared<const Transaction>(*node), node_spent);
    // One cache per transaction serves all the hashes below: six types times two inputs, plus the
    // shielded one, makes 13.
    const auto cache = dravo_primitives::prepare_digest_cache(wallet->data(), wallet_spent);
    // ALL, NONE and SINGLE, then the same three with the ANYONECANPAY bit 0x80. SINGLE pairs an
    // input with the output of the same index, and with two of each both inputs have a partner.
    for (const std::uint8_t type : {0x01, 0x02, 0x03, 0x81, 0x82, 0x83}) {
      for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "type " << int(type) << " input " << i);
        const auto& code = kSpent[i].second;
        auto ours = compute_transparent_sighash(ctx, type, std::make_pair(i, code));
        ASSERT_TRUE(ours.ok()) << ours.error().message();
        // The library takes the script code and the spent output's lock script separately. They
        // are equal here because neither spent output is P2SH, so no redeem script takes the lock
        // script's place.
        const auto theirs = dravo_primitives::tx_signature_hash(
            cache, dravo_primitives::SighashInput::transparent_input(type, i, dravo_transparent::Script{code},
                                                                     dravo_transparent::Script{code}, kSpent[i].first));
        EXPECT_EQ(*ours, theirs);
      }
    }
    // Without an input index, the function gives the hash that shielded signatures sign, which
    // must match the library's shielded form.
    auto shielded = compute_transparent_sighash(ctx, 0x01, std::nullopt);
    ASSERT_TRUE(shielded.ok());
    EXPECT_EQ(*shielded, dravo_primitives::tx_signature_hash(cache, dravo_primitives::SighashInput::shielded()));
  }
}

}  // namespace
