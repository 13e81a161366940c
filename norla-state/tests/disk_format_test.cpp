// Primitive, block and transparent encodings and the address-balance merge operator.
#include "norla_state/service/finalized_state/disk_format.hpp"

#include <limits>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_state_test_support/disk_test_support.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_state/service/finalized_state/disk_format/block.hpp"
#include "norla_state/service/finalized_state/disk_format/transparent.hpp"

namespace {

using namespace norla_state::service::finalized_state;
using disk_test::bytes_of;
using disk_test::hex;
using norla_chain::Amount;
using norla_chain::MAX_MONEY;
using norla_chain::NegativeAllowed;
using norla_chain::NonNegative;
using norla_chain::parameters::NetworkKind;

// Big-endian keys sort in height order. Above 16,777,215 different heights share the key ff ff ff,
// so the encoding can be reversed only up to that height.
TEST(DiskPrimitives, HeightsAreThreeByteBigEndianAndSaturate) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "000000"}, {1, "000001"}, {255, "0000ff"}, {256, "000100"}, {16'777'215, "ffffff"},
      {16'777'216, "ffffff"}, {0x7fffffff, "ffffff"},
  };
  for (const auto& [h, bytes] : cases) {
    SCOPED_TRACE(h);
    EXPECT_EQ(bytes_of(into_disk(Height(h))), hex(bytes));
  }
  // Widening accepts 0 to 4 bytes, read in full, and nothing longer.
  EXPECT_EQ(from_disk_bytes<Height>({}), Height(0));
  EXPECT_EQ(from_disk_bytes<Height>(hex("000005")), Height(5));
  // A short input fills the low end: the single byte 05 is height 5, the same as 00 00 05.
  EXPECT_EQ(from_disk_bytes<Height>(hex("05")), Height(5));
  // Four bytes are read without saturating, so the result can be a height that the three-byte
  // writer would never give back.
  EXPECT_EQ(from_disk_bytes<Height>(hex("01000000")), Height(16'777'216));
  // The limit is on the number of bytes, not on the value: this input is just 1 but has five
  // bytes.
  EXPECT_PANIC_WITH(from_disk_bytes<Height>(hex("0000000001")),
                    "unexpected `disk_bytes` length: must not exceed `MEM_SIZE`");
}

TEST(DiskPrimitives, ShorteningReportsValuesThatDoNotFit) {
  // The dropped leading byte must be zero. {0,1,2,3} becomes 01 02 03, while {1,0,0,0} is 2^24 and
  // gives no result, which leaves it to the caller to saturate or refuse.
  EXPECT_EQ(bytes_of(*shorten_big_endian<3>(std::array<std::uint8_t, 4>{0, 1, 2, 3})), hex("010203"));
  EXPECT_FALSE(shorten_big_endian<3>(std::array<std::uint8_t, 4>{1, 0, 0, 0}).has_value());
}

TEST(DiskPrimitives, UnitAndFixedArraysRequireExactLengths) {
  EXPECT_TRUE(into_disk(platform::Unit{}).empty());
  (void)from_disk_bytes<platform::Unit>({});
  // An empty value is the whole encoding of Unit, so a single byte is already an error.
  EXPECT_PANIC_WITH(from_disk_bytes<platform::Unit>(hex("00")), "unexpected data in zero-sized column family type");
  // One byte short, one too many and none at all: hashes are not padded or cut the way heights are
  // widened.
  for (std::size_t n : {31u, 33u, 0u}) {
    SCOPED_TRACE(n);
    const disk_test::Bytes b(n, 7);
    EXPECT_PANIC_WITH(from_disk_bytes<norla_chain::block::Hash>(b), "wrong length");
    EXPECT_PANIC_WITH(from_disk_bytes<norla_chain::transaction::Hash>(b), "wrong length");
  }
  norla_chain::block::Hash h;
  // Each byte differs from the others, so a reversed order would show in the comparison.
  for (std::size_t i = 0; i < 32; ++i) h.bytes[i] = static_cast<std::uint8_t>(i);
  // Stored in the order produced by the hash, not the reversed display order.
  EXPECT_EQ(bytes_of(into_disk(h)), bytes_of(h.bytes));
  EXPECT_EQ(from_disk_bytes<norla_chain::block::Hash>(into_disk(h)), h);
}

