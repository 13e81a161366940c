#pragma once
// The cryptographic parts of one action, shared by the wallet's own actions and the PCDT form.
#include "tesmara/builder.hpp"

namespace tesmara::detail {

struct ActionParts {
  Nullifier nf;
  SpendAuthVerificationKey rk;
  ExtractedNoteCommitment cmx;
  TransmittedNoteCiphertext encrypted_note;
  ValueCommitment cv_net;
  Fq alpha;
  Note note;  // the created note
  ~ActionParts();
};

// Net value, cv_net, nf, alpha, rk, the new note (rho = nf), cmx and both ciphertexts, in this order.
ActionParts compute_action_parts(const ActionPlan& plan, reddsa::RandomSource& rng);

}  // namespace tesmara::detail
