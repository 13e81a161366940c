// Decoders of outside text and bytes: mutated valid inputs and random bytes give errors, never a crash or
// a panic. Fixed seeds keep every run the same.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/multisig.hpp"
#include "drp321/drp321.hpp"

namespace {

using namespace dravo_keys;
using Bytes = std::vector<std::uint8_t>;

// Returns count variants of s, each a single edit away from it: replace, cut off, insert or delete
// at a random position. Edits do not add up, since each round starts from a new copy of s. A
// replacement can draw the character already there, so a result may equal s and callers have to
// compare.
std::vector<std::string> mutations(const std::string& s, std::uint32_t seed, int count) {
  static constexpr char kChars[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7lQPZ1?&=.%@ \n\xC2\xA0";
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string m = s;
    // An empty string has no position to draw, and a modulo by zero would be undefined. Cases 0
    // and 3 then leave it alone, while inserting at 0 still works.
    const std::size_t pos = m.empty() ? 0 : rng() % m.size();
    switch (rng() % 4) {
      // Subtracting 1 from sizeof keeps the terminating null of the literal out of the draw.
      case 0: if (!m.empty()) m[pos] = kChars[rng() % (sizeof kChars - 1)]; break;
      // Keeps the first pos characters, so position 0 gives an empty string.
      case 1: m.resize(pos); break;
      case 2: m.insert(pos, 1, kChars[rng() % (sizeof kChars - 1)]); break;
      case 3: if (!m.empty()) m.erase(pos, 1); break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

TEST(MalformedInput, AddressAndKeyStringsNeverCrashTheDecoders) {
  const auto net = WalletNetwork::test();
  const auto usk = usk_from_seed(net, Bytes(32, 0x21), 0).value();
  const auto ufvk = usk_to_ufvk(usk);
  UnifiedAddress ua;
  ua.tesmara = ufvk.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External);
  ua.transparent = dravo_transparent::TransparentAddress::public_key_hash({});
  // The order matters: own_decoder holds the decoders of the first five strings at the same
  // indexes. The URI comes last because it has no entry there.
  const std::vector<std::string> seeds = {
      encode_address_string(ua, net),
      encode_ufvk_for_network(ufvk, net, Revision::R2).value(),
      encode_uivk_for_network(ufvk_to_uivk(ufvk), net, Revision::R0).value(),
      encode_extended_spending_key("secret-extended-key-test", usk.velmont),
      encode_address_for_network(dravo_transparent::TransparentAddress::script_hash({}), net),
      "dravo:?address=" + encode_address_string(ua, net) + "&amount=1.5&memo=aGk&label=a%20b",
  };
  // The checksummed encodings (all but the URI) refuse every mutated form in their own decoder.
  const std::vector<std::function<bool(const std::string&)>> own_decoder = {
      [&](const std::string& m) { return decode_address_for_network(net, m).has_value(); },
      [&](const std::string& m) { return parse_ufvk_for_network(net, m).ok(); },
      [&](const std::string& m) { return parse_uivk_for_network(net, m).ok(); },
      [&](const std::string& m) {
        return decode_key_string<velmont_crypto::ExtendedSpendingKey>("secret-extended-key-test", m,
                                                                      read_extended_spending_key).ok();
      },
      [&](const std::string& m) { return decode_address_for_network(net, m).has_value(); },
  };
  // The unchanged strings must decode first. Otherwise a decoder that refuses everything would
  // pass the checks below.
  for (std::size_t i = 0; i < own_decoder.size(); ++i) EXPECT_TRUE(own_decoder[i](seeds[i])) << seeds[i];
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const auto& s = seeds[i];
    // Each string gets its own generator seed, and the six strings with 300 variants each make
    // 1800 inputs.
    for (const auto& m : mutations(s, seed++, 300)) {
      // Variants equal to the original are skipped, as they are still valid, and so is the URI,
      // whose index lies past the end of own_decoder.
      if (i < own_decoder.size() && m != s) {
        EXPECT_FALSE(own_decoder[i](m)) << "accepted: " << m;
      }
      // Each variant goes through all the decoders, not just its own, so they also meet text of a
      // foreign kind. The results are dropped; only an escaping exception or a crash counts as
      // failure.
      EXPECT_NO_THROW({
        (void)dravo_address::parse_encoded_address(m);
        (void)decode_address_for_network(net, m);
        (void)parse_ufvk_for_network(net, m);
        (void)parse_uivk_for_network(net, m);
        (void)decode_key_string<velmont_crypto::ExtendedSpendingKey>("secret-extended-key-test", m,
                                                                      read_extended_spending_key);
        (void)drp321::transaction_request_from_uri(m);
      }) << m;
    }
  }
}

TEST(MalformedInput, ByteReadersNeverCrash) {
  std::mt19937 rng(99);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 299, so empty and short buffers occur as well as ones longer than a
    // 169-byte extended key.
    Bytes b(rng() % 300);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // Small CompactSize headers make the multisig reader go past its length checks now and then.
    if (!b.empty() && i % 2) b[0] = static_cast<std::uint8_t>(b[0] % 40);
    // The item parsers get the same bytes under eight typecodes, since the typecode is passed in
    // separately and random bytes would not choose it.
    EXPECT_NO_THROW({
      (void)dravo_transparent::multisig_fvk_from_bytes(b);
      (void)dravo_transparent::multisig_ivk_from_bytes(b);
      (void)dravo_address::parse_wallet_policy_container(b, i % 3 == 0);
      (void)dravo_transparent::script_items_with_reserved(b);
      (void)dravo_transparent::address_from_script(b);
      (void)read_extended_spending_key(b);
      (void)read_extended_full_viewing_key(b);
      for (std::uint64_t t : {0ull, 1ull, 2ull, 3ull, 0xE0ull, 0xE1ull, 0xC5ull, 0xFDull}) {
        (void)dravo_address::parse_fvk_item(Revision::R2, t, b);
        (void)dravo_address::parse_ivk_item(Revision::R2, t, b);
        (void)dravo_address::parse_receiver_item(Revision::R0, t, b);
      }
    });
  }
}

}  // namespace
