// Bitcoin transaction ids and outpoints of raw transactions, and the carrier helpers shared with the engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "brelm_zavi/service_carrier.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "bitcoin_test_support.hpp"

using namespace brelm_zavi;
using namespace brelm_zavi::test_bytes;

namespace {

// A P2WPKH spend paying a P2WSH output and a P2WPKH change, in either serialization: the witness form
// carries a 72-byte signature and a 33-byte public key for its one input.
Bytes p2wpkh_spend(bool with_witness) {
  // Fields follow Bitcoin's order: version, marker and flag, inputs, outputs, witness, lock time.
  // The two forms differ only in the marker, the flag and the witness, so hashing the form without
  // them gives the txid of both.
  Bytes b;
  put32(b, 2);
  if (with_witness) {
    b.push_back(0x00);  // marker
    b.push_back(0x01);  // flag
  }
  b.push_back(1);
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<std::uint8_t>(0x40 + i));
  put32(b, 3);
  b.push_back(0);  // empty scriptSig: a native witness spend
  put32(b, 0xFFFF'FFFD);
  b.push_back(2);
  put64(b, 50'000);
  Bytes p2wsh = {0x00, 0x20};
  p2wsh.insert(p2wsh.end(), 32, 0x5C);
  put_bytes(b, p2wsh);
  put64(b, 12'345);
  Bytes p2wpkh = {0x00, 0x14};
  p2wpkh.insert(p2wpkh.end(), 20, 0x7E);
  put_bytes(b, p2wpkh);
  if (with_witness) {
    // A witness stack carries no input count of its own: this 2 is the number of items for the
    // single input.
    b.push_back(2);
    Bytes sig(72, 0x30);
    sig.back() = 0x01;  // SIGHASH_ALL
    put_bytes(b, sig);
    Bytes key(33, 0x11);
    key[0] = 0x02;
    put_bytes(b, key);
  }
  put32(b, 0);
  return b;
}

// platform::sha256d gives bytes in hashing order while an outpoint holds its txid in display
// order, so expected values pass through here. The parameter is a copy, and the caller's hash
// keeps its order.
Hash32 reversed(Hash32 h) {
  std::reverse(h.begin(), h.end());
  return h;
}

}  // namespace

TEST(ZaviServiceCarrier, OutpointOfSegwitTransactionUsesTxidNotWtxid) {
  const Bytes legacy = p2wpkh_spend(false);
  const Bytes segwit = p2wpkh_spend(true);
  const Hash32 txid = platform::sha256d(legacy);
  const Hash32 wtxid = platform::sha256d(segwit);
  // If both ids were equal, the checks below could not tell which serialization was hashed.
  ASSERT_NE(txid, wtxid);

  EXPECT_EQ(bitcoin_txid(segwit).value(), txid);
  EXPECT_EQ(bitcoin_txid(legacy).value(), txid);
  // The deposit reader that credits the output agrees.
  Bytes p2wsh = {0x00, 0x20};
  p2wsh.insert(p2wsh.end(), 32, 0x5C);
  // Index 0, 50'000 and the script must match the first output of p2wpkh_spend. The result is
  // compared without reversal, unlike the outpoint's txid below.
  EXPECT_EQ(read_deposit_transaction(segwit, 0, 50'000, p2wsh).value(), txid);

  for (const Bytes* raw : {&legacy, &segwit}) {
    // The transaction has two outputs, yet 0xFFFF'FFFF is accepted and handed back: the index is
    // not compared with the output count.
    for (std::uint32_t vout : {0u, 1u, 0xFFFF'FFFFu}) {
      auto o = outpoint_from_raw_tx(*raw, vout);
      ASSERT_TRUE(o.ok()) << name(o.error());
      EXPECT_EQ(o->txid, reversed(txid));  // display order
      EXPECT_NE(o->txid, reversed(wtxid));
      EXPECT_EQ(o->vout, vout);
    }
  }
}

// The first test computes its expected id with platform::sha256d; a fixed id from the public chain
// also catches an error in that hash or in the byte order.
TEST(ZaviServiceCarrier, KnownTransactionIdInDisplayForm) {
  // Bitcoin block 170's payment from Satoshi to Hal Finney.
  const Bytes raw = platform::hex_decode(
                        "0100000001c997a5e56e104102fa209c6a852dd90660a20b2d9c352423edce25857fcd3704000000004847304402"
                        "204e45e16932b8af514961a1d3a1a25fdf3f4f7732e9d624c6c61548ab5fb8cd410220181522ec8eca07de4860a4"
                        "acdd12909d831cc56cbbac4622082221a8768d1d0901ffffffff0200ca9a3b00000000434104ae1a62fe09c5f51b"
                        "13905f07f06b99a2f7159b2225f374cd378d71302fa28414e7aab37397f554a7df5f142c21c1b7303b8a0626f1ba"
                        "ded5c72a704f7e6cd84cac00286bee0000000043410411db93e1dcdb8a016b49840f8c53bc1eb68a382e97b1482e"
                        "cad7b148a6909a5cb2e0eaddfb84ccf9744464f82e160bfa9b8b64f9d4c03f999b8643f656b412a3ac00000000")
                        .value();
  auto o = outpoint_from_raw_tx(raw, 1);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(platform::hex_encode(o->txid), "f4184fc596403b9d638783cf57adfe4c75c605f6356fbc91338530e9831e9e16");
  EXPECT_EQ(o->vout, 1u);
}

TEST(ZaviServiceCarrier, UnreadableTransactionsAreRefused) {
  const Bytes segwit = p2wpkh_spend(true);
  Bytes no_witness_items = p2wpkh_spend(false);
  // The version fills offsets 0 to 3, so the marker and flag belong at offset 4; the witness goes
  // just before the four lock time bytes.
  no_witness_items.insert(no_witness_items.begin() + 4, {0x00, 0x01});
  no_witness_items.insert(no_witness_items.end() - 4, 0x00);  // one input, zero items
  Bytes bad_flag = segwit;
  bad_flag[5] = 0x02;
  Bytes trailing = segwit;
  trailing.push_back(0);
  // One input and one output with empty scripts already take 4 + 1 + 41 + 1 + 9 + 4 = 60 bytes, so
  // 59 is too few for them. The cut case loses the lock time and the last witness byte.
  const struct {
    const char* name;
    Bytes raw;
    TxReadError error;
  } cases[] = {
      {"empty", {}, TxReadError::Malformed},
      {"too short", Bytes(59, 1), TxReadError::Malformed},
      {"cut", Bytes(segwit.begin(), segwit.end() - 5), TxReadError::Truncated},
      {"trailing byte", trailing, TxReadError::Unexpected},
      {"witness flag 2", bad_flag, TxReadError::Unexpected},
      {"marker without witnesses", no_witness_items, TxReadError::Unexpected},
  };
  for (const auto& c : cases) {
    auto o = outpoint_from_raw_tx(c.raw, 0);
    ASSERT_FALSE(o.ok()) << c.name;
    EXPECT_EQ(o.error(), c.error) << c.name;
  }
}

TEST(ZaviServiceCarrier, DepositRightMempoolKey) {
  Bytes entry(64, 0x11);
  std::fill(entry.begin() + 32, entry.end(), 0x22);
  const Bytes second(32, 0x22);
  EXPECT_EQ(deposit_right_mempool_key(entry).value(), zavi_tagged_hash("BTC/deposit-right-mempool/v1", {second}));
  // Only the second field counts.
  Bytes other = entry;
  other[0] = 0x99;
  // The entry is now 65 bytes long: bytes after the first 64 are tolerated, while 63 bytes are
  // refused below.
  other.push_back(0x55);
  EXPECT_EQ(deposit_right_mempool_key(other).value(), deposit_right_mempool_key(entry).value());
  EXPECT_EQ(deposit_right_mempool_key(Bytes(63, 0)).error().message(), "invalid BTC private transaction: Length");
}
