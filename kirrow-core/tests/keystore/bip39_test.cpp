// BIP 39: the embedded word list against the Debian python3-mnemonic list, phrases and seeds from
// entropy against that package's answers, and the parse failures.
#include <gtest/gtest.h>

#include "kirrow_core/keystore/bip39.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace kirrow_core::keystore {
namespace bip39_test {

std::string seed_hex(const Bip39Seed& s) { return platform::hex_encode(s.span()); }

TEST(Bip39, WordListIsTheStandardEnglishList) {
  // SHA-256 of the 2048 words joined by line feeds (no final one), as python3-mnemonic's
  // wordlist/english.txt gives them.
  std::string joined;
  for (auto w : bip39_english_words()) {
    if (!joined.empty()) joined += '\n';
    joined += w;
  }
  EXPECT_EQ(platform::hex_encode(platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()),
                                                            joined.size()))),
            "187db04a869dd9bc7be80d21a86497d692c0db6abd3aa8cb6be5d618ff757fae");
}

TEST(Bip39, PhrasesAndSeedsMatchTheReference) {
  // Phrases and empty-passphrase seeds computed with python3-mnemonic.
  struct Case {
    std::vector<std::uint8_t> entropy;
    std::string phrase;
    std::string seed;
  };
  std::vector<std::uint8_t> counting(16);
  for (std::size_t i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i);
  const std::vector<Case> cases = {
      {counting, "abandon amount liar amount expire adjust cage candy arch gather drum buyer",
       "3779b041fab425e9c0fd55846b2a03e9a388fb12784067bd8ebdb464c2574a05bcc7a8eb54d7b2a2c8420ff60f630722ea5132d28605dbc996"
       "c8ca7d7a8311c0"},
      {std::vector<std::uint8_t>(32, 0xff),
       "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote",
       "e28a37058c7f5112ec9e16a3437cf363a2572d70b6ceb3b6965447623d620f14d06bb321a26b33ec15fcd84a3b5ddfd5520e230c924c87aaa0"
       "d559749e044fef"},
  };
  for (const auto& c : cases) {
    auto m = Mnemonic::from_entropy(c.entropy);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->phrase().view(), c.phrase);
    EXPECT_EQ(seed_hex(m->to_seed()), c.seed);
    // Parsing the phrase (with untidy white space) gives the same entropy back.
    std::string untidy = "  " + c.phrase + "\n";
    untidy.replace(untidy.find(' ', 3), 1, "\t  ");
    auto p = Mnemonic::parse(untidy);
    ASSERT_TRUE(p.ok()) << p.error().to_string();
    EXPECT_EQ(p->phrase().view(), c.phrase);
    EXPECT_EQ(seed_hex(p->to_seed()), c.seed);
  }
}

TEST(Bip39, RefusedPhrases) {
  const std::string twelve = "abandon amount liar amount expire adjust cage candy arch gather drum buyer";
  struct Case {
    std::string phrase;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "mnemonic has an invalid word count: 0"},
      {"abandon abandon abandon", "mnemonic has an invalid word count: 3"},
      {twelve + " abandon", "mnemonic has an invalid word count: 13"},
      // The error names the position, never the word.
      {"abandon amount liar amount expire adjust cage candy arch gather drum buyerx",
       "mnemonic contains an unknown word at position 12"},
      {"Abandon amount liar amount expire adjust cage candy arch gather drum buyer",
       "mnemonic contains an unknown word at position 1"},
      {"abandon amount liar amount expire adjust cage candy arch gather drum drum", "mnemonic has an invalid checksum"},
  };
  for (const auto& c : cases) {
    auto r = Mnemonic::parse(c.phrase);
    ASSERT_FALSE(r.ok()) << c.phrase;
    EXPECT_EQ(r.error().to_string(), c.error) << c.phrase;
  }
  EXPECT_FALSE(Mnemonic::from_entropy(std::vector<std::uint8_t>(15)).ok());
  EXPECT_FALSE(Mnemonic::from_entropy(std::vector<std::uint8_t>(17)).ok());
}

}  // namespace bip39_test
}  // namespace kirrow_core::keystore
