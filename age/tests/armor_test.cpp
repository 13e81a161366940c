/*
 * Checks the text armor in both directions: the exact layout the writer produces, and which inputs
 * the reader accepts, rejects or passes through as binary. The helpers turn each direction into a
 * plain function on strings, so most tests compare whole texts, error messages included. One test
 * drives the reader directly to look at the error's kind and payload, which the string helper
 * drops.
 */
#include <gtest/gtest.h>

#include "age/armor.hpp"
#include "age_core/base64.hpp"
#include "test_support.hpp"

using namespace age;

namespace {
// The text is taken only after finish() has succeeded, because the armor is not complete before
// that.
std::string armor(const std::vector<std::uint8_t>& data) {
  age_core::VecWriter out;
  ArmoredWriter w(out, true);
  EXPECT_TRUE(age_core::write_all(w, data).ok());
  EXPECT_TRUE(w.finish().ok());
  return text_of(out.out);
}

// Reads everything; returns the bytes or the error text.
std::pair<bool, std::string> read_all(std::string_view input) {
  age_core::SliceReader in(input);
  ArmoredReader r(in);
  std::vector<std::uint8_t> out;
  auto st = age_core::read_to_end(r, out);
  if (!st.ok()) return {false, st.error().to_string()};
  return {true, text_of(out)};
}

// B includes its newline and E does not, so each case can choose what follows the end marker. L64
// is one full line and decodes to 48 zero bytes.
const std::string B = std::string(kArmorBegin) + "\n";
const std::string E = std::string(kArmorEnd);
const std::string L64 = std::string(64, 'A');
}  // namespace

TEST(Armor, WriterLayout) {
  // 96 bytes = 128 base64 characters: two full lines, no empty line.
  EXPECT_EQ(armor(std::vector<std::uint8_t>(96, 0)), B + L64 + "\n" + L64 + "\n" + E + "\n");
  // One byte gives two base64 characters and two padding characters, so the only data line is four
  // characters long.
  EXPECT_EQ(armor(std::vector<std::uint8_t>(1, 0)), B + "AA==\n" + E + "\n");
  // Large data crosses the writer's internal block size; round trip.
  std::vector<std::uint8_t> big(20000);
  // The cast wraps at 256, so the bytes count 0 to 255 over and over. Unlike a constant fill, this
  // shows up most lost or swapped bytes.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  auto text = armor(big);
  auto back = read_all(text);
  ASSERT_TRUE(back.first) << back.second;
  EXPECT_EQ(back.second, text_of(big));
  // p is the start of a line and n its newline, so n - p is the length without the newline. The
  // marker lines are measured as well.
  for (std::size_t p = 0, n; (n = text.find('\n', p)) != std::string::npos; p = n + 1)
    EXPECT_LE(n - p, 64u);
}

// The result column holds the decoded bytes when ok is true and the error text otherwise. Expected
// zero bytes are built with a count, as a string literal would end at the first one.
TEST(Armor, ReaderEdgeTable) {
  const std::string L60 = std::string(60, 'A');
  struct Case { const char* name; std::string input; bool ok; std::string result; };
  // A last line may be short but must be a multiple of four: 60 characters decode to 45 bytes,
  // while 62 and 63 are reported as missing padding. 68 is a multiple of four but exceeds 64. In
  // "AB==" the B stands for 1, which sets one of the four bits that a single byte leaves unused;
  // the message names it by its ASCII code, 66. In "A=AA" the fault is the A (65) that follows the
  // padding.
  const Case cases[] = {
      {"crlf everywhere", std::string(kArmorBegin) + "\r\nAAAA\r\n" + E + "\r\n", true, std::string(3, '\0')},
      {"no final newline", B + "AAAA\n" + E, true, std::string(3, '\0')},
      {"whitespace after end", B + "AAAA\n" + E + "\n\n \t", true, std::string(3, '\0')},
      {"60-char last line", B + L60 + "\n" + E + "\n", true, std::string(45, '\0')},
      {"cr inside a line", B + "AA\rAA\n" + E + "\n", false, "line contains CR"},
      {"62-char last line", B + std::string(62, 'A') + "\n" + E + "\n", false, "invalid armor (last line is missing padding)"},
      {"63-char last line", B + std::string(63, 'A') + "\n" + E + "\n", false, "invalid armor (last line is missing padding)"},
      {"68-char line", B + std::string(68, 'A') + "\n" + E + "\n", false, "invalid armor (not wrapped at 64 characters)"},
      {"empty line", B + "\n" + E + "\n", false, "invalid armor (not wrapped at 64 characters)"},
      {"full after short", B + L60 + "\n" + L64 + "\n" + E + "\n", false, "invalid armor (short line in middle of encoding)"},
      {"short after short", B + "AAAA\nAAAA\n" + E + "\n", false, "invalid armor (not wrapped at 64 characters)"},
      {"missing end line", B + L64 + "\n", false, "invalid armor (not wrapped at 64 characters)"},
      {"garbage after end", B + "AAAA\n" + E + "\nx", false, "invalid armor (non-whitespace characters after end marker)"},
      {"vertical tab after end", B + "AAAA\n" + E + "\n\v", false, "invalid armor (non-whitespace characters after end marker)"},
      {"space after begin", std::string(kArmorBegin) + " \nAAAA\n" + E + "\n", false, "invalid armor begin marker"},
      {"cr then letter", std::string(kArmorBegin) + "\rAAAAA\n" + E + "\n", false, "invalid armor begin marker"},
      {"non-ascii first char", std::string(kArmorBegin) + "\n\xc3\xa9" + "AA\n" + E + "\n", false, "stream did not contain valid UTF-8"},
      {"bad last symbol", B + "AB==\n" + E + "\n", false, "Invalid last symbol 66, offset 1."},
      {"padding before data", B + "A=AA\n" + E + "\n", false, "Invalid byte 65, offset 2."},
      {"short input", "abc", false, "failed to fill whole buffer"},
  };
  // Both checks are non-fatal and carry the case name, so one run reports every failing row.
  for (const auto& c : cases) {
    auto [ok, out] = read_all(c.input);
    EXPECT_EQ(ok, c.ok) << c.name << ": " << out;
    EXPECT_EQ(out, c.result) << c.name;
  }
}

TEST(Armor, BinaryPassesThroughAndErrorsCarryTheArmorKind) {
  // Without a begin marker the input must come back byte for byte, including its newlines and
  // control bytes.
  std::string bin = "age-encryption.org/v1\n-> X25519 abcdefghijklmnopq\nbinary\x01\x02 tail";
  auto [ok, out] = read_all(bin);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, bin);
  // Leading space before the begin line: binary.
  auto lead = read_all(" " + B + "AAAA\n" + E + "\n");
  EXPECT_TRUE(lead.first);
  const std::string cr_input = B + "AA\rAA\n" + E + "\n";
  // Built by hand because read_all reduces an error to its text, while the kind and the typed
  // payload are wanted here.
  age_core::SliceReader in(cr_input);
  ArmoredReader r(in);
  std::vector<std::uint8_t> sink;
  auto st = age_core::read_to_end(r, sink);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), age_core::IoErrorKind::InvalidData);
  const auto* p = st.error().payload_as<ArmorReadError>();
  // Must be fatal, since the next line dereferences the pointer.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, ArmorReadError::Kind::LineContainsCr);
}