TEST(DiskPrimitives, CompactIntegerCodes) {
  // Values up to 250 are their own byte. FB, FC and FD announce 2, 4 and 8 little-endian bytes, so
  // 251 becomes FB FB 00: the marker, then the value. The pairs around 250, 65,535 and
  // 4,294,967,295 pin down where the width changes.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00"}, {250, "fa"}, {251, "fbfb00"}, {65'535, "fbffff"}, {65'536, "fc00000100"},
      {4'294'967'295ull, "fcffffffff"}, {4'294'967'296ull, "fd0000000001000000"},
  };
  for (const auto& [v, bytes] : cases) {
    SCOPED_TRACE(v);
    // The writer is given the exact length in advance. compact_uint_len must therefore agree with
    // what put_uint writes, which is checked before take() moves the buffer out.
    CompactWriter w(compact_uint_len(v));
    w.put_uint(v);
    EXPECT_EQ(w.size(), compact_uint_len(v));
    const auto out = std::move(w).take();
    EXPECT_EQ(out, hex(bytes));
    CompactReader r(out);
    EXPECT_EQ(r.uint64().value(), v);
    // finish() succeeds when no byte is left, so it also proves that the read consumed the whole
    // code.
    EXPECT_TRUE(r.finish().ok());
  }
  // Longer forms than needed are read; reserved first bytes, short codes and wide values are errors.
  EXPECT_EQ(CompactReader(hex("fb0500")).uint64().value(), 5u);
  // The 32-bit read limits the value, not the width of its code: five in the eight-byte form is
  // accepted, while 2^32 in the same form is refused below.
  EXPECT_EQ(CompactReader(hex("fd0500000000000000")).uint32().value(), 5u);
  // FE and FF do not start a 64-bit value, FB 05 lacks one byte, FC 01 02 03 lacks one of four,
  // and the empty input has no first byte.
  for (const char* bad : {"fe", "ff", "fb05", "fc010203", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(CompactReader(hex(bad)).uint64().ok());
  }
  EXPECT_FALSE(CompactReader(hex("fd0000000001000000")).uint32().ok());
  EXPECT_FALSE(CompactReader(hex("02")).option_tag().ok());
  // Nothing was read before finish(), so both bytes are still there and it reports them.
  EXPECT_EQ(CompactReader(hex("00ff")).finish().error().message(), "Slice had bytes remaining after deserialization");
}

