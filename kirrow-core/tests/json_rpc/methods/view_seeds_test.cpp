// The transaction view's read-only seed access over a real key store: mnemonic and legacy seeds while
// unlocked, nothing (and no failure) while locked, and legacy rows whose plaintext is not the seed they
// are stored under.
#include <gtest/gtest.h>

#include "../../keystore/support.hpp"
#include "components/json_rpc/methods/transactions/view_seeds.hpp"
#include "drp32/drp32.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::json_rpc {
namespace view_seeds_test {

using keystore::Mnemonic;
using keystore::testing::WalletDir;

// The same fill byte gives the same phrase, so a test can rebuild the expected seed later instead
// of keeping the stored one.
Mnemonic phrase_of(std::uint8_t fill) {
  return std::move(Mnemonic::from_entropy(std::vector<std::uint8_t>(16, fill))).value();
}
std::vector<std::uint8_t> legacy(std::uint8_t fill, std::size_t len = 32) { return std::vector<std::uint8_t>(len, fill); }
// Dereferences the result unchecked, so the seed must have a length the fingerprint accepts; the
// calls here pass 32 or 64 bytes.
database::SeedFingerprint fingerprint(std::span<const std::uint8_t> seed) {
  return drp32::seed_fingerprint_from_seed(seed)->bytes;
}

// Stores `plaintext` encrypted to the store's recipients as the legacy seed of `fp`.
void store_legacy(WalletDir& dir, keystore::KeyStore& ks, const database::SeedFingerprint& fp,
                  std::span<const std::uint8_t> plaintext) {
  // Encrypts to the store's recipients, so initialize_recipients has to run before this helper.
  auto ciphertext = ks.encrypt_key_material(plaintext);
  // A fatal assertion in a helper returns from the helper only; the calling test goes on without
  // the row.
  ASSERT_TRUE(ciphertext.ok());
  dir.exec("INSERT INTO ext_kirrow_keystore_legacy_seeds VALUES (x'" + platform::hex_encode(fp) + "', x'" +
           platform::hex_encode(*ciphertext) + "')");
}

TEST(ViewSeeds, UnlockedStoreGivesCheckedSeeds) {
  WalletDir dir;
  const auto id = age::X25519Identity::generate();
  // The identity is written as plain text, so this store can decrypt with no passphrase step.
  dir.write_identity(keystore::testing::identity_text(id));
  auto ks = dir.keystore();
  ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  const auto mnemonic_fp = ks->store_mnemonic(phrase_of(3), true);
  ASSERT_TRUE(mnemonic_fp.ok());

  const auto good = legacy(0x21, 64);
  const auto other = legacy(0x22);
  const auto good_fp = fingerprint(good);
  const auto swapped_fp = fingerprint(legacy(0x23));
  store_legacy(dir, *ks, good_fp, good);
  store_legacy(dir, *ks, swapped_fp, other);  // another seed's plaintext under this fingerprint
  // The fingerprint comes from the 32-byte seed, while the row stores 16 bytes of the same fill.
  const auto short_fp = fingerprint(legacy(0x24));
  store_legacy(dir, *ks, short_fp, legacy(0x24, 16));  // no valid seed length
  database::SeedFingerprint garbage_fp{};
  garbage_fp.fill(0x99);
  // The ciphertext is a single zero byte, which cannot be decrypted, so this row tests a failure
  // before any seed exists to compare.
  dir.exec("INSERT INTO ext_kirrow_keystore_legacy_seeds VALUES (x'" + platform::hex_encode(garbage_fp) + "', x'00')");

  const auto seeds = keystore_seed_reader(ks);
  auto conn = database::get_connection(dir.db());
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(*seeds->mnemonic_fingerprints(**conn), (std::set<database::SeedFingerprint>{*mnemonic_fp}));
  // The good, swapped, short and garbage rows are all listed: listing does not check whether a row
  // yields a usable seed.
  EXPECT_EQ(seeds->legacy_fingerprints(**conn)->size(), 4u);

  const auto mnemonic_seed = seeds->mnemonic_seed(**conn, *mnemonic_fp);
  ASSERT_TRUE(mnemonic_seed);
  const auto expected = phrase_of(3).to_seed();
  EXPECT_TRUE(expected.ct_equal(std::span<const std::uint8_t, 64>(mnemonic_seed->data(), 64)));

  const auto legacy_seed = seeds->legacy_seed(**conn, good_fp);
  ASSERT_TRUE(legacy_seed);
  // Passing both end pointers makes the comparison cover length too, so a truncated seed would not
  // match its 64-byte original.
  EXPECT_TRUE(std::equal(good.begin(), good.end(), legacy_seed->data(), legacy_seed->data() + legacy_seed->size()));
  // Mismatched, short, undecryptable or absent: no seed, no failure.
  for (const auto& fp : {swapped_fp, short_fp, garbage_fp, fingerprint(legacy(0x55))})
    EXPECT_FALSE(seeds->legacy_seed(**conn, fp)) << platform::hex_encode(fp);

  // Distinct seeds give distinct outgoing keys.
  EXPECT_NE(seed_outgoing_key(good), seed_outgoing_key(other));
  // A separately built copy of the seed gives the same key, so the key depends on the seed's
  // contents and not on the object.
  EXPECT_EQ(seed_outgoing_key(good), seed_outgoing_key(legacy(0x21, 64)));
}

TEST(ViewSeeds, LockedStoreListsButGivesNoSeed) {
  WalletDir dir;
  const auto id = age::X25519Identity::generate();
  // Sealing the identity under a passphrase is what keeps this store locked, as the test never
  // supplies it to the store.
  dir.write_identity(keystore::testing::passphrase_sealed(keystore::testing::identity_text(id), "hunter2", 10));
  keystore::KeyStoreOptions o;
  o.clock = keystore::testing::manual_clock();
  o.scrypt.target_work_factor = 10;
  auto ks = dir.keystore(std::move(o));
  ASSERT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  ASSERT_FALSE(ks->is_unlocked());
  // Storing works while locked because encryption needs just the public recipient; the secret
  // identity is needed only to read back.
  const auto fp = ks->store_mnemonic(phrase_of(4), true);
  ASSERT_TRUE(fp.ok());
  const auto seed = legacy(0x31);
  store_legacy(dir, *ks, fingerprint(seed), seed);

  const auto seeds = keystore_seed_reader(ks);
  auto conn = database::get_connection(dir.db());
  ASSERT_TRUE(conn.ok());
  // Fingerprints stay readable while locked, so a caller can see that a seed exists even though
  // the lookups below return nothing.
  EXPECT_EQ(seeds->mnemonic_fingerprints(**conn)->size(), 1u);
  EXPECT_EQ(seeds->legacy_fingerprints(**conn)->size(), 1u);
  EXPECT_FALSE(seeds->mnemonic_seed(**conn, *fp));
  EXPECT_FALSE(seeds->legacy_seed(**conn, fingerprint(seed)));
}

}  // namespace view_seeds_test
}  // namespace kirrow_core::json_rpc
