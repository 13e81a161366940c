/*
 * Checks transaction ids and authorizing digests in two ways. Some tests rebuild the digest tree
 * by hand: h makes the leaves, cat joins them in tree order and root hashes them under a
 * personalization ending in the branch id. Others change a few serialized bytes, parse both forms
 * with read_ok and compare which digests move. Joined digests carry no labels, so their order is
 * part of the expected value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/txid.hpp"
#include "fixtures.hpp"
#include "platform/blake2.hpp"

namespace dravo_primitives {
namespace {

using test::Bytes;
using test::Shape;

using test::h;

// The array reference accepts only literals of exactly 12 characters plus the terminator, which
// memcpy leaves out. The branch is written low byte first, so 0x01020304 would become 04 03 02 01
// in bytes 12 to 15.
Bytes32 root(const char (&prefix)[13], std::uint32_t branch, std::span<const std::uint8_t> data) {
  std::uint8_t p[16];
  std::memcpy(p, prefix, 12);
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<std::uint8_t>(branch >> (8 * i));
  platform::Blake2b b(32, p);
  b.update(data);
  Bytes32 out;
  b.finalize(out.data());
  return out;
}

// Joins the digests with no separator or count; four of them give 128 bytes.
Bytes cat(std::initializer_list<Bytes32> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The Nu5 argument does not set the branch of V5 and V6 input: the tests below expect kNu7 and
// kNu6 from the bytes themselves.
Transaction read_ok(const Bytes& b) {
  auto tx = read_transaction(b, BranchId::Nu5);
  if (!tx.ok()) throw std::runtime_error(tx.error().message);
  return std::move(tx).value();
}

// The id of a transaction without bundles, assembled by hand from the digest tree.
TEST(Txid, EmptyTransactionsHashTheEmptyDigests) {
  const Transaction v5 = read_ok(test::v5_tx(test::kNu5, {}));
  test::B header;
  // Five 32-bit fields, 20 bytes in all. 0x80000005 is version 5 with the top bit set, and the
  // last two values must match what the fixture writes; the final one is 900 here and 1000 for V6.
  header.u32(0x80000005).u32(kV5VersionGroupId).u32(test::kNu5).u32(0x01020304).u32(900);
  const Bytes32 hd = h("ZTxIdHeadersHash", header.b);
  EXPECT_EQ(v5.txid().bytes, root("DravoTxHash_", test::kNu5,
                                  cat({hd, h("ZTxIdTranspaHash"), h("ZTxIdVelmontHash"), h("ZTxIdTesmaraHash")})));

  // V6 adds a fifth leaf and gives the Tesmara leaf a personalization of its own, while the
  // transparent and Velmont leaves keep their V5 ones even in an empty transaction.
  const Transaction v6 = read_ok(test::v6_tx(test::kNu7, {}));
  test::B header6;
  header6.u32(0x80000006).u32(kV6VersionGroupId).u32(test::kNu7).u32(0x01020304).u32(1000);
  EXPECT_EQ(v6.txid().bytes,
            root("DravoTxHash_", test::kNu7,
                 cat({h("ZTxIdHeadersHash", header6.b), h("ZTxIdTranspaHash"), h("ZTxIdVelmontHash"),
                      h("ZTxIdTesmaraH_v6"), h("ZTxIdHarven_H_v6")})));

  // The authorizing tree has no header leaf. In V6 its Velmont leaf changes personalization too,
  // unlike in the id tree.
  EXPECT_EQ(auth_digest(v5.data()),
            root("ZTxAuthHash_", test::kNu5, cat({h("ZTxAuthTransHash"), h("ZTxAuthVelmoHash"), h("ZTxAuthTesmaHash")})));
  EXPECT_EQ(auth_digest(v6.data()),
            root("ZTxAuthHash_", test::kNu7,
                 cat({h("ZTxAuthTransHash"), h("ZTxAuthVelmoH_v6"), h("ZTxAuthTesmaH_v6"), h("ZTxAuthHarveH_v6")})));
}

TEST(Txid, TransparentDigestsByHand) {
  const Transaction tx = read_ok(test::v5_tx(test::kNu5, {.vin = 1, .vout = 1}));
  const auto& t = *tx.data().transparent_bundle;
  test::B prevouts, seq, outs;
  prevouts.raw(t.vin[0].prevout.txid).u32(t.vin[0].prevout.index);
  seq.u32(t.vin[0].sequence);
  // The script is preceded by its compact length, so the boundary between script and following
  // data is part of the hash.
  outs.u64(t.vout[0].value).cs(t.vout[0].script_pubkey.bytes.size()).raw(t.vout[0].script_pubkey.bytes);
  const auto parts = transparent_part_digests(&t);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->prevouts, h("ZTxIdPrevoutHash", prevouts.b));
  EXPECT_EQ(parts->sequence, h("ZTxIdSequencHash", seq.b));
  EXPECT_EQ(parts->outputs, h("ZTxIdOutputsHash", outs.b));
  // A present bundle with two empty lists is hashed through its three sub-digests.
  const TransparentBundle empty;
  EXPECT_EQ(transparent_digest(transparent_part_digests(&empty)),
            h("ZTxIdTranspaHash", cat({h("ZTxIdPrevoutHash"), h("ZTxIdSequencHash"), h("ZTxIdOutputsHash")})));
  // An absent bundle hashes no data, whereas the empty one hashes 96 bytes of sub-digests, so
  // callers must keep nullopt and an empty bundle apart.
  EXPECT_NE(transparent_digest(transparent_part_digests(&empty)), transparent_digest(std::nullopt));
}

// Which edits move the id and which move the authorizing digest.
TEST(Txid, EffectingAndAuthorizingDataAreSeparated) {
  // Each row names a field by its fixture mark and says which digest may move. The anchors are the
  // rows that change sides: they count towards the id in V5 and towards the authorizing digest in
  // V6.
  struct Case {
    std::string name;
    bool v6;
    std::string mark;
    bool id_changes, auth_changes;
  } cases[] = {
      {"v5 spend proof", false, "spend_proof", false, true},
      {"v5 spend signature", false, "spend_sig", false, true},
      {"v5 binding signature", false, "velmont_binding", false, true},
      {"v5 script_sig", false, "script_sig", false, true},
      {"v5 tesmara proof", false, "tes_proof", false, true},
      {"v5 velmont anchor", false, "velmont_anchor", true, false},
      {"v5 tesmara anchor", false, "tes_anchor", true, false},
      {"v5 output ciphertext", false, "enc", true, false},
      {"v5 nullifier", false, "spend_nf", true, false},
      {"v6 velmont anchor", true, "velmont_anchor", false, true},
      {"v6 tesmara anchor", true, "tes_anchor", false, true},
      {"v6 harvenel anchor", true, "har_anchor", false, true},
      {"v6 harvenel signature", true, "har_sig", false, true},
      {"v6 harvenel value balance", true, "har_vb", true, false},
  };
  const Shape shape{.vin = 1, .vout = 1, .spends = 1, .outputs = 1, .tesmara = 1, .harvenel = 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by the fixture builder with the byte offset of each named field; at() throws on an
    // unknown mark instead of editing the wrong place.
    std::map<std::string, std::size_t> m;
    const Bytes base = c.v6 ? test::v6_tx(test::kNu6_3, shape, &m) : test::v5_tx(test::kNu6_3, shape, &m);
    Bytes edited = base;
    // Field elements stay canonical: change their low byte; other fields take any byte.
    // (past the length prefixes of script_sig and of the proof)
    const std::size_t at = m.at(c.mark) + (c.mark == "script_sig" ? 1 : c.mark == "tes_proof" ? 3 : 0);
    // XOR with a nonzero mask always changes the byte, so the two transactions differ in exactly
    // one. The offset skips one length byte for script_sig and three for tes_proof, because an
    // altered length would shift everything parsed after it.
    edited[at] ^= 0x02;
    const Transaction a = read_ok(base), b = read_ok(edited);
    // Comparing two booleans catches both a digest that fails to move and one that moves when it
    // should not.
    EXPECT_EQ(a.txid() != b.txid(), c.id_changes);
    EXPECT_EQ(auth_digest(a.data()) != auth_digest(b.data()), c.auth_changes);
  }
  // Before V5 every byte moves the legacy id.
  std::map<std::string, std::size_t> m;
  const Bytes v4 = test::v4_tx({.spends = 1}, &m);
  Bytes v4e = v4;
  v4e[m["spend_proof"]] ^= 1;
  EXPECT_NE(read_ok(v4).txid(), read_ok(v4e).txid());
}

TEST(Txid, BranchAndVelmontShapes) {
  std::map<std::string, std::size_t> m;
  const Bytes a = test::v5_tx(test::kNu5, {.vout = 1}, &m);
  Bytes b = a;
  const std::uint32_t nu6 = test::kNu6;
  // Overwrites only the four branch bytes, low byte first. The branch enters the id twice, in the
  // header digest and in the root personalization, and the header is therefore compared separately
  // below.
  for (int i = 0; i < 4; ++i) b[m["branch"] + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nu6 >> (8 * i));
  const Transaction ta = read_ok(a), tb = read_ok(b);
  EXPECT_NE(ta.txid(), tb.txid());
  EXPECT_NE(txid_part_digests(ta.data()).header, txid_part_digests(tb.data()).header);

  // A Velmont bundle with outputs only hashes the empty spends digest.
  const Transaction outs = read_ok(test::v5_tx(test::kNu5, {.outputs = 1}));
  const auto& o = outs.data().velmont_bundle->outputs[0];
  test::B c, mm, n;
  // The ciphertext is cut into three consecutive slices, bytes 0 to 51, 52 to 563 and 564 onwards,
  // each hashed with different neighbours. Together they cover it without gap or overlap.
  c.raw(ternak::ternak_base_to_bytes(o.cmu)).raw(o.ephemeral_key).raw(std::span(o.enc_ciphertext).first(52));
  mm.raw(std::span(o.enc_ciphertext).subspan(52, 512));
  n.raw(velmont_crypto::velmont_value_commitment_to_bytes(o.cv)).raw(std::span(o.enc_ciphertext).subspan(564))
      .raw(o.out_ciphertext);
  test::B v;
  v.raw(h("ZTxIdSSpendsHash"))
      .raw(h("ZTxIdSOutputHash", cat({h("ZTxIdSOutC__Hash", c.b), h("ZTxIdSOutM__Hash", mm.b), h("ZTxIdSOutN__Hash", n.b)})))
      .u64(0);
  EXPECT_EQ(*velmont_txid_digest(&*outs.data().velmont_bundle, TxVersion::v5()), h("ZTxIdVelmontHash", v.b));
  // An empty Velmont bundle and no bundle give the same root input.
  VelmontBundle empty;
  EXPECT_EQ(*velmont_txid_digest(&empty, TxVersion::v5()), h("ZTxIdVelmontHash"));
  // A null bundle gives nullopt rather than a digest, so whoever builds the root has to supply the
  // empty digest itself.
  EXPECT_FALSE(velmont_txid_digest(nullptr, TxVersion::v5()));

  // V4 data can be split into part digests, but no id can be formed from them, because its legacy
  // id covers the serialized bytes.
  EXPECT_FALSE(txid_from_digests(TxVersion::v4(), BranchId::Worsel, txid_part_digests(read_ok(test::v4_tx({})).data())));
  // The V5 trees have no Harvenel leaf, so this combination must return an error and not a digest.
  EXPECT_FALSE(empty_bundle_txid_digest(tesmara::ValuePool::Harvenel, false).ok());
  EXPECT_FALSE(empty_bundle_auth_digest(tesmara::ValuePool::Harvenel, false).ok());
}

}  // namespace
}  // namespace dravo_primitives
