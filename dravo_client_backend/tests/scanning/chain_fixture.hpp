/*
 * Derives repeatable accounts from a seed byte, encrypts notes to their addresses and packs the
 * results into transactions and block records. A test usually makes the network and a SeededRandom
 * first, derives its accounts, passes their addresses to the output and action builders, collects
 * what they return in TxParts and hands that to make_tx. Builders that need randomness draw from
 * the caller's generator by reference, so adding or reordering calls changes the bytes of
 * everything built later. A setup step that reports failure panics instead of passing an error to
 * the test.
 */
#pragma once
// Accounts with real unified keys and transactions assembled from dravo_primitives' types whose shielded
// outputs are encrypted to those accounts (proofs and signatures are placeholders: nothing here verifies
// them). Shared by the scanner, decryptor and transaction-decryption suites and the benchmarks.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"
#include "dravo_client_backend/scanning/scan_keys.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_transparent/keys.hpp"
#include "platform/panic.hpp"
#include "tesmara/dummy.hpp"
#include "velmont_crypto/drp32.hpp"

namespace dcb_scan_test {

namespace dp = dravo_primitives;
namespace ne = dravo_note_encryption;
using dravo_client_backend::scanning::AccountUuid;
using dravo_client_backend::sync::decryptor::TransactionRef;
using dravo_client_backend::sync::decryptor::ViewingKeys;

class SeededRandom final : public reddsa::RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : g_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    // Takes one 64-bit draw per byte and keeps its top eight bits, so a 32-byte fill advances the
    // generator by 32 draws and equals two 16-byte fills in a row. The same seed repeats the same
    // bytes.
    for (auto& b : out) b = static_cast<std::uint8_t>(g_() >> 56);
  }

 private:
  std::mt19937_64 g_;
};

// Every upgrade from height 1, as on the pinned chain.
inline dravo_protocol::WalletNetwork all_upgrades_network() {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (auto& x : h) x = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// Ids are the keys of the viewing key maps, so accounts used together need different bytes here.
inline AccountUuid uuid(std::uint8_t b) {
  AccountUuid a{};
  a.fill(b);
  return a;
}

struct TestAccount {
  AccountUuid id{};
  dravo_keys::UnifiedFullViewingKey ufvk;
  velmont_crypto::PaymentAddress velmont_external, velmont_internal;
  tesmara::TesmaraAddress tesmara_external, tesmara_internal;
  dravo_transparent::TransparentAddress transparent;

  // The keys depend on the network and seed byte alone; the id is only attached. Two accounts with
  // the same seed byte would share keys even under different ids.
  static TestAccount make(const dravo_protocol::WalletNetwork& network, std::uint8_t seed_byte, AccountUuid id) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    auto usk = dravo_keys::usk_from_seed(network, seed, 0);
    if (!usk) platform::panic("test seed gives keys");
    auto ufvk = dravo_keys::usk_to_ufvk(usk.value());
    // The Velmont and Tesmara keys are dereferenced unchecked and std::get throws if another
    // alternative is held, so this relies on usk_to_ufvk filling all three parts.
    const auto& dfvk = *ufvk.velmont;
    const auto& fvk = *ufvk.tesmara;
    const auto& tpk = std::get<dravo_transparent::TransparentAccountPubKey>(ufvk.transparent);
    const auto ivk = dravo_transparent::derive_transparent_external_ivk(tpk);
    if (!ivk) platform::panic("test key gives a transparent ivk");
    // Values are matched to members by position. The external and internal addresses share a type,
    // so a swapped pair would still compile and only mislabel the scopes. The Velmont helpers
    // return the address as the second of a pair, the transparent one as the first.
    return TestAccount{id,
                       ufvk,
                       velmont_crypto::velmont_dfvk_default_address(dfvk).second,
                       velmont_crypto::velmont_dfvk_change_address(dfvk).second,
                       fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External),
                       fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::Internal),
                       dravo_transparent::transparent_default_address(ivk.value()).first};
  }
  // Has the type velmont_output takes as `ovk`, so a test can build an output as if this account
  // had sent it.
  std::array<std::uint8_t, 32> velmont_ovk() const {
    return velmont_crypto::velmont_dfvk_scoped_ovk(*ufvk.velmont, velmont_crypto::Scope::External);
  }
  tesmara::OutgoingViewingKey tesmara_ovk() const { return ufvk.tesmara->ovk(tesmara::TesmaraKeyScope::External); }
};

