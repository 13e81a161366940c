// The key store as the transaction view sees it: fingerprint listings and decrypted seeds, nothing
// that writes, locks or unlocks. Every decrypted copy lives in a wiping buffer.
#include "components/json_rpc/methods/transactions/view_seeds.hpp"

#include "age/wallet_helpers.hpp"
#include "drp32/drp32.hpp"
#include "platform/blake2.hpp"
#include "platform/secure.hpp"

namespace kirrow_core::json_rpc {

namespace {

// Reads seeds through a shared key store and gives both kinds the same result: an owned wiping
// buffer or nullopt. The fingerprint listings pass store errors on, while the two seed lookups
// fold every failure into nullopt, so a caller cannot tell a locked store from an absent seed.
class KeyStoreSeeds final : public SeedReader {
 public:
  explicit KeyStoreSeeds(std::shared_ptr<keystore::KeyStore> ks) : ks_(std::move(ks)) {}

  database::KsResult<std::set<database::SeedFingerprint>> mnemonic_fingerprints(database::DbConnection& conn) const override {
    return ks_->list_seed_fingerprints(conn);
  }
  database::KsResult<std::set<database::SeedFingerprint>> legacy_fingerprints(database::DbConnection& conn) const override {
    return ks_->list_legacy_seed_fingerprints(conn);
  }
  std::optional<platform::SecretVec> mnemonic_seed(database::DbConnection& conn,
                                                   const database::SeedFingerprint& fp) const override {
    auto seed = ks_->decrypt_mnemonic_seed(conn, fp);
    if (!seed) return std::nullopt;
    // The exposed bytes are copied into a buffer of their own because `seed` ends with this call.
    return platform::SecretVec(std::span<const std::uint8_t>(seed->expose()));
  }
  std::optional<platform::SecretVec> legacy_seed(database::DbConnection& conn,
                                                   const database::SeedFingerprint& fp) const override {
    // A locked store has no identity to open the ciphertext with.
    if (!ks_->is_unlocked()) return std::nullopt;
    auto ciphertext = database::query_encrypted_legacy_seed(conn, fp);
    if (!ciphertext) return std::nullopt;
    auto seed = ks_->decrypt_key_material(*ciphertext);
    if (!seed) return std::nullopt;
    // The ciphertext was looked up by `fp`, but the decrypted bytes must also hash back to it
    // before they leave as that seed.
    return checked_legacy_seed(std::move(*seed), fp);
  }

 private:
  std::shared_ptr<keystore::KeyStore> ks_;
};

}  // namespace

std::optional<platform::SecretVec> checked_legacy_seed(platform::SecretVec seed, const database::SeedFingerprint& fp) {
  if (!age::seed_matches_fingerprint(seed.span(), fp)) return std::nullopt;
  return seed;
}

std::shared_ptr<const SeedReader> keystore_seed_reader(std::shared_ptr<keystore::KeyStore> ks) {
  return std::make_shared<KeyStoreSeeds>(std::move(ks));
}

std::array<std::uint8_t, 32> seed_outgoing_key(std::span<const std::uint8_t> seed) {
  // The seed is hashed to 64 bytes under a 16-character personalization; the first 32 bytes key
  // the PRF, and the first 32 bytes of its 64-byte result become the key.
  std::array<std::uint8_t, 64> i = platform::blake2b_512("DrTaddrToVelmont", seed);
  std::array<std::uint8_t, 64> expanded = drp32::prf_expand(std::span<const std::uint8_t, 32>(i.data(), 32), 0x02);
  std::array<std::uint8_t, 32> key{};
  std::copy(expanded.begin(), expanded.begin() + 32, key.begin());
  // Both intermediates are key material, and plain arrays are not cleared on destruction. The
  // returned key is left to the caller to wipe.
  platform::secure_wipe(i.data(), i.size());
  platform::secure_wipe(expanded.data(), expanded.size());
  return key;
}

}  // namespace kirrow_core::json_rpc
