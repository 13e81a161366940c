/*
 * Pins the byte formats and error values of the serialization layer: compact sizes, readers,
 * vectors, optionals, timestamps and the errors that carry failures up. The usual pattern is to
 * write a value, compare the bytes, read them back, and then try input that is cut short or over a
 * limit. Reads go through SliceReader and, in several tests, through TrickleReader, which hands
 * out the same bytes in small interrupted steps. Over-limit counts have to be refused from the
 * count alone, before element bytes are needed. The last test covers the texts of the chain-level
 * errors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <tuple>

#include "norla_chain_test_support/chain_test_util.hpp"
#include "norla_chain/serialization.hpp"

using namespace norla_chain;
using chain_test::hex;
using chain_test::to_hex;

namespace {

// A reader that yields one byte per call and reports an interruption before every byte: exercises the
// generic exact-read loop rather than the slice fast path.
class TrickleReader final : public Reader {
 public:
  explicit TrickleReader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  // A caller has to retry on Interrupted and keep asking until its buffer is full. A result of 0
  // marks the end of the data.
  Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    // The flag is flipped before it is tested, so from its initial false the first call is an
    // interrupted one.
    if (interrupt_ = !interrupt_; interrupt_) return platform::err(IoError(IoErrorKind::Interrupted, "interrupted"));
    if (out.empty() || pos_ == data_.size()) return std::size_t{0};
    out[0] = data_[pos_++];
    return std::size_t{1};
  }
  std::size_t position() const { return pos_; }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool interrupt_ = false;
};

template <class T>
std::string write_hex(const T& v) {
  auto bytes = dravo_serialize_to_vec(v);
  EXPECT_TRUE(bytes.ok());
  return to_hex(*bytes);
}

}  // namespace

TEST(ChainCompactSize, EncodesShortestForm) {
  // The values sit on the edges of the forms: 252 is the last in one byte, 253 the first in three,
  // 65536 the first in five and 2^32 the first in nine. The bytes after the tag are little-endian,
  // so 253 is fd fd 00.
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "00"}, {252, "fc"}, {253, "fdfd00"}, {65535, "fdffff"}, {65536, "fe00000100"},
      {2097152, "fe00002000"}, {0xffffffffULL, "feffffffff"}, {0x100000000ULL, "ff0000000001000000"}};
  for (auto [v, h] : cases) {
    EXPECT_EQ(write_hex(CompactSize64(v)), h) << v;
    EXPECT_EQ(compact_size_len(v), std::strlen(h) / 2) << v;
    // The message form stops at 2,097,152, so the two largest values are tried with the 64-bit
    // form alone.
    if (v <= MAX_PROTOCOL_MESSAGE_LEN) {
      auto m = CompactSizeMessage::from_count(v);
      ASSERT_TRUE(m.ok());
      EXPECT_EQ(write_hex(*m), h);
      EXPECT_EQ(dravo_serialized_size(*m), std::strlen(h) / 2);
      auto back = dravo_deserialize_from<CompactSizeMessage>(hex(h));
      ASSERT_TRUE(back.ok()) << h;
      EXPECT_EQ(back->value(), v);
    }
    auto back64 = dravo_deserialize_from<CompactSize64>(hex(h));
    ASSERT_TRUE(back64.ok()) << h;
    EXPECT_EQ(back64->value(), v);
  }
}

// Every encoding read by the three forms. "ok:N" is success with value N; other texts are the error.
TEST(ChainCompactSize, ThreeFormsAgreeOnTheRules) {
  struct Case {
    const char* bytes;
    const char* message;  // CompactSizeMessage
    const char* size64;   // CompactSize64
    const char* library;  // encoding library count
  };
  const char* nc = "non-canonical CompactSize";
  // The form is checked before the limits: ffffffffff00000000 is 4,294,967,295 in nine bytes, over
  // the message and library limits, yet it is reported as non-canonical. 2^32 fails the message
  // form's conversion to 32 bits, not its limit. The library form accepts 33,554,432 and refuses
  // one more.
  const Case cases[] = {
      {"fdfc00", nc, nc, nc},
      {"feffff0000", nc, nc, nc},
      {"fe00002000", "ok:2097152", "ok:2097152", "ok:2097152"},
      {"fe01002000", "CompactSize larger than protocol message limit", "ok:2097153", "ok:2097153"},
      {"ff0000000001000000", "TryFromIntError", "ok:4294967296", "CompactSize too large"},
      {"ff0000000000000000", nc, nc, nc},
      {"ffffffffff00000000", nc, nc, nc},
      {"fe00000002", "CompactSize larger than protocol message limit", "ok:33554432", "ok:33554432"},
      {"fe01000002", "CompactSize larger than protocol message limit", "ok:33554433", "CompactSize too large"},
      {"", "eof", "eof", "eof"},
      {"fd01", "eof", "eof", "eof"},
  };
  for (const Case& c : cases) {
    const auto bytes = hex(c.bytes);
    // The forms report errors through different types, so the caller first reduces a result to
    // plain values and flags. A failed ASSERT in here returns from the lambda, and the test goes
    // on with the next form.
    auto expect = [&](const char* want, bool ok, std::uint64_t v, const std::string& err_text, bool try_int,
                      bool eof, const char* form) {
      const std::string w = want;
      // Searching backwards from position 0 makes this a prefix test; the number starts at
      // character 3.
      if (w.rfind("ok:", 0) == 0) {
        ASSERT_TRUE(ok) << c.bytes << " " << form << " " << err_text;
        EXPECT_EQ(std::to_string(v), w.substr(3)) << c.bytes << " " << form;
      } else {
        ASSERT_FALSE(ok) << c.bytes << " " << form;
        if (w == "eof") EXPECT_TRUE(eof) << c.bytes << " " << form;
        else if (w == "TryFromIntError") EXPECT_TRUE(try_int) << c.bytes << " " << form;
        else EXPECT_EQ(err_text, w) << c.bytes << " " << form;
      }
    };
    {
      auto r = dravo_deserialize_from<CompactSizeMessage>(bytes);
      // payload_text() is the bare text, while message() puts "parse error: " in front; the second
      // is checked separately below.
      expect(c.message, r.ok(), r.ok() ? r->value() : 0, r.ok() ? "" : r.error().payload_text(),
             !r.ok() && r.error().kind() == SerializationErrorKind::TryFromIntError,
             !r.ok() && r.error().kind() == SerializationErrorKind::Io &&
                 r.error().io_error()->kind == IoErrorKind::UnexpectedEof,
             "message");
      if (!r.ok() && r.error().kind() == SerializationErrorKind::Parse) {
        EXPECT_EQ(r.error().message(), std::string("parse error: ") + c.message);
      }
    }
    {
      auto r = dravo_deserialize_from<CompactSize64>(bytes);
      // The conversion flag is fixed at false because a 64-bit value needs no narrowing, and no
      // row expects that error here.
      expect(c.size64, r.ok(), r.ok() ? r->value() : 0, r.ok() ? "" : r.error().payload_text(), false,
             !r.ok() && r.error().kind() == SerializationErrorKind::Io, "size64");
    }
    {
      SliceReader sr(bytes);
      auto r = dravo_encoding::read_compact_size(sr);
      expect(c.library, r.ok(), r.ok() ? *r : 0, r.ok() ? "" : r.error().message, false,
             !r.ok() && r.error().kind == IoErrorKind::UnexpectedEof, "library");
      if (!r.ok() && std::string(c.library) != "eof") {
        // Refusals by the library are InvalidInput, which tells them apart from running out of
        // bytes.
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
      }
    }
  }
}

TEST(ChainCompactSize, MessageConstructionLimits) {
  EXPECT_TRUE(CompactSizeMessage::from_count(MAX_PROTOCOL_MESSAGE_LEN).ok());
  auto over = CompactSizeMessage::from_count(MAX_PROTOCOL_MESSAGE_LEN + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().is_parse("CompactSize larger than protocol message limit"));
  // 2^32 does not fit 32 bits, so it fails in the conversion and gets a different error kind from
  // a value just over the limit.
  auto wide = CompactSizeMessage::from_count(0x100000000ULL);
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().kind(), SerializationErrorKind::TryFromIntError);
  EXPECT_EQ(wide.error().message(), "CompactSize too large: out of range integral type conversion attempted");
}

TEST(ChainCompactSize, LibraryWriteRefusesTooLargeBeforeWriting) {
  VecWriter w;
  // The limit is checked before the first byte goes out, so a refused count leaves no partial
  // prefix. The same writer is used again below and must then hold just the five bytes of the
  // accepted value.
  auto r = dravo_encoding::write_compact_size(w, dravo_encoding::MAX_COMPACT_SIZE + 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "CompactSize too large");
  EXPECT_TRUE(w.bytes().empty());
  EXPECT_FALSE(dravo_encoding::compact_size_serialized_size(dravo_encoding::MAX_COMPACT_SIZE + 1).ok());
  ASSERT_TRUE(dravo_encoding::write_compact_size(w, dravo_encoding::MAX_COMPACT_SIZE).ok());
  EXPECT_EQ(to_hex(w.bytes()), "fe00000002");
  // The raw 64-bit read has no upper limit.
  const auto sr_bytes = hex("ff0000000001000000");
  SliceReader sr(sr_bytes);
  auto raw = dravo_encoding::read_compact_size_u64(sr);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, 0x100000000ULL);
}

TEST(ChainReaders, ExactReadsThroughEverySource) {
  const auto data = hex("0102030405");
  TrickleReader trickle(data);
  // Four bytes take eight calls, with one interruption before each byte. Read as little-endian, 01
  // 02 03 04 is 0x04030201.
  auto v = trickle.read_u32_le();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 0x04030201u);
  auto more = trickle.read_u16_le();  // one byte left
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().io_error()->kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(more.error().message(), "io error: failed to fill whole buffer");

  SliceReader s(data);
  LimitedReader lim(s, 3);
  std::uint8_t buf[4];
  EXPECT_FALSE(lim.read_exact({buf, 4}).ok());
  // A fresh source keeps this check independent of how far the failed read above moved the first
  // one.
  SliceReader s2(data);
  LimitedReader lim2(s2, 3);
  EXPECT_TRUE(lim2.read_exact({buf, 3}).ok());
  EXPECT_FALSE(lim2.read_u8().ok());
  // The limit refuses the fourth byte without taking it from the source.
  EXPECT_EQ(s2.position(), 3u);

  const auto a_bytes = hex("01");
  const auto b_bytes = hex("0203");
  SliceReader a(a_bytes), b(b_bytes);
  // One byte in the first source and two in the second, so the three-byte read has to cross over.
  ChainReader chain(a, b);
  auto c = chain.read_array<3>();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)[2], 3);

  // A limit over a slice is a window; the outer cursor moves by what was consumed.
  SliceReader outer(data);
  auto got = with_read_limit(outer, 2, [](Reader& r) { return r.read_u32_le(); });
  EXPECT_FALSE(got.ok());
  auto got2 = with_read_limit(outer, 2, [](Reader& r) { return r.read_u16_le(); });
  ASSERT_TRUE(got2.ok());
  // The failed four-byte read used up the two bytes of its window, 01 02, so the next window
  // starts at 03 04.
  EXPECT_EQ(*got2, 0x0403);
}

TEST(ChainSerializationError, DisplayTexts) {
  EXPECT_EQ(SerializationError(IoError::unexpected_eof()).message(), "io error: failed to fill whole buffer");
  EXPECT_EQ(SerializationError::parse("x").message(), "parse error: x");
  // The arguments are the index and the length of the bad sequence. Without a length, the input
  // ended inside a character and the text says incomplete.
  EXPECT_EQ(SerializationError::utf8(3, 1).message(), "string was not UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(SerializationError::utf8(3, std::nullopt).message(), "string was not UTF-8: incomplete utf-8 byte sequence from index 3");
  EXPECT_EQ(SerializationError::try_from_slice().message(), "slice was the wrong length: could not convert slice to array");
  EXPECT_EQ(SerializationError::from_hex("Odd number of digits").message(), "string was not hex: Odd number of digits");
  EXPECT_EQ(SerializationError::amount("amount is out of range").message(),
            "input couldn't be parsed as a drib `Amount`: amount is out of range");
  EXPECT_EQ(SerializationError::bad_transaction_balance().message(),
            "transaction balance is non-zero but doesn't have Velmont shielded spends or outputs");
  EXPECT_EQ(SerializationError::script("s").message(), "script error: s");
  EXPECT_EQ(SerializationError::opcode("o").message(), "script opcode error: o");
  EXPECT_EQ(SerializationError::num("n").message(), "script number error: n");
  EXPECT_EQ(SerializationError::parse("non-canonical CompactSize").debug(), "Parse(\"non-canonical CompactSize\")");
  EXPECT_EQ(SerializationError::bad_transaction_balance().debug(), "BadTransactionBalance");
}

TEST(ChainSerializationError, IoConversionsKeepKindAndText) {
  // The only holder gets the I/O error itself back (system code included).
  IoError os = IoError::from_errno(ENOENT);
  SerializationError e(os);
  IoError back = std::move(e).into_io_error();
  EXPECT_EQ(back, os);
  // While a copy shares it: a new error of the same kind and text, without the system code.
  const IoError denied = IoError::from_errno(EACCES);
  SerializationError shared(denied);
  // Both errors now share one I/O error, so it cannot be moved out without emptying the copy.
  SerializationError copy = shared;
  IoError b2 = std::move(shared).into_io_error();
  EXPECT_EQ(b2.kind, denied.kind);
  EXPECT_EQ(b2.message, denied.message);
  EXPECT_EQ(b2.os_code, 0);
  // b2 has system code 0 while the copy's error came from EACCES, so equality between
  // serialization errors leaves that code out.
  EXPECT_EQ(SerializationError(b2), copy);
  EXPECT_EQ(*copy.io_error(), denied);  // the copy still holds its error

  IoError bal = SerializationError::bad_transaction_balance().to_io_error();
  EXPECT_EQ(bal.kind, IoErrorKind::InvalidData);
  // The I/O form has its own wording; message() gives a different text for the same error.
  EXPECT_EQ(bal.message, "bad transaction balance: non-zero with no Velmont shielded spends or outputs");
  IoError p = SerializationError::parse("non-canonical CompactSize").to_io_error();
  EXPECT_EQ(p.kind, IoErrorKind::InvalidData);
  EXPECT_EQ(p.message, "non-canonical CompactSize");
  // The original error stays reachable as the source, so a caller can still ask which parse error
  // it was.
  ASSERT_TRUE(p.source);
  EXPECT_TRUE(p.source->is_parse("non-canonical CompactSize"));

  IoError wrapped = IoError::wrap(SerializationError::try_from_int());
  // wrap gives the kind Other, where to_io_error gave InvalidData for the errors above.
  EXPECT_EQ(wrapped.kind, IoErrorKind::Other);
  ASSERT_TRUE(wrapped.source);
  EXPECT_EQ(wrapped.source->kind(), SerializationErrorKind::TryFromIntError);
}

namespace {
// A minimal element for the vector tests: a fixed 32 bytes, with a bound of 101 entries declared
// in kMaxAllocation.
struct Locator {
  std::array<std::uint8_t, 32> hash{};
  static constexpr std::uint64_t kMaxAllocation = 101;
  Status<IoError> dravo_serialize(Writer& w) const { return w.write_all(hash); }
  static Result<Locator, SerializationError> dravo_deserialize(Reader& r) {
    // Returns early with the error when fewer than 32 bytes can be read.
    NORLA_TRY(auto h, r.read_array<32>());
    return Locator{h};
  }
  friend bool operator==(const Locator&, const Locator&) = default;
};
}  // namespace

TEST(ChainVectors, CountsAreBoundedBeforeReading) {
  // 101 entries are read, 102 refused from the count alone (no element bytes follow).
  std::vector<Locator> items(101);
  // Marks the last entry, so losing it or reading it as zeros breaks the comparison.
  items[100].hash[0] = 7;
  VecWriter w;
  ASSERT_TRUE(write_vec(w, items).ok());
  // 101 is below 253 and needs one count byte, so the total is 1 + 3232 = 3233.
  EXPECT_EQ(w.bytes().size(), 1 + 101 * 32u);
  EXPECT_EQ(vec_serialized_size(items), w.bytes().size());
  SliceReader r(w.bytes());
  auto v = read_vec<Locator>(r);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, items);

  // Hex 66 is 102, one over the bound. A reader that went for an entry first would report Io in
  // place of the parse error.
  const auto too_many_bytes = hex("66");
  SliceReader too_many(too_many_bytes);  // 102
  auto tm = read_vec<Locator>(too_many);
  ASSERT_FALSE(tm.ok());
  EXPECT_TRUE(tm.error().is_parse("Vector longer than max_allocation"));
  EXPECT_EQ(too_many.position(), 1u);  // positioned just after the count

  // A truncated element ends the read with Io.
  auto trunc = w.bytes();
  trunc.pop_back();
  // 3232 bytes remain, so the last entry has 31 of its 32.
  SliceReader tr(trunc);
  auto t = read_vec<Locator>(tr);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), SerializationErrorKind::Io);

  // Shared pointers carry the bound of what they point to.
  static_assert(max_allocation<std::shared_ptr<const Locator>> == 101);
  // A zero count is complete on its own and needs no entry bytes.
  const auto empty_bytes = hex("00");
  SliceReader empty(empty_bytes);
  auto e = read_vec<std::shared_ptr<const Locator>>(empty);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->empty());
}

TEST(ChainVectors, ByteVectorsLimitsAndShortSources) {
  // At the limit the read succeeds; one more is refused from the count.
  std::vector<std::uint8_t> big(MAX_U8_ALLOCATION, 0xab);
  VecWriter w;
  ASSERT_TRUE(write_bytes(w, big).ok());
  SliceReader r(w.bytes());
  auto got = read_bytes(r);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), MAX_U8_ALLOCATION);
  EXPECT_TRUE(r.empty());

  // The value 0x001ffffc is still under the 2,097,152 message limit, so the count itself is read
  // and the byte vector's own limit refuses it.
  const auto over_bytes = hex("fefcff1f00");
  SliceReader over(over_bytes);  // 2,097,148
  auto o = read_bytes(over);
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error().is_parse("Byte vector longer than MAX_U8_ALLOCATION"));

  for (bool slice : {true, false}) {
    auto short_src = hex("0a010203040506070809");  // says 10, holds 9
    SliceReader sr(short_src);
    TrickleReader tr(short_src);
    auto s = slice ? read_bytes(sr) : read_bytes(tr);
    ASSERT_FALSE(s.ok());
    ASSERT_EQ(s.error().kind(), SerializationErrorKind::Io);
    EXPECT_EQ(s.error().io_error()->kind, IoErrorKind::UnexpectedEof);
    // Both sources must give this text, which differs from the "failed to fill whole buffer" of
    // fixed-size reads.
    EXPECT_EQ(s.error().io_error()->message, "reader ended before external_count bytes were read");
  }

  // Writing a length beyond the protocol limit is an I/O error of kind invalid data.
  std::vector<std::uint8_t> huge(MAX_PROTOCOL_MESSAGE_LEN + 1);
  SizeCounter counter;
  auto bad = write_bytes(counter, huge);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().message, "CompactSize larger than protocol message limit");

  VecWriter empty;
  ASSERT_TRUE(write_bytes(empty, {}).ok());
  // An empty byte vector is just its count.
  EXPECT_EQ(to_hex(empty.bytes()), "00");
}

TEST(ChainDravoEncoding, ByteVectorsInChunksAndVectors) {
  std::vector<std::uint8_t> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  VecWriter w;
  ASSERT_TRUE(dravo_encoding::write_byte_vector(w, data).ok());
  for (bool slice : {true, false}) {
    SliceReader sr(w.bytes());
    TrickleReader tr(w.bytes());
    // The choice is made through the base class, so one call below covers both kinds of source.
    Reader& r = slice ? static_cast<Reader&>(sr) : static_cast<Reader&>(tr);
    auto got = dravo_encoding::read_byte_vector(r);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, data);
  }
  // A false count costs one chunk at most and fails with the reader's error.
  const auto liar_bytes = hex("fe00000002ff");
  SliceReader liar(liar_bytes);
  auto l = dravo_encoding::read_byte_vector(liar);
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().kind, IoErrorKind::UnexpectedEof);

  const std::vector<std::uint32_t> xs = {1, 2, 3};
  VecWriter vw;
  // The caller supplies the element format, so put and get must agree on it: four little-endian
  // bytes.
  auto put = [](Writer& ww, const std::uint32_t& x) { return ww.write_u32_le(x); };
  ASSERT_TRUE(dravo_encoding::write_vector<std::uint32_t>(vw, xs, put).ok());
  SliceReader vr(vw.bytes());
  auto get = [](Reader& rr) -> Result<std::uint32_t, IoError> {
    std::uint8_t b[4];
    BRELM_TRY_VOID(rr.read_exact(b));
    // The bytes are widened first. Left to promote to int, a last byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  };
  auto back = dravo_encoding::read_vector<std::uint32_t>(vr, get);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, xs);

  VecWriter ow;
  ASSERT_TRUE(dravo_encoding::write_optional<std::uint32_t>(ow, std::nullopt, put).ok());
  ASSERT_TRUE(dravo_encoding::write_optional<std::uint32_t>(ow, 5u, put).ok());
  // A missing value is the single byte 00. A present one is 01 followed by the value, here 05 00
  // 00 00.
  EXPECT_EQ(to_hex(ow.bytes()), "000105000000");
  SliceReader orr(ow.bytes());
  auto o1 = dravo_encoding::read_optional<std::uint32_t>(orr, get);
  auto o2 = dravo_encoding::read_optional<std::uint32_t>(orr, get);
  ASSERT_TRUE(o1.ok() && o2.ok());
  EXPECT_FALSE(o1->has_value());
  // The first star opens the result, the second the optional inside it.
  EXPECT_EQ(**o2, 5u);
}

TEST(ChainDateTime32, ConversionsAndEncoding) {
  EXPECT_EQ(datetime_debug(DateTime32(0).to_datetime()), "1970-01-01T00:00:00Z");
  EXPECT_EQ(datetime_debug(DateTime32(0xffffffffu).to_datetime()), "2106-02-07T06:28:15Z");
  EXPECT_EQ(DateTime32(1).debug(), "DateTime32 { timestamp: 1, calendar: 1970-01-01T00:00:01Z }");

  auto t = dravo_deserialize_from<DateTime32>(hex("01000000"));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->timestamp(), 1u);
  EXPECT_EQ(write_hex(*t), "01000000");
  EXPECT_FALSE(dravo_deserialize_from<DateTime32>(hex("010000")).ok());

  using std::chrono::milliseconds;
  EXPECT_FALSE(DateTime32::from_datetime(datetime_from_unix(-1)).has_value());
  // This is half a second before 1970. Rounding toward zero would make it timestamp 0, so the
  // conversion must not treat it as in range.
  EXPECT_FALSE(DateTime32::from_datetime(datetime_from_unix(-1) + milliseconds(500)).has_value());
  EXPECT_FALSE(DateTime32::from_datetime(datetime_from_unix(4294967296LL)).has_value());
  // The fraction is dropped, so 4294967295.999 still fits, while the whole second 4294967296 does
  // not.
  auto top = DateTime32::from_datetime(datetime_from_unix(4294967295LL) + milliseconds(999));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->timestamp(), 0xffffffffu);

  // A time before the timestamp gives 0 instead of wrapping round to a huge unsigned number; a
  // later one gives the difference, 150 - 100 = 50.
  EXPECT_EQ(DateTime32(100).saturating_elapsed(datetime_from_unix(50)), 0u);
  EXPECT_EQ(DateTime32(100).saturating_elapsed(datetime_from_unix(150)), 50u);
  EXPECT_LT(DateTime32(5), DateTime32(6));
}

#include "norla_chain/error.hpp"

TEST(ChainError, ChainModelErrorTexts) {
  EXPECT_EQ(ChainError::invalid_consensus_branch_id().message(), "invalid consensus branch id");
  // The I/O text comes through as it is, without the "io error: " that SerializationError puts in
  // front.
  EXPECT_EQ(ChainError::from_io(IoError(IoErrorKind::Other, "disk gone")).message(), "disk gone");
  EXPECT_EQ(ChainError::missing_network_upgrade().message(), "the transaction is missing a network upgrade");
  // The flag picks the operation named in the text: false for addition, true for subtraction.
  EXPECT_EQ(ChainError::amount(false).message(), "DribBalance addition resulted in a value outside the valid range.");
  EXPECT_EQ(ChainError::amount(true).message(), "DribBalance subtraction resulted in a value outside the valid range.");
  EXPECT_EQ(ChainError::conversion("x").message(), "Norla's type could not be converted to its Quillon equivalent: x");
  EXPECT_STREQ(ChainError::conversion("x").debug_name(), "Conversion");
  // The same error has two texts that differ in the case of the first letter, so the two functions
  // cannot be swapped.
  EXPECT_STREQ(chain_tree_error_message(NoteCommitmentTreeError::FullTree), "The note commitment tree is full");
  EXPECT_STREQ(tree_module_error_message(NoteCommitmentTreeError::FullTree), "the note commitment tree is full");
  // The flag is true for an I/O failure and false for one from dravo_history, and it selects the
  // prefix.
  EXPECT_EQ((HistoryTreeError{true, "x"}).message(), "I/O error: x");
  EXPECT_EQ((HistoryTreeError{false, "y"}).message(), "dravo_history error: y");
}
