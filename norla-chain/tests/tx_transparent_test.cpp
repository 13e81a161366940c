/*
 * Checks transparent inputs, outputs and addresses against their exact bytes and texts. Inputs are
 * built directly or converted from the library's raw input, where the outpoint decides between
 * spend and coinbase, and are then sized and serialized. Parsing and encoding a coinbase height
 * must invert one another, because a coinbase keeps its height and its leftover data apart but is
 * written as one script. The later tests collect block outputs into a lookup map and turn
 * addresses into text or lock scripts and back. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <unordered_map>
#include <unordered_set>

#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "platform/hex.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transparent;
using Bytes = std::vector<std::uint8_t>;

using chain_test::nn;

// Builds a spend with n script bytes. The all-zero hash does not make it a coinbase, because the
// index stays below 0xFFFFFFFF. The index parameter lets a test tell one spend's outpoint from
// another's.
Input spend_with_script(std::size_t n, std::uint32_t index = 0) {
  return Input(SpendInput{OutPoint{transaction::Hash{}, index}, Script{Bytes(n, 0xab)}, 7});
}

TEST(TxTransparent, InputAndOutputSizesAndBytes) {
  // A spend takes 36 bytes of outpoint, a length prefix, the script and 4 bytes of sequence. The
  // prefix is 1 byte up to 252, 3 bytes from 253 and 5 bytes from 65536, so 252 gives 36 + 1 + 252
  // + 4 = 293 and 253 gives 36 + 3 + 253 + 4 = 296. The pairs sit on both sides of each step.
  for (auto [n, size] : {std::pair<std::size_t, std::uint64_t>{0, 41}, {252, 293}, {253, 296}, {65535, 65535 + 43}, {65536, 65536 + 45}}) {
    const Input in = spend_with_script(n);
    EXPECT_EQ(in.dravo_serialized_size(), size) << n;
    EXPECT_EQ(dravo_serialized_size(in), size);
    VecWriter w;
    ASSERT_TRUE(in.dravo_serialize(w).ok());
    // The computed size must equal the bytes really written, or a caller that relies on the size
    // would disagree with the stream.
    EXPECT_EQ(w.bytes().size(), size);
    auto back = dravo_deserialize_from<Input>(w.bytes());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, in);
  }
  // Eight little-endian value bytes and one zero length byte make 9, even with no script.
  const Output empty{nn(5), Script{}};
  EXPECT_EQ(empty.dravo_serialized_size(), 9u);
  VecWriter w;
  ASSERT_TRUE(empty.dravo_serialize(w).ok());
  EXPECT_EQ(w.bytes(), (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A byte string over the protocol message limit cannot be written.
  const Input huge = spend_with_script(2'097'153);
  VecWriter hw;
  // The script is one byte longer than 2 MiB (2,097,152). The refusal comes back as an error
  // result and not as a panic.
  auto s = huge.dravo_serialize(hw);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("CompactSize larger than protocol message limit"), std::string::npos);
}

TEST(TxTransparent, OutpointFormDecidesTheInputKind) {
  // Index 0xFFFFFFFF with a non-zero hash is a spend.
  transaction::TxIn in;
  // One non-zero hash byte is enough to keep this a spend, even though the index holds the
  // coinbase marker.
  in.prevout.hash[5] = 1;
  in.prevout.index = 0xFFFFFFFF;
  in.script_sig = {0x00};
  auto r = input_from_library_txin(in);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->is_coinbase());
  EXPECT_EQ(r->outpoint()->index, 0xFFFFFFFFu);
  // Clearing the hash while the index stays 0xFFFFFFFF flips the same input to a coinbase, so its
  // script is now parsed for a height.
  in.prevout.hash = {};
  EXPECT_FALSE(input_from_library_txin(in).ok());  // now a coinbase input whose script has no height
  // 0x51 encodes height 1, and the 0x77 after it stays behind as free data.
  in.script_sig = {0x51, 0x77};
  auto cb = input_from_library_txin(in);
  ASSERT_TRUE(cb.ok());
  EXPECT_EQ(cb->coinbase()->height, 1u);
  EXPECT_FALSE(cb->outpoint().has_value());
  EXPECT_EQ(cb->sequence(), 0u);
}

// Runs the height parser over accepted and refused scripts, then encodes the accepted ones again.
// The length must be 2 to 100 bytes, and a height has one accepted encoding, which is what makes
// the round trip exact.
TEST(TxTransparent, CoinbaseHeightParsing) {
  // A null error marks a case that must parse, and height must then be set, since the loop
  // dereferences it. Refused cases leave height and data empty.
  struct Case {
    Bytes script;
    std::optional<std::uint32_t> height;
    Bytes data;
    const char* error;
  };
  // Heights 1 to 16 are the single bytes 0x51 to 0x60, so pushing 5 as 0x01 0x05 is refused.
  // Larger heights are a push length and little-endian bytes whose top bit is a sign: 128 needs
  // 0x80 0x00, while one zero byte more is non-canonical. 0x7FFFFFFF still fits in four bytes, and
  // 0x80000000 takes five and passes the maximum. A push of 3 with two bytes left is truncated.
  const Case cases[] = {
      {{}, {}, {}, "Coinbase script is too short"},
      {{0x51}, {}, {}, "Coinbase script is too short"},
      {Bytes(101, 0x51), {}, {}, "Coinbase script is too long"},
      {{0x51, 0xAA}, 1, {0xAA}, nullptr},
      {[] { Bytes b(100, 0); b[0] = 0x51; return b; }(), 1, Bytes(99, 0), nullptr},
      {{0x60, 0x00}, 16, {0x00}, nullptr},
      {{0x01, 0x11, 0xAA}, 17, {0xAA}, nullptr},
      {{0x01, 0x05}, {}, {}, "Non-canonical coinbase height encoding"},
      {{0x02, 0x80, 0x00}, 128, {}, nullptr},
      {{0x01, 0x80, 0x00}, {}, {}, "Non-canonical coinbase height encoding"},
      {{0x03, 0x80, 0x00, 0x00}, {}, {}, "Non-canonical coinbase height encoding"},
      {{0x03, 0x01, 0x02}, {}, {}, "Coinbase height push truncated"},
      {{0x00, 0x01}, {}, {}, "Invalid coinbase script prefix"},
      {{0x4C, 0x01, 0x01}, {}, {}, "Invalid coinbase script prefix"},
      {{0x06, 0, 0, 0, 0, 0, 1}, {}, {}, "Invalid coinbase script prefix"},
      {{0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 0x7FFFFFFF, {0x00}, nullptr},
      {{0x05, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}, {}, {}, "Coinbase height exceeds Height::MAX"},
      {{0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, {}, {}, "Negative coinbase height"},
  };
  for (const auto& c : cases) {
    // Adds the script in hex to failure messages, since the assertions in the loop share the same
    // source lines.
    SCOPED_TRACE(platform::hex_encode(c.script));
    auto r = parse_coinbase_height(c.script);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().is_parse(c.error)) << r.error().message();
      // A refused script has no height or data to look at, so the checks below would read a
      // missing value.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->first, *c.height);
    EXPECT_EQ(r->second.bytes, c.data);
    // Reversible: encoding the input gives back the script.
    const Input in(CoinbaseInput{r->first, r->second, 0});
    EXPECT_EQ(*encode_coinbase_height(in), c.script);
  }
}

// The genesis coinbase is a special case: its script does not start with a height push that gets
// split off. It is recognised as a whole and mapped to height 0, and the entire script is kept as
// data so that it can be written back unchanged.
TEST(TxTransparent, GenesisCoinbaseScript) {
  const auto g = genesis_coinbase_script();
  transaction::TxIn in;
  in.prevout = {transaction::Bytes32{}, 0xFFFFFFFF};
  in.script_sig.assign(g.begin(), g.end());
  auto r = input_from_library_txin(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->coinbase()->height, 0u);
  EXPECT_EQ(r->coinbase()->data.bytes, in.script_sig);
  VecWriter w;
  ASSERT_TRUE(r->dravo_serialize(w).ok());
  // 36 bytes of outpoint, 1 length byte, the 77-byte script and 4 bytes of sequence, 118 in total.
  // The script therefore starts at offset 37, which the next check uses.
  EXPECT_EQ(w.bytes().size(), 36u + 1 + 77 + 4);
  EXPECT_TRUE(std::equal(g.begin(), g.end(), w.bytes().begin() + 37));
  // Height 0 with any other data has no script.
  const Input bad(CoinbaseInput{0, CoinbaseScriptData{{0x01}}, 0});
  EXPECT_FALSE(encode_coinbase_height(bad).has_value());
  VecWriter bw;
  // The two calls report the same bad input differently: serializing returns an error, while
  // asking for the size panics. Code that needs a size must therefore hold an encodable coinbase.
  EXPECT_EQ(bad.dravo_serialize(bw).error().message, "invalid coinbase script sig");
  EXPECT_THROW((void)bad.dravo_serialized_size(), platform::Panic);
}

// The threshold grows with the serialized output. An empty script makes 9 bytes, and 45 is the
// first value that is not dust; a 25-byte script makes 8 + 1 + 25 = 34 bytes and moves that limit
// to 54. Each limit is tested with the value just below it as well.
TEST(TxTransparent, DustThreshold) {
  EXPECT_TRUE(output_is_dust(Output{nn(44), Script{}}));
  EXPECT_FALSE(output_is_dust(Output{nn(45), Script{}}));
  const Output p2pkh{nn(53), Script{Bytes(25, 0)}};
  EXPECT_TRUE(output_is_dust(p2pkh));
  EXPECT_FALSE(output_is_dust(Output{nn(54), Script{Bytes(25, 0)}}));
}

TEST(TxTransparent, UtxoLookupsAndIndexConversions) {
  std::unordered_map<OutPoint, Utxo, OutPointHasher> empty;
  const Input coinbase(CoinbaseInput{5, {}, 0});
  // A coinbase spends no earlier output, so its value is zero and an empty map is enough.
  EXPECT_EQ(input_value_from_utxos(coinbase, empty), nn(0));
  const Input spend = spend_with_script(1, 3);
  // A spend missing from the map panics instead of counting as zero, so the caller has to supply
  // the spent outputs first. The message names the outpoint, which the next block compares in
  // full.
  EXPECT_THROW(input_value_from_utxos(spend, empty), platform::Panic);
  try {
    (void)input_value_from_utxos(spend, empty);
  } catch (const platform::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "provided Utxos don't have spent " + spend.outpoint()->debug());
  }
  std::unordered_map<OutPoint, OrderedUtxo, OutPointHasher> ordered;
  // The same lookup also accepts a map of OrderedUtxo. The entry must be keyed by the spend's full
  // outpoint, here index 3, to be found.
  ordered[*spend.outpoint()] = OrderedUtxo{Utxo{Output{nn(77), Script{}}, 1, false}, 0};
  EXPECT_EQ(input_value_from_utxos(spend, ordered), nn(77));

  // 4,294,967,295 is the largest 32-bit index. One more must panic, because a plain narrowing cast
  // would wrap it to 0 and name a different output.
  EXPECT_EQ(outpoint_from_usize(transaction::Hash{}, 4'294'967'295u).index, 4'294'967'295u);
  EXPECT_THROW(outpoint_from_usize(transaction::Hash{}, 4'294'967'296u), platform::Panic);
  EXPECT_THROW(output_index_from_u64(1ULL << 32), platform::Panic);
}

// Spenders choose the outpoints they name, so every hash byte and the index must reach the hash: outpoints
// that differ only past the first word, or only in the index, must not share one hash value.
TEST(TxTransparent, OutPointHashCoversEveryByte) {
  const OutPointHasher hasher;
  std::unordered_set<std::size_t> seen;
  std::size_t made = 0;
  // Offsets 8, 16 and 31 fall in the second, third and fourth 8-byte words of the hash, so a
  // hasher that reads the first word alone would collide at once.
  for (std::size_t byte : {8u, 16u, 31u}) {
    // Starts at 1 because 0 would give the all-zero outpoint, which the index loop below adds
    // once. Otherwise the set would be smaller than made even with a perfect hash.
    for (std::uint32_t v = 1; v < 256; ++v) {
      OutPoint o{transaction::Hash{}, 0};
      o.hash.bytes[byte] = static_cast<std::uint8_t>(v);
      seen.insert(hasher(o));
      ++made;
    }
  }
  for (std::uint32_t index = 0; index < 256; ++index) {
    seen.insert(hasher(OutPoint{transaction::Hash{}, index}));
    ++made;
  }
  // 3 * 255 + 256 = 1021 different outpoints must give 1021 different values.
  EXPECT_EQ(seen.size(), made);
  // Separate hasher objects must agree on equal outpoints, since a hash that varied by instance
  // would break lookups after a map is copied with another hasher.
  EXPECT_EQ(hasher(OutPoint{transaction::Hash{}, 7}), OutPointHasher{}(OutPoint{transaction::Hash{}, 7}));
}

TEST(TxTransparent, DebugTexts) {
  EXPECT_EQ((Script{{0x76, 0xA9}}).debug(), "Script(\"76a9\")");
  transaction::Hash h;
  h.bytes[0] = 1;
  // Hashes print in reverse byte order, so the first stored byte comes last. Scripts print in
  // stored order, as the check above shows.
  EXPECT_EQ(h.debug(), "transaction::Hash(\"" + std::string(62, '0') + "01\")");
  EXPECT_EQ((OutPoint{h, 2}).debug(), "OutPoint { hash: " + h.debug() + ", index: 2 }");
  EXPECT_EQ((Output{nn(3), Script{{0xac}}}).debug(),
            "Output { value: Amount<norla_chain::amount::NonNegative>(3), lock_script: Script(\"ac\") }");
}

TEST(TxTransparent, BlockOutputsAreCollectedWithHeightAndCoinbaseFlag) {
  tx_fixtures::Rng r(41);
  auto coinbase = tx_fixtures::v1(r);
  // The zero hash with index 0xFFFFFFFF turns the fixture into a coinbase. Its script is 0x55 for
  // height 5 plus one data byte, because a script of one byte is too short.
  coinbase.transparent_bundle->vin = {transaction::TxIn{{transaction::Bytes32{}, 0xFFFFFFFF}, {0x55, 0x00}, 0}};
  auto second = tx_fixtures::v1(r);
  auto shielded = tx_fixtures::v5(r);
  // Without a transparent bundle this transaction adds nothing to the map, so the expected count
  // is 2 + 2 + 0 = 4.
  shielded.transparent_bundle.reset();
  std::vector<block::TransactionPtr> txs;
  for (auto* d : {&coinbase, &second, &shielded})
    txs.push_back(std::make_shared<transaction::Transaction>(transaction::Transaction::from_data(*d)));
  std::vector<transaction::Hash> hashes;
  // hashes[i] must belong to txs[i], as the collector pairs them by position and builds the
  // outpoint keys from them.
  for (const auto& t : txs) hashes.push_back(t->hash());
  const auto m = ordered_utxos_at(5, txs, hashes);
  ASSERT_EQ(m.size(), 4u);
  for (std::uint32_t k : {0u, 1u}) {
    const auto& u = m.at(OutPoint{hashes[0], k});
    EXPECT_TRUE(u.utxo.from_coinbase);
    EXPECT_EQ(u.tx_index_in_block, 0u);
    EXPECT_EQ(u.utxo.height, 5u);
    EXPECT_EQ(u.utxo.output.value.as_u64(), coinbase.transparent_bundle->vout[k].value);
  }
  EXPECT_FALSE(m.at(OutPoint{hashes[1], 1}).utxo.from_coinbase);
  EXPECT_EQ(m.at(OutPoint{hashes[1], 1}).tx_index_in_block, 1u);
  // Fewer hashes than transactions: the rest is skipped.
  EXPECT_EQ(ordered_utxos_at(5, txs, std::span(hashes).first(1)).size(), 2u);
}

// Checks that addresses survive printing and parsing, then feeds the parser damaged or foreign
// texts. Several of those carry a correct checksum so that the test reaches the checks behind it.
TEST(TxAddress, TextFormsAndParsing) {
  TransparentAddress a{TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Regtest, {}};
  // Gives 20 different bytes, from 0 to 133, so a shifted or reversed hash cannot pass as equal.
  for (std::size_t i = 0; i < 20; ++i) a.hash[i] = static_cast<std::uint8_t>(i * 7);
  const std::string text = a.to_string();
  auto back = transparent_address_from_str(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->network_kind, NetworkKind::Testnet);  // regtest prints with the testnet prefix
  EXPECT_EQ(back->hash, a.hash);
  for (auto kind : {TransparentAddress::Kind::PayToPublicKeyHash, TransparentAddress::Kind::PayToScriptHash, TransparentAddress::Kind::Tex}) {
    for (auto net : {NetworkKind::Mainnet, NetworkKind::Testnet}) {
      TransparentAddress x{kind, net, a.hash};
      auto y = transparent_address_from_str(x.to_string());
      ASSERT_TRUE(y.ok()) << x.to_string();
      EXPECT_EQ(*y, x);
    }
  }
  // The prefixes give the family's familiar leading characters.
  EXPECT_EQ(TransparentAddress({TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Mainnet, a.hash}).to_string().substr(0, 2), "t1");
  EXPECT_EQ(TransparentAddress({TransparentAddress::Kind::PayToScriptHash, NetworkKind::Mainnet, a.hash}).to_string().substr(0, 2), "t3");
  EXPECT_EQ(TransparentAddress({TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Testnet, a.hash}).to_string().substr(0, 2), "tm");
  EXPECT_EQ(TransparentAddress({TransparentAddress::Kind::PayToScriptHash, NetworkKind::Testnet, a.hash}).to_string().substr(0, 2), "t2");
  // The Tex kind has its own regtest prefix, so unlike the Base58Check kinds it comes back with
  // its network kind intact.
  TransparentAddress tex{TransparentAddress::Kind::Tex, NetworkKind::Regtest, a.hash};
  EXPECT_EQ(tex.to_string().rfind("texregtest1", 0), 0u);
  EXPECT_EQ(*transparent_address_from_str(tex.to_string()), tex);
  EXPECT_EQ(a.debug(), "TransparentAddress { network_kind: Regtest, pub_key_hash: \"" + platform::hex_encode(a.hash) + "\" }");

  auto with_payload = [](Bytes payload) { return base58check_encode(payload); };
  // A two-byte prefix and 21 payload bytes, one more than a hash needs. The parser takes the first
  // 20 and accepts the text.
  Bytes p23 = {0x1C, 0xB8};
  p23.insert(p23.end(), 21, 0x11);
  auto longer = transparent_address_from_str(with_payload(p23));
  ASSERT_TRUE(longer.ok());
  EXPECT_EQ(longer->hash, (std::array<std::uint8_t, 20>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));
  Bytes p21 = {0x1C, 0xB8};
  // With 19 bytes the hash cannot be filled, so the parse ends in an io error and not in a parse
  // error.
  p21.insert(p21.end(), 19, 0x11);
  auto short_payload = transparent_address_from_str(with_payload(p21));
  ASSERT_FALSE(short_payload.ok());
  EXPECT_EQ(short_payload.error().message(), "io error: failed to fill whole buffer");
  // The encoder adds a valid checksum, so the unknown second prefix byte is the sole reason for
  // the refusal.
  Bytes bad_prefix = {0x1C, 0xB9};
  bad_prefix.insert(bad_prefix.end(), 20, 0);
  EXPECT_TRUE(transparent_address_from_str(with_payload(bad_prefix)).error().is_parse("bad t-addr version/type"));
  EXPECT_TRUE(transparent_address_from_str(bech32m_encode("tex", Bytes(21, 1))).error().is_parse("unexpected payload length"));
  EXPECT_TRUE(transparent_address_from_str(bech32m_encode("zs", Bytes(20, 1))).error().is_parse("unknown Bech32 HRP"));
  // Text that is not valid Base58Check is tried as Bech32 next, so garbage, empty and very long
  // strings all end with the Bech32 message.
  EXPECT_TRUE(transparent_address_from_str("not an address").error().is_parse("invalid Bech32 encoding"));
  EXPECT_TRUE(transparent_address_from_str("").error().is_parse("invalid Bech32 encoding"));
  EXPECT_TRUE(transparent_address_from_str(std::string(1'000'000, '2')).error().is_parse("invalid Bech32 encoding"));
  std::string broken = tex.to_string();
  // Replaces the last character with a different one from the Bech32 alphabet. The text still
  // looks well formed, and the checksum is what refuses it.
  broken.back() = broken.back() == 'q' ? 'p' : 'q';
  EXPECT_TRUE(transparent_address_from_str(broken).error().is_parse("invalid Bech32 encoding"));
}

TEST(TxAddress, PaymentAddressText) {
  const TransparentAddress t{TransparentAddress::Kind::PayToScriptHash, NetworkKind::Mainnet, {9}};
  const std::string text = t.to_string();
  ParsedAddress p;
  // kind is left at its default, which makes payment_address print the transparent member.
  p.transparent = *transparent_address_from_str(text);
  EXPECT_EQ(*payment_address(p), text);
  ParsedAddress v;
  v.kind = ParsedAddress::Kind::Velmont;
  v.network_kind = NetworkKind::Regtest;
  v.velmont.fill(0x5a);
  const auto s = payment_address(v);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->rfind("zregtestvelmont1", 0), 0u);
  // Decoding returns the prefix and the payload, which shows that the 43 address bytes went in
  // unchanged and in order.
  auto back = bech32_decode_any(*s);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first, "zregtestvelmont");
  EXPECT_EQ(back->second, std::vector<std::uint8_t>(43, 0x5a));
  v.network_kind = NetworkKind::Mainnet;
  EXPECT_EQ(payment_address(v)->rfind("zs1", 0), 0u);
  // The well-known all-zero Base58Check payload, and the BIP 173 / BIP 350 vectors of the empty payload.
  EXPECT_EQ(base58check_encode(std::vector<std::uint8_t>(21, 0)), "1111111111111111111114oLvT2");
  EXPECT_EQ(*base58check_decode("1111111111111111111114oLvT2"), std::vector<std::uint8_t>(21, 0));
  EXPECT_EQ(bech32_encode("a", {}), "a12uel5l");
  EXPECT_EQ(bech32m_encode("a", {}), "a1lqfn3a");
  // An upper-case Bech32 string and, next, a Bech32m string: the decoder accepts either checksum
  // variant, but not mixed case.
  EXPECT_TRUE(bech32_decode_any("A12UEL5L").has_value());
  EXPECT_TRUE(bech32_decode_any("abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx").has_value());
  EXPECT_FALSE(bech32_decode_any("a12uel5L").has_value());  // mixed case
  ParsedAddress u;
  u.kind = ParsedAddress::Kind::Unified;
  // A unified address gives no text here, so callers must handle an empty result.
  EXPECT_FALSE(payment_address(u).has_value());
}

TEST(TxAddress, LockScriptRecognition) {
  // The pay-to-script-hash pattern: OP_HASH160, a push of 20 bytes, the hash and OP_EQUAL.
  // Rebuilding the script from the recognised address must give the same 23 bytes.
  Bytes p2sh = {0xa9, 0x14};
  p2sh.insert(p2sh.end(), 20, 0x42);
  p2sh.push_back(0x87);
  auto a = transparent_address_from_lock_script(Output{nn(1), Script{p2sh}}, false);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, TransparentAddress::Kind::PayToScriptHash);
  EXPECT_EQ(a->network_kind, NetworkKind::Testnet);
  EXPECT_EQ(lock_script_for(*a)->bytes, p2sh);
  // A script starting with OP_RETURN pays nobody, so it has no address.
  EXPECT_FALSE(transparent_address_from_lock_script(Output{nn(1), Script{{0x6a, 0x01, 0x00}}}, true).has_value());
  tx_fixtures::Rng r(3);
  auto out = tx_fixtures::txout(r, 10);
  auto pk = transparent_address_from_lock_script(output_from_library_txout(out), true);
  ASSERT_TRUE(pk.has_value());
  EXPECT_EQ(pk->kind, TransparentAddress::Kind::PayToPublicKeyHash);
  EXPECT_EQ(lock_script_for(*pk)->bytes, out.script_pubkey);
}

}  // namespace
