/*
 * Reads small TOML texts with the readers for activation heights, funding streams, lockbox
 * disbursements and checkpoints, and compares the values or the full error text. Each reader is
 * given one node, not a whole document, so a test parses a text with named keys and passes on the
 * node under a key. Records can be written as a table or as an array whose positions stand for the
 * keys, and both forms are covered. Reading checks shape and integer range, while some rules about
 * the values are left to ParametersBuilder, as the checkpoint test shows at its end.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/testnet_config.hpp"
#include "norla_network/parameters_toml.hpp"

using namespace norla_chain::parameters;
using U = NetworkUpgrade;
using R = FundingStreamReceiver;

namespace {

toml::table parse(std::string_view text) { return toml::parse(text); }

// An empty result means the text was accepted. The text has to define the key `h`, because get
// returns a null pointer for an absent key and the result is dereferenced.
std::string heights_error(std::string_view text) {
  auto t = parse(text);
  auto r = read_configured_activation_heights(*t.get("h"));
  return r.ok() ? "" : r.error().message;
}

}  // namespace

TEST(ParamsConfig, ActivationHeightsTable) {
  // NU6.1 needs its quotes: TOML reads a bare dot as a path, which would make a table NU6 with a
  // key 1.
  auto t = parse("h = { NU5 = 10, \"NU6.1\" = 20, BeforeCravensole = 1 }");
  auto r = read_configured_activation_heights(*t.get("h"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Comparing the whole set also shows that the upgrades left out of the text stay unset.
  EXPECT_EQ(*r, ConfiguredActivationHeights{}.set(U::Nu5, 10).set(U::Nu6_1, 20).set(U::BeforeCravensole, 1));
  // Field names are matched by case, so `Nu5` is unknown although `NU5` is a field.
  EXPECT_EQ(heights_error("h = { Nu5 = 10 }"),
            "unknown field `Nu5`, expected one of `BeforeCravensole`, `Cravensole`, `Velmont`, `Farrund`, "
            "`Lunderset`, `Worsel`, `NU5`, `NU6`, `NU6.1`, `NU6.2`, `NU6.3`, `NU7`, `NU8`");
  // The next two values lie just outside u32 on either side: -1 below 0, and 4294967296, which is
  // 2^32, above the largest value 4294967295.
  EXPECT_EQ(heights_error("h = { NU5 = -1 }"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(heights_error("h = { NU5 = 4294967296 }"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(heights_error("h = { NU5 = \"10\" }"), "invalid type: string \"10\", expected u32");
  EXPECT_EQ(heights_error("h = 5"), "invalid type: integer `5`, expected struct ConfiguredActivationHeights");
  // Heights above 2^31 - 1 are read and then refused by the builder.
  EXPECT_EQ(heights_error("h = { NU5 = 4294967295 }"), "");
}

TEST(ParamsConfig, ActivationHeightsSequence) {
  // In the array form the position picks the upgrade, in the order the unknown-field message lists
  // them: the first value goes to BeforeCravensole and the thirteenth to NU8. Adding an upgrade to
  // that list changes the required length.
  auto t = parse("h = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]");
  auto r = read_configured_activation_heights(*t.get("h"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[U::BeforeCravensole], 1u);
  EXPECT_EQ((*r)[U::Nu8], 13u);
  // Too few and too many values give different messages: the first names the struct and its 13
  // elements, the second just says that fewer were expected.
  EXPECT_EQ(heights_error("h = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]"),
            "invalid length 12, expected struct ConfiguredActivationHeights with 13 elements");
  EXPECT_EQ(heights_error("h = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]"),
            "invalid length 14, expected fewer elements in array");
}

TEST(ParamsConfig, FundingStreamsAndLockbox) {
  auto t = parse(R"(
    s = { height_range = { start = 5, end = 50 }, recipients = [
          { receiver = "ORVANE", numerator = 7, addresses = ["a", "b"] },
          { receiver = "Deferred", numerator = 12 } ] }
    bad_receiver = { recipients = [ { receiver = "Orvane", numerator = 7 } ] }
    no_numerator = { recipients = [ { receiver = "Tolverin" } ] }
    l = { address = "t2x", amount = 5 }
    l_missing = { address = "t2x" }
    l_no_address = { amount = 5 }
  )");
  auto s = read_configured_funding_streams(*t.get("s"));
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->height_range, (HeightRange{5, 50}));
  // This one is an ASSERT because the next lines index the list, and a shorter list would be read
  // out of bounds.
  ASSERT_EQ(s->recipients->size(), 2u);
  EXPECT_EQ((*s->recipients)[0].receiver, R::Orvane);
  EXPECT_EQ((*s->recipients)[0].addresses, (std::vector<std::string>{"a", "b"}));
  // A recipient without `addresses` keeps an empty optional, which is distinct from an empty list.
  EXPECT_FALSE((*s->recipients)[1].addresses.has_value());
  // The receiver name must match exactly, so `Orvane` is refused where `ORVANE` is taken.
  EXPECT_EQ(read_configured_funding_streams(*t.get("bad_receiver")).error().message,
            "unknown variant `Orvane`, expected one of `ORVANE`, `DravoFoundation`, `Tolverin`, `Deferred`");
  EXPECT_EQ(read_configured_funding_streams(*t.get("no_numerator")).error().message, "missing field `numerator`");
  // A recipient by position takes exactly its three values; a key it does not have is refused.
  auto forms = parse(R"(
    whole = { recipients = [ [ "Tolverin", 9, ["t2a"] ] ] }
    short = { recipients = [ [ "Tolverin", 9 ] ] }
    long = { recipients = [ [ "Tolverin", 9, [], 1 ] ] }
    extra_key = { recipients = [ { receiver = "Tolverin", numerator = 9, share = 1 } ] }
  )");
  // This table has no height_range and is still accepted, so that key may be left out in table
  // form. The array form has no such freedom, as stream_short below shows.
  auto whole = read_configured_funding_streams(*forms.get("whole"));
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ((*whole->recipients)[0].receiver, R::Tolverin);
  EXPECT_EQ((*whole->recipients)[0].numerator, 9u);
  EXPECT_EQ((*whole->recipients)[0].addresses, (std::vector<std::string>{"t2a"}));
  const std::pair<const char*, const char*> refused[] = {
      {"short", "invalid length 2, expected struct ConfiguredFundingStreamRecipient with 3 elements"},
      {"long", "invalid length 4, expected fewer elements in array"},
      {"extra_key", "unknown field `share`, expected one of `receiver`, `numerator`, `addresses`"},
  };
  for (const auto& [key, message] : refused)
    EXPECT_EQ(read_configured_funding_streams(*forms.get(key)).error().message, message) << key;
  // Every nested record refuses keys it does not have and takes the array form, one value per key.
  auto records = parse(R"(
    stream_key = { height_range = { start = 1, end = 2 }, recipent = [] }
    range_key = { height_range = { start = 1, end = 2, stop = 3 } }
    stream_array = [ [5, 50], [ [ "Tolverin", 9, ["t2a"] ] ] ]
    stream_short = [ [5, 50] ]
    range_short = { height_range = [5] }
    lockbox_key = { address = "t2x", ammount = 5 }
    lockbox_array = [ "t2x", 5 ]
    lockbox_long = [ "t2x", 5, 6 ]
  )");
  // A reader that passed over unknown keys would accept stream_key and lose its recipients without
  // a word, so the message has to name the stray key.
  const std::pair<const char*, const char*> refused_records[] = {
      {"stream_key", "unknown field `recipent`, expected one of `height_range`, `recipients`"},
      {"range_key", "unknown field `stop`, expected one of `start`, `end`"},
      {"stream_short", "invalid length 1, expected struct ConfiguredFundingStreams with 2 elements"},
      {"range_short", "invalid length 1, expected struct Range with 2 elements"},
  };
  for (const auto& [key, message] : refused_records)
    EXPECT_EQ(read_configured_funding_streams(*records.get(key)).error().message, message) << key;
  // Three levels are given by position here: the stream is [range, recipients], the range is
  // [start, end], and the recipient is [receiver, numerator, addresses].
  auto by_position = read_configured_funding_streams(*records.get("stream_array"));
  ASSERT_TRUE(by_position.ok()) << by_position.error().message;
  EXPECT_EQ(by_position->height_range, (HeightRange{5, 50}));
  EXPECT_EQ((*by_position->recipients)[0].receiver, R::Tolverin);
  EXPECT_EQ(read_configured_lockbox_disbursement(*records.get("lockbox_key")).error().message,
            "unknown field `ammount`, expected one of `address`, `amount`");
  EXPECT_EQ(read_configured_lockbox_disbursement(*records.get("lockbox_long")).error().message,
            "invalid length 3, expected fewer elements in array");
  auto lockbox = read_configured_lockbox_disbursement(*records.get("lockbox_array"));
  ASSERT_TRUE(lockbox.ok()) << lockbox.error().message;
  EXPECT_EQ(lockbox->address, "t2x");
  EXPECT_EQ(lockbox->amount, 5);
  auto l = read_configured_lockbox_disbursement(*t.get("l"));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->address, "t2x");
  EXPECT_EQ(l->amount, 5);
  EXPECT_EQ(read_configured_lockbox_disbursement(*t.get("l_missing")).error().message, "missing field `amount`");
  EXPECT_EQ(read_configured_lockbox_disbursement(*t.get("l_no_address")).error().message, "missing field `address`");
  auto num = parse("n = 7");
  EXPECT_EQ(read_configured_funding_streams(*num.get("n")).error().message,
            "invalid type: integer `7`, expected struct ConfiguredFundingStreams");
}

TEST(ParamsConfig, CheckpointForms) {
  // Hashes are 32 integers in internal byte order; the display-order hex text is not a hash here.
  std::string bytes, over;
  // `bytes` becomes 0, 7, 14 up to 31 * 7 = 217, which fits a byte, and the values differ so that
  // a reversed hash would show. `over` is 31 zeros and then 256, one more than a byte can hold.
  for (int i = 0; i < 32; ++i) {
    bytes += (i ? ", " : "") + std::to_string(i * 7);
    over += (i ? ", " : "") + std::string(i == 31 ? "256" : "0");
  }
  const std::string hex = "05a60a92d99d85997cce3b87616c089f6124d7342af37106edc76126334a2c38";
  // c holds two valid pairs at the lowest and highest u32 heights. The rest are wrong in one way
  // each: d is a plain integer, e has a two-byte hash, f lacks the hash, g gives it as hex text, h
  // has a byte of 256, i has a height of 2^32 and j a height of -1.
  auto t = parse("a = true\nb = \"/tmp/ckpt.txt\"\nc = [[0, [" + bytes + "]], [4294967295, [" + bytes +
                 "]]]\nd = 5\ne = [[0, [1, 2]]]\nf = [[0]]\ng = [[0, \"" + hex + "\"]]\nh = [[0, [" + over +
                 "]]]\ni = [[4294967296, [" + bytes + "]]]\nj = [[-1, [" + bytes + "]]]");
  // The value is a variant of bool, path and pair list. std::get throws if another alternative was
  // chosen, so these lines check the type as well as the content.
  EXPECT_EQ(std::get<bool>(read_configured_checkpoints(*t.get("a"))->value), true);
  EXPECT_EQ(std::get<std::filesystem::path>(read_configured_checkpoints(*t.get("b"))->value), "/tmp/ckpt.txt");
  auto c = read_configured_checkpoints(*t.get("c"));
  ASSERT_TRUE(c.ok());
  const auto& pairs = std::get<std::vector<CheckpointList::Entry>>(c->value);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, Height{4294967295u});
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(pairs[0].second[i], i * 7) << i;
  // The three forms are tried without a tag, so the message can't say which part was wrong, and
  // every broken input here ends in the same text.
  for (auto key : {"d", "e", "f", "g", "h", "i", "j"})
    EXPECT_EQ(read_configured_checkpoints(*t.get(key)).error().message,
              "data did not match any variant of untagged enum ConfiguredCheckpoints")
        << key;
  // Explicit pairs with a repeated hash are read, then refused by the builder.
  auto refused = ParametersBuilder().with_checkpoints(*c);
  // Both pairs in c were built from the same `bytes`, so heights 0 and 4294967295 carry one hash.
  // The reader let that pass, and the builder is where it is caught.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "configured checkpoints must be valid");
}
