/*
 * Checks the opcode parser, the script number codec, the builder of minimal pushes and the script
 * predicates against literal bytes and expected results. parse_one folds a parse outcome into one
 * string, so a single table can hold successes and errors side by side, together with how far the
 * view advanced. Pushes built from byte slices are also serialized and parsed back, which ties
 * builder, serializer and parser together.
 */
#include <gtest/gtest.h>

#include <limits>

#include "dravo_script/opcode.hpp"
#include "dravo_script/pattern.hpp"
#include "dravo_script/script.hpp"
#include "script_asm.hpp"

namespace dravo_script {
namespace {

using test::assemble;
using test::hex;

// One parse outcome, printed: "push <n>", "op <name>", "reserved <name>" or the error message.
std::string parse_one(const Bytes& s, std::size_t* consumed = nullptr) {
  ByteView rest = s;
  auto r = parse_opcode(rest);
  // parse_opcode moves rest forward, so the drop in its size is the number of bytes taken. It is
  // stored before the early returns so that the end and error outcomes report it too.
  if (consumed) *consumed = s.size() - rest.size();
  if (!r) return "end";
  if (!r->ok()) return r->error().message();
  const Opcode& o = r->value();
  switch (o.cls) {
    case OpClass::SmallValue:
    case OpClass::LargeValue: return "push " + std::to_string(push_value_bytes(o).size());
    case OpClass::Reserved: return "reserved " + opcode_name(o.byte);
    default: return "op " + opcode_name(o.byte);
  }
}

TEST(ParseOpcode, TableOfOutcomes) {
  Bytes big521 = {0x4d, 0x09, 0x02};
  big521.resize(3 + 521, 0xaa);
  Bytes big520 = {0x4d, 0x08, 0x02};
  big520.resize(3 + 520, 0xaa);
  // Too long and truncated at once; the table expects the missing data to be reported ahead of the
  // size limit.
  Bytes big521_short = {0x4d, 0x09, 0x02};
  big521_short.resize(3 + 100, 0xaa);
  const struct {
    Bytes script;
    std::string expected;
    // Failures take bytes as well: a truncated push uses up what is left, a disabled opcode takes
    // its one byte, and an oversized push takes its data along (3 + 521 bytes), so parsing can go
    // on behind it.
    std::size_t consumed;
  } cases[] = {
      {{}, "end", 0},
      {{0x00}, "push 0", 1},
      {{0x4f}, "push 1", 1},
      {{0x60}, "push 1", 1},
      {{0x02, 0x01, 0x02}, "push 2", 3},
      {{0x03, 0x01}, "expected 3 bytes, but only 1 bytes available", 2},
      {{0x4c}, "expected 1 bytes, but only 0 bytes available", 1},
      {{0x4d, 0x01}, "expected 2 bytes, but only 1 bytes available", 2},
      {{0x4e, 0x01, 0x00, 0x00}, "expected 4 bytes, but only 3 bytes available", 4},
      {{0x4c, 0x02, 0x07}, "expected 2 bytes, but only 1 bytes available", 3},
      {{0x4e, 0x01, 0x00, 0x00, 0x00, 0x09}, "push 1", 6},
      {big520, "push 520", big520.size()},
      {big521, "push size (521 bytes) exceeded maxmimum (520 bytes)", big521.size()},
      {big521_short, "expected 521 bytes, but only 100 bytes available", big521_short.size()},
      {{0x7e}, "disabled opcode encountered: OP_CAT", 1},
      {{0xab}, "disabled opcode encountered: OP_CODESEPARATOR", 1},
      {{0x95}, "disabled opcode encountered: OP_MUL", 1},
      {{0x50}, "reserved OP_RESERVED", 1},
      {{0x65}, "reserved OP_VERIF", 1},
      {{0xba}, "reserved Unknown(0xba)", 1},
      {{0xff}, "reserved Unknown(0xff)", 1},
      {{0x63}, "op OP_IF", 1},
      {{0xb9}, "op OP_NOP10", 1},
      {{0xb1}, "op OP_CHECKLOCKTIMEVERIFY", 1},
  };
  for (const auto& c : cases) {
    std::size_t consumed = 0;
    EXPECT_EQ(parse_one(c.script, &consumed), c.expected) << platform::hex_encode(c.script);
    EXPECT_EQ(consumed, c.consumed) << platform::hex_encode(c.script);
  }
}

TEST(ParseOpcode, EveryByteIsClassifiedAsTheTableSays) {
  int disabled = 0, reserved = 0, control = 0;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    switch (classify_opcode_byte(static_cast<std::uint8_t>(b))) {
      case OpClass::Disabled: ++disabled; break;
      case OpClass::Reserved: ++reserved; break;
      case OpClass::Control: ++control; break;
      default: break;
    }
  }
  EXPECT_EQ(disabled, 16);
  EXPECT_EQ(reserved, 6 + (0xff - 0xba + 1));
  EXPECT_EQ(control, 4);
}

TEST(ScriptNum, EncodeDecodeRoundTripsAndKnownForms) {
  // Numbers are little-endian magnitudes with the sign in the top bit of the last byte. 128 needs
  // a second byte (80 00) because 80 alone would have the sign bit set, and zero is the empty
  // string.
  const struct {
    std::int64_t v;
    std::string enc;
  } cases[] = {
      {0, ""},        {1, "01"},         {-1, "81"},         {127, "7f"},       {128, "8000"},
      {-128, "8080"}, {255, "ff00"},     {256, "0001"},      {-255, "ff80"},    {0x7fffffff, "ffffff7f"},
      {-0x7fffffff, "ffffffff"},         {0x80000000LL, "0000008000"},
      {std::numeric_limits<std::int64_t>::max(), "ffffffffffffff7f"},
      {std::numeric_limits<std::int64_t>::min(), "000000000000008080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::hex_encode(encode_script_num(c.v)), c.enc) << c.v;
    // The limit is nine bytes because the minimum has magnitude 2^63, which fills eight bytes and
    // leaves no bit for the sign.
    auto d = decode_script_num(hex(c.enc), true, 9);
    ASSERT_TRUE(d.ok()) << c.enc;
    EXPECT_EQ(d.value(), c.v);
  }
}

TEST(ScriptNum, DecodeErrors) {
  // Under the minimal rule the last byte must carry more than a sign, unless the byte before it
  // has its top bit in use: 0100 fails, ff00 stands for 255. The nine-byte row overflows against a
  // limit of 8, although the round trip accepts nine bytes for the minimum.
  const struct {
    std::string bytes;
    bool minimal;
    std::size_t max;
    std::string expected;  // value or error message
  } cases[] = {
      {"00", true, 4, "non-minimal encoding of script number"},
      {"80", true, 4, "non-minimal encoding of script number"},
      {"0100", true, 4, "non-minimal encoding of script number"},
      {"ff00", true, 4, "255"},  // the 0x00 byte is needed for the sign
      {"0080", false, 4, "0"},
      {"00", false, 4, "0"},
      {"0000000001", false, 4, "script number overflow: max: 4, actual: 5"},
      {"0000000001", false, 5, "4294967296"},
      {"000000000001", false, 5, "script number overflow: max: 5, actual: 6"},
      {"000000000000000081", false, 9, "script number overflow: max: 8, actual: 9"},
  };
  for (const auto& c : cases) {
    auto d = decode_script_num(hex(c.bytes), c.minimal, c.max);
    EXPECT_EQ(d.ok() ? std::to_string(d.value()) : d.error().message(), c.expected) << c.bytes;
  }
}

TEST(PushValue, MinimalPushesAndSerialization) {
  const struct {
    std::int64_t v;
    std::string serialized;
  } ints[] = {{0, "00"}, {-1, "4f"}, {1, "51"}, {16, "60"}, {17, "0111"}, {-2, "0182"}, {1000, "02e803"},
              {std::numeric_limits<std::int64_t>::min(), "09000000000000008080"}};
  for (const auto& c : ints) EXPECT_EQ(platform::hex_encode(serialize_opcode(push_value_from_i64(c.v))), c.serialized);

  // The lengths sit on both sides of the changes in push form, after 75 and 255, and at the limit
  // of 520.
  for (std::size_t n : {0, 1, 75, 76, 255, 256, 520}) {
    // 0x42 is not a number with an opcode of its own, so the one-byte case keeps its length
    // prefix.
    const Bytes data(n, 0x42);
    auto p = push_value_from_slice(data);
    ASSERT_TRUE(p.has_value()) << n;
    const Bytes ser = serialize_opcode(*p);
    const std::size_t header = n == 0 ? 1 : n <= 75 ? 1 : n <= 255 ? 2 : 3;
    EXPECT_EQ(ser.size(), header + (n == 0 ? 0 : n)) << n;
    EXPECT_EQ(push_value_bytes(*p), data) << n;
    ByteView rest = ser;  // parses back to the same value
    auto r = parse_opcode(rest);
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(push_value_bytes(r->value()), data);
  }
  EXPECT_FALSE(push_value_from_slice(Bytes(521, 1)).has_value());
  // A lone byte that encodes -1 or 1 to 16 collapses into the opcode of that number: 5 becomes
  // 0x50 + 5.
  EXPECT_EQ(push_value_from_slice(Bytes{0x81})->byte, op::OP_1NEGATE);
  EXPECT_EQ(push_value_from_slice(Bytes{0x05})->byte, 0x55);
  EXPECT_EQ(push_value_from_slice(Bytes{0x00})->byte, 0x01);  // one zero byte is data, not OP_0
}

TEST(ScriptPredicates, TruthPushOnlyAndP2sh) {
  // False is empty, zero bytes, or zeros ending in 0x80 (negative zero); in 8000 the 0x80 is not
  // last, so that is true.
  for (const char* f : {"", "00", "80", "0080", "000000"}) EXPECT_FALSE(cast_to_bool(hex(f))) << f;
  for (const char* t : {"01", "8000", "0001", "ff"}) EXPECT_TRUE(cast_to_bool(hex(t))) << t;

  EXPECT_TRUE(is_push_only(assemble("0 1 16 -1 [aabb] RESERVED")));
  EXPECT_TRUE(is_push_only({}));
  Bytes oversized = {0x4d, 0x09, 0x02};
  oversized.resize(3 + 521, 0);
  // The parser reports this push as an error for its size, yet it still counts as a push here.
  EXPECT_TRUE(is_push_only(oversized));
  EXPECT_FALSE(is_push_only(assemble("1 NOP")));
  EXPECT_FALSE(is_push_only(assemble("1 VER")));
  EXPECT_FALSE(is_push_only(assemble("1 0x03aa")));  // truncated
  EXPECT_FALSE(is_push_only(assemble("1 CAT")));

  const std::string h20 = "[" + std::string(40, 'a') + "]";
  EXPECT_TRUE(is_pay_to_script_hash(assemble("HASH160 " + h20 + " EQUAL")));
  // The same 20 bytes pushed through 0x4c: the match is on the exact encoding, not on the pushed
  // data.
  EXPECT_FALSE(is_pay_to_script_hash(assemble("HASH160 0x4c14" + std::string(40, 'a') + " EQUAL")));
  EXPECT_FALSE(is_pay_to_script_hash(assemble("HASH160 " + h20 + " EQUALVERIFY")));
  EXPECT_FALSE(is_pay_to_script_hash(assemble("HASH160 " + h20 + " EQUAL NOP")));
}

}  // namespace
}  // namespace dravo_script
