/*
 * Tests the script parser, the encoder for pushes and numbers, and the recognition of standard
 * script forms. Parsing is tried on single bytes, on malformed input and on mixed scripts, and is
 * compared step by step with the separate node parser. Both parsers take a span as cursor and
 * advance it past each item, so the tests inspect the remaining span as well as the result.
 * Encoded pushes are parsed back to show that the two directions agree.
 */
#include "dravo_transparent/script.hpp"

#include <gtest/gtest.h>

#include "dravo_script/opcode.hpp"

namespace {

using namespace dravo_transparent;
using Bytes = std::vector<std::uint8_t>;
using EK = OpcodeParseError::Kind;

TEST(Script, ItemParserClassifiesEveryByte) {
  // One byte of every value (pushes given enough data to be complete).
  int good = 0, bad = 0, disabled = 0;
  for (int b = 0; b < 256; ++b) {
    Bytes s{static_cast<std::uint8_t>(b)};
    // For 0x01 to 0x4b the opcode is itself the data length, so that many bytes must follow it.
    if (b >= 0x01 && b <= 0x4b) s.resize(1 + b, 0);
    // These opcodes are followed by a length field of 1, 2 or 4 bytes. Filling it with zeros
    // declares an empty push, which is complete without data.
    if (b >= 0x4c && b <= 0x4e) s.resize(s.size() + (b == 0x4c ? 1 : b == 0x4d ? 2 : 4), 0);
    std::span<const std::uint8_t> rest(s);
    auto r = next_script_opcode(rest);
    // An empty optional means the end of the script; a parse error is a result inside the
    // optional.
    ASSERT_TRUE(r.has_value());
    if (!r->ok()) {
      EXPECT_EQ(r->error().kind, EK::Disabled) << b;
      ++disabled;
      continue;
    }
    EXPECT_TRUE(rest.empty()) << b;
    (r->value().good() ? good : bad) += 1;
  }
  EXPECT_EQ(disabled, 16);
  // Six reserved opcodes plus the 70 unassigned values from 0xba to 0xff make 76, which leaves 256
  // - 16 - 76 = 164 good ones.
  EXPECT_EQ(bad, 6 + (256 - 0xba));
  EXPECT_EQ(good, 256 - 16 - bad);
}

TEST(Script, ParseErrorsAndBadItems) {
  struct Case {
    Bytes script;
    std::string first;  // debug form of the first item or error
  } cases[] = {
      {{0x65}, "OP_VERIF"},
      {{0xba}, "Unknown(0xba)"},
      {{0xab}, "Disabled(OP_CODESEPARATOR)"},
      {{0x05, 1, 2}, "Read"},
      {{0x4c}, "Read"},
      {{0x4d, 0x09, 0x02}, "Read"},  // declared over the limit, but cut off
      {{0xb9}, "Operation(OP_NOP10)"},
      {{0x63}, "Control(OP_IF)"},
      {{0x4f}, "PushValue(SmallValue(OP_1NEGATE))"},
      {{0x60}, "PushValue(SmallValue(OP_16))"},
      {{0x4c, 0x01, 0xff}, "PushValue(LargeValue(OP_PUSHDATA1(\"ff\")))"},
  };
  for (const auto& c : cases) {
    std::span<const std::uint8_t> rest(c.script);
    auto r = next_script_opcode(rest);
    ASSERT_TRUE(r.has_value());
    std::string got;
    // Three outcomes are possible. A reserved or unknown byte is still a parsed item, held as
    // BadOpcodeKind, while disabled opcodes and cut-off pushes are errors.
    if (!r->ok())
      got = r->error().debug();
    else if (auto* o = std::get_if<Opcode>(&r->value().item))
      got = o->debug();
    else
      got = std::get<BadOpcodeKind>(r->value().item).debug();
    EXPECT_EQ(got, c.first);
  }
  // Collection modes: items stops at a bad item, reserved mode keeps it, pushes mode stops at operations.
  const Bytes s{0x51, 0x65, 0x76};
  EXPECT_FALSE(script_items(s).ok());
  ASSERT_TRUE(script_items_with_reserved(s).ok());
  EXPECT_EQ(script_items_with_reserved(s).value().size(), 3u);
  // Keeping reserved items does not extend to parse errors: the disabled 0xab still fails the
  // whole call.
  EXPECT_FALSE(script_items_with_reserved(Bytes{0x51, 0xab}).ok());
  // 0x00 pushes an empty value and counts as a push, so these three bytes are two items.
  EXPECT_EQ(script_pushes(Bytes{0x00, 0x01, 0x07}).value().size(), 2u);
  EXPECT_FALSE(script_pushes(Bytes{0x00, 0x76}).ok());
}

TEST(Script, ErrorsLeaveTheCursorAndAgreeWithTheNodeParser) {
  // The length field is little-endian: 0x09, 0x02 is 0x0209 = 521, one above the 520-byte limit on
  // a push.
  Bytes full_oversized{0x4d, 0x09, 0x02};
  // All 521 declared bytes are present, so the size is the only fault. In the row that declares
  // 521 and supplies one byte, the short read is reported instead.
  full_oversized.resize(3 + 521, 0);
  struct Case {
    Bytes script;
    EK kind;
    bool node_reads_short;  // the node parser calls this a short read
  } cases[] = {
      {{0x7e, 0x51}, EK::Disabled, false},
      {{0x05, 1, 2}, EK::Read, true},
      {{0x4d, 0x01}, EK::Read, true},
      {{0x4e, 0x01, 0x00, 0x00}, EK::Read, true},
      {{0x4e, 0x09, 0x02, 0x00, 0x00, 0x01}, EK::Read, true},
      {full_oversized, EK::PushSize, false},
  };
  for (const auto& c : cases) {
    std::span<const std::uint8_t> rest(c.script);
    auto r = next_script_opcode(rest);
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().kind, c.kind) << r->error().debug();
    // On error the cursor must stay on the failing opcode, so a caller can still see where parsing
    // stopped.
    EXPECT_EQ(rest.data(), c.script.data());
    EXPECT_EQ(rest.size(), c.script.size());
    std::span<const std::uint8_t> node_rest(c.script);
    auto n = dravo_script::parse_opcode(node_rest);
    ASSERT_TRUE(n && !n->ok());
    // The two parsers have their own error kinds, so they are compared only on whether the failure
    // was a short read.
    EXPECT_EQ(n->error().kind == dravo_script::OpcodeError::Kind::Read, c.node_reads_short);
  }

