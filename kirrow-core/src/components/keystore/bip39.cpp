// BIP 39 over the embedded English list. Word lookups scan the whole list so their time does not
// depend on which word a phrase holds.
#include "kirrow_core/keystore/bip39.hpp"

#include <openssl/evp.h>

#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/sha256.hpp"

namespace kirrow_core::keystore {

namespace {

// Position in this table is the word's value in a phrase. There are 2048 entries, 2^11, so an
// index fits exactly in 11 bits. Reordering the list would change what every phrase decodes to.
constexpr std::array<std::string_view, 2048> kEnglish = {
#include "bip39_english.inc"
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The index of `word`, or 2048; every entry is compared in full.
std::uint32_t word_index(std::string_view word) {
  std::uint32_t found = 2048;
  for (std::uint32_t i = 0; i < kEnglish.size(); ++i) {
    const std::string_view w = kEnglish[i];
    // The lengths take part in the comparison because the loop below covers only the shorter of
    // the two: "act" against "actor" matches on three characters, but 3 ^ 5 = 6 keeps diff
    // non-zero.
    unsigned diff = static_cast<unsigned>(w.size() ^ word.size());
    const std::size_t n = std::min(w.size(), word.size());
    for (std::size_t j = 0; j < n; ++j) diff |= static_cast<unsigned char>(w[j] ^ word[j]);
    // A match gives a mask of all ones, which replaces found with i; a mismatch gives 0 and keeps
    // it. There is no branch on the result and no early exit.
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(diff == 0);
    found = (found & ~mask) | (i & mask);
  }
  return found;
}

// The first entropy bits / 32 bits of the SHA-256 digest, right-aligned: 16 bytes give 4 bits, so
// a first digest byte of 0xA7 yields 0x0A; 32 bytes give 8 bits and the whole byte.
std::uint8_t checksum_bits(std::span<const std::uint8_t> entropy) {
  const auto digest = platform::sha256(entropy);
  const std::size_t cs = entropy.size() * 8 / 32;
  return static_cast<std::uint8_t>(digest[0] >> (8 - cs));
}

}  // namespace

std::span<const std::string_view, 2048> bip39_english_words() { return kEnglish; }

std::string Bip39Error::to_string() const {
  // What value holds depends on the kind: the number of words, a word's position counted from 1,
  // or a length in bytes. Checksum does not use it.
  switch (kind) {
    case Kind::WordCount: return "mnemonic has an invalid word count: " + std::to_string(value);
    case Kind::UnknownWord: return "mnemonic contains an unknown word at position " + std::to_string(value);
    case Kind::Checksum: return "mnemonic has an invalid checksum";
    case Kind::BadEntropyLength: return "invalid entropy length: " + std::to_string(value) + " bytes";
  }
  return "invalid mnemonic";
}

platform::Result<Mnemonic, Bip39Error> Mnemonic::from_entropy(std::span<const std::uint8_t> entropy) {
  const std::size_t n = entropy.size();
  // Accepts 16, 20, 24, 28 or 32 bytes.
  if (n < 16 || n > 32 || n % 4 != 0) return platform::err(Bip39Error{Bip39Error::Kind::BadEntropyLength, n});
  Mnemonic m;
  m.entropy_ = platform::SecretVec(entropy);
  // Entropy bits plus checksum bits, 11 to a word: 16 bytes give (128 + 4) / 11 = 12 words, 32
  // bytes give (256 + 8) / 11 = 24. The words themselves are not kept; phrase() rebuilds them.
  m.count_ = (n * 8 + n * 8 / 32) / 11;
  return m;
}

platform::Result<Mnemonic, Bip39Error> Mnemonic::parse(std::string_view phrase) {
  std::array<std::uint16_t, 24> indices{};
  std::size_t count = 0;
  bool unknown = false;
  std::size_t unknown_at = 0;
  for (std::size_t i = 0; i < phrase.size();) {
    while (i < phrase.size() && is_space(phrase[i])) ++i;
    if (i == phrase.size()) break;
    std::size_t j = i;
    while (j < phrase.size() && !is_space(phrase[j])) ++j;
    ++count;
    // Words past the 24th are counted but not looked up, so the array is not overrun and the error
    // still reports the full count.
    if (count <= indices.size()) {
      const std::uint32_t idx = word_index(phrase.substr(i, j - i));
      if (idx == 2048 && !unknown) {
        unknown = true;
        unknown_at = count;
      }
      // An unknown word's 2048 is masked to 0. That placeholder is never decoded, because the
      // unknown flag makes the parse fail first.
      indices[count - 1] = static_cast<std::uint16_t>(idx & 2047);
    }
    i = j;
  }
  // The count is judged before unknown words: 13 words with a misspelt one report the count. The
  // indices reveal the phrase, so each way out from here wipes them.
  if (count < 12 || count > 24 || count % 3 != 0) {
    platform::secure_wipe(indices.data(), sizeof indices);
    return platform::err(Bip39Error{Bip39Error::Kind::WordCount, count});
  }
  if (unknown) {
    platform::secure_wipe(indices.data(), sizeof indices);
    return platform::err(Bip39Error{Bip39Error::Kind::UnknownWord, unknown_at});
  }
  // 11 bits per word: the entropy, then its checksum (count / 3 bits).
  const std::size_t total_bits = count * 11;
  const std::size_t cs_bits = count / 3;
  const std::size_t ent_bytes = (total_bits - cs_bits) / 8;
  // 33 bytes hold the longest phrase: 24 * 11 = 264 bits.
  platform::SecretVec bits(33);
  for (std::size_t w = 0; w < count; ++w) {
    for (std::size_t b = 0; b < 11; ++b) {
      const std::size_t pos = w * 11 + b;
      const std::uint8_t bit = static_cast<std::uint8_t>((indices[w] >> (10 - b)) & 1);
      // Bits are packed with the highest first. The first bit of the second word has pos 11, so it
      // lands in byte 1 at shift 7 - 3 = 4.
      bits.data()[pos / 8] = static_cast<std::uint8_t>(bits.data()[pos / 8] | (bit << (7 - pos % 8)));
    }
  }
  platform::secure_wipe(indices.data(), sizeof indices);
  const std::span<const std::uint8_t> entropy(bits.data(), ent_bytes);
  // The checksum fills the top bits of the byte after the entropy. For 12 words, cs_bits is 4 and
  // ent_bytes 16, so it is the upper half of byte 16.
  const std::uint8_t stored = static_cast<std::uint8_t>(bits.data()[ent_bytes] >> (8 - cs_bits));
  if (stored != checksum_bits(entropy)) return platform::err(Bip39Error{Bip39Error::Kind::Checksum, 0});
  Mnemonic m;
  m.entropy_ = platform::SecretVec(entropy);
  m.count_ = count;
  return m;
}

// Reverses the packing in parse(): entropy, then the recomputed checksum, cut into 11-bit indices.
// Words are joined by single spaces, whatever white space the parsed text had.
platform::SecretString Mnemonic::phrase() const {
  const std::span<const std::uint8_t> ent = entropy_.span();
  platform::SecretVec bits(33);
  std::copy(ent.begin(), ent.end(), bits.data());
  bits.data()[ent.size()] = static_cast<std::uint8_t>(checksum_bits(ent) << (8 - ent.size() * 8 / 32));
  std::string text;
  // English list words have at most 8 letters, so 9 per word covers the separator too. The string
  // then never regrows, which would leave an unwiped copy behind.
  text.reserve(count_ * 9);
  for (std::size_t w = 0; w < count_; ++w) {
    std::uint32_t idx = 0;
    for (std::size_t b = 0; b < 11; ++b) {
      const std::size_t pos = w * 11 + b;
      idx = (idx << 1) | ((bits.data()[pos / 8] >> (7 - pos % 8)) & 1u);
    }
    if (w) text.push_back(' ');
    text.append(kEnglish[idx]);
  }
  platform::SecretString out(text);
  platform::secure_wipe(text.data(), text.capacity());
  return out;
}

// The 64-byte seed is derived from the rebuilt phrase as password and "mnemonic" followed by the
// passphrase as salt. An empty passphrase leaves just "mnemonic", and each different passphrase
// goes into a different salt.
Bip39Seed Mnemonic::to_seed(std::string_view passphrase) const {
  const platform::SecretString text = phrase();
  std::string salt = "mnemonic";
  salt.append(passphrase);
  Bip39Seed seed;
  if (PKCS5_PBKDF2_HMAC(text.view().data(), static_cast<int>(text.view().size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 2048,
                        EVP_sha512(), 64, seed.data()) != 1)
    platform::panic("PBKDF2-HMAC-SHA512 failed");
  platform::secure_wipe(salt.data(), salt.capacity());
  return seed;
}

}  // namespace kirrow_core::keystore
