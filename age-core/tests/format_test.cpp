/*
 * Tests the text side of the format: stanza and header parsing and writing, the two base64
 * decoders, grease stanzas and the scrypt stanza rules. Most cases are tables of literal text run
 * through a parser, whose status, consumed count and decoded value are then compared, often with a
 * round trip through the writer. The header tests also check how far the readers advance their
 * source and which bytes go into the MAC. Parsed stanzas refer into the input text, so each test
 * keeps that text alive while it looks at the result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "age_core/base64.hpp"
#include "age_core/format.hpp"

using namespace age_core;

namespace {
// The span borrows the characters, so the string behind it must outlive whatever is parsed from
// it.
std::span<const std::uint8_t> B(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
const std::string kMac = "--- " + std::string(42, 'A') + "A\n";  // 43 chars, decodes to 32 zero bytes

// Puts stanza text between a v1 version line and a well-formed MAC line, so that a table row can
// vary the stanzas alone.
std::string v1(std::string_view stanzas) { return "age-encryption.org/v1\n" + std::string(stanzas) + kMac; }
}  // namespace

// A body ends with a line shorter than 64 characters. 48 bytes encode to exactly 64, so an empty
// line must follow; 49 bytes leave "AA" for the last line; an empty body is one empty line.
TEST(Stanza, WriterLayout) {
  struct Case { std::size_t body; std::string lines; };
  const Case cases[] = {
      {0, "-> t a\n\n"},
      {48, "-> t a\n" + std::string(64, 'A') + "\n\n"},
      {49, "-> t a\n" + std::string(64, 'A') + "\nAA\n"},
  };
  for (const auto& c : cases) {
    AgeStanza st{"t", {"a"}, std::vector<std::uint8_t>(c.body, 0)};
    EXPECT_EQ(encode_stanza(st), c.lines) << c.body;
    auto p = age_parse_stanza(B(c.lines));
    ASSERT_EQ(p.status, ParseStatus::Complete);
    EXPECT_EQ(p.value.to_stanza(), st);
    EXPECT_EQ(p.consumed, c.lines.size());
  }
}

// Each text goes through both parsers. They disagree just on the three older-form rows, where a
// full line or the stanza's first line is followed directly by the next element. The unused-bit
// rows work like this: "AB" carries 12 bits for one byte, and B, with value 1, sets one of the 4
// left over.
TEST(Stanza, GrammarTable) {
  struct Case { std::string text; ParseStatus canonical; ParseStatus lenient; };
  const std::string full(64, 'A');
  const Case cases[] = {
      {"-> a b\nAA\n", ParseStatus::Complete, ParseStatus::Complete},
      {"-> a b\nAB\n", ParseStatus::Error, ParseStatus::Error},       // unused bits set
      {"-> a b\nAAA\n", ParseStatus::Complete, ParseStatus::Complete},
      {"-> a b\nAAB\n", ParseStatus::Error, ParseStatus::Error},
      {"-> a b\nA\n", ParseStatus::Error, ParseStatus::Error},         // length 1 mod 4
      {"-> a b\nAAAAA\n", ParseStatus::Error, ParseStatus::Error},     // length 5
      {"-> a b\n" + std::string(61, 'A') + "\n", ParseStatus::Error, ParseStatus::Error},
      {"-> a b\nAAAAAAAAA\n", ParseStatus::Error, ParseStatus::Error},   // length 9
      {"-> a b\n" + std::string(65, 'A') + "\n", ParseStatus::Error, ParseStatus::Error},
      {"-> a b\nAA==\n", ParseStatus::Error, ParseStatus::Error},      // padding
      {"-> a  b\n\n", ParseStatus::Error, ParseStatus::Error},         // doubled space
      {"-> a b \n\n", ParseStatus::Error, ParseStatus::Error},         // trailing space
      {"-> a b  c\n\n", ParseStatus::Error, ParseStatus::Error},       // doubled space between arguments
      {"-> \n\n", ParseStatus::Error, ParseStatus::Error},             // no tag
      {"-> a\r\n\n", ParseStatus::Error, ParseStatus::Error},          // CR
      // Older form: a full last line with no empty line, or an empty body with no line.
      {"-> a b\n" + full + "\n---", ParseStatus::Error, ParseStatus::Complete},
      {"-> a b\n---", ParseStatus::Error, ParseStatus::Complete},
      {"-> a b\n" + full + "\n-> c\n", ParseStatus::Error, ParseStatus::Complete},
      // Needs more input.
      {"-", ParseStatus::Incomplete, ParseStatus::Incomplete},
      {"-> a b", ParseStatus::Incomplete, ParseStatus::Incomplete},
      {"-> a b\nAA", ParseStatus::Incomplete, ParseStatus::Incomplete},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(age_parse_stanza(B(c.text)).status, c.canonical) << c.text;
    EXPECT_EQ(age_parse_stanza_lenient(B(c.text)).status, c.lenient) << c.text;
  }
  // Both forms of a 48-byte body give the same stanza.
  const std::string canon_text = "-> a b\n" + full + "\n\n---", older_text = "-> a b\n" + full + "\n---";
  // Both texts are named strings because the parsed lines point into them; a temporary would be
  // gone before the checks below.
  auto canon = age_parse_stanza_lenient(B(canon_text));
  auto older = age_parse_stanza_lenient(B(older_text));
  ASSERT_EQ(canon.status, ParseStatus::Complete);
  ASSERT_EQ(older.status, ParseStatus::Complete);
  EXPECT_EQ(canon.value.body.size(), 2u);  // the full line and the empty final line
  EXPECT_EQ(older.value.body.size(), 1u);
  // The line counts differ, 2 against 1, but the empty line adds no bytes, so the decoded stanzas
  // must be equal.
  EXPECT_EQ(canon.value.to_stanza(), older.value.to_stanza());
  EXPECT_EQ(age_stanza_body(canon.value).size(), 48u);
}

// The parsed stanza keeps its lines as they stand in the buffer; the owned stanza decodes them.
TEST(Stanza, ParsedLinesReferIntoTheBuffer) {
  const std::string full(64, 'A');
  struct Case { std::string text; bool lenient; std::vector<std::string> lines; std::size_t body; };
  const Case cases[] = {
      {"-> t a b\n" + full + "\nAA\n", false, {full, "AA"}, 49},
      {"-> t\n\n", false, {""}, 0},
      {"-> t\n" + full + "\n---", true, {full}, 48},  // older form
      {"-> t\n---", true, {""}, 0},                    // older empty body: one empty line all the same
  };
  for (const auto& c : cases) {
    auto p = c.lenient ? age_parse_stanza_lenient(B(c.text)) : age_parse_stanza(B(c.text));
    ASSERT_EQ(p.status, ParseStatus::Complete) << c.text;
    EXPECT_EQ(p.value.tag, "t");
    ASSERT_EQ(p.value.body.size(), c.lines.size()) << c.text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(p.value.body[i], c.lines[i]) << c.text;
      // The pointers must lie within the text, which shows that the lines were not copied. This
      // holds for the implied empty line as well; the upper bound allows for a line that ends
      // where the text does.
      EXPECT_GE(p.value.body[i].data(), c.text.data());
      EXPECT_LE(p.value.body[i].data() + p.value.body[i].size(), c.text.data() + c.text.size());
    }
    // A stands for six zero bits, so the expected body is all zeros: 64 characters give 48 bytes
    // and "AA" one more.
    EXPECT_EQ(age_stanza_body(p.value), std::vector<std::uint8_t>(c.body, 0)) << c.text;
    auto owned = p.value.to_stanza();
    EXPECT_EQ(owned.tag, "t");
    EXPECT_EQ(owned.args.size(), p.value.args.size());
  }
}

// The codec must be strict, with one accepted text for each byte string. "/w" is 111111 110000:
// the first 8 bits are 0xff and the 4 left over are zero, as required. In "AB" they are not, so it
// is refused.
TEST(Base64, NoPadCodec) {
  struct Case { std::string text; std::optional<std::vector<std::uint8_t>> bytes; };
  const Case cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"AA", std::vector<std::uint8_t>{0}},
      {"AAA", std::vector<std::uint8_t>{0, 0}},
      {"/w", std::vector<std::uint8_t>{0xff}},
      {"AAAA", std::vector<std::uint8_t>{0, 0, 0}},
      {"AA==", std::nullopt},   // padding
      {"AA=", std::nullopt},
      {"AB", std::nullopt},     // unused bits set
      {"AAB", std::nullopt},
      {"A", std::nullopt},      // no length decodes to one symbol past a group
      {"A!AA", std::nullopt},
      {"AA\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BASE64_NOPAD.decode(c.text), c.bytes) << c.text;
    // Just the accepted rows are encoded back; a refused text has no bytes to start from.
    if (c.bytes) {
      EXPECT_EQ(BASE64_NOPAD.encode(*c.bytes), c.text);
    }
  }
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  // Steps of 17 give lengths 0, 17, 34 up to 255. As 17 leaves 2 when divided by 3, the lengths
  // pass through all three tail sizes: full group, two bytes over and one byte over.
  for (std::size_t n = 0; n <= all.size(); n += 17) {
    std::span<const std::uint8_t> part(all.data(), n);
    auto text = BASE64_NOPAD.encode(part);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(BASE64_NOPAD.decode(text), std::vector<std::uint8_t>(part.begin(), part.end())) << n;
  }
}

// Once the version line is good, a broken stanza or MAC line doesn't give Error: the parse
// completes as UnknownVersion that carries "v1". The Error rows all have a fault in the version
// line itself, and input that merely stops early is Incomplete.
TEST(Header, ParseTable) {
  struct Case { std::string text; ParseStatus status; int kind; std::string version; };  // kind 1 = v1, 2 = unknown
  const Case cases[] = {
      {v1("-> X25519 a\n\n"), ParseStatus::Complete, 1, ""},
      {v1("-> X25519 a\n"), ParseStatus::Complete, 1, ""},  // older empty body
      {"age-encryption.org/v2\nanything", ParseStatus::Complete, 2, "v2"},
      {v1(""), ParseStatus::Complete, 2, "v1"},                      // no stanza
      {v1("-> a  b\n\n"), ParseStatus::Complete, 2, "v1"},           // bad stanza
      {v1("-> a\nAAAA\n" + std::string(64, 'A') + "\n\n"), ParseStatus::Complete, 2, "v1"},  // short middle line
      {"age-encryption.org/v1\n-> a\n\n--- " + std::string(42, 'A') + "\n", ParseStatus::Complete, 2, "v1"},
      {"age-encryption.org/v1\n-> a\n\n--- " + std::string(43, 'A') + "=\n", ParseStatus::Complete, 2, "v1"},
      {"age-encryption.org/v1\n-> a\n\n--- " + std::string(42, 'A') + "B\n", ParseStatus::Complete, 2, "v1"},
      {"age-encryption.org/\n", ParseStatus::Error, 0, ""},
      {"age-encryption.org/v 1\n", ParseStatus::Error, 0, ""},
      {"age-encryption.org/v1\r\n", ParseStatus::Error, 0, ""},
      {"rage-encryption.org/v1\n", ParseStatus::Error, 0, ""},
      {"age-encr", ParseStatus::Incomplete, 0, ""},
      {"age-encryption.org/v1\n-> a\n\n--- AAAA", ParseStatus::Incomplete, 0, ""},
  };
  for (const auto& c : cases) {
    auto p = age_parse_header(B(c.text));
    ASSERT_EQ(p.status, c.status) << c.text;
    // The kind and version columns have no meaning for the other statuses, so the value is not
    // looked at.
    if (c.status != ParseStatus::Complete) continue;
    if (c.kind == 1) {
      EXPECT_TRUE(std::holds_alternative<age_header::V1>(p.value)) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<age_header::UnknownVersion>(p.value)) << c.text;
      EXPECT_EQ(std::get<age_header::UnknownVersion>(p.value).version, c.version);
    }
  }
  // A MAC field cut short asks for exactly the missing characters.
  auto p = age_parse_header(B("age-encryption.org/v1\n-> a\n\n--- AAAA"));
  // 4 of the 43 MAC characters are there, so 39 are missing. The LF after them is not part of this
  // count.
  EXPECT_EQ(p.needed, 39u);
}

// The text after the MAC line stands for what follows a header in a file. Reading even one byte of
// it would leave the source at the wrong place for the next reader.
TEST(Header, ReadersStopAtTheHeaderEnd) {
  std::string file = v1("-> X25519 abc\n" + std::string(64, 'A') + "\n\n-> x-grease\n") + "NONCE-NONCE-1234payload";
  std::string header_text = file.substr(0, file.find("NONCE"));
  {
    SliceReader r(file);
    auto h = age_read_header(r);
    ASSERT_TRUE(h.ok());
    auto& v = std::get<age_header::V1>(*h);
    EXPECT_EQ(v.stanzas.size(), 2u);
    // The second stanza has the older empty body, with no line after it. Encoding it anew would
    // add an empty line, so encoded_bytes has to hold the header as it was read.
    EXPECT_EQ(std::string(v.encoded_bytes->begin(), v.encoded_bytes->end()), header_text);
    EXPECT_EQ(r.position(), header_text.size());
    auto mac_in = header_mac_input(v);
    // The MAC covers the header up to and including the three dashes. The 45 characters cut off
    // are the space, 43 base64 characters and the LF.
    EXPECT_EQ(std::string(mac_in.begin(), mac_in.end()), header_text.substr(0, header_text.size() - 45));
  }
  {
    SliceReader r(file);
    auto h = read_header_buffered(r);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(r.position(), header_text.size());
  }
  // Cut short: plain and buffered sources.
  SliceReader a(std::string_view(header_text).substr(0, 30));
  // 30 characters are the 22 of the version line and 8 of the first stanza line. The plain reader
  // fails in an exact read, while the buffered one below reports an incomplete header in its own
  // words.
  auto ea = age_read_header(a);
  ASSERT_FALSE(ea.ok());
  ASSERT_EQ(ea.error().kind, HeaderReadError::Kind::Io);
  EXPECT_EQ(ea.error().io->to_string(), "failed to fill whole buffer");
  SliceReader b(std::string_view(header_text).substr(0, 30));
  auto eb = read_header_buffered(b);
  ASSERT_FALSE(eb.ok());
  EXPECT_EQ(eb.error().io->to_string(), "Incomplete header");
  EXPECT_EQ(eb.error().io->kind(), IoErrorKind::UnexpectedEof);
  SliceReader c("not an age file at all\n");
  auto ec = age_read_header(c);
  ASSERT_FALSE(ec.ok());
  EXPECT_EQ(ec.error().kind, HeaderReadError::Kind::InvalidHeader);
}

TEST(Header, WriterRoundTripsAndMacInputOfBuiltHeader) {
  age_header::V1 h;
  h.stanzas.push_back({"X25519", {"arg"}, std::vector<std::uint8_t>(32, 7)});
  h.stanzas.push_back(make_grease_stanza());
  h.mac.fill(9);
  auto bytes = encode_header(AgeHeader(h));
  auto p = age_parse_header(bytes);
  ASSERT_EQ(p.status, ParseStatus::Complete);
  auto& back = std::get<age_header::V1>(p.value);
  EXPECT_EQ(back.stanzas, h.stanzas);
  EXPECT_EQ(back.mac, h.mac);
  EXPECT_EQ(p.consumed, bytes.size());
  // This header was built by hand and has no encoded_bytes set, so the input must come from
  // encoding the stanzas. It has to match the written header up to the dashes, or a MAC made on
  // writing would fail on reading.
  auto mac_in = header_mac_input(h);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 45), mac_in);
}

// An unknown version is written as its version line alone, with no stanzas or MAC line.
TEST(Header, WriterOfUnknownVersionAndSinkFailure) {
  AgeHeader unknown = age_header::UnknownVersion{"v2"};
  auto bytes = encode_header(unknown);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "age-encryption.org/v2\n");
  VecWriter sink;
  ASSERT_TRUE(age_write_header(unknown, sink).ok());
  EXPECT_EQ(sink.out, bytes);

  // Fails on the first write, to show how age_write_header passes on a sink's error: the kind
  // becomes Other and the original text is kept after a prefix.
  class Refusing final : public Writer {
   public:
    IoResult<std::size_t> write(std::span<const std::uint8_t>) override {
      return platform::err(IoError(IoErrorKind::BrokenPipe, "pipe closed"));
    }
  } refusing;
  age_header::V1 h;
  h.stanzas.push_back({"t", {}, {}});
  auto r = age_write_header(AgeHeader(h), refusing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(r.error().to_string(), "failed to write header: pipe closed");
}

// A scrypt stanza must be the sole stanza. No stanzas at all is valid but not scrypt-only; one
// scrypt stanza is both; a second stanza of either tag makes the header invalid.
TEST(Header, ScryptChecks) {
  age_header::V1 h;
  EXPECT_TRUE(header_scrypt_valid(h));
  EXPECT_FALSE(header_is_scrypt_only(h));
  h.stanzas.push_back({"scrypt", {}, {}});
  EXPECT_TRUE(header_scrypt_valid(h));
  EXPECT_TRUE(header_is_scrypt_only(h));
  h.stanzas.push_back({"scrypt", {}, {}});
  EXPECT_FALSE(header_scrypt_valid(h));
  EXPECT_FALSE(header_is_scrypt_only(h));
  h.stanzas[1].tag = "X25519";
  EXPECT_FALSE(header_scrypt_valid(h));
}

// 200 draws check the bounds: a tag is 1 to 8 characters before the 7 of "-grease", with up to 4
// arguments and 99 body bytes. The round trip shows that a generated stanza also fits the
// canonical grammar.
TEST(Grease, ShapeOfGreaseStanzas) {
  for (int i = 0; i < 200; ++i) {
    auto g = make_grease_stanza();
    ASSERT_GE(g.tag.size(), 8u);
    ASSERT_LE(g.tag.size(), 15u);
    ASSERT_EQ(g.tag.substr(g.tag.size() - 7), "-grease");
    ASSERT_LE(g.args.size(), 4u);
    ASSERT_LE(g.body.size(), 99u);
    auto text = encode_stanza(g);
    auto p = age_parse_stanza(B(text));
    ASSERT_EQ(p.status, ParseStatus::Complete) << text;
    ASSERT_EQ(p.value.to_stanza(), g);
  }
}

// The messages are compared word for word. Offsets count from 0 and bytes are shown in decimal, so
// the B in "AB==" is symbol 66 at offset 1. In "AA=A" the fault is the A after the padding, not
// the padding.
TEST(Base64, PaddedDecoderFaults) {
  EXPECT_TRUE(base64_decode_padded("AAAA").ok());
  EXPECT_TRUE(base64_decode_padded("AA==").ok());
  EXPECT_EQ(base64_decode_padded("AB==").error().message(), "Invalid last symbol 66, offset 1.");
  EXPECT_EQ(base64_decode_padded("AA=A").error().message(), "Invalid byte 65, offset 3.");
  EXPECT_EQ(base64_decode_padded("A!AA").error().message(), "Invalid byte 33, offset 1.");
  EXPECT_EQ(base64_decode_padded("AA").error().message(), "Invalid padding");
  EXPECT_EQ(base64_decode_padded("AAAAA===").error().message(), "Invalid input length.");
}

// Every proper prefix of a header asks for more; the reader's exact pulls land on the header's end.
TEST(Header, PrefixesAskForMoreAndGarbageNeverCrashes) {
  age_header::V1 h;
  // 100 bytes encode to 134 characters, so the prefixes below cut through two full lines and a
  // last line of 6.
  h.stanzas.push_back({"X25519", {"abc", "d"}, std::vector<std::uint8_t>(100, 7)});
  h.stanzas.push_back({"t", {}, {}});
  auto bytes = encode_header(AgeHeader(h));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto p = age_parse_header(std::span<const std::uint8_t>(bytes.data(), n));
    ASSERT_EQ(p.status, ParseStatus::Incomplete) << n;
    // A zero here would leave a reader that pulls exactly the requested count with no way to
    // advance.
    ASSERT_GE(p.needed, 1u);
    ASSERT_LE(n + p.needed, bytes.size()) << n;  // never asks beyond the header
  }
  // Random mutations: the parser answers without crashing, and a Complete answer consumes no more
  // than it was given.
  unsigned seed = 12345;
  // A fixed seed gives the same mutations on each run, so the iteration number in a failure
  // message is enough to repeat it.
  std::mt19937 rng(seed);
  for (int i = 0; i < 3000; ++i) {
    auto m = bytes;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t pos = rng() % m.size();
      switch (rng() % 3) {
        case 0: m[pos] = static_cast<std::uint8_t>(rng()); break;
        case 1: m.erase(m.begin() + static_cast<std::ptrdiff_t>(pos)); break;
        default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng())); break;
      }
      // The next edit takes a position modulo m.size(), which must not be zero.
      if (m.empty()) m.push_back('a');
    }
    auto p = age_parse_header(m);
    if (p.status == ParseStatus::Complete) {
      ASSERT_LE(p.consumed, m.size()) << "seed " << seed << " iteration " << i;
    }
    // The same bytes also go through the incremental reader. Either outcome is fine, so the result
    // is dropped; it just has to return.
    SliceReader r(std::span<const std::uint8_t>(m.data(), m.size()));
    (void)age_read_header(r);
  }
}