// Each refusal names its kind; its text is what the deserialization panic carries.
TEST(DiskPrimitives, CompactReaderRefusals) {
  // Selects which reader method a case runs, since the same bytes can fail differently: FF as an
  // integer has a bad first byte, while a tag may be only 0 or 1.
  enum class Read { U64, U32, Tag, Bytes4 };
  struct Case {
    const char* bytes;
    Read read;
    std::string_view kind;
    std::string message;
  } cases[] = {
      {"", Read::U64, "UnexpectedEnd", "io error: unexpected end of file"},
      {"fc0102", Read::U64, "UnexpectedEnd", "io error: unexpected end of file"},
      {"fe", Read::U64, "WideInteger", "128-bit integers are not supported"},
      {"ff", Read::U64, "InvalidIntegerTag", "invalid integer tag 255"},
      {"fd0000000001000000", Read::U32, "NotU32", "invalid value: integer `4294967296`, expected u32"},
      {"ff", Read::U32, "InvalidIntegerTag", "invalid integer tag 255"},
      {"02", Read::Tag, "InvalidOptionTag", "invalid tag 2 for an optional value"},
      {"", Read::Tag, "UnexpectedEnd", "io error: unexpected end of file"},
      {"010203", Read::Bytes4, "UnexpectedEnd", "io error: unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes in = hex(c.bytes);
    CompactReader r(in);
    // Set only when the read fails. A read that wrongly succeeds leaves it empty, and the
    // assertion after the switch stops the test before it is dereferenced.
    std::optional<DiskReadError> e;
    switch (c.read) {
      case Read::U64: if (auto v = r.uint64(); !v.ok()) e = v.error(); break;
      case Read::U32: if (auto v = r.uint32(); !v.ok()) e = v.error(); break;
      case Read::Tag: if (auto v = r.option_tag(); !v.ok()) e = v.error(); break;
      case Read::Bytes4: if (auto v = r.bytes(4); !v.ok()) e = v.error(); break;
    }
    ASSERT_TRUE(e.has_value());
    // The name tells the kinds apart even where texts are similar. FE and FF are both unusable
    // first bytes but are reported as WideInteger and InvalidIntegerTag.
    EXPECT_EQ(e->name(), c.kind);
    EXPECT_EQ(e->message(), c.message);
  }
}

TEST(BlockEncodings, TransactionLocations) {
  // 258 is 00 01 02 and 513 is 02 01, both big-endian, so keys sort by height first and then by
  // position in the block.
  const std::tuple<std::uint32_t, std::uint16_t, const char*> cases[] = {
      {0, 0, "0000000000"}, {1, 0, "0000010000"}, {258, 513, "0001020201"}, {16'777'216, 7, "ffffff0007"},
  };
  for (const auto& [h, i, bytes] : cases) {
    SCOPED_TRACE(bytes);
    const TransactionLocation loc{Height(h), TransactionIndex(i)};
    EXPECT_EQ(bytes_of(into_disk(loc)), hex(bytes));
    // Height 16,777,216 is written as ff ff ff and would read back as 16,777,215, so the way back
    // is checked only for heights that fit.
    if (h <= kMaxDiskHeight) {
      EXPECT_EQ(from_disk_bytes<TransactionLocation>(hex(bytes)), loc);
    }
  }
  EXPECT_EQ(TransactionLocation({Height(1), TransactionIndex(0)}).debug(),
            "TransactionLocation { height: Height(1), index: TransactionIndex(0) }");
  // Too short to split, or a remainder that is not the 2-byte index.
  for (const char* bad : {"0000", "00000100", "000001000000"}) {
    SCOPED_TRACE(bad);
    EXPECT_PANIC_WITH(from_disk_bytes<TransactionLocation>(hex(bad)), "wrong length");
  }
  // As an optional value only exactly 5 bytes are a location.
  using Opt = std::optional<TransactionLocation>;
  // The optional form turns a wrong length into an empty result where the plain form panics. An
  // empty optional is itself written as zero bytes, so it reads back as empty.
  EXPECT_EQ(from_disk_bytes<Opt>(hex("0000010002")), Opt(TransactionLocation{Height(1), TransactionIndex(2)}));
  EXPECT_EQ(from_disk_bytes<Opt>({}), Opt());
  EXPECT_EQ(from_disk_bytes<Opt>(hex("00000100")), Opt());
  EXPECT_TRUE(into_disk(Opt()).empty());
  // Position 65,535 is the last that fits 16 bits. The next one panics and does not wrap round to
  // 0, which would name the block's first transaction.
  EXPECT_PANIC_WITH(TransactionIndex::from_usize(65'536), "the maximum valid index fits in the inner type");
  EXPECT_EQ(TransactionIndex::from_usize(65'535).value, 65'535);
}

TEST(BlockEncodings, HeadersAndTransactionsRoundTripInConsensusForm) {
  for (std::size_t len : {std::size_t{1344}, std::size_t{36}}) {
    SCOPED_TRACE(len);
    const auto header = chain_test::test_header(len);
    const auto bytes = into_disk(*header);
    // The sizes are 140 fixed bytes, a length prefix and the variable part: 140 + 3 + 1344 = 1487
    // and 140 + 1 + 36 = 177. The prefix grows to three bytes once the length reaches 253.
    EXPECT_EQ(bytes.size(), len == 1344 ? 1487u : 177u);
    EXPECT_EQ(disk_test::Bytes(bytes.begin(), bytes.begin() + 4), hex("04000000"));
    const auto back = from_disk_bytes<std::shared_ptr<const norla_chain::block::Header>>(bytes);
    EXPECT_EQ(*back, *header);
    auto longer = bytes;
    longer.push_back(0);
    // A header has to use up its value exactly: one byte more fails with the same panic as a value
    // cut off inside the fixed part.
    EXPECT_PANIC_WITH(from_disk_bytes<norla_chain::block::Header>(longer),
                      "deserialization format should match the serialization format used by IntoDisk");
    EXPECT_PANIC_WITH(from_disk_bytes<norla_chain::block::Header>(std::span(bytes).first(100)),
                      "deserialization format should match the serialization format used by IntoDisk");
  }
  auto bad = *chain_test::test_header();
  bad.version = 3;
  // Writing can fail as well. The header serializer refuses version 3, and into_disk turns that
  // into a panic, so no such header is stored.
  EXPECT_PANIC_WITH(into_disk(bad), "serialization to vec doesn't fail");

  // Every transaction version of the fixtures.
  const auto block = chain_test::mixed_block(12);
  for (const auto& tx : block.transactions) {
    SCOPED_TRACE(tx->version().debug());
    const auto bytes = into_disk(*tx);
    // The stored bytes are the consensus serialization itself, with no wrapper of the database's
    // own, which is why the hash survives the round trip.
    EXPECT_EQ(bytes, norla_chain::transaction::transaction_to_bytes(*tx).bytes());
    const auto back = from_disk_bytes<std::shared_ptr<const norla_chain::transaction::Transaction>>(bytes);
    EXPECT_EQ(back->hash(), tx->hash());
    EXPECT_EQ(back->data(), tx->data());
    EXPECT_PANIC_WITH(from_disk_bytes<norla_chain::transaction::Transaction>(std::span(bytes).first(bytes.size() - 1)),
                      "deserialization format should match the serialization format used by IntoDisk");
  }
}

TransparentAddress kind_address(TransparentAddress::Kind kind, NetworkKind net, std::uint8_t fill) {
  TransparentAddress a;
  a.kind = kind;
  a.network_kind = net;
  a.hash.fill(fill);
  return a;
}

TEST(TransparentEncodings, AddressTypeCodes) {
  using K = TransparentAddress::Kind;
  // One code byte holds both kind and network: 0, 1 and 4 for Mainnet, 2, 3 and 5 for the test
  // networks. Testnet and Regtest get the same code, so the network kind cannot be fully recovered
  // from a key.
  const std::tuple<K, NetworkKind, std::uint8_t> cases[] = {
      {K::PayToPublicKeyHash, NetworkKind::Mainnet, 0}, {K::PayToScriptHash, NetworkKind::Mainnet, 1},
      {K::PayToPublicKeyHash, NetworkKind::Testnet, 2}, {K::PayToScriptHash, NetworkKind::Testnet, 3},
      {K::PayToPublicKeyHash, NetworkKind::Regtest, 2}, {K::PayToScriptHash, NetworkKind::Regtest, 3},
      {K::Tex, NetworkKind::Mainnet, 4},                {K::Tex, NetworkKind::Testnet, 5},
      {K::Tex, NetworkKind::Regtest, 5},
  };
  for (const auto& [kind, net, code] : cases) {
    SCOPED_TRACE(int(code));
    const auto a = kind_address(kind, net, 0xab);
    const auto key = into_disk(a);
    // A key is 21 bytes: the code, then the 20-byte hash unchanged.
    disk_test::Bytes expected(21, 0xab);
    expected[0] = code;
    EXPECT_EQ(bytes_of(key), expected);
    // Regtest reads back as Testnet: the two share keys.
    auto back = from_disk_bytes<TransparentAddress>(key);
    EXPECT_EQ(back.kind, kind);
    EXPECT_EQ(back.network_kind, net == NetworkKind::Regtest ? NetworkKind::Testnet : net);
    EXPECT_EQ(back.hash, a.hash);
  }
  disk_test::Bytes unknown(21, 0);
  // 6 is the first number after the known codes, and reading it panics; it is not mapped to some
  // default kind.
  unknown[0] = 6;
  EXPECT_PANIC_WITH(from_disk_bytes<TransparentAddress>(unknown), "unknown type code");
}

OutputLocation out_loc(std::uint32_t h, std::uint16_t tx, std::uint32_t out) {
  return {{Height(h), TransactionIndex(tx)}, out};
}

TEST(TransparentEncodings, OutputLocationsAndIndexKeys) {
  // The eight bytes are the five-byte transaction location and a three-byte big-endian output
  // index. Like heights, the index saturates, so outputs 16,777,215 and 16,777,216 get the same
  // key.
  EXPECT_EQ(bytes_of(into_disk(out_loc(1, 0, 0))), hex("0000010000000000"));
  EXPECT_EQ(bytes_of(into_disk(out_loc(1, 0, 16'777'215))), hex("0000010000ffffff"));
  EXPECT_EQ(bytes_of(into_disk(out_loc(1, 0, 16'777'216))), hex("0000010000ffffff"));
  // The last three bytes 00 01 03 are 256 + 3 = 259, and 00 02 before them is the transaction
  // index.
  EXPECT_EQ(from_disk_bytes<OutputLocation>(hex("00000a0002000103")), out_loc(10, 2, 259));
  // The output index is widened from 0 to 4 bytes; 5 is too many.
  EXPECT_EQ(from_disk_bytes<OutputLocation>(hex("00000a0002")), out_loc(10, 2, 0));
  EXPECT_EQ(from_disk_bytes<OutputLocation>(hex("00000a000201000000")), out_loc(10, 2, 16'777'216));
  EXPECT_PANIC_WITH(from_disk_bytes<OutputLocation>(hex("00000a00020100000000")), "must not exceed `MEM_SIZE`");
  // The first five bytes must be complete, since widening applies to the output index alone. Four
  // bytes therefore fail at the split.
  EXPECT_PANIC_WITH(from_disk_bytes<OutputLocation>(hex("00000a00")), "wrong length");

  const AddressTxKey tx_key{out_loc(5, 1, 2), {Height(9), TransactionIndex(3)}};
  // Eight bytes for the address's location, then five for the transaction. Keys of one address
  // share the first eight bytes and are ordered by height and index within them.
  EXPECT_EQ(bytes_of(into_disk(tx_key)), hex("0000050001000002 0000090003"));
  EXPECT_EQ(from_disk_bytes<AddressTxKey>(into_disk(tx_key)), tx_key);
  // The part after the first eight bytes must be exactly five long, so six and four are both
  // refused.
  EXPECT_PANIC_WITH(from_disk_bytes<AddressTxKey>(hex("0000050001000002 000009000300")), "wrong length");
  EXPECT_PANIC_WITH(from_disk_bytes<AddressTxKey>(hex("0000050001000002 00000900")), "wrong length");

  const AddressUtxoKey utxo_key{out_loc(5, 1, 2), out_loc(9, 3, 4)};
  EXPECT_EQ(bytes_of(into_disk(utxo_key)), hex("0000050001000002 0000090003000004"));
  EXPECT_EQ(from_disk_bytes<AddressUtxoKey>(into_disk(utxo_key)), utxo_key);
  // The second location follows the OutputLocation rule, so here the output index may be missing
  // and reads as 0, or have up to four bytes. The first location has a fixed eight, as nothing
  // else marks where it ends.
  EXPECT_EQ(from_disk_bytes<AddressUtxoKey>(hex("0000050001000002 0000090003")).unspent_output_location,
            out_loc(9, 3, 0));
  EXPECT_EQ(from_disk_bytes<AddressUtxoKey>(hex("0000050001000002 000009000301000000")).unspent_output_location,
            out_loc(9, 3, 16'777'216));
  EXPECT_PANIC_WITH(from_disk_bytes<AddressUtxoKey>(hex("0000050001000002 00000900030100000000")),
                    "unexpected `disk_bytes` length: must not exceed `MEM_SIZE`");
  EXPECT_PANIC_WITH(from_disk_bytes<AddressUtxoKey>(hex("0000050001000002 00000900")), "wrong length");
}

TEST(TransparentEncodings, BalanceRecords) {
  // Balance and received are little-endian numbers of eight bytes, with the big-endian output
  // location between them.
  const auto full = hex("0500000000000000 | 0000010000000000 | 0700000000000000");
  const auto r = from_disk_bytes<AddressBalanceRecord>(full);
  EXPECT_EQ(r.balance.value(), 5);
  EXPECT_EQ(r.location, out_loc(1, 0, 0));
  EXPECT_EQ(r.received, 7u);
  EXPECT_EQ(bytes_of(into_disk(r)), full);
  // The older 16-byte record has no received total; bytes past the 24th are ignored.
  const auto legacy = from_disk_bytes<AddressBalanceRecord>(std::span(full).first(16));
  EXPECT_EQ(legacy.balance.value(), 5);
  EXPECT_EQ(legacy.received, 0u);
  auto longer = full;
  longer.push_back(0xee);
  EXPECT_EQ(from_disk_bytes<AddressBalanceRecord>(longer), r);
  // 15 bytes cut into the location, so not even the older form is complete.
  EXPECT_PANIC_WITH(from_disk_bytes<AddressBalanceRecord>(std::span(full).first(15)), "wrong length");

  // A stored record must be NonNegative; an operand may be negative but within the money range.
  auto with_balance = [&](std::int64_t v) {
    // Works on a copy, so full stays unchanged for the other cases. The cast writes a negative
    // balance as its two's complement bytes.
    auto b = full;
    put_u64_le(b.data(), static_cast<std::uint64_t>(v));
    return b;
  };
  EXPECT_PANIC_WITH(from_disk_bytes<AddressBalanceRecord>(with_balance(-1)), "out of range");
  EXPECT_PANIC_WITH(from_disk_bytes<AddressBalanceRecord>(with_balance(MAX_MONEY + 1)), "out of range");
  // The type chosen by the reader sets the range. A record begins at zero, whereas a change may go
  // down to -MAX_MONEY; one less is refused for it too.
  EXPECT_EQ(from_disk_bytes<AddressBalanceChange>(with_balance(-MAX_MONEY)).balance.value(), -MAX_MONEY);
  EXPECT_PANIC_WITH(from_disk_bytes<AddressBalanceChange>(with_balance(-MAX_MONEY - 1)), "out of range");
}

TEST(TransparentEncodings, OutputsAndStoredUtxos) {
  norla_chain::transparent::Output empty;
  // Eight bytes for the value and one zero for the script length.
  EXPECT_EQ(into_disk(empty), hex("000000000000000000"));
  const auto at = [&](std::uint16_t tx) { return utxo_from_stored(out_loc(10, tx, 1), empty); };
  EXPECT_EQ(at(0).height, 10u);
  // Whether an output is from a coinbase is not stored but derived from its location: transaction
  // index 0 is the coinbase, any other is not.
  EXPECT_TRUE(at(0).from_coinbase);
  EXPECT_FALSE(at(2).from_coinbase);
  EXPECT_EQ(ordered_utxo_from_stored(out_loc(10, 2, 1), empty).tx_index_in_block, 2u);

  norla_chain::transparent::Output o;
  o.value = Amount<NonNegative>::from_i64(5000).value();
  o.lock_script.bytes = disk_test::Bytes(300, 0x51);
  const auto bytes = into_disk(o);
  // This length uses the consensus CompactSize, not the compact integer code of the tree values:
  // 300 is FD 2C 01 here but would be FB 2C 01 there.
  EXPECT_EQ(disk_test::Bytes(bytes.begin() + 8, bytes.begin() + 11), hex("fd2c01"));
  EXPECT_EQ(from_disk_bytes<norla_chain::transparent::Output>(bytes), o);
  // The stored form is the consensus form at every CompactSize width.
  for (std::size_t n : {0u, 1u, 252u, 253u, 65'535u, 65'536u, 100'000u}) {
    SCOPED_TRACE(n);
    // 252 is the last length with a one-byte prefix, 253 the first with FD, 65,535 the last of
    // those and 65,536 the first with FE.
    o.lock_script.bytes.assign(n, 0xac);
    const auto stored = into_disk(o);
    EXPECT_EQ(stored, norla_chain::dravo_serialize_to_vec(o).value());
    EXPECT_EQ(from_disk_bytes<norla_chain::transparent::Output>(stored), o);
  }

  auto above_max = hex("0000000000000000 00");
  // Only the amount is wrong; the zero script length after it is valid, so the range check is what
  // refuses this value.
  put_u64_le(above_max.data(), MAX_MONEY + 1);
  // Value out of range, value cut short, script cut short, non-canonical lengths (FD FC 00, FD 01 00), a length
  // above the protocol message limit (FE 01 00 20 00), a byte left over.
  for (const auto& bad : {above_max, hex("00000000000000"), hex("0000000000000000 02 51"),
                          hex("0000000000000000 fdfc00"), hex("0000000000000000 fd0100 51"),
                          hex("0000000000000000 fe01002000"), hex("0000000000000000 01 51 00")}) {
    // FE 01 00 20 00 stands for 2,097,153 bytes, one above 2 MiB, and is refused on the length
    // alone. FD FC 00 and FD 01 00 encode 252 and 1, which belong in a single byte.
    EXPECT_PANIC_WITH(from_disk_bytes<norla_chain::transparent::Output>(bad),
                      "deserialization format should match the serialization format used by IntoDisk");
  }
}

// from_i64 admits just the range from -MAX_MONEY to MAX_MONEY, so every operand built here is
// valid and an overflow can only come from adding operands up.
disk_test::Bytes change(std::int64_t balance, std::uint64_t received, OutputLocation loc) {
  return bytes_of(into_disk(AddressBalanceChange{Amount<NegativeAllowed>::from_i64(balance).value(), received, loc}));
}

AddressBalanceChange merged(std::optional<disk_test::Bytes> existing, std::vector<disk_test::Bytes> operands) {
  // The spans point into the two parameters, which are taken by value and so stay alive until the
  // merge returns.
  std::vector<ByteSpan> ops(operands.begin(), operands.end());
  std::optional<ByteSpan> ex;
  if (existing) ex = *existing;
  auto out = fetch_add_balance_and_received(ex, ops);
  // A missing result would make the read below meaningless, so it ends the test as an exception.
  if (!out) throw std::runtime_error("no merge result");
  // Read as a change and not as a record, because a merge without a stored value may end below
  // zero.
  return from_disk_bytes<AddressBalanceChange>(*out);
}

TEST(BalanceMerge, FullAndPartialMerges) {
  // Full merge: balances add, received adds, the smallest location stays.
  auto full = merged(change(10, 10, out_loc(5, 0, 0)), {change(-10, 0, out_loc(9, 0, 0)), change(3, 3, out_loc(7, 0, 0))});
  // 10 - 10 + 3 = 3 for the balance and 10 + 0 + 3 = 13 for received: spending lowers the balance
  // but not the received total.
  EXPECT_EQ(full.balance.value(), 3);
  EXPECT_EQ(full.received, 13u);
  EXPECT_EQ(full.location, out_loc(5, 0, 0));

  // A partial merge may go negative; merging it into the stored record gives the same result as all at once.
  const auto a = change(-3, 0, out_loc(4, 1, 0)), b = change(1, 1, out_loc(4, 0, 2));
  auto partial = merged(std::nullopt, {a, b});
  EXPECT_EQ(partial.balance.value(), -2);
  EXPECT_EQ(partial.received, 1u);
  // Locations compare by height, transaction and then output. Both are at height 4, so transaction
  // 0 wins over transaction 1 although its output index is larger.
  EXPECT_EQ(partial.location, out_loc(4, 0, 2));
  const auto stored = change(2, 5, out_loc(3, 0, 0));
  const auto stepwise = merged(stored, {bytes_of(into_disk(partial))});
  // Grouping must not change the outcome: 2 + (-2) is the same as 2 - 3 + 1. In the second form
  // the running balance passes through -1, so a negative sum on the way must not be refused.
  EXPECT_EQ(stepwise, merged(stored, {a, b}));
  EXPECT_EQ(stepwise.balance.value(), 0);

  // One operand alone comes back re-encoded in 24 bytes, also from a 16-byte input.
  const auto op = change(4, 9, out_loc(1, 0, 0));
  // The first 16 bytes leave out the received total of 9, which is why the result below reports 0.
  const disk_test::Bytes legacy(op.begin(), op.begin() + 16);
  std::vector<ByteSpan> ops{legacy};
  auto single = fetch_add_balance_and_received(std::nullopt, ops);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->size(), 24u);
  EXPECT_EQ(from_disk_bytes<AddressBalanceChange>(*single).received, 0u);
  // With neither a stored value nor an operand there is nothing to add up, so no record is made
  // up.
  EXPECT_FALSE(fetch_add_balance_and_received(std::nullopt, {}).has_value());
  // An existing value with no operands is returned as it is.
  EXPECT_EQ(merged(op, {}).balance.value(), 4);
}

TEST(BalanceMerge, ReceivedSaturatesAndBalanceOverflowPanics) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // (2^64 - 2) + 5 does not fit in 64 bits and stops at the maximum. The received total is allowed
  // to lose precision this way, the balance is not.
  EXPECT_EQ(merged(change(0, max - 1, out_loc(1, 0, 0)), {change(0, 5, out_loc(1, 0, 0))}).received, max);
  // Both operands are valid by themselves, but MAX_MONEY + 1 leaves the money range, so the merge
  // panics and does not clamp.
  EXPECT_PANIC_WITH(merged(change(MAX_MONEY, 0, out_loc(1, 0, 0)), {change(1, 0, out_loc(1, 0, 0))}),
                    "address balance/received should not overflow");
  // The same limit holds downwards, and also in a partial merge with no stored value.
  EXPECT_PANIC_WITH(merged(std::nullopt, {change(-MAX_MONEY, 0, out_loc(1, 0, 0)), change(-1, 0, out_loc(1, 0, 0))}),
                    "address balance/received should not overflow");
}

}  // namespace