  // A script mixing every item kind walks to the same items and the same rest as the node parser.
  Bytes mixed{0x00, 0x4f, 0x60, 0x02, 0xaa, 0xbb, 0x4c, 0x01, 0xcc, 0x4d, 0x01, 0x00, 0xdd,
              0x4e, 0x00, 0x00, 0x00, 0x00, 0x63, 0x67, 0x68, 0x76, 0xb9, 0x50, 0x89, 0xff};
  std::span<const std::uint8_t> rest(mixed), node_rest(mixed);
  std::size_t count = 0;
  while (auto r = next_script_opcode(rest)) {
    auto n = dravo_script::parse_opcode(node_rest);
    ASSERT_TRUE(n && n->ok() && r->ok());
    // Both spans are tails of the same buffer, so equal sizes mean equal positions.
    ASSERT_EQ(rest.size(), node_rest.size());
    const auto& o = n->value();
    if (auto* bad = std::get_if<BadOpcodeKind>(&r->value().item)) {
      EXPECT_EQ(o.cls, dravo_script::OpClass::Reserved);
      EXPECT_EQ(bad->byte, o.byte);
    } else {
      const auto& item = std::get<Opcode>(r->value().item);
      EXPECT_EQ(item.kind == Opcode::Kind::PushValue, o.is_push());
      if (item.kind == Opcode::Kind::PushValue) {
        EXPECT_EQ(item.push.value(), dravo_script::push_value_bytes(o));
      }
      // Writing the item back must reproduce the chosen encoding too: 0x4c, 0x01, 0xcc may not
      // shrink to the shorter direct push.
      Bytes ours, node;
      item.write(ours);
      dravo_script::serialize_opcode(o, node);
      EXPECT_EQ(ours, node);
    }
    ++count;
  }
  // Seven pushes, five operations or control items and three reserved or unknown bytes. The exact
  // count guards against the loop ending early.
  EXPECT_EQ(count, 15u);
  EXPECT_FALSE(dravo_script::parse_opcode(node_rest));

  // The listing resumes after a disabled opcode and a complete oversized push; a cut-off push ends it.
  Bytes listed{0x7e, 0x51};
  listed.insert(listed.end(), full_oversized.begin(), full_oversized.end());
  // The last push declares 521 bytes with only 0x01 and 0x76 left. It ends the listing, so the
  // final 0x76 never appears as an OP_DUP.
  listed.insert(listed.end(), {0xab, 0x4e, 0x09, 0x02, 0x00, 0x00, 0x01, 0x76});
  std::vector<std::string> got;
  for (const auto& r : script_items_and_errors(listed)) {
    if (!r.ok())
      got.push_back(r.error().debug());
    else
      got.push_back(std::get<Opcode>(r.value().item).debug());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Disabled(OP_CAT)", "PushValue(SmallValue(OP_1))", "PushSize(521)",
                                           "Disabled(OP_CODESEPARATOR)", "Read"}));
  EXPECT_TRUE(script_items_and_errors({}).empty());
}

