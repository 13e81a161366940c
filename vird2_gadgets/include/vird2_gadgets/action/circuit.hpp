#pragma once
// The Tesmara action circuit: one spend and one output, tied to ten public inputs
//   0 anchor, 1-2 cv_net (x, y), 3 nf_old, 4-5 rk (x, y), 6 cmx,
//   7 enable_spend, 8 enable_output, 9 disable_cross_address (read by version 2 only).
// It lives beside the gadgets rather than in the pool library because the pool library does not
// link the proof system.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "tesmara/value.hpp"
#include "vird2_gadgets/commit_ivk.hpp"
#include "vird2_gadgets/corvantile/merkle.hpp"
#include "vird2_gadgets/ecc/chip.hpp"
#include "vird2_gadgets/note_commit/gadget.hpp"
#include "vird2_gadgets/nullifier.hpp"
#include "vird2_gadgets/poseidon/pow5.hpp"
#include "vird2_proofs/action_verifier.hpp"
#include "vird2_proofs/commitment.hpp"
#include "vird2_proofs/keygen.hpp"
#include "vird2_proofs/prover.hpp"
#include "vird2_proofs/transcript.hpp"

namespace vird2_gadgets::action {

using marso_curves::MoraviAffine;
using marso_curves::MoraviPoint;
using vird2_proofs::Fq;

inline constexpr std::uint32_t kCircuitK = 11;
inline constexpr std::size_t kNumPublicInputs = 10;

struct ActionConfig {
  std::array<Column, 10> advices;
  Selector q_action_checks;
  FieldAddConfig add;
  Column instance;
  ecc::EccConfig ecc;
  poseidon::PoseidonChipConfig poseidon;
  corvantile::GeneratorTableConfig table;
  corvantile::CorvantileConfig corv1, corv2;
  corvantile::MerkleConfig merkle1, merkle2;
  CommitIvkConfig commit_ivk;
  note_commit::NoteCommitGateConfig note_commit_old, note_commit_new;
};

// The witness; every field is absent for key generation, the version never is.
struct ActionCircuit {
  using Config = ActionConfig;

  // Curve points in Jacobian form, made affine in constant time just before they are witnessed.
  // path[0] is the leaf's sibling.
  std::optional<std::array<::tesmara::MerkleHashTesmara, corvantile::kMerkleDepth>> path;
  std::optional<std::uint32_t> pos;
  std::optional<MoraviPoint> g_d_old, pk_d_old;
  std::optional<std::uint64_t> v_old;
  std::optional<Fp> rho_old, psi_old;
  std::optional<Fq> rcm_old;
  std::optional<MoraviPoint> cm_old;
  std::optional<Fq> alpha;
  std::optional<MoraviAffine> ak;  // the point itself: its encoding is never decompressed on the secret path
  std::optional<Fp> nk;
  std::optional<Fq> rivk;
  std::optional<MoraviPoint> g_d_new, pk_d_new;
  std::optional<std::uint64_t> v_new;
  std::optional<Fp> psi_new;
  std::optional<Fq> rcm_new;
  std::optional<Fq> rcv;
  std::uint8_t circuit_version = 1;  // 0, 1 or 2

