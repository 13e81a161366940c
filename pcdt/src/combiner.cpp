/*
 * Folds several copies of one PCDT into a single copy, two at a time from the first to the last.
 * In each pair the left copy is the accumulator: fields that identify an element must match, and
 * the other fields are filled from the right copy or must agree with it. The helpers move values
 * out of the right copy and return false at the first conflict, leaving both copies partly merged,
 * so merge_pcdt owns its two arguments and drops them on failure. Whether a list may lengthen
 * depends on the tx_modifiable bits of the two copies, which is why the Global sections are merged
 * last.
 */
#include "pcdt/combiner.hpp"

namespace pcdt {
namespace {

// Fill or agree.
template <class T>
bool merge_optional(std::optional<T>& left, std::optional<T>& right) {
  // A value missing on the right is no conflict: the left keeps what it has, even if that is
  // nothing.
  if (!right) return true;
  if (!left) {
    left = std::move(right);
    return true;
  }
  return *left == *right;
}

// Fill or agree over all 32 bytes in constant time; Secret32 wipes every copy it is released from, the
// right copy's included.
bool merge_optional_secret(std::optional<Secret32>& left, std::optional<Secret32>& right) {
  // The plain template already picks Secret32's own ==, so secrets merged through merge_optional
  // directly, such as alpha, are compared the same way.
  return merge_optional(left, right);
}

// Two derivations agree when their seed fingerprints and paths do.
bool merge_optional_derivation(std::optional<PcdtDerivation>& left, std::optional<PcdtDerivation>& right) {
  return merge_optional(left, right);
}

// Forms the union of two maps. A key in both copies must carry the same value: signatures under
// two different public keys are both kept, while two different signatures under one public key are
// a conflict.
template <class K, class V>
bool merge_map(std::map<K, V>& left, std::map<K, V>& right) {
  for (auto& [k, v] : right) {
    const auto it = left.find(k);
    if (it == left.end()) {
      // The key is const inside the map and is copied; only the value can be moved.
      left.emplace(k, std::move(v));
    } else if (!(it->second == v)) {
      return false;
    }
  }
  return true;
}

// The longer list wins only where the shorter copy allowed growth; equal positions merge pairwise.
// `grew` tells whether the left list took elements from the right.
template <class T, class F>
bool merge_list(std::vector<T>& left, std::vector<T>& right, bool left_may_grow, bool right_may_grow, F&& merge,
                bool* grew = nullptr) {
  const std::size_t l = left.size(), r = right.size();
  // The shorter copy's flag decides and the longer copy's is not consulted: with 2 elements on the
  // left and 3 on the right, left_may_grow must be set. Equal lengths pass whatever the flags say.
  if ((l < r && !left_may_grow) || (r < l && !right_may_grow)) return false;
  // Elements are paired by position, not searched for, so the same elements in another order fail
  // in `merge`.
  for (std::size_t i = 0; i < std::min(l, r); ++i) {
    if (!merge(left[i], right[i])) return false;
  }
  if (l < r) {
    // Elements past the common length have no partner and are taken over as they are. When the
    // left list is the longer, its own tail simply stays and `grew` is false.
    for (std::size_t i = l; i < r; ++i) left.push_back(std::move(right[i]));
  }
  if (grew) *grew = l < r;
  return true;
}

// The spent output, its value and script, and the hash type must match before anything is filled.
// An absent sequence is filled from the other copy here, not read as its default.
bool merge_input(PcdtTransparentInput& l, PcdtTransparentInput& r) {
  if (l.prevout_txid != r.prevout_txid || l.prevout_index != r.prevout_index || l.value != r.value ||
      l.script_pubkey != r.script_pubkey || l.sighash_type != r.sighash_type) {
    return false;
  }
  return merge_optional(l.sequence, r.sequence) && merge_optional(l.required_time_lock_time, r.required_time_lock_time) &&
         merge_optional(l.required_height_lock_time, r.required_height_lock_time) &&
         merge_optional(l.script_sig, r.script_sig) && merge_optional(l.redeem_script, r.redeem_script) &&
         merge_map(l.partial_signatures, r.partial_signatures) && merge_map(l.key_derivations, r.key_derivations) &&
         merge_map(l.ripemd160_preimages, r.ripemd160_preimages) && merge_map(l.sha256_preimages, r.sha256_preimages) &&
         merge_map(l.hash160_preimages, r.hash160_preimages) && merge_map(l.hash256_preimages, r.hash256_preimages) &&
         merge_map(l.proprietary, r.proprietary);
}

// Value and script identify an output; the remaining fields only describe it, so one copy may lack
// them.
bool merge_output(PcdtTransparentOutput& l, PcdtTransparentOutput& r) {
  if (l.value != r.value || l.script_pubkey != r.script_pubkey) return false;
  return merge_optional(l.redeem_script, r.redeem_script) && merge_optional(l.user_address, r.user_address) &&
         merge_map(l.key_derivations, r.key_derivations) && merge_map(l.proprietary, r.proprietary);
}

// Inputs grow under bit 0 of each copy's `tx_modifiable`, outputs under bit 1.
bool merge_transparent_section(PcdtTransparentBundle& l, PcdtTransparentBundle& r, const PcdtGlobal& lg,
                               const PcdtGlobal& rg) {
  // The masked bits become bools in the calls below: 0x02 & 0x02 is 2, which counts as true.
  const std::uint8_t lm = lg.tx_modifiable, rm = rg.tx_modifiable;
  return merge_list(l.inputs, r.inputs, lm & kTransparentInputsModifiable, rm & kTransparentInputsModifiable,
                    merge_input) &&
         merge_list(l.outputs, r.outputs, lm & kTransparentOutputsModifiable, rm & kTransparentOutputsModifiable,
                    merge_output);
}

// If both copies carry a proof or a signature for the same spend, the bytes must be identical; two
// made separately with fresh randomness conflict even when each would verify.
bool merge_velmont_spend(PcdtVelmontSpend& l, PcdtVelmontSpend& r) {
  if (l.cv != r.cv || l.nullifier != r.nullifier || l.rk != r.rk) return false;
  return merge_optional(l.zkproof, r.zkproof) && merge_optional(l.spend_auth_sig, r.spend_auth_sig) &&
         merge_optional(l.recipient, r.recipient) && merge_optional(l.value, r.value) && merge_optional(l.rcm, r.rcm) &&
         merge_optional(l.rseed, r.rseed) && merge_optional(l.rcv, r.rcv) &&
         merge_optional(l.proof_generation_key, r.proof_generation_key) && merge_optional(l.witness, r.witness) &&
         merge_optional(l.alpha, r.alpha) && merge_optional_derivation(l.derivation, r.derivation) &&
         merge_optional_secret(l.dummy_ask, r.dummy_ask) && merge_map(l.proprietary, r.proprietary);
}

// Both ciphertexts must match in full here, because they are plain byte strings with no absent
// state to fill.
bool merge_velmont_output(PcdtVelmontOutput& l, PcdtVelmontOutput& r) {
  if (l.cv != r.cv || l.cmu != r.cmu || l.ephemeral_key != r.ephemeral_key || l.enc_ciphertext != r.enc_ciphertext ||
      l.out_ciphertext != r.out_ciphertext) {
    return false;
  }
  return merge_optional(l.zkproof, r.zkproof) && merge_optional(l.recipient, r.recipient) &&
         merge_optional(l.value, r.value) && merge_optional(l.rseed, r.rseed) && merge_optional(l.rcv, r.rcv) &&
         merge_optional(l.ock, r.ock) && merge_optional(l.user_address, r.user_address) &&
         merge_optional_derivation(l.derivation, r.derivation) && merge_map(l.proprietary, r.proprietary);
}

bool merge_action(PcdtAction& l, PcdtAction& r) {
  auto& ls = l.spend;
  auto& rs = r.spend;
  auto& lo = l.output;
  auto& ro = r.output;
  // nullifier and rk are optionals compared directly, so one present on a single side is a
  // mismatch, unlike cv_net and cmx, which are filled. Ciphertext equality includes the kind: a
  // memo-only copy does not merge with a completed one.
  if (ls.nullifier != rs.nullifier || ls.rk != rs.rk || lo.ephemeral_key != ro.ephemeral_key ||
      !(lo.enc_ciphertext == ro.enc_ciphertext) || lo.out_ciphertext != ro.out_ciphertext) {
    return false;
  }
  return merge_optional(l.cv_net, r.cv_net) && merge_optional(l.rcv, r.rcv) &&
         merge_optional(ls.spend_auth_sig, rs.spend_auth_sig) && merge_optional(ls.recipient, rs.recipient) &&
         merge_optional(ls.value, rs.value) && merge_optional(ls.rho, rs.rho) && merge_optional(ls.rseed, rs.rseed) &&
         merge_optional(ls.fvk, rs.fvk) && merge_optional(ls.witness, rs.witness) && merge_optional(ls.alpha, rs.alpha) &&
         merge_optional_derivation(ls.derivation, rs.derivation) && merge_optional_secret(ls.dummy_sk, rs.dummy_sk) &&
         merge_map(ls.proprietary, rs.proprietary) && merge_optional(lo.cmx, ro.cmx) &&
         merge_optional(lo.recipient, ro.recipient) && merge_optional(lo.value, ro.value) &&
         merge_optional(lo.rseed, ro.rseed) && merge_optional(lo.ock, ro.ock) &&
         merge_optional(lo.user_address, ro.user_address) && merge_optional_derivation(lo.derivation, ro.derivation) &&
         merge_map(lo.proprietary, ro.proprietary);
}

// The binding key rule shared by the shielded sections: equal when both hold one; one held by the right
// copy only is not taken over (the right copy wipes it when released). Either key finalizes the section.
bool merge_bsk(const std::optional<Secret32>& l, const std::optional<Secret32>& r, bool& finalized) {
  finalized = l.has_value() || r.has_value();
  // The keys are read only when both exist. With one key or none the result is true, and
  // `finalized` tells the caller which rules apply.
  return !(l && r) || *l == *r;
}

// Unfinalized shielded sections grow under bit 7 of each copy's `tx_modifiable`.
bool may_grow_shielded(const PcdtGlobal& g) { return (g.tx_modifiable & kShieldedModifiable) != 0; }

bool merge_velmont_section(PcdtVelmontBundle& l, PcdtVelmontBundle& r, const PcdtGlobal& lg, const PcdtGlobal& rg) {
  const bool left_may_grow = may_grow_shielded(lg), right_may_grow = may_grow_shielded(rg);
  bool finalized = false;
  if (!merge_bsk(l.bsk, r.bsk, finalized)) return false;
  // A binding key on either side freezes the section: counts and sum must already be equal, and
  // growth is switched off below, so the list merges can only fill fields of existing elements.
  if (finalized) {
    if (l.spends.size() != r.spends.size() || l.outputs.size() != r.outputs.size() || l.value_sum != r.value_sum) {
      return false;
    }
  }
  bool spends_grew = false, outputs_grew = false;
  if (!merge_list(l.spends, r.spends, left_may_grow && !finalized, right_may_grow && !finalized, merge_velmont_spend,
                  &spends_grew) ||
      !merge_list(l.outputs, r.outputs, left_may_grow && !finalized, right_may_grow && !finalized, merge_velmont_output,
                  &outputs_grew)) {
    return false;
  }
  if (spends_grew || outputs_grew) {
    l.value_sum = r.value_sum;  // the right copy accounts for what it added
  } else if (l.spends.size() == r.spends.size() && l.outputs.size() == r.outputs.size() && l.value_sum != r.value_sum) {
    return false;  // the same elements with two different sums: neither copy can be trusted to win
  }
  return merge_optional(l.anchor, r.anchor);
}

bool merge_action_section(PcdtActionBundle& l, PcdtActionBundle& r, const PcdtGlobal& lg, const PcdtGlobal& rg) {
  // This holds for sections without actions too: two empty ones with flags 0x03 and 0x07 do not
  // merge.
  if (l.flags != r.flags || l.note_version != r.note_version) return false;
  const bool left_may_grow = may_grow_shielded(lg), right_may_grow = may_grow_shielded(rg);
  bool finalized = false;
  if (!merge_bsk(l.bsk, r.bsk, finalized)) return false;
  if (finalized && (l.actions.size() != r.actions.size() || l.value_sum != r.value_sum)) return false;
  bool grew = false;
  if (!merge_list(l.actions, r.actions, left_may_grow && !finalized, right_may_grow && !finalized, merge_action, &grew)) {
    return false;
  }
  // With 2 actions on the left and 3 on the right, the right sum replaces the left one. With 3 and
  // 2, neither branch runs and the left sum stands. With equal counts the sums must agree.
  if (grew) {
    l.value_sum = r.value_sum;
  } else if (l.actions.size() == r.actions.size() && l.value_sum != r.value_sum) {
    return false;
  }
  return merge_optional(l.anchor, r.anchor) && merge_optional(l.zkproof, r.zkproof);
}

bool merge_global(PcdtGlobal& l, PcdtGlobal& r) {
  // The lock time is compared as an optional, so an absent one and a stated 0 differ here,
  // although absent means 0.
  if (l.tx_version != r.tx_version || l.version_group_id != r.version_group_id ||
      l.consensus_branch_id != r.consensus_branch_id || l.expiry_height != r.expiry_height ||
      l.coin_type != r.coin_type || l.fallback_lock_time != r.fallback_lock_time) {
    return false;
  }
  constexpr std::uint8_t kReserved = 0x78;
  // 0x78 covers bits 3 to 6, which have no named flag; one of them set in either copy refuses the
  // merge.
  if ((l.tx_modifiable | r.tx_modifiable) & kReserved) return false;
  constexpr std::uint8_t kAnded = kTransparentInputsModifiable | kTransparentOutputsModifiable | kShieldedModifiable;
  // Permission to modify survives only if both copies grant it, while the SIGHASH_SINGLE mark
  // stays if either has it. For 0x83 and 0x05 the first part gives 0x01 and the second 0x04, so
  // the result is 0x05.
  l.tx_modifiable = static_cast<std::uint8_t>((l.tx_modifiable & r.tx_modifiable & kAnded) |
                                              ((l.tx_modifiable | r.tx_modifiable) & kHasSighashSingle));
  return merge_map(l.proprietary, r.proprietary);
}

}  // namespace

std::optional<Pcdt> merge_pcdt(Pcdt left, Pcdt right) {
  // The section merges see both Global sections as they were before the Global merge.
  const PcdtGlobal& lg = left.global;
  const PcdtGlobal& rg = right.global;
  if (!merge_transparent_section(left.transparent, right.transparent, lg, rg)) return std::nullopt;
  if (!merge_velmont_section(left.velmont, right.velmont, lg, rg)) return std::nullopt;
  if (!merge_action_section(left.tesmara, right.tesmara, lg, rg)) return std::nullopt;
  if (!merge_action_section(left.harvenel, right.harvenel, lg, rg)) return std::nullopt;
  // lg refers to left.global itself, so this call must stay last. If it ran first, a left copy
  // with 0x80 and 1 action and a right copy with 0x00 and 2 actions would leave the left with
  // 0x00, and growth it had allowed would be refused.
  if (!merge_global(left.global, right.global)) return std::nullopt;
  return left;
}

// A single PCDT comes back unchanged and unchecked, since the checks run only on pairs. The first
// conflict ends the fold, and no partial result is returned.
platform::Result<Pcdt, CombineError> combine_pcdts(std::vector<Pcdt> pcdts) {
  if (pcdts.empty()) return platform::err(CombineError::NoPcdts);
  Pcdt acc = std::move(pcdts.front());
  for (std::size_t i = 1; i < pcdts.size(); ++i) {
    auto merged = merge_pcdt(std::move(acc), std::move(pcdts[i]));
    if (!merged) return platform::err(CombineError::DataMismatch);
    acc = std::move(*merged);
  }
  return acc;
}

}  // namespace pcdt