TEST(Script, MinimalPushesAndSizes) {
  // Rows sit at the points where the shortest encoding changes. A single byte from 1 to 16 has its
  // own opcode, as has 0x81, the script number -1; 0x11 is 17 and needs a length byte. Direct
  // pushes end at 75 bytes. The 300-byte row takes one opcode, two length bytes (300 is 0x012c)
  // and the data, 303 in all.
  struct Case {
    Bytes data;
    Bytes serialized_prefix;
    std::size_t size;
  } cases[] = {
      {{}, {0x00}, 1},
      {{0x05}, {0x55}, 1},
      {{0x10}, {0x60}, 1},
      {{0x81}, {0x4f}, 1},
      {{0x11}, {0x01, 0x11}, 2},
      {Bytes(33, 2), {0x21}, 34},
      {Bytes(73, 2), {0x49}, 74},
      {Bytes(75, 2), {0x4b}, 76},
      {Bytes(80, 2), {0x4c, 80}, 82},
      {Bytes(300, 2), {0x4d, 0x2c, 0x01}, 303},
  };
  for (const auto& c : cases) {
    auto p = push_value_from_bytes(c.data);
    ASSERT_TRUE(p);
    Bytes out;
    p->write(out);
    EXPECT_EQ(out.size(), c.size);
    EXPECT_EQ(p->serialized_size(), c.size);
    // Only the opening bytes are compared here; the data itself is covered by the value() check
    // below.
    EXPECT_TRUE(std::equal(c.serialized_prefix.begin(), c.serialized_prefix.end(), out.begin()));
    // Parsing the bytes back gives the same item.
    auto items = script_items(out);
    ASSERT_TRUE(items.ok());
    EXPECT_EQ(items.value()[0].push, *p);
    EXPECT_EQ(p->value(), c.data);
  }
  EXPECT_FALSE(push_value_from_bytes(Bytes(521, 0)));
  EXPECT_TRUE(push_value_from_bytes(Bytes(520, 0)));

  // Script numbers: little-endian signed magnitude, minimal.
  auto num = [](std::int64_t n) {
    Bytes out;
    push_script_number(n).write(out);
    return out;
  };
  EXPECT_EQ(num(0), Bytes{0x00});
  EXPECT_EQ(num(1), Bytes{0x51});
  EXPECT_EQ(num(16), Bytes{0x60});
  EXPECT_EQ(num(17), (Bytes{0x01, 0x11}));
  EXPECT_EQ(num(-1), Bytes{0x4f});
  // The top bit of the last byte is the sign. 128 is 0x80 and would read as negative, so a further
  // 0x00 is added, or 0x80 for -128. 1,000,000 is 0x0f4240, whose top bit is clear, and needs no
  // extra byte.
  EXPECT_EQ(num(128), (Bytes{0x02, 0x80, 0x00}));
  EXPECT_EQ(num(-128), (Bytes{0x02, 0x80, 0x80}));
  EXPECT_EQ(num(1'000'000), (Bytes{0x03, 0x40, 0x42, 0x0f}));
  // The magnitude 2^63 cannot be held in int64_t. It fills eight bytes with the top bit set, so a
  // ninth carries the sign, and the length byte makes 10.
  EXPECT_EQ(num(INT64_MIN).size(), 10u);
}

TEST(Script, Classification) {
  auto cls = [](const Bytes& s) { return classify_script(script_items(s).value()); };
  Bytes p2pkh{0x76, 0xa9, 0x14};
  p2pkh.resize(23, 7);
  p2pkh.insert(p2pkh.end(), {0x88, 0xac});
  EXPECT_EQ(cls(p2pkh)->kind, ScriptClass::Kind::PubKeyHash);
  Bytes multisig{0x52};
  for (int i = 0; i < 3; ++i) {
    multisig.push_back(33);
    // The third key is 0x04 repeated, which is no valid compressed key. The match below therefore
    // shows that classification does not check keys as curve points.
    multisig.resize(multisig.size() + 33, static_cast<std::uint8_t>(2 + i));
  }
  multisig.insert(multisig.end(), {0x53, 0xae});
  auto m = cls(multisig);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, ScriptClass::Kind::Multisig);
  EXPECT_EQ(m->required, 2);
  EXPECT_EQ(m->keys.size(), 3u);
  multisig[multisig.size() - 2] = 0x54;  // count does not match the keys
  EXPECT_FALSE(cls(multisig));
  EXPECT_EQ(cls(Bytes{0x6a, 0x02, 1, 2})->kind, ScriptClass::Kind::NullData);
  // A script that parses but fits no standard form gives an empty result, not an error.
  EXPECT_FALSE(cls(Bytes{0x76}));
}

}  // namespace