  static Config configure(ConstraintSystem& cs);
  ActionCircuit without_witnesses() const {
    ActionCircuit c;
    c.circuit_version = circuit_version;
    return c;
  }
  [[nodiscard]] vird2_proofs::PlonkStatus synthesize(const Config& config, Layouter& layouter) const;
  [[nodiscard]] vird2_proofs::PlonkStatus lay_out(const Config& config, vird2_proofs::Assignment& a,
                                                  std::vector<Column> constants) const;
};

// A note being spent, with the key that spends it and its tree position.
struct ActionSpend {
  ::tesmara::Note note;
  ::tesmara::FullViewingKey fvk;
  ::tesmara::TesmaraKeyScope scope = ::tesmara::TesmaraKeyScope::External;
  std::optional<::tesmara::MerklePath> merkle_path;  // required for a circuit witness
};

// The witness of a spend and an output; none when the output note's rho is not the spent note's
// nullifier (compared in constant time).
[[nodiscard]] std::optional<ActionCircuit> circuit_from_action_context(const ActionSpend& spend,
                                                                       const ::tesmara::Note& output, const Fq& alpha,
                                                                       const ::tesmara::ValueCommitTrapdoor& rcv,
                                                                       std::uint8_t circuit_version);
// The same without the rho check.
ActionCircuit circuit_from_action_context_unchecked(const ActionSpend& spend, const ::tesmara::Note& output,
                                                    const Fq& alpha, const ::tesmara::ValueCommitTrapdoor& rcv,
                                                    std::uint8_t circuit_version);

// The public statement of one action.
struct ActionInstance {
  Fp anchor;
  MoraviAffine cv_net;  // the identity encodes as (0, 0)
  Fp nf_old;
  MoraviAffine rk;  // never the identity
  Fp cmx;
  bool enable_spend = true, enable_output = true, disable_cross_address = false;
};
std::vector<Fp> instance_to_public_inputs(const ActionInstance& instance);

struct ActionKeys {
  vird2_proofs::CommitmentParams params;
  vird2_proofs::VerifyingKey vk;
  vird2_proofs::ProvingKey pk;
  std::uint8_t circuit_version;
};
// Key generation over the witness-free circuit of a version; a failure is a broken invariant. The
// verifying build stops after the verifying key, for callers that only verify.
vird2_proofs::ActionVerifyingKey tesmara_verifying_key_build(std::uint8_t circuit_version);
ActionKeys tesmara_proving_key_build(std::uint8_t circuit_version);
// The verifying side of the keys, in the form the bundle verifier takes.
vird2_proofs::ActionVerifyingKey action_verifying_key(const ActionKeys& keys);
// The ten public inputs as the bundle verifier takes them.
vird2_proofs::ActionPublicInputs action_public_inputs(const ActionInstance& instance);

// Proves the actions (one instance each, in order) and returns the proof bytes. rng supplies the
// prover's blinding randomness (a cryptographic source outside tests).
template <class Rng>
[[nodiscard]] PlonkResult<std::vector<std::uint8_t>> create_action_proof(const ActionKeys& keys,
                                                                         const std::vector<ActionCircuit>& circuits,
                                                                         const std::vector<ActionInstance>& instances,
                                                                         Rng& rng) {
  std::vector<std::vector<Fp>> columns;
  for (const ActionInstance& i : instances) columns.push_back(instance_to_public_inputs(i));
  std::vector<vird2_proofs::InstanceEntry> entries;
  for (const auto& c : columns) entries.push_back({std::span<const Fp>(c)});
  vird2_proofs::TranscriptWriter w;
  const auto st = vird2_proofs::prove_circuits<ActionCircuit>(keys.params, keys.pk, circuits, entries, rng, w);
  if (!st.ok()) return platform::err(st.error());
  return std::move(w).finish();
}
// Whether the proof verifies for these instances under the keys' version.
[[nodiscard]] bool verify_action_proof(const ActionKeys& keys, std::span<const std::uint8_t> proof,
                                       const std::vector<ActionInstance>& instances);

// Bundle proofs queued for one batch check under one key: each item owns its proof bytes and its
// instance columns, so callers may release theirs after queueing.
class ActionBatchVerifier {
 public:
  // Queues one bundle's proof with its actions' instances, in action order.
  void add_to_batch(std::span<const std::uint8_t> proof, std::vector<ActionInstance> instances);
  std::size_t size() const noexcept { return items_.size(); }
  // Whether every queued proof verifies (true for an empty batch). One bad proof fails the batch.
  [[nodiscard]] bool finalize(const vird2_proofs::ActionVerifyingKey& key) const;

 private:
  struct Item {
    std::vector<std::uint8_t> proof;
    std::vector<std::vector<Fp>> columns;
  };
  std::vector<Item> items_;
};

}  // namespace vird2_gadgets::action
