/*
 * Checks that checkpoint lists are read from text or from height and hash pairs, and that bad
 * input is refused with an exact message. Text goes through from_str and pairs through from_list;
 * both yield either a list or an error, and both enforce the same list rules. The height and hash
 * field readers are also called directly, since they report a kind and a debug form that the list
 * error turns into plain text. The tests share only the hash constants.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/checkpoint.hpp"

using namespace norla_chain::parameters;

namespace {

// These values are not interchangeable: the built-in list test expects the first as mainnet's
// genesis hash and the second as testnet's, and the byte order check relies on the first starting
// with 00 and ending with 08. They must also differ, because a list refuses repeated hashes.
const std::string kHashA = "00040fe8ec8471911baa1db1266ea15dd06b4a8a5c453883c000b031973dce08";
const std::string kHashB = "05a60a92d99d85997cce3b87616c089f6124d7342af37106edc76126334a2c38";
const std::string kHashC = "029f11d80ef9765602235e1bc9727e3eb6ba20839319f761fee920d63401e327";

BlockHash hash(const std::string& hex) { return block_hash_from_hex(hex).value(); }

// An empty string stands for success, so input that parses unexpectedly shows up as a mismatch
// against the expected message.
std::string parse_error(const std::string& text) {
  auto r = CheckpointList::from_str(text);
  return r.ok() ? "" : r.error().message;
}

std::string list_error(std::vector<CheckpointList::Entry> pairs) {
  auto r = CheckpointList::from_list(pairs);
  return r.ok() ? "" : r.error().message;
}

}  // namespace

TEST(ParamsCheckpoint, ParsesOneLineWithAndWithoutLineEnds) {
  // A final line end must not count as a further, empty line; a blank line between entries is an
  // error, as the malformed cases show.
  for (const std::string& text : {"0 " + kHashA, "0 " + kHashA + "\n", "0 " + kHashA + "\r\n"}) {
    auto list = CheckpointList::from_str(text);
    ASSERT_TRUE(list.ok()) << list.error().message;
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(list->hash(0), hash(kHashA));
  }
  auto crlf = CheckpointList::from_str("0 " + kHashA + "\r\n400 " + kHashB + "\r\n");
  auto lf = CheckpointList::from_str("0 " + kHashA + "\n400 " + kHashB);
  ASSERT_TRUE(crlf.ok() && lf.ok());
  EXPECT_EQ(*crlf, *lf);
  // Display order: the text is the reversed bytes.
  EXPECT_EQ(hash(kHashA)[31], 0x00);
  // The text ends in 08, so that byte lands at index 0, and the leading 00 lands at index 31.
  EXPECT_EQ(hash(kHashA)[0], 0x08);
}

TEST(ParamsCheckpoint, MalformedLinesReportTheirFault) {
  // Starting with a valid genesis line puts the fault on a later line, so the missing-genesis rule
  // cannot be what fails.
  const std::string good = "0 " + kHashA + "\n";
  // Fields are split at every single space: two spaces in a row, or one at either end, add an
  // empty field and give 3, while a tab does not split and gives 1. A height of 2147483648 fits in
  // 32 bits but passes the maximum, whereas 4294967296 does not fit and is an integer error.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {good + "\n400 " + kHashB, "Invalid checkpoint format: expected 2 space-separated fields but found 1"},
      {"0  " + kHashA, "Invalid checkpoint format: expected 2 space-separated fields but found 3"},
      {"0 " + kHashA + " ", "Invalid checkpoint format: expected 2 space-separated fields but found 3"},
      {" 0 " + kHashA, "Invalid checkpoint format: expected 2 space-separated fields but found 3"},
      {"0\t" + kHashA, "Invalid checkpoint format: expected 2 space-separated fields but found 1"},
      {good + "-5 " + kHashB, "Height(u32) integer parse error"},
      {good + "+ " + kHashB, "Height(u32) integer parse error"},
      {good + "1e3 " + kHashB, "Height(u32) integer parse error"},
      {good + "2147483648 " + kHashB, "Height exceeds maximum height"},
      {good + "4294967295 " + kHashB, "Height exceeds maximum height"},
      {good + "4294967296 " + kHashB, "Height(u32) integer parse error"},
      {good + "5 " + kHashB.substr(1), "string was not hex: Odd number of digits"},
      {good + "5 " + kHashB + "00", "string was not hex: Invalid string length"},
      {good + "5 z" + kHashB.substr(1), "string was not hex: Invalid character 'z' at position 0"},
      {"", "there must be at least one checkpoint, for the genesis block"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// The field readers name what failed; the texts above are their messages.
TEST(ParamsCheckpoint, FieldReaderKinds) {
  struct Case {
    std::string text;
    std::string_view kind;
    std::string debug;
  } heights[] = {
      {"", "NotAnInteger", "NotAnInteger"},
      {"12a", "NotAnInteger", "NotAnInteger"},
      {"4294967296", "NotAnInteger", "NotAnInteger"},
      {"2147483648", "AboveMaximum", "AboveMaximum { value: 2147483648 }"},
  };
  for (const auto& c : heights) {
    auto r = height_from_decimal_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().name(), c.kind) << c.text;
    EXPECT_EQ(r.error().debug(), c.debug) << c.text;
  }
  // Digit pairing is checked before length: 63 digits are odd and so NotHex, while 66 digits pair
  // up into 33 bytes and fail on length. Empty text has an even count, so it too reaches the
  // length check, with 0 bytes.
  Case hashes[] = {
      {kHashB.substr(1), "NotHex", "NotHex(\"Odd number of digits\")"},
      {"z" + kHashB.substr(1), "NotHex", "NotHex(\"Invalid character 'z' at position 0\")"},
      {kHashB + "00", "InvalidLength", "InvalidLength { bytes: 33 }"},
      {"", "InvalidLength", "InvalidLength { bytes: 0 }"},
  };
  for (const auto& c : hashes) {
    auto r = block_hash_from_hex(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().name(), c.kind) << c.text;
    EXPECT_EQ(r.error().debug(), c.debug) << c.text;
  }
}

TEST(ParamsCheckpoint, HeightFieldForms) {
  // A leading plus sign and leading zeros are accepted, so these heights are 5 and 7.
  auto list = CheckpointList::from_str("0 " + kHashA + "\n+5 " + kHashB + "\n0007 " + kHashC);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->contains(5));
  EXPECT_TRUE(list->contains(7));
  // 2147483647 is the last height accepted, one below the refused 2147483648.
  auto max = CheckpointList::from_str("0 " + kHashA + "\n2147483647 " + kHashB);
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->max_height(), kMaxHeight);
}

TEST(ParamsCheckpoint, ListInvariants) {
  const auto a = hash(kHashA), b = hash(kHashB);
  // The genesis rule applies to the lowest height, not to the first pair given.
  auto unordered = CheckpointList::from_list({{5, a}, {0, b}});
  ASSERT_TRUE(unordered.ok());
  EXPECT_EQ(unordered->min_height(), 0u);
  EXPECT_EQ(unordered->max_height(), 5u);

  EXPECT_EQ(list_error({}), "there must be at least one checkpoint, for the genesis block");
  EXPECT_EQ(list_error({{1, a}}), "checkpoints must start at the genesis block height 0");
  // Different hashes here, and different heights in the next check, keep each repeat rule apart.
  // When both repeat, the height message is reported.
  EXPECT_EQ(list_error({{0, a}, {0, b}}), "checkpoint heights must be unique");
  EXPECT_EQ(list_error({{0, a}, {7, a}}), "checkpoint hashes must be unique");
  EXPECT_EQ(list_error({{0, a}, {7, BlockHash{}}}), "checkpoint list contains invalid checkpoint hash: found null hash");
  EXPECT_EQ(list_error({{0, a}, {0x8000'0000u, b}}),
            "checkpoint list contains invalid checkpoint: checkpoint height is greater than the maximum block height");
  // Text order does not matter, but repeats in the text are still repeats.
  EXPECT_EQ(parse_error("0 " + kHashA + "\n0 " + kHashA), "checkpoint heights must be unique");
}

TEST(ParamsCheckpoint, Queries) {
  const auto a = hash(kHashA), b = hash(kHashB), c = hash(kHashC);
  auto list = CheckpointList::from_list({{0, a}, {400, b}, {800, c}}).value();
  // The result is the index of the last checkpoint at or below the height: 399 still gives 0, 400
  // gives 1, and heights past the end give the last index, 2.
  EXPECT_EQ(list.prev_checkpoint_position(0), 0u);
  EXPECT_EQ(list.prev_checkpoint_position(399), 0u);
  EXPECT_EQ(list.prev_checkpoint_position(400), 1u);
  EXPECT_EQ(list.prev_checkpoint_position(10'000), 2u);
  EXPECT_EQ(list.hash(400), b);
  // Unlike the position query, a hash lookup needs an exact height.
  EXPECT_FALSE(list.hash(401).has_value());
  EXPECT_EQ(list.max_height(), 800u);
  const auto pairs = list.to_list();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].first, 400u);
  EXPECT_EQ(list.debug_string().rfind("CheckpointList(", 0), 0u);
}

TEST(ParamsCheckpoint, BuiltinListsAreGenesisOnlyAndShared) {
  // The family chains' long lists are not Brelm data; only their genesis checkpoints are built in.
  auto main = CheckpointList::mainnet();
  auto test = CheckpointList::testnet();
  // Comparing pointers shows that a second call returns the same list object, not an equal copy.
  EXPECT_EQ(main.get(), CheckpointList::mainnet().get());
  EXPECT_EQ(main->size(), 1u);
  EXPECT_EQ(main->hash(0), hash(kHashA));
  EXPECT_EQ(test->size(), 1u);
  EXPECT_EQ(test->hash(0), hash(kHashB));
}
