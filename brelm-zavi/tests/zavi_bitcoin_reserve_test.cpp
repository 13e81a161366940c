/*
 * Covers the reserve from descriptor text to Bitcoin address: checksums, extended keys, public
 * derivation, parsing and rendering, witness scripts, deposit paths and the limits of an Electrum
 * registration. The extended keys are successive levels of BIP 32 test vector 1, so a key derived
 * from one level can be compared with the published next level without any private key. body()
 * puts three of them into the accepted 2-of-3 form, and error_of() reduces a parse to its error.
 */
#include <gtest/gtest.h>

#include "brelm_zavi/bitcoin_reserve.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "bitcoin_test_support.hpp"

using namespace brelm_zavi;
using namespace brelm_zavi::test_bytes;
using RE = ReserveError;

namespace {

// BIP 32 test vector 1, deeper.
const std::string kM0h12h2 = "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV";
const std::string kM0h12h21g = "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy";

// Wraps three keys, with or without an origin, in the one accepted template. No checksum is added,
// and the parser takes such text; a checksum that is present must be right.
std::string body(const std::string& a, const std::string& b, const std::string& c) {
  return "wsh(sortedmulti(2," + a + "/4/*," + b + "/4/*," + c + "/4/*))";
}

// Success gives nullopt, so a faulty text that parses after all shows up as a failed comparison.
std::optional<RE> error_of(const std::string& text) {
  auto r = parse_reserve_descriptor(text);
  if (r.ok()) return std::nullopt;
  return r.error();
}

}  // namespace

TEST(ZaviReserve, DescriptorChecksumVector) {
  EXPECT_EQ(descriptor_checksum("raw(deadbeef)").value(), "89f8spxm");
  EXPECT_EQ(descriptor_checksum("raw(deadbeef)\xe9").error(), RE::Descriptor);
}

