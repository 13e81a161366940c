#pragma once
// Key material of note encryption for both action pools: the ephemeral public key, the recipient's
// key agreement in its prepared and batched forms (the hot path of scanning), the per-batch table
// slots and the outgoing cipher key.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "marso_curves/glv.hpp"
#include "marso_curves/msm.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/primitives.hpp"
#include "tesmara/value.hpp"

namespace tesmara {

// epk = [esk] g_d (constant time; the curve has cofactor 1).
MoraviPoint tesmara_ka_derive_public(const Fq& esk, const MoraviPoint& g_d);
// The sender's shared secret [esk] pk_d (constant time).
MoraviPoint tesmara_ka_agree_sender(const Fq& esk, const MoraviPoint& pk_d);

// Generic prepared ephemeral key: the odd multiples epk, 3 epk, ..., 15 epk.
struct PreparedEphemeralPublicKey {
  std::vector<MoraviPoint> table;
  explicit PreparedEphemeralPublicKey(const MoraviPoint& epk);
};

// Variable time in the digits of ivk (trial decryption): [ivk] epk.
MoraviPoint tesmara_ka_agree_prepared(const PreparedEphemeralPublicKey& epk, const PreparedIncomingViewingKey& ivk);

// Batch form: P, 3P, 5P, 7P of epk and of its endomorphism image, affine (512 bytes).
using EpkBatchTable = marso_curves::MoraviGlvTable;
static_assert(sizeof(EpkBatchTable) == 512);
// The tables of a batch's live ephemeral keys, with one shared normalisation.
std::vector<EpkBatchTable> tesmara_epk_batch_tables(std::span<const MoraviPoint> live_epks);
// The endomorphism split of ivk in signed digits, kept with the prepared key.
marso_curves::GlvWnaf tesmara_ivk_glv_digits(const Fq& ivk);
// [ivk] epk from the split digits and a batch table; an identity result is a broken invariant.
MoraviPoint tesmara_ka_agree_batch_vartime(const EpkBatchTable& table, const marso_curves::GlvWnaf& ivk_digits);

// One slot per batch entry: live entries take the next table (moved to a heap block of its own),
// the others stay empty. Fewer tables than live entries is a broken invariant; extra tables are ignored.
using EpkTableSlot = std::unique_ptr<EpkBatchTable>;
std::vector<EpkTableSlot> tesmara_epk_table_slots(std::span<const bool> live, std::vector<EpkBatchTable> tables);

// ock = BLAKE2b-256 "Dravo_Tesmaraock" over ovk || cv_net || cmx || epk.
Bytes32 tesmara_prf_ock(const OutgoingViewingKey& ovk, const ValueCommitment& cv_net, const Bytes32& cmx,
                        const Bytes32& epk_bytes);

}  // namespace tesmara
