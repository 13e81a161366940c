// Shielded encodings (trees, nodes, subtrees) and chain encodings (value pools, block info, history tree).
#include "norla_state_test_support/disk_test_support.hpp"
#include "norla_state/service/finalized_state/disk_format/chain.hpp"
#include "norla_state/service/finalized_state/disk_format/shielded.hpp"

namespace {

using namespace norla_state::service::finalized_state;
using disk_test::Bytes;
using disk_test::bytes_of;
using disk_test::hex;
using incrementalmerkletree::Position;
using norla_chain::Amount;
using norla_chain::MAX_MONEY;
using norla_chain::NonNegative;

// Raised when the bytes themselves read correctly but the position and the number of ommers, or
// the depth of the tree, do not allow a frontier.
constexpr const char* kFrontierPanic =
    "We should be able to construct a frontier from parts given legacy frontier is not empty";

// Gives distinct 32-byte values that are easy to spot in an encoding. With just the first byte set
// they are also canonical for the field-based nodes, which 32 bytes of ff are not.
std::array<std::uint8_t, 32> small(std::uint8_t v) {
  std::array<std::uint8_t, 32> b{};
  b[0] = v;
  return b;
}
TesmaraNode tnode(std::uint8_t v) { return *TesmaraNode::from_bytes(small(v)); }
// Lets an expected encoding be written as its parts in storage order, with one-byte tags and
// counts between the 32-byte nodes.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes nb(std::uint8_t v) { return bytes_of(small(v)); }

// Builds the frontier from its parts without hashing, so the cached root can be an arbitrary
// marker. from_parts wants one ommer for each 1 bit of the position, lowest level first: position
// 5 = 0b101 needs two. With another number, value() has no frontier to return.
TesmaraTree tesmara_tree(std::uint64_t pos, std::uint8_t leaf, std::vector<std::uint8_t> ommers,
                         std::optional<std::uint8_t> root = std::nullopt) {
  std::vector<TesmaraNode> o;
  for (auto v : ommers) o.push_back(tnode(v));
  std::optional<TesmaraNode> cached;
  if (root) cached = tnode(*root);
  return TesmaraTree(TesmaraTree::Frontier::from_parts(Position(pos), tnode(leaf), o).value(), cached);
}

// A stored tree is a frontier tag, the position, a Left (0) or Right (1) tag, one or two nodes,
// the ommer count, the ommers, then a root tag and the root. Three leaves thus give 01 02 00, node
// 3, 01, node 7, 00: present, position 2, Left, one ommer, no root. An empty tree is two zero
// tags.
TEST(ShieldedEncodings, TreeValueLayouts) {
  struct Case {
    const char* name;
    TesmaraTree tree;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", TesmaraTree(), hex("0000")},
      {"empty with root", TesmaraTree(TesmaraTree::Frontier(), tnode(9)), cat({hex("0001"), nb(9)})},
      {"one leaf", tesmara_tree(0, 1, {}, 9), cat({hex("010000"), nb(1), hex("00 01"), nb(9)})},
      // Odd positions carry the left sibling (the frontier's first ommer) in a Right leaf.
      {"two leaves", tesmara_tree(1, 2, {1}, 9), cat({hex("010101"), nb(1), nb(2), hex("00 01"), nb(9)})},
      {"three leaves", tesmara_tree(2, 3, {7}), cat({hex("010200"), nb(3), hex("01"), nb(7), hex("00")})},
      // 251 = 0b11111011: seven ommers, the first inside the Right leaf.
      {"position 251", tesmara_tree(251, 2, {1, 3, 4, 5, 6, 7, 8}),
       cat({hex("01 fbfb00 01"), nb(1), nb(2), hex("06"), nb(3), nb(4), nb(5), nb(6), nb(7), nb(8), hex("00")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes encoded = into_disk(c.tree);
    EXPECT_EQ(encoded, c.bytes);
    const auto back = from_disk_bytes<std::shared_ptr<const TesmaraTree>>(encoded);
    EXPECT_EQ(back->frontier(), c.tree.frontier());
    // The stored root is taken as it is, never recomputed.
    EXPECT_EQ(back->cached_root(), c.tree.cached_root());
    // Writing the decoded tree again must give the same bytes, so reading a value and storing it
    // back does not change it.
    EXPECT_EQ(into_disk(*back), encoded);
  }
  // A longer code than needed still reads: FB 05 00 is position 5 (two ommers, one stored).
  const auto five = from_disk_bytes<TesmaraTree>(cat({hex("01 fb0500 01"), nb(1), nb(2), hex("01"), nb(3), hex("00")}));
  // Just the frontier is compared, because writing this tree again would use the one-byte code 05
  // for the position, not the three bytes that were read.
  EXPECT_EQ(five.frontier(), tesmara_tree(5, 2, {1, 3}).frontier());
}

TEST(ShieldedEncodings, RealTreesRoundTripWithTheirRoots) {
  MulvecTree mulvec;
  // Eleven leaves put the last one at position 10 = 0b1010, an even position, so this tree is
  // stored with a Left leaf and two ommers.
  for (std::uint8_t i = 1; i <= 11; ++i) ASSERT_TRUE(mulvec.append(small(i)).ok());
  (void)mulvec.root();
  // root() has run before the encoding, so the stored value carries a real root that the decoded
  // tree must return from its cache.
  const auto m = from_disk_bytes<MulvecTree>(into_disk(mulvec));
  EXPECT_EQ(m.frontier(), mulvec.frontier());
  EXPECT_EQ(m.cached_root(), mulvec.root());

  VelmontTree velmont;
  std::vector<VelmontNode> leaves;
  // Six leaves end at position 5, an odd one, so the Velmont tree covers the Right leaf form.
  for (std::uint8_t i = 1; i <= 6; ++i) leaves.push_back(VelmontNode{small(i)});
  ASSERT_TRUE(norla_chain::velmont::tree::velmont_append_batch(velmont, leaves).ok());
  const auto v = from_disk_bytes<VelmontTree>(into_disk(velmont));
  EXPECT_EQ(v.frontier(), velmont.frontier());
  EXPECT_EQ(v.cached_root_node(), velmont.cached_root_node());
  // No root was asked for here; the batch append itself leaves one cached. Without this check the
  // comparison above would also pass if both roots were absent.
  EXPECT_TRUE(v.cached_root_node().has_value());
}

// Values fail at three stages with different messages. The reader refuses bytes that do not parse,
// the frontier constructor refuses parts that do not fit together, and node or root conversion
// refuses values outside the field. The Mulvec case uses FC 00 00 00 20 = 2^29, which has a single
// 1 bit and one ommer, so the position limit alone makes it fail.
TEST(ShieldedEncodings, MalformedTreeValuesPanic) {
  const auto deser = "deserialization format should match the serialization format used by IntoDisk";
  const auto valid = into_disk(tesmara_tree(1, 2, {1}, 9));
  Bytes appended = valid;
  appended.push_back(0);
  Bytes variant2 = valid;
  // Byte 0 is the frontier tag and byte 1 the one-byte position, so byte 2 is the Left or Right
  // tag, for which 2 has no meaning.
  variant2[2] = 2;
  // The first 00 says there is no frontier, which leaves 02 to be read as the tag of the optional
  // root.
  Bytes bad_root_tag = hex("0002");
  Bytes non_canonical = cat({hex("010000"), Bytes(32, 0xff), hex("0000")});
  // The count is 2^64 - 1 and no ommer follows. It has to end in the ordinary deserialization
  // panic, not in an attempt to make room for that many nodes.
  Bytes huge_ommer_count = cat({hex("010000"), nb(1), hex("fdffffffffffffffff")});
  for (const auto& [name, bytes] : std::vector<std::pair<const char*, Bytes>>{
           {"appended byte", appended},
           {"variant 2", variant2},
           {"option tag 2", bad_root_tag},
           {"cut short", Bytes(valid.begin(), valid.end() - 1)},
           {"reserved code", hex("01fe")},
           {"non-canonical node", non_canonical},
           {"ommer count beyond the value", huge_ommer_count},
       }) {
    SCOPED_TRACE(name);
    // All these cases share one message because the reader reports them, before a frontier is
    // built.
    EXPECT_PANIC_WITH(from_disk_bytes<TesmaraTree>(bytes), deser);
  }
  // Position 3 has two 1 bits: a Left leaf with one ommer is not a frontier.
  EXPECT_PANIC_WITH(from_disk_bytes<TesmaraTree>(cat({hex("010300"), nb(1), hex("01"), nb(2), hex("00")})),
                    kFrontierPanic);
  // Mulvec positions stop below 2^29.
  EXPECT_PANIC_WITH(from_disk_bytes<MulvecTree>(cat({hex("01 fc00000020 00"), nb(1), hex("01"), nb(2), hex("00")})),
                    kFrontierPanic);
  // Non-canonical roots and Velmont nodes are fatal where they are converted.
  EXPECT_PANIC_WITH(from_disk_bytes<TesmaraTree>(cat({hex("0001"), Bytes(32, 0xff)})), "Tesmara");
  // Velmont names itself for a bad root and for a bad leaf alike, whereas a bad Tesmara leaf was
  // already caught above with the general deserialization message.
  EXPECT_PANIC_WITH(from_disk_bytes<VelmontTree>(cat({hex("0001"), Bytes(32, 0xff)})), "Velmont");
  EXPECT_PANIC_WITH(from_disk_bytes<VelmontTree>(cat({hex("010000"), Bytes(32, 0xff), hex("0000")})), "Velmont");
  // Mulvec nodes are raw bytes.
  const auto raw = from_disk_bytes<MulvecTree>(cat({hex("010000"), Bytes(32, 0xff), hex("0000")}));
  // The leaf comes back unchanged, although the same bytes are refused for Tesmara and Velmont
  // nodes.
  EXPECT_EQ(bytes_of(raw.frontier().value()->leaf().b), Bytes(32, 0xff));
}

TEST(ShieldedEncodings, PoisonedRootLockCannotBeSerialized) {
  const auto t = tesmara_tree(0, 1, {}, 9);
  // Encoding has to take the lock to read the cached root. Once the lock is poisoned, into_disk
  // panics and no value without its root is produced.
  t.poison_for_test();
  EXPECT_PANIC_WITH(into_disk(t), "serialization to vec doesn't fail");
}

TEST(ShieldedEncodings, NodesRootsAndSubtrees) {
  // Two bytes, big-endian, so the byte order of the keys is also the numeric order of the
  // subtrees.
  EXPECT_EQ(bytes_of(into_disk(NoteCommitmentSubtreeIndex{1})), hex("0001"));
  EXPECT_EQ(from_disk_bytes<NoteCommitmentSubtreeIndex>(hex("0102")), 0x0102);
  // An index needs exactly two bytes. Unlike a height, it is not widened or narrowed, even when
  // the extra byte is a leading zero.
  EXPECT_PANIC_WITH(from_disk_bytes<NoteCommitmentSubtreeIndex>(hex("000001")), "wrong length");

  const NoteCommitmentSubtreeData<TesmaraNode> t{Height(1'000'000), tnode(5)};
  const auto tb = into_disk(t);
  // 1,000,000 is 0x0f4240: three big-endian height bytes, then the 32 bytes of the root, 35 in
  // all.
  EXPECT_EQ(bytes_of(tb), cat({hex("0f4240"), nb(5)}));
  EXPECT_EQ(from_disk_bytes<NoteCommitmentSubtreeData<TesmaraNode>>(tb), t);
  const NoteCommitmentSubtreeData<VelmontNode> v{Height(7), VelmontNode{small(5)}};
  EXPECT_EQ(from_disk_bytes<NoteCommitmentSubtreeData<VelmontNode>>(into_disk(v)), v);

  const Bytes short_root = cat({hex("000007"), Bytes(31, 0)});
  const Bytes bad_root = cat({hex("000007"), Bytes(32, 0xff)});
  // The parts add up to a root of 31 + 2 = 33 bytes. Velmont checks the length first and has a
  // message of its own for it.
  EXPECT_PANIC_WITH(from_disk_bytes<NoteCommitmentSubtreeData<VelmontNode>>(cat({short_root, hex("0000")})),
                    "trusted data should be 32 bytes");
  EXPECT_PANIC_WITH(from_disk_bytes<NoteCommitmentSubtreeData<VelmontNode>>(bad_root),
                    "trusted data should deserialize successfully");
  // Tesmara has one message for both a root of the wrong length and a root outside the field.
  EXPECT_PANIC_WITH(from_disk_bytes<NoteCommitmentSubtreeData<TesmaraNode>>(short_root),
                    "trusted data should deserialize successfully");
  EXPECT_PANIC_WITH(from_disk_bytes<NoteCommitmentSubtreeData<TesmaraNode>>(bad_root),
                    "trusted data should deserialize successfully");
  // Two bytes cannot even supply the three height bytes, so the value fails at the split, before a
  // root is looked at.
  EXPECT_PANIC_WITH(from_disk_bytes<NoteCommitmentSubtreeData<TesmaraNode>>(hex("0000")), "wrong length");

  // Nodes and roots: raw for Mulvec, canonical field elements for the others.
  EXPECT_EQ(from_disk_bytes<MulvecNode>(Bytes(32, 0xff)).b[31], 0xff);
  EXPECT_PANIC_WITH(from_disk_bytes<VelmontNode>(Bytes(32, 0xff)), "Velmont");
  EXPECT_PANIC_WITH(from_disk_bytes<TesmaraNode>(Bytes(32, 0xff)), "Tesmara");
  // The base field types report under the name of the tree they serve: Fp as Tesmara, TernakBase
  // as Velmont.
  EXPECT_PANIC_WITH(from_disk_bytes<marso_curves::Fp>(Bytes(32, 0xff)), "Tesmara");
  EXPECT_PANIC_WITH(from_disk_bytes<ternak::TernakBase>(Bytes(32, 0xff)), "Velmont");
  EXPECT_EQ(bytes_of(into_disk(from_disk_bytes<ternak::TernakBase>(nb(5)))), nb(5));
  EXPECT_EQ(bytes_of(into_disk(from_disk_bytes<marso_curves::Fp>(nb(5)))), nb(5));
}

// Fills the pools by position, starting at 0. Amounts left out stay zero, and a negative one has
// no NonNegative value to unwrap.
ValuePools pools(std::initializer_list<std::int64_t> amounts) {
  ValuePools v;
  std::size_t i = 0;
  for (auto a : amounts) v.set(i++, Amount<NonNegative>::from_i64(a).value());
  return v;
}

TEST(ChainEncodings, ValuePools) {
  // Seven amounts of eight bytes each make 56.
  EXPECT_EQ(bytes_of(into_disk(ValuePools())), Bytes(56, 0));
  const auto p = pools({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(from_disk_bytes<ValuePools>(into_disk(p)), p);
  // Older values are prefixes: the missing amounts are zero.
  const auto enc = into_disk(p);
  EXPECT_EQ(from_disk_bytes<ValuePools>(std::span(enc).first(40)), pools({1, 2, 3, 4, 5, 0, 0}));
  EXPECT_EQ(from_disk_bytes<ValuePools>(std::span(enc).first(32)), pools({1, 2, 3, 4, 0, 0, 0}));
  // 24 bytes are three whole amounts and still refused, so being a multiple of eight is not
  // enough. 36 bytes cut an amount in half and 64 would hold an eighth.
  for (std::size_t n : {0u, 24u, 36u, 64u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(value_pools_from_disk(Bytes(n, 0)).error().kind, ValuePoolsDecodeError::Kind::Length);
  }
  auto over = bytes_of(enc);
  // Offset 16 is the start of the third amount, which the error reports as position 2, counted
  // from zero, along with the raw unsigned value.
  put_u64_le(over.data() + 16, MAX_MONEY + 1);
  const auto e = value_pools_from_disk(over).error();
  EXPECT_EQ(e.kind, ValuePoolsDecodeError::Kind::Amount);
  EXPECT_EQ(e.position, 2u);
  EXPECT_EQ(e.value, std::uint64_t(MAX_MONEY + 1));
  // value_pools_from_disk returns the error to its caller; from_disk_bytes turns the same failure
  // into a panic.
  EXPECT_PANIC_WITH(from_disk_bytes<ValuePools>(over), "ValueBalance should be parsable");
}

TEST(ChainEncodings, BlockInfo) {
  const BlockInfo info{pools({1, 0, 0, 0, 0, 0, 7}), 1487};
  const auto enc = into_disk(info);
  // The seventh pool comes after the size, not next to the other six: 48 bytes of pools, then 1487
  // = 0x05cf as CF 05 00 00, then eight more bytes, 60 in all. This keeps the first 52 bytes
  // identical to the six-pool form.
  EXPECT_EQ(bytes_of(enc), cat({hex("01"), Bytes(47, 0), hex("cf050000"), hex("07"), Bytes(7, 0)}));
  EXPECT_EQ(from_disk_bytes<BlockInfo>(enc), info);

  // Older forms: five pools and the size at 40 (44 to 51 bytes), six pools and the size at 48 (52 to 59).
  Bytes five(44, 0);
  five[0] = 3;
  // Offset 32 is the fifth pool, 4 x 8 bytes in. The size follows directly at 40, where the longer
  // forms hold the sixth pool.
  five[32] = 4;
  put_u32_le(five.data() + 40, 99);
  const BlockInfo five_read{pools({3, 0, 0, 0, 4, 0, 0}), 99};
  EXPECT_EQ(from_disk_bytes<BlockInfo>(five), five_read);
  Bytes five_long = five;
  // The total length picks the form, and the five-pool form runs up to 51 bytes. The seven filler
  // bytes after the size are ignored.
  five_long.resize(51, 0xaa);
  EXPECT_EQ(from_disk_bytes<BlockInfo>(five_long), five_read);
  // Cutting the current value at 52 bytes drops the seventh pool, which then reads as zero while
  // the size is still found at 48.
  const Bytes six(enc.begin(), enc.begin() + 52);
  EXPECT_EQ(from_disk_bytes<BlockInfo>(six), (BlockInfo{pools({1, 0, 0, 0, 0, 0, 0}), 1487}));

  EXPECT_PANIC_WITH(from_disk_bytes<BlockInfo>(Bytes(43, 0)), "invalid format");
  Bytes bad_nsm = bytes_of(enc);
  // Offset 52 is the seventh pool, converted apart from the others and so with its own message. A
  // bad amount among the first pools fails in the shared pool decoder instead.
  put_u64_le(bad_nsm.data() + 52, MAX_MONEY + 1);
  EXPECT_PANIC_WITH(from_disk_bytes<BlockInfo>(bad_nsm), "stored NSM balance must be a valid nonnegative amount");
  Bytes bad_pool = five;
  put_u64_le(bad_pool.data(), MAX_MONEY + 1);
  EXPECT_PANIC_WITH(from_disk_bytes<BlockInfo>(bad_pool), "must work for 40 bytes");
}

TEST(ChainEncodings, HistoryTreeParts) {
  HistoryTreeParts p;
  p.network_kind = norla_chain::parameters::NetworkKind::Regtest;
  p.size = 300;
  std::array<std::uint8_t, kHistoryEntryBytes> entry;
  entry.fill(0x5a);
  p.peaks[0] = entry;
  p.current_height = Height(70'000);
  const Bytes enc = into_disk(p);
  // 02 is Regtest, FB 2C 01 is size 300, 01 counts the peaks and 00 is the peak's key. The height
  // 70,000 = 0x11170 is FC 70 11 01 00, a little-endian compact code, not the three-byte
  // big-endian form used for keys.
  EXPECT_EQ(enc, cat({hex("02 fb2c01 01 00"), bytes_of(entry), hex("fc70110100")}));
  EXPECT_EQ(from_disk_bytes<HistoryTreeParts>(enc), p);

  // The legacy form with 253-byte entries is widened with zeros and re-encoded in the current form.
  LegacyHistoryTreeParts legacy;
  legacy.network_kind = norla_chain::parameters::NetworkKind::Testnet;
  legacy.size = 3;
  std::array<std::uint8_t, kLegacyHistoryEntryBytes> old;
  old.fill(0x11);
  legacy.peaks[2] = old;
  legacy.peaks[1] = old;
  legacy.current_height = Height(9);
  Bytes legacy_bytes = hex("01 03 02");
  // The peaks are written in ascending key order, each as its key followed by 253 bytes without a
  // length, since the entry size is fixed.
  for (std::uint8_t k : {1, 2}) {
    legacy_bytes.push_back(k);
    legacy_bytes.insert(legacy_bytes.end(), old.begin(), old.end());
  }
  legacy_bytes.push_back(9);
  // The same from_disk_bytes call accepts both forms, so callers need not know which one a value
  // was written in.
  const auto read = from_disk_bytes<HistoryTreeParts>(legacy_bytes);
  EXPECT_EQ(read, widen_history_tree_parts(legacy));
  // Index 252 is the last byte taken from the old entry; from 253 on the wider entry holds filler.
  EXPECT_EQ(read.peaks.at(2)[252], 0x11);
  EXPECT_EQ(read.peaks.at(2)[253], 0);
  EXPECT_EQ(read.peaks.at(2)[325], 0);
  // The parts are kind, size, peak count, two peaks of one key byte plus the current entry size,
  // and height. The numbers are all below 251, so each takes one byte.
  EXPECT_EQ(into_disk(read).size(), 1 + 1 + 1 + 2 * (1 + kHistoryEntryBytes) + 1);

  // Refusals of the reader itself: an unknown network kind, a byte after the height.
  auto unknown_kind = enc;
  unknown_kind[0] = 3;
  auto refused = history_tree_parts_from_disk(unknown_kind);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().debug(), "InvalidVariant { value: 3, variants: 3 }");
  EXPECT_EQ(refused.error().message(), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  auto longer = enc;
  longer.push_back(0);
  // The reader of the current form reports leftover bytes as an error value, and the legacy reader
  // accepts the legacy bytes by itself. from_disk_bytes panics when a value fits neither form.
  EXPECT_EQ(history_tree_parts_from_disk(longer).error().name(), "TrailingBytes");
  EXPECT_TRUE(legacy_history_tree_parts_from_disk(legacy_bytes).ok());

  const auto deser = "deserialization format should match the serialization format used by IntoDisk";
  Bytes appended = enc;
  appended.push_back(0);
  EXPECT_PANIC_WITH(from_disk_bytes<HistoryTreeParts>(appended), deser);
  Bytes bad_kind = enc;
  bad_kind[0] = 3;
  EXPECT_PANIC_WITH(from_disk_bytes<HistoryTreeParts>(bad_kind), deser);
  EXPECT_PANIC_WITH(from_disk_bytes<HistoryTreeParts>(Bytes(enc.begin(), enc.begin() + 100)), deser);
  // Well formed except for the size, which is 2^32 and so one more than a 32-bit number holds.
  EXPECT_PANIC_WITH(from_disk_bytes<HistoryTreeParts>(hex("02 fd0000000001000000 00 00")), deser);
}

}  // namespace