TEST(ZaviReserve, ExtendedKeysAndPublicDerivation) {
  auto k = parse_extended_public_key(kM0h12h);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k->depth, 3);
  // Child 2 hardened: the top bit marks hardening and the rest is the index.
  EXPECT_EQ(k->child_number, 0x8000'0002u);
  auto child = ckd_pub(k->key, 2);
  ASSERT_TRUE(child.ok());
  // Only the key part is compared, because ckd_pub returns a key without the depth, child number
  // or parent data that the text form carries.
  EXPECT_EQ(*child, parse_extended_public_key(kM0h12h2)->key);
  EXPECT_EQ(ckd_pub(*child, 1'000'000'000).value(), parse_extended_public_key(kM0h12h21g)->key);
  EXPECT_EQ(ckd_pub(parse_extended_public_key(kM0h)->key, 1).value(), parse_extended_public_key(kM0h1)->key);
  // From 2^31 on, an index is hardened and would need the private key. 0x7FFFFFFF below is the
  // last one that public derivation can reach.
  EXPECT_EQ(ckd_pub(k->key, 0x8000'0000u).error(), RE::HardenedIndex);
  EXPECT_TRUE(ckd_pub(k->key, 0x7FFF'FFFFu).ok());

  EXPECT_EQ(parse_extended_public_key(kM0h.substr(0, 110)).error(), RE::ExtendedPublicKey);
  std::string flipped = kM0h;
  // Swaps one character for another valid one, so length and alphabet stay right and the embedded
  // checksum has to catch the change.
  flipped[60] = flipped[60] == 'a' ? 'b' : 'a';
  EXPECT_EQ(parse_extended_public_key(flipped).error(), RE::ExtendedPublicKey);
  EXPECT_EQ(parse_extended_public_key("tpub" + kM0h.substr(4)).error(), RE::ExtendedPublicKey);
}

TEST(ZaviReserve, ParsesRendersAndCommits) {
  // The origins are deliberately uneven: an uppercase fingerprint, an apostrophe for hardening,
  // and no origin at all on the third key. Rendering brings them to lowercase and h.
  const std::string b = body("[3442193E/0']" + kM0h, "[3442193e/0h/1]" + kM0h1, kM0h12h);
  auto d = parse_reserve_descriptor(b);
  ASSERT_TRUE(d.ok()) << name(d.error());
  const std::string rendered = render_reserve_descriptor(*d);
  EXPECT_NE(rendered.find("[3442193e/0h]"), std::string::npos);
  EXPECT_NE(rendered.find("[3442193e/0h/1]"), std::string::npos);
  // The canonical text parses back to itself; the checksum is checked.
  auto again = parse_reserve_descriptor(rendered);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(render_reserve_descriptor(*again), rendered);
  std::string bad_sum = rendered;
  // Both letters belong to the checksum alphabet, so what fails is the value and not the
  // character. The next two lines try seven and nine characters in place of eight.
  bad_sum.back() = bad_sum.back() == 'q' ? 'p' : 'q';
  EXPECT_EQ(error_of(bad_sum), RE::Checksum);
  EXPECT_EQ(error_of(rendered.substr(0, rendered.size() - 1)), RE::Checksum);
  EXPECT_EQ(error_of(rendered + "q"), RE::Checksum);
  // Any key order gives the same descriptor.
  auto other = parse_reserve_descriptor(body(kM0h12h, "[3442193e/0h/1]" + kM0h1, "[3442193e/0h]" + kM0h));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(render_reserve_descriptor(*other), rendered);
  EXPECT_EQ(reserve_descriptor_commitment(*other), reserve_descriptor_commitment(*d));
  const Hash32 genesis{7};
  std::array<std::uint8_t, 43> receiver{};
  receiver[0] = 1;
  // Rendering alike is not enough: both key orders must also lead to the same deposit address, or
  // funds would go to different scripts.
  EXPECT_EQ(deposit_address_for_receiver(*other, genesis, receiver)->address,
            deposit_address_for_receiver(*d, genesis, receiver)->address);
}

TEST(ZaviReserve, DescriptorFaults) {
  // The origin cases turn on kM0h being child 0 hardened at depth 1. An origin must therefore hold
  // exactly one step, 0h, written without a sign or leading zero, after a fingerprint of eight hex
  // digits.
  struct Case {
    std::string text;
    RE error;
  } cases[] = {
      {"wsh(sortedmulti(2," + kM0h + "/5/*," + kM0h1 + "/4/*," + kM0h12h + "/4/*))", RE::Descriptor},
      {"wsh(sortedmulti(2," + kM0h + "/4/0," + kM0h1 + "/4/*," + kM0h12h + "/4/*))", RE::Descriptor},
      {"wsh(sortedmulti(2," + kM0h + "/4/*," + kM0h1 + "/4/*))", RE::Descriptor},
      {"wsh(sortedmulti(2," + kM0h + "/4/*," + kM0h1 + "/4/*," + kM0h12h + "/4/*," + kM0h12h2 + "/4/*))", RE::Descriptor},
      {"sh(sortedmulti(2," + kM0h + "/4/*," + kM0h1 + "/4/*," + kM0h12h + "/4/*))", RE::Descriptor},
      {body(kM0h, kM0h, kM0h1), RE::DuplicatedKey},
      {body("[3442193e/0h" + kM0h, kM0h1, kM0h12h), RE::KeyOrigin},
      {body("[3442193e/048h]" + kM0h, kM0h1, kM0h12h), RE::KeyOrigin},
      {body("[3442193e/+0h]" + kM0h, kM0h1, kM0h12h), RE::KeyOrigin},
      {body("[3442193e/2147483648]" + kM0h, kM0h1, kM0h12h), RE::KeyOrigin},
      {body("[3442193e/0]" + kM0h, kM0h1, kM0h12h), RE::KeyOrigin},        // not hardened: wrong child
      {body("[3442193e]" + kM0h, kM0h1, kM0h12h), RE::KeyOrigin},          // depth 1 needs one step
      {body("[3442193/0h]" + kM0h, kM0h1, kM0h12h), RE::KeyOrigin},        // 7-digit fingerprint
      {body(kM0h.substr(1), kM0h1, kM0h12h), RE::ExtendedPublicKey},
      {body(kM0h, kM0h1, kM0h12h) + "\xc3\xa9", RE::Descriptor},
      {std::string(10'001, 'a'), RE::Descriptor},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  // A large hardened step is fine when it matches.
  EXPECT_TRUE(parse_reserve_descriptor(body("[3442193e/0h]" + kM0h, kM0h1, kM0h12h)).ok());
}

TEST(ZaviReserve, ScriptsAndAddresses) {
  // BIP 173: P2WSH of <G> OP_CHECKSIG.
  auto script = platform::hex_decode("210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798ac").value();
  EXPECT_EQ(p2wsh_address(platform::sha256(script)), "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3");

  const auto a = parse_extended_public_key(kM0h)->key.public_key;
  const auto b = parse_extended_public_key(kM0h1)->key.public_key;
  const auto c = parse_extended_public_key(kM0h12h)->key.public_key;
  // The keys go in out of order, because the function sorts them itself; the same address must
  // come back for a, b, c below.
  auto ms = sortedmulti_witness_script({c, a, b});
  ASSERT_TRUE(ms.ok());
  // OP_2, three pushes of 1 + 33 bytes, OP_3 and OP_CHECKMULTISIG: 1 + 102 + 1 + 1 = 105.
  EXPECT_EQ(ms->witness_script.size(), 105u);
  EXPECT_EQ(ms->witness_script.front(), 0x52);
  EXPECT_EQ(ms->witness_script[104], 0xAE);
  EXPECT_EQ(ms->script_pub_key.size(), 34u);
  // Made up of "bc1", one character for the witness version, 52 for the 32-byte hash and 6 for the
  // checksum. The q in "bc1q" is version 0.
  EXPECT_EQ(ms->address.size(), 62u);
  EXPECT_EQ(ms->address.substr(0, 4), "bc1q");
  EXPECT_EQ(sortedmulti_witness_script({a, b, c})->address, ms->address);
  EXPECT_EQ(sortedmulti_witness_script({a, a, c}).error(), RE::DuplicatedKey);
}

TEST(ZaviReserve, DepositPathAndBranches) {
  const Hash32 genesis{1, 2, 3};
  std::array<std::uint8_t, 43> r1{}, r2{};
  // The receivers differ in their last byte alone, so an equal path would mean the end of the
  // receiver is ignored.
  r2[42] = 1;
  const auto p = deposit_path(genesis, r1);
  // Unhardened steps are required, since the address is derived from the descriptor's public keys.
  for (auto s : p) EXPECT_LT(s, 0x8000'0000u);
  // A first step below 256 and eight more below 2^31 leave room for 8 + 8 * 31 = 256 bits, as many
  // as a Hash32 holds.
  EXPECT_LT(p[0], 256u);
  EXPECT_NE(deposit_path(genesis, r2), p);
  auto d = parse_reserve_descriptor(body(kM0h, kM0h1, kM0h12h)).value();
  EXPECT_NE(deposit_address_for_receiver(d, genesis, r1)->address, deposit_address_for_receiver(d, genesis, r2)->address);
  // The deposit address is the reserve address along branch 4 then the nine steps.
  EXPECT_EQ(derive_reserve_address(d, p)->address, deposit_address_for_receiver(d, genesis, r1)->address);
  auto branches = reserve_branches(&d, genesis);
  ASSERT_TRUE(branches.ok());
  EXPECT_EQ(branches->recovery_witness_script.size(), 105u);
  EXPECT_EQ(branches->budget_script_pub_key.size(), 34u);
  // The descriptor is passed by pointer because a reserve may be absent; null is reported as an
  // error and not dereferenced.
  EXPECT_EQ(reserve_branches(nullptr, genesis).error().message(), "missing BTC reserve");
  const std::array<std::uint32_t, 1> hardened = {0x8000'0000u};
  EXPECT_EQ(derive_reserve_address(d, hardened).error(), RE::HardenedIndex);
}

TEST(ZaviReserve, ElectrumRegistration) {
  const Hash32 ctx{9};
  const ExtendedKey key = parse_extended_public_key(kM0h)->key;
  auto ok = [&](std::uint32_t first, std::uint32_t span, std::uint32_t index) {
    return electrum_registration(ctx, key, first, span, index).ok();
  };
  EXPECT_FALSE(ok(227'930, 10, 0));
  EXPECT_TRUE(ok(227'931, 10, 0));
  // At 16,665 indexes per block, 128,861 blocks use 2,147,468,565, just under 2^31. One block more
  // gives 2,147,485,230, which is over.
  EXPECT_TRUE(ok(300'000, 128'861, 0));
  EXPECT_FALSE(ok(300'000, 128'862, 0));
  // 257,724 * 16,665 is 4,294,970,460, which wraps to 3,164 in 32 bits and would look small. The
  // refusal shows that the product is not judged after wrapping.
  EXPECT_FALSE(ok(300'000, 257'724, 0));
  EXPECT_FALSE(ok(300'000, 0, 0));
  // Here the end height overflows: 4,294,967,280 + 100 would wrap to 84.
  EXPECT_FALSE(ok(0xFFFF'FFF0u, 100, 0));
  EXPECT_FALSE(electrum_registration(Hash32{}, key, 300'000, 10, 0).ok());
  auto r = electrum_registration(ctx, key, 300'000, 10, 5).value();
  // The end height is the first one after the span, so 300,000 with a span of 10 covers 300,000 to
  // 300,009.
  EXPECT_EQ(r.end_bitcoin_height, 300'010u);
  EXPECT_EQ(r.first_index, 5u);
  EXPECT_NE(r.commitment, electrum_registration(ctx, key, 300'000, 11, 5)->commitment);
  EXPECT_EQ(electrum_registration(Hash32{}, key, 300'000, 10, 0).error().message(), "BTC SPV v2: Policy");
}
