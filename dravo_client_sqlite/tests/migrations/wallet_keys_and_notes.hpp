#pragma once
// Seeds, account keys and Velmont transactions for the migration tests: real keys and real note
// encryption, so the migrations decode, decrypt and rebuild exactly what a wallet stored.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_primitives/serialize.hpp"
#include "migration_fixture.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "velmont_crypto/value.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace dravo_client_sqlite::testing {

// 32 bytes of `fill`, as a wallet holds its seed.
inline platform::SecretVec filled_seed(std::uint8_t fill) {
  std::vector<std::uint8_t> b(32, fill);
  return platform::SecretVec(std::span<const std::uint8_t>(b));
}

inline dravo_keys::UnifiedFullViewingKey test_ufvk(const dravo_protocol::WalletNetwork& net, std::uint8_t seed_fill,
                                                   std::uint32_t account) {
  const auto seed = filled_seed(seed_fill);
  auto usk = dravo_keys::usk_from_seed(net, seed.span(), account);
  if (!usk) ADD_FAILURE() << "usk_from_seed failed";
  return dravo_keys::usk_to_ufvk(usk.value());
}

inline std::string test_ufvk_text(const dravo_protocol::WalletNetwork& net, std::uint8_t seed_fill,
                                  std::uint32_t account) {
  auto text = dravo_keys::encode_ufvk_for_network(test_ufvk(net, seed_fill, account), net, dravo_address::Revision::R0);
  if (!text) ADD_FAILURE() << "encode_ufvk_for_network failed";
  return text.value();
}

inline velmont_crypto::Memo text_memo(std::string_view text) {
  velmont_crypto::Memo m{};
  std::copy(text.begin(), text.end(), m.begin());
  return m;
}
inline velmont_crypto::Memo empty_memo() {
  velmont_crypto::Memo m{};
  m[0] = 0xF6;
  return m;
}

inline ternak::TernakScalar scalar_of(std::uint8_t v) {
  std::array<std::uint8_t, 32> b{};
  b[0] = v;
  return ternak::ternak_scalar_from_raw(b).value;
}

// One Velmont output: the note, its commitment and the output description carrying it.
struct BuiltOutput {
  velmont_crypto::Note note;
  std::array<std::uint8_t, 32> cmu{};
  velmont_crypto::OutputDescription description;
};

// With `ovk`, the sender can recover the output later; without, only the recipient can open it.
inline BuiltOutput velmont_output(const velmont_crypto::PaymentAddress& to, std::uint64_t value,
                                  const velmont_crypto::Memo& memo, std::uint8_t rcm_seed,
                                  std::optional<std::array<std::uint8_t, 32>> ovk = std::nullopt) {
  velmont_crypto::Note note(to, velmont_crypto::NoteValue{value},
                            velmont_crypto::Rseed::before_drp212(scalar_of(rcm_seed)));
  const auto cmu = velmont_crypto::velmont_note_cmu(note);
  velmont_crypto::VelmontNoteEncryption enc(ovk, note, memo);
  velmont_crypto::OutputDescription d;
  d.cv = velmont_crypto::value_commitment(velmont_crypto::NoteValue{value},
                                          velmont_crypto::ValueCommitTrapdoor(scalar_of(7)));
  d.cmu = *ternak::ternak_base_from_bytes(cmu.to_bytes());
  d.ephemeral_key = enc.epk_bytes();
  d.enc_ciphertext = enc.encrypt_note_plaintext();
  d.out_ciphertext = enc.encrypt_outgoing_plaintext(d.cv, cmu);
  return BuiltOutput{note, cmu.to_bytes(), std::move(d)};
}

// A version 5 transaction with these Velmont outputs and nothing else; its bytes and id.
struct BuiltTransaction {
  sql::Blob raw;
  std::array<std::uint8_t, 32> txid{};
};

inline BuiltTransaction velmont_transaction(std::vector<BuiltOutput> outputs, std::uint32_t expiry_height = 0) {
  dravo_primitives::TransactionData data;
  data.version = dravo_primitives::TxVersion::v5();
  data.consensus_branch_id = dravo_primitives::BranchId::Nu5;
  data.expiry_height = expiry_height;
  velmont_crypto::AuthorizedBundle bundle;
  std::int64_t total = 0;
  for (auto& o : outputs) {
    total += static_cast<std::int64_t>(o.note.value().inner());
    bundle.outputs.push_back(o.description);
  }
  bundle.value_balance = -total;
  data.velmont_bundle = std::move(bundle);
  auto tx = dravo_primitives::compute_txid(data);
  if (!tx) ADD_FAILURE() << "compute_txid: " << tx.error().message;
  auto bytes = dravo_primitives::transaction_to_bytes(data);
  if (!bytes) ADD_FAILURE() << "transaction_to_bytes: " << bytes.error().message;
  return BuiltTransaction{bytes.value(), tx.value().txid().bytes};
}

// A version 4 transaction with no inputs, outputs or bundles: its bytes carry no branch and no expiry.
inline sql::Blob empty_v4_transaction() {
  dravo_primitives::TransactionData data;
  data.version = dravo_primitives::TxVersion::v4();
  data.consensus_branch_id = dravo_primitives::BranchId::Worsel;
  auto bytes = dravo_primitives::transaction_to_bytes(data);
  if (!bytes) ADD_FAILURE() << "transaction_to_bytes: " << bytes.error().message;
  return bytes.value();
}

// The migration error inside a failed run, or null when the run did not fail in a migration.
inline const wallet::init::MigrationError* failed_step(const wallet::init::MigrationRunResult& r) {
  if (r.ok()) return nullptr;
  return r.error().migration_error();
}

inline sql::Blob blob(std::initializer_list<std::uint8_t> b) { return sql::Blob(b); }

}  // namespace dravo_client_sqlite::testing
