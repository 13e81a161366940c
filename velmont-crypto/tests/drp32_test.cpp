/*
 * Checks hierarchical key derivation by recomputing its results from the underlying PRF and hash
 * calls, or by reaching them along a second route. Keys start from a seed filled with one repeated
 * byte, go through hardened derivation and the internal scope, and end in diversifiers and
 * addresses. The encoding tests patch serialized keys at fixed offsets, so they depend on the byte
 * layout. Apart from the test of freshly generated keys, inputs come from fixed fills and seeds,
 * which makes a failure repeatable.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/blake2.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/generators.hpp"

using namespace velmont_crypto;
using K = VelmontKeyError::Kind;

namespace {
// Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a function
// that returns a key.
ExtendedSpendingKey master(std::uint8_t fill) {
  std::vector<std::uint8_t> seed(32, fill);
  auto m = velmont_extsk_master(seed);
  EXPECT_TRUE(m);
  return *m;
}
// Gives a diversifier key directly, without a seed or derivation, for tests that need only the
// diversifier permutation.
DiversifierKey dk_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b;
  b.fill(fill);
  return DiversifierKey(b);
}
}  // namespace

// The 64-byte hash of the seed splits in two: the left half is the spending key that gets
// expanded, the right half is the chain code. The diversifier key is the first 32 bytes of a
// further PRF call on the left half.
TEST(VelmontDrp32, MasterKeyFromSeed) {
  std::vector<std::uint8_t> seed(32, 0x11);
  auto m = master(0x11);
  auto i = platform::blake2b_512("DravoIP32Velmont", seed);
  std::span<const std::uint8_t> sk(i.data(), 32);
  EXPECT_EQ(velmont_expanded_key_to_bytes(m.expsk()), velmont_expanded_key_to_bytes(*velmont_expand_spending_key(sk)));
  EXPECT_TRUE(std::equal(m.chain_code().bytes.begin(), m.chain_code().bytes.end(), i.begin() + 32));
  auto dk = prf_expand(sk, 0x10);
  EXPECT_TRUE(std::equal(m.dk().bytes.begin(), m.dk().bytes.end(), dk.begin()));
  EXPECT_EQ(m.depth(), 0);
  EXPECT_TRUE(m.child_index().master);

  auto bytes = velmont_extsk_to_bytes(m);
  // Byte 0 is the depth, bytes 1 to 4 the parent tag and bytes 5 to 8 the child index. A master
  // key has neither parent nor index, so all eight bytes after the depth are zero.
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(bytes[k], 0) << k;
  auto back = velmont_extsk_from_bytes(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(velmont_extsk_to_bytes(*back), bytes);
  EXPECT_TRUE(back->child_index().master);
  EXPECT_NE(velmont_extsk_to_bytes(master(0x12)), bytes);
}

TEST(VelmontDrp32, HardenedChildrenAndPaths) {
  auto m = master(0x21);
  // The hardened flag is the top bit, so the first element is 0x80000020.
  const std::uint32_t path[] = {32 | kHardened, 133 | kHardened, 0 | kHardened};
  auto acct = velmont_derive_path(m, path);
  ASSERT_TRUE(acct);
  // Deriving along a path must equal deriving one child at a time, in path order.
  auto step = velmont_derive_child(*velmont_derive_child(*velmont_derive_child(m, path[0]), path[1]), path[2]);
  ASSERT_TRUE(step);
  EXPECT_EQ(velmont_extsk_to_bytes(*acct), velmont_extsk_to_bytes(*step));
  // An empty path performs no step and gives back the starting key.
  EXPECT_EQ(velmont_extsk_to_bytes(*velmont_derive_path(m, {})), velmont_extsk_to_bytes(m));

  auto c = *velmont_derive_child(m, path[0]);
  EXPECT_EQ(c.depth(), 1);
  EXPECT_EQ(c.child_index(), ChildIndex::index(path[0]));
  EXPECT_EQ(c.parent_fvk_tag(), velmont_fvk_tag(m.expsk().fvk()));
  auto fp = velmont_fvk_fingerprint(m.expsk().fvk());
  // The parent tag is a prefix of the full fingerprint; the comparison runs only over the tag's
  // length.
  EXPECT_TRUE(std::equal(c.parent_fvk_tag().begin(), c.parent_fvk_tag().end(), fp.begin()));
  EXPECT_EQ(acct->depth(), 3);
  // The child's keys follow from I = PRF(chain code, 0x11, ask || nsk || ovk || dk || index).
  auto pk = velmont_expanded_key_to_bytes(m.expsk());
  // The child index 0x80000020 in little-endian order, as it enters the PRF after the parent's key
  // material.
  const std::uint8_t le[4] = {0x20, 0, 0, 0x80};
  auto i = prf_expand_ext(m.chain_code().bytes, 0x11, {pk, m.dk().bytes, le});
  std::span<const std::uint8_t> il(i.data(), 32);
  // The child's ask and nsk are sums of a PRF output and the parent's scalar. By contrast ovk and
  // dk are replaced by a PRF output that takes the parent value as input, and the chain code is
  // the right half of I.
  EXPECT_EQ(velmont_ask_to_scalar(c.expsk().ask()),
            to_scalar(prf_expand(il, 0x13)) + velmont_ask_to_scalar(m.expsk().ask()));
  EXPECT_EQ(c.expsk().nsk(), to_scalar(prf_expand(il, 0x14)) + m.expsk().nsk());
  auto ovk = prf_expand_ext(il, 0x15, {m.expsk().ovk()});
  EXPECT_TRUE(std::equal(c.expsk().ovk().begin(), c.expsk().ovk().end(), ovk.begin()));
  auto dk = prf_expand_ext(il, 0x16, {m.dk().bytes});
  EXPECT_TRUE(std::equal(c.dk().bytes.begin(), c.dk().bytes.end(), dk.begin()));
  EXPECT_TRUE(std::equal(c.chain_code().bytes.begin(), c.chain_code().bytes.end(), i.begin() + 32));
  // Siblings differ; the encoding keeps the hardened index.
  EXPECT_NE(velmont_extsk_to_bytes(*velmont_derive_child(m, 33 | kHardened)), velmont_extsk_to_bytes(c));
  auto enc = velmont_extsk_to_bytes(c);
  // Byte 8 is the most significant byte of the little-endian index, where the hardened bit lands.
  EXPECT_EQ(enc[8], 0x80);
  ASSERT_TRUE(velmont_extsk_from_bytes(enc).ok());
  // The depth is one byte: a key at depth 255 has no children, one at 254 has children at 255.
  enc[0] = 0xff;
  // Only the depth byte was patched. The index is still hardened, so the key decodes and the
  // refusal comes from the derivation step.
  EXPECT_FALSE(velmont_derive_child(*velmont_extsk_from_bytes(enc), kHardened));
  enc[0] = 0xfe;
  auto deepest = velmont_derive_child(*velmont_extsk_from_bytes(enc), kHardened);
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->depth(), 0xff);
}

TEST(VelmontDrp32, ExtendedKeyDecodingErrors) {
  // The base encoding has depth 1 and index 0x80000005, so bytes 5 to 8 hold 05 00 00 80. Each
  // case below edits a copy of it.
  auto good = velmont_extsk_to_bytes(*velmont_derive_child(master(0x31), 5 | kHardened));
  // Applies (offset, value) edits to a fresh copy, so cases cannot affect each other.
  auto with = [&](std::initializer_list<std::pair<std::size_t, std::uint8_t>> edits) {
    std::vector<std::uint8_t> b(good.begin(), good.end());
    for (auto [off, v] : edits) b[off] = v;
    return b;
  };
  // Clears bytes 41 to 72, the whole ask, which follows the 9 header bytes and the 32-byte chain
  // code.
  auto zero_ask = [&](std::vector<std::uint8_t> b) {
    std::fill(b.begin() + 41, b.begin() + 73, 0);
    return b;
  };
  // An empty want means the bytes must decode. The accepted cases are a hardened index below a
  // non-zero depth, and a zero index at depth 0. The combined fault fixes the order of checks:
  // with both a bad index and a zero ask, the index error is the one reported.
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<VelmontKeyError> want;
  } cases[] = {
      {std::vector<std::uint8_t>(good.begin(), good.end() - 1), VelmontKeyError::length_invalid(169, 168)},
      {std::vector<std::uint8_t>(170, 0), VelmontKeyError::length_invalid(169, 170)},
      {with({{0, 0}, {5, 1}, {8, 0}}), VelmontKeyError{K::UnsupportedChildIndex}},  // master with index 1
      {with({{0, 1}, {5, 5}, {8, 0}}), VelmontKeyError{K::UnsupportedChildIndex}},  // not hardened
      {with({{0, 1}, {5, 5}, {8, 0x80}}), std::nullopt},                             // 0x80000005
      {with({{0, 0}, {5, 0}, {8, 0}}), std::nullopt},                                // parent tag is not checked
      {zero_ask(with({{0, 1}, {8, 0}})), VelmontKeyError{K::UnsupportedChildIndex}},  // index before ask
      {zero_ask(with({})), VelmontKeyError{K::InvalidAsk}},
      {with({{104, 0xff}}), VelmontKeyError{K::InvalidNsk}},  // nsk's top byte: above r
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = velmont_extsk_from_bytes(cases[i].bytes);
    EXPECT_EQ(r.ok(), !cases[i].want) << i;
    // The error is read only when decoding did fail and a failure was wanted; a mismatch has
    // already been reported by the line before.
    if (!r.ok() && cases[i].want) {
      EXPECT_EQ(r.error(), *cases[i].want) << i << " " << r.error().debug_string();
    }
  }
}

TEST(VelmontDrp32, DecodersSurviveArbitraryBytes) {
  // Outside bytes of any length: an error or a key that re-encodes to the same bytes, never a crash.
  std::mt19937_64 rng(31);
  auto good = velmont_extsk_to_bytes(master(0x32));
  for (int i = 0; i < 120; ++i) {
    // The first 20 inputs have lengths from 0 to 199 and mostly exercise the length check; the
    // other 100 have exactly the 169 bytes of an extended key.
    std::vector<std::uint8_t> b(i < 20 ? rng() % 200 : 169);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    // Half the full-length inputs keep a valid header and key so the deeper checks are reached.
    if (b.size() == 169 && i % 2 == 0) {
      // The 137 copied bytes run from the depth through ovk, leaving the last 32, the diversifier
      // key, random. One bit is then flipped in bytes 41 to 136, that is in ask, nsk or ovk, so
      // some inputs fail on a scalar and others still decode.
      std::copy(good.begin(), good.begin() + 137, b.begin());
      b[41 + (rng() % 96)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    auto k = velmont_extsk_from_bytes(b);
    if (k.ok()) {
      auto again = velmont_extsk_to_bytes(*k);
      // The four-iterator form compares lengths as well as contents.
      EXPECT_TRUE(std::equal(again.begin(), again.end(), b.begin(), b.end()));
    }
    // A diversifiable viewing key is 128 bytes: the 96-byte full viewing key followed by the
    // 32-byte dk.
    std::array<std::uint8_t, 128> d;
    for (auto& x : d) x = static_cast<std::uint8_t>(rng());
    if (auto v = velmont_dfvk_decode(d)) {
      EXPECT_EQ(velmont_dfvk_to_bytes(*v), d);
    }
  }
}

// The internal keys can be derived from the spending key or from the viewing key and dk alone.
// Both routes have to match, otherwise a holder of only the viewing key would compute other change
// addresses than the spender.
TEST(VelmontDrp32, InternalKeysAgreeAcrossRoutes) {
  auto k = *velmont_derive_child(master(0x41), 1 | kHardened);
  auto dfvk = velmont_full_viewing_key(k);
  auto internal_sk = velmont_extsk_derive_internal(k);
  ASSERT_TRUE(internal_sk);
  auto from_fvk = velmont_fvk_derive_internal(dfvk.fvk(), dfvk.dk());
  ASSERT_TRUE(from_fvk);
  EXPECT_EQ(internal_sk->expsk().fvk(), from_fvk->first);
  EXPECT_TRUE(internal_sk->dk().ct_equal(from_fvk->second));
  // A third route: converting the internal spending key to a viewing key equals deriving the
  // internal key from the external viewing key.
  EXPECT_EQ(velmont_full_viewing_key(*internal_sk), velmont_dfvk_internal_fvk(dfvk));
  // ak is shared; nk, ovk, dk and ivk are not. Depth, tag, index and chain code are copied.
  EXPECT_EQ(from_fvk->first.vk.ak(), dfvk.fvk().vk.ak());
  EXPECT_FALSE(from_fvk->first.vk.nk() == dfvk.fvk().vk.nk());
  EXPECT_NE(from_fvk->first.ovk, dfvk.fvk().ovk);
  EXPECT_FALSE(from_fvk->second.ct_equal(dfvk.dk()));
  EXPECT_EQ(internal_sk->depth(), k.depth());
  EXPECT_EQ(internal_sk->parent_fvk_tag(), k.parent_fvk_tag());
  EXPECT_EQ(internal_sk->child_index(), k.child_index());
  EXPECT_TRUE(internal_sk->chain_code().ct_equal(k.chain_code()));
  EXPECT_EQ(velmont_ask_to_scalar(internal_sk->expsk().ask()), velmont_ask_to_scalar(k.expsk().ask()));
  // The internal nk is the external one plus [I_nsk] GEN_PROOF_KEY, matching the internal nsk.
  EXPECT_EQ(internal_sk->expsk().fvk().vk.nk().p,
            ternak::ternak_point_mul(GEN_PROOF_KEY().p, internal_sk->expsk().nsk()));

  // The scoped accessors must return the stored values for the external scope and the derived ones
  // for the internal scope; a mix-up would show here because the two sets were just found to
  // differ.
  EXPECT_EQ(velmont_dfvk_scoped_ivk(dfvk, Scope::External), dfvk.fvk().vk.ivk());
  EXPECT_EQ(velmont_dfvk_scoped_ivk(dfvk, Scope::Internal), from_fvk->first.vk.ivk());
  EXPECT_EQ(velmont_dfvk_scoped_ovk(dfvk, Scope::Internal), from_fvk->first.ovk);
  EXPECT_EQ(velmont_dfvk_scoped_ovk(dfvk, Scope::External), dfvk.fvk().ovk);
  EXPECT_EQ(velmont_dfvk_scoped_nk(dfvk, Scope::Internal), from_fvk->first.vk.nk());
  EXPECT_EQ(velmont_dfvk_scoped_nk(dfvk, Scope::External), dfvk.fvk().vk.nk());
  auto ext_ivk = velmont_dfvk_to_external_ivk(dfvk);
  EXPECT_TRUE(ext_ivk.dk.ct_equal(dfvk.dk()));
  EXPECT_EQ(ext_ivk.ivk, dfvk.fvk().vk.ivk());
}

TEST(VelmontDrp32, DiversifiableKeyEncoding) {
  auto dfvk = velmont_full_viewing_key(master(0x51));
  auto b = velmont_dfvk_to_bytes(dfvk);
  auto fb = velmont_fvk_to_bytes(dfvk.fvk());
  // The full viewing key's 96 bytes form the start of the encoding, so only that prefix is
  // compared.
  EXPECT_TRUE(std::equal(fb.begin(), fb.end(), b.begin()));
  auto back = velmont_dfvk_decode(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, dfvk);
  auto bad = b;
  // The identity has u = 0 and v = 1, which encodes as a little-endian 1: first byte 1, the rest
  // zero. It is a valid curve point but must be refused as ak.
  std::fill(bad.begin(), bad.begin() + 32, 0);
  bad[0] = 1;  // ak = identity
  EXPECT_FALSE(velmont_dfvk_decode(bad));
  auto ext = velmont_extended_fvk(master(0x51));
  EXPECT_EQ(ext.fvk, dfvk.fvk());
  EXPECT_TRUE(ext.dk.ct_equal(dfvk.dk()));
}

TEST(VelmontDrp32, DiversifierSearchSkipsInvalidIndices) {
  DiversifierKey dk = dk_of(0x61);
  // Roughly half of all candidates have no g_d; find an invalid index among the first few.
  std::optional<std::uint64_t> invalid;
  // With about half of the indices invalid, 64 tries are ample to find one.
  for (std::uint64_t j = 0; j < 64 && !invalid; ++j)
    if (!velmont_dk_diversifier(dk, DiversifierIndex::from_u64(j))) invalid = j;
  ASSERT_TRUE(invalid);
  // Finds the expected answer by plain scanning, independently of the search function. If 3 and 4
  // were invalid and 5 valid, a search from 3 would have to return 5.
  std::uint64_t next = *invalid + 1;
  while (!velmont_dk_diversifier(dk, DiversifierIndex::from_u64(next))) ++next;
  auto found = velmont_dk_find_diversifier(dk, DiversifierIndex::from_u64(*invalid));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, DiversifierIndex::from_u64(next));
  EXPECT_EQ(found->second, *velmont_dk_diversifier(dk, found->first));
  // Decrypting the diversifier must give the index at which it was found, not the index where the
  // search began.
  EXPECT_EQ(velmont_dk_diversifier_index(dk, found->second), found->first);
  // The diversifier is the FF1 encryption of the index and valid exactly when g_d exists.
  for (std::uint64_t j = 0; j < 8; ++j) {
    auto d = velmont_dk_diversifier(dk, DiversifierIndex::from_u64(j));
    if (d) {
      EXPECT_EQ(velmont_dk_diversifier_index(dk, *d), DiversifierIndex::from_u64(j));
    }
  }
  // From the last index: that index when it is valid, else the space is exhausted.
  bool seen_valid = false, seen_invalid = false;
  // Whether the last index is valid depends on the key, so several keys are tried until both
  // outcomes have been seen.
  for (std::uint8_t f = 0; f < 40 && !(seen_valid && seen_invalid); ++f) {
    DiversifierKey k = dk_of(f);
    auto at_max = velmont_dk_diversifier(k, DiversifierIndex::max());
    // A search from the maximum index has one candidate. If that one is invalid the result must be
    // empty; wrapping round to index 0 would return an unrelated diversifier.
    auto r = velmont_dk_find_diversifier(k, DiversifierIndex::max());
    ASSERT_EQ(r.has_value(), at_max.has_value());
    if (r) {
      EXPECT_EQ(r->first, DiversifierIndex::max());
      seen_valid = true;
    } else {
      seen_invalid = true;
    }
  }
  EXPECT_TRUE(seen_valid && seen_invalid);
}

// Covers how addresses are found and recognised: the default address is the first valid one in a
// scope, and ownership has to report both the index and the scope it belongs to.
TEST(VelmontDrp32, AddressesAndOwnership) {
  auto k = *velmont_derive_child(master(0x71), 7 | kHardened);
  auto dfvk = velmont_full_viewing_key(k);
  auto internal = velmont_dfvk_internal_fvk(dfvk);

  auto [j0, addr0] = velmont_dfvk_default_address(dfvk);
  auto first = velmont_dk_find_diversifier(dfvk.dk(), DiversifierIndex{});
  EXPECT_EQ(j0, first->first);
  // Rebuilds the default address from the first valid diversifier, so index and address are tied
  // to the same search result.
  EXPECT_EQ(addr0, *velmont_dfvk_address(dfvk, first->second));
  EXPECT_EQ(velmont_extsk_default_address(k).second, addr0);
  EXPECT_EQ(velmont_extfvk_default_address(velmont_extended_fvk(k)).second, addr0);
  auto [jc, change] = velmont_dfvk_change_address(dfvk);
  // The change address is simply the default address of the internal viewing key.
  EXPECT_EQ(change, velmont_dfvk_default_address(internal).second);
  EXPECT_EQ(jc, velmont_dfvk_default_address(internal).first);

  // Find an index valid under the internal scope and check both scopes are told apart.
  auto ji = velmont_dk_find_diversifier(internal.dk(), DiversifierIndex::from_u64(1000));
  ASSERT_TRUE(ji);
  // Builds the address from an index, while the next checks build it from the diversifier; all
  // must agree.
  auto internal_addr = velmont_ivk_address_at(internal.dk(), internal.fvk().vk.ivk(), ji->first);
  ASSERT_TRUE(internal_addr);
  EXPECT_EQ(*internal_addr, *velmont_dfvk_internal_address(dfvk, ji->second));
  EXPECT_EQ(*internal_addr, *velmont_dfvk_scoped_address(dfvk, Scope::Internal, ji->second));
  EXPECT_EQ(addr0, *velmont_dfvk_scoped_address(dfvk, Scope::External, first->second));
  auto got = velmont_dfvk_decrypt_diversifier(dfvk, *internal_addr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, ji->first);
  EXPECT_EQ(got->second, Scope::Internal);
  got = velmont_dfvk_decrypt_diversifier(dfvk, addr0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, j0);
  EXPECT_EQ(got->second, Scope::External);
  // This check is given one dk and one ivk and so knows a single scope: it finds the external
  // address and must not claim the internal one.
  EXPECT_EQ(*velmont_dfvk_owns_address(dfvk.dk(), dfvk.fvk().vk.ivk(), addr0), j0);
  EXPECT_FALSE(velmont_dfvk_owns_address(dfvk.dk(), dfvk.fvk().vk.ivk(), *internal_addr));

  // Another key's address, and this key's diversifier with a foreign pk_d, belong to nobody here.
  auto other = velmont_dfvk_default_address(velmont_full_viewing_key(master(0x72))).second;
  EXPECT_FALSE(velmont_dfvk_decrypt_diversifier(dfvk, other));
  // Any diversifier decrypts to some index, so the index alone proves nothing. Ownership has to be
  // decided by recomputing pk_d, which this mixed address gets wrong.
  auto forged = PaymentAddress::from_parts(addr0.diversifier(), other.pk_d());
  ASSERT_TRUE(forged);
  EXPECT_FALSE(velmont_dfvk_decrypt_diversifier(dfvk, *forged));
}

TEST(VelmontDrp32, RandomKeysAreFreshAndValid) {
  auto a = velmont_random_extsk(), b = velmont_random_extsk();
  // Two calls must give different keys, and the next check confirms that a generated key passes
  // the decoder's own rules.
  EXPECT_NE(velmont_extsk_to_bytes(a), velmont_extsk_to_bytes(b));
  EXPECT_TRUE(velmont_extsk_from_bytes(velmont_extsk_to_bytes(a)).ok());
  EXPECT_EQ(a.depth(), 0);
  (void)velmont_extsk_default_address(a);
}
