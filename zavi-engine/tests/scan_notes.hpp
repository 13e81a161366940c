/*
 * Makes notes that the owner of a seed can decrypt and packs their actions into serialized
 * transactions. wallet_address turns the seed into a receiver, action_to encrypts a note to it
 * inside a filler action, and harvenel_tx bundles such actions. A note is spent by passing its
 * nullifier as the rho of a later action_to call, since that action then reveals it.
 */
#pragma once
// Harvenel actions that carry real encrypted notes (without proofs or signatures, which the scan does not
// check), and the transactions that hold them, for the scan tests.
#include <cstdint>
#include <vector>

#include "brelm_token_primitives/token_keys.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "reddsa/random.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"

namespace zavi_engine::testing {

namespace dne = dravo_note_encryption;
namespace tx = norla_chain::transaction;

inline tesmara::TesmaraAddress wallet_address(const std::vector<std::uint8_t>& seed) {
  const auto raw = brelm_token_primitives::token_receiver_from_secret(seed).value();
  return tesmara::TesmaraAddress::from_raw_bytes(raw).value();
}

struct Made {
  tx::Action action;
  tesmara::Note note;
};

// One Harvenel action creating a note of `value` for `to`; `rho` is the nullifier the action reveals.
inline Made action_to(const tesmara::TesmaraAddress& to, std::uint64_t value, const tesmara::Rho& rho, tx_fixtures::Rng& r) {
  auto& rng = reddsa::os_random();
  const dne::TesmaraDomain domain{rho, tesmara::NoteVersion::V2};
  // The filler action supplies a complete shape; the fields tied to the note are all overwritten
  // below.
  Made m{tx_fixtures::action(r), dne::new_tesmara_note(to, tesmara::NoteValue{value}, rho, tesmara::NoteVersion::V2, rng)};
  tesmara::Memo memo{};
  const Bytes32 cmx = tesmara::tesmara_note_cmx(m.note).to_bytes();
  // This is just the scalar value + 3 times g_d, 5003 for a note of 5000, and not a commitment to
  // the amount. The same point goes into the action and the outgoing ciphertext, so the two agree.
  const tesmara::ValueCommitment cv(tesmara::tesmara_ka_derive_public(tesmara::Fq::from_u64(value + 3), to.g_d()));
  // The ephemeral secret is derived from the note itself, so a reader who decrypts the note can
  // recompute it and check the public key.
  const tesmara::Fq esk = tesmara::tesmara_note_esk(m.note);
  const dne::EphemeralKeyBytes epk(tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, to.g_d())));
  m.action.nf = rho.to_bytes();
  m.action.cmx = cmx;
  m.action.cv_net = cv.to_bytes();
  m.action.ephemeral_key = epk.bytes;
  m.action.enc_ciphertext = dne::encrypt_note(domain, m.note, esk, epk, memo);
  m.action.out_ciphertext = dne::encrypt_outgoing(domain, std::nullopt, cv, cmx, epk, to.pk_d(), esk, rng);
  return m;
}

inline std::vector<std::uint8_t> harvenel_tx(const std::vector<tx::Action>& actions, std::int64_t balance, bool shielding) {
  tx_fixtures::Rng r{5};
  tx::TransactionData d;
  d.version = tx::TxVersion::v6();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.expiry_height = 40;
  // A shielding differs by having one transparent input; its balance is passed negative, because
  // value enters the pool.
  if (shielding) {
    tx::TransparentBundle t;
    t.vin.push_back(tx::TxIn{tx::RawOutPoint{Bytes32{7}, 0}, {0x51}, 0xFFFFFFFF});
    d.transparent_bundle = t;
  }
  std::vector<std::uint8_t> proof(300, 0x42);
  d.harvenel_bundle = *tx::ActionBundle::from_parts(actions, tx::Flags{true, true, true}, balance,
                                                     tx_fixtures::field(r), proof, r.bytes<64>(),
                                                     tx::ActionPool::Harvenel, 3);
  return tx_fixtures::bytes_of(d);
}

}  // namespace zavi_engine::testing
