/*
 * Computes the shared point of note encryption for sender and receiver, and hashes an outgoing
 * viewing key with an action's public values into a 32-byte key. The receiver has two routes: a
 * wNAF table prepared for one ephemeral key, or GLV tables built for many keys together and then
 * put back into their original slots.
 */
#include "tesmara/note_encryption.hpp"

#include "corvantile/util.hpp"
#include "marso_curves/ctmul.hpp"
#include "platform/panic.hpp"

namespace tesmara {

MoraviPoint tesmara_ka_derive_public(const Fq& esk, const MoraviPoint& g_d) {
  return marso_curves::moravi_point_mul(g_d, esk);
}

MoraviPoint tesmara_ka_agree_sender(const Fq& esk, const MoraviPoint& pk_d) {
  return marso_curves::moravi_point_mul(pk_d, esk);
}

// The window size 4 must agree with the digits held in the prepared ivk, since those digits index
// this table.
PreparedEphemeralPublicKey::PreparedEphemeralPublicKey(const MoraviPoint& epk) {
  corvantile::wnaf_odd_multiples_vartime(table, epk, 4);
}

MoraviPoint tesmara_ka_agree_prepared(const PreparedEphemeralPublicKey& epk,
                                              const PreparedIncomingViewingKey& ivk) {
  return corvantile::wnaf_evaluate_vartime(epk.table, ivk.wnaf);
}

std::vector<EpkBatchTable> tesmara_epk_batch_tables(std::span<const MoraviPoint> live_epks) {
  return marso_curves::glv_tables_build<marso_curves::MoraviCurve>(live_epks);
}

marso_curves::GlvWnaf tesmara_ivk_glv_digits(const Fq& ivk) { return marso_curves::moravi_glv_wnaf(ivk); }

// Runs the multi-point routine on spans of one. A non-zero scalar times a non-identity point
// cannot give the identity in a prime-order group, so the panic marks a broken precondition.
MoraviPoint tesmara_ka_agree_batch_vartime(const EpkBatchTable& table, const marso_curves::GlvWnaf& ivk_digits) {
  const MoraviPoint p = marso_curves::moravi_straus_accumulate(std::span<const EpkBatchTable>(&table, 1),
                                                               std::span<const marso_curves::GlvWnaf>(&ivk_digits, 1));
  if (p.is_identity_vartime()) platform::panic("assertion failed: !bool::from(shared_secret.is_identity())");
  return p;
}

// Tables exist for live keys only, in order. With live = {true, false, true} and tables {A, B},
// the slots become A, null, B.
std::vector<EpkTableSlot> tesmara_epk_table_slots(std::span<const bool> live, std::vector<EpkBatchTable> tables) {
  std::vector<EpkTableSlot> slots;
  slots.reserve(live.size());
  std::size_t next = 0;
  for (bool l : live) {
    if (!l) {
      slots.emplace_back();
      continue;
    }
    if (next >= tables.size()) platform::panic("one table per live epk");
    slots.push_back(std::make_unique<EpkBatchTable>(tables[next++]));
  }
  return slots;
}

Bytes32 tesmara_prf_ock(const OutgoingViewingKey& ovk, const ValueCommitment& cv_net, const Bytes32& cmx,
                        const Bytes32& epk_bytes) {
  platform::Blake2b h = blake2b256_with_personal("Dravo_Tesmaraock");
  h.update(ovk.to_bytes()).update(cv_net.to_bytes()).update(cmx).update(epk_bytes);
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

}  // namespace tesmara