inline ne::Memo memo_of(std::uint8_t tag) {
  ne::Memo m{};
  m[0] = 0xF5;
  // The sum wraps at 256: tag 1 gives 2 at index 1, 255 at index 254 and 0 at index 255. Different
  // tags differ at every index after the first.
  for (std::size_t i = 1; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(tag + i);
  return m;
}

// ---- Velmont ----

inline velmont_crypto::OutputDescription velmont_output(const velmont_crypto::PaymentAddress& to, std::uint64_t value,
                                                        reddsa::RandomSource& rng,
                                                        std::optional<std::array<std::uint8_t, 32>> ovk = {},
                                                        std::uint8_t memo_tag = 1,
                                                        std::optional<velmont_crypto::Note>* note_out = nullptr) {
  using namespace velmont_crypto;
  std::array<std::uint8_t, 32> s;
  rng.fill(s);
  const Rseed rseed = Rseed::after_drp212(s);
  const Note note(to, NoteValue::from_raw(value), rseed);
  // Gives the caller the plain note, which the description itself holds only as a commitment and a
  // ciphertext.
  if (note_out) *note_out = note;
  OutputDescription d;
  d.cmu = velmont_note_cmu(note).inner;
  // Derived from the note's seed rather than drawn afresh, so the ephemeral key can be recomputed
  // from the note.
  const TernakScalar esk = velmont_note_esk(rseed);
  d.ephemeral_key = ternak::ternak_point_to_bytes(velmont_ka_derive_public(esk, to.g_d().p));
  const ne::EphemeralKeyBytes epk(d.ephemeral_key);
  // Lead byte 0x02 is accepted from the grace period on; the test network has Worsel from height 1.
  const ne::VelmontDomain domain{Drp212Enforcement::On};
  d.enc_ciphertext = ne::encrypt_note(domain, note, esk, epk, memo_of(memo_tag));
  // cv keeps its default and does not commit to `value`. Its bytes go into the outgoing
  // encryption, so a cv changed after this call would no longer match the ciphertext.
  d.out_ciphertext = ne::encrypt_outgoing(domain, ovk, velmont_value_commitment_to_bytes(d.cv), velmont_note_cmu(note).to_bytes(),
                                          epk, to.pk_d(), esk, rng);
  return d;
}

inline velmont_crypto::SpendDescription velmont_spend(const velmont_crypto::Nullifier& nf,
                                                      const velmont_crypto::OutputDescription& any_output) {
  // Any point encoding serves as rk: nothing verifies the spend.
  auto rk = velmont_crypto::RedTernakVerificationKey::from_bytes(any_output.ephemeral_key);
  if (!rk.ok()) platform::panic("an ephemeral key is a point");
  // Besides the borrowed rk, only the nullifier carries information; the other fields are zero or
  // defaults.
  return velmont_crypto::SpendDescription{{}, ternak::TernakBase::zero(), nf, std::move(rk).value(), {}, {}};
}

inline velmont_crypto::Nullifier random_velmont_nullifier(reddsa::RandomSource& rng) {
  velmont_crypto::Nullifier n;
  rng.fill(n.bytes);
  return n;
}

// ---- Tesmara and Harvenel ----

using ActionT = dp::ActionBundle::ActionType;

// An action spending `nf` (a dummy when none) and creating a note for `to`.
inline ActionT action_to(const tesmara::TesmaraAddress& to, std::uint64_t value, tesmara::NoteVersion kind,
                         reddsa::RandomSource& rng, std::optional<tesmara::Nullifier> nf = {},
                         std::optional<tesmara::OutgoingViewingKey> ovk = {}, std::uint8_t memo_tag = 2,
                         std::optional<tesmara::Note>* note_out = nullptr) {
  // The dummy is drawn only when no nullifier is given, so passing one also shifts the random
  // bytes used by the rest of the action.
  const tesmara::Nullifier spent = nf ? *nf : tesmara::Nullifier{tesmara::tesmara_rho_dummy(rng).inner};
  // The new note's rho comes from the nullifier the action stores. The note, the encryption domain
  // and the stored nullifier must agree, or a reader deriving rho from the action would get
  // another note commitment.
  const tesmara::Rho rho = tesmara::Rho::from_nullifier(spent);
  const tesmara::Note note = ne::new_tesmara_note(to, tesmara::NoteValue{value}, rho, kind, rng);
  if (note_out) *note_out = note;
  // The same kind goes into the note and the domain. Nothing here knows the target pool, so the
  // caller has to match them: the batch runner tests use V1 for Tesmara actions and V2 for
  // Harvenel ones.
  const ne::TesmaraDomain domain{rho, kind};
  const tesmara::ExtractedNoteCommitment cmx = tesmara::tesmara_note_cmx(note);
  // A random point, not a commitment to `value`; the amount lives only in the note. The outgoing
  // encryption and the finished action must use this same cv.
  const tesmara::ValueCommitment cv(tesmara::moravi_point_random(rng));
  const tesmara::Fq esk = tesmara::tesmara_note_esk(note);
  tesmara::TransmittedNoteCiphertext enc;
  enc.epk_bytes = tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, to.g_d()));
  const ne::EphemeralKeyBytes epk(enc.epk_bytes);
  enc.enc_ciphertext = ne::encrypt_note(domain, note, esk, epk, memo_of(memo_tag));
  enc.out_ciphertext = ne::encrypt_outgoing(domain, ovk, cv, cmx.to_bytes(), epk, to.pk_d(), esk, rng);
  // Borrows the ephemeral key's bytes because they are sure to decode as a point.
  auto rk = tesmara::SpendAuthVerificationKey::from_bytes(enc.epk_bytes);
  if (!rk.ok()) platform::panic("an ephemeral key is a point");
  std::array<std::uint8_t, 64> sig{};
  return ActionT{spent, std::move(rk).value(), cmx, enc, cv, reddsa::Signature::from_bytes(sig)};
}

