#pragma once
// BIP 39 mnemonic phrases over the English word list: parsing (words, count, checksum), phrases from
// entropy, and the 64-byte seed (PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase).
//
// The entropy, the phrase text and the seed are secrets: each lives in a holder that wipes it.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace kirrow_core::keystore {

// The 2048 words in list order.
std::span<const std::string_view, 2048> bip39_english_words();

// Parse failures name a position, never the word (a word of a phrase is secret).
struct Bip39Error {
  enum class Kind : std::uint8_t { WordCount, UnknownWord, Checksum, BadEntropyLength } kind = Kind::WordCount;
  std::size_t value = 0;  // WordCount: the count; UnknownWord: the 1-based position
  std::string to_string() const;
};

using Bip39Seed = platform::SecretBytes<64>;

class Mnemonic {
 public:
  // 16, 20, 24, 28 or 32 bytes of entropy.
  [[nodiscard]] static platform::Result<Mnemonic, Bip39Error> from_entropy(std::span<const std::uint8_t> entropy);
  // Words separated by any run of ASCII white space; each word exactly as in the list (lower case).
  [[nodiscard]] static platform::Result<Mnemonic, Bip39Error> parse(std::string_view phrase);

  std::size_t word_count() const { return count_; }
  std::span<const std::uint8_t> entropy() const { return entropy_.span(); }
  // The words joined by single spaces.
  platform::SecretString phrase() const;
  Bip39Seed to_seed(std::string_view passphrase = {}) const;

 private:
  Mnemonic() = default;
  platform::SecretVec entropy_;
  std::size_t count_ = 0;
};

}  // namespace kirrow_core::keystore