inline tesmara::TesmaraAddress stranger_tesmara(reddsa::RandomSource& rng) {
  // Draws a new key on each call, so keep the result when several outputs should go to the same
  // stranger.
  const auto fvk = tesmara::FullViewingKey::from_spending_key(tesmara::tesmara_spending_key_random(rng));
  return fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
}
// The tag alone decides the address: no random source is used, and the same tag gives the same
// stranger again.
inline velmont_crypto::PaymentAddress stranger_velmont(std::uint8_t tag) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(tag);
  const auto sk = velmont_crypto::velmont_extsk_master(seed);
  return velmont_crypto::velmont_dfvk_default_address(velmont_crypto::velmont_full_viewing_key(*sk)).second;
}

inline dp::ActionBundle action_bundle(std::vector<ActionT> actions, tesmara::ValuePool pool) {
  // The bundle version follows the pool; any pool other than Harvenel gets the Tesmara version.
  const tesmara::BundleVersion version = pool == tesmara::ValuePool::Harvenel
                                             ? tesmara::BundleVersion::harvenel_v3()
                                             : tesmara::BundleVersion::tesmara(tesmara::ProtocolVersion::V3);
  std::array<std::uint8_t, 64> sig{};
  auto b = dp::ActionBundle::from_parts(std::move(actions), tesmara::Flags{true, true, false}, 0, tesmara::Anchor{},
                                        tesmara::Authorized{{}, reddsa::Signature::from_bytes(sig)}, version);
  if (!b) platform::panic("test bundle parts are valid");
  return std::move(*b);
}

// ---- transactions ----

struct TxParts {
  std::vector<dravo_transparent::TxIn> vin;
  std::vector<dravo_transparent::TxOut> vout;
  std::vector<velmont_crypto::SpendDescription> velmont_spends;
  std::vector<velmont_crypto::OutputDescription> velmont_outputs;
  std::vector<ActionT> tesmara_actions;
  std::vector<ActionT> harvenel_actions;
};

inline TransactionRef make_tx(TxParts p) {
  dp::TransactionData data;
  data.version = dp::TxVersion::v6();
  data.consensus_branch_id = dravo_protocol::BranchId::Nu6_3;
  // A bundle is created only if it has content, so pools left empty in the parts are absent rather
  // than present and empty. One side is enough: outputs without inputs still make a transparent
  // bundle, with an empty vin.
  if (!p.vin.empty() || !p.vout.empty()) data.transparent_bundle = dp::TransparentBundle{std::move(p.vin), std::move(p.vout)};
  if (!p.velmont_spends.empty() || !p.velmont_outputs.empty()) {
    dp::VelmontBundle b;
    b.spends = std::move(p.velmont_spends);
    b.outputs = std::move(p.velmont_outputs);
    data.velmont_bundle = std::move(b);
  }
  if (!p.tesmara_actions.empty()) data.tesmara_bundle = action_bundle(std::move(p.tesmara_actions), tesmara::ValuePool::Tesmara);
  if (!p.harvenel_actions.empty())
    data.harvenel_bundle = action_bundle(std::move(p.harvenel_actions), tesmara::ValuePool::Harvenel);
  // Comes last because it consumes the data: the id is computed over the bundles set above.
  auto tx = dp::compute_txid(std::move(data));
  if (!tx.ok()) platform::panic("test transaction gets an id");
  return std::make_shared<const dp::Transaction>(std::move(tx).value());
}

inline dravo_transparent::TxIn spend_of(const dravo_transparent::OutPoint& o) {
  dravo_transparent::TxIn in;
  in.prevout = o;
  return in;
}
inline dravo_transparent::TxOut pay(const dravo_transparent::TransparentAddress& a, std::uint64_t v) {
  return dravo_transparent::TxOut{v, dravo_transparent::transparent_address_script_bytes(a)};
}
inline dravo_transparent::TxIn coinbase_input() {
  dravo_transparent::TxIn in;
  // An all-zero txid with the highest index is the null prevout that marks a coinbase input in the
  // Bitcoin transaction format.
  in.prevout.txid.fill(0);
  in.prevout.index = 0xFFFFFFFFu;
  in.script_sig.bytes = {0x01, 0x05};
  return in;
}

inline dravo_client_backend::scanning::BlockRecord block_record(std::uint8_t tag, const dp::Bytes32& prev) {
  dravo_client_backend::scanning::BlockRecord r;
  // To link two records, pass the earlier one's hash bytes as `prev`. The record carries no height
  // here; callers such as decrypt_block take it separately.
  r.header.previous_block_hash = prev;
  r.hash.bytes.fill(tag);
  // The hash is kept in two places, and both must agree. Tag 2 gives a hash of 0x02 bytes and a
  // time of 1,700,000,002, so higher tags also mean later blocks.
  r.header.hash = r.hash;
  r.time = 1'700'000'000u + tag;
  return r;
}

}  // namespace dcb_scan_test
