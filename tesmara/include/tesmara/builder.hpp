#pragma once
// The action bundle builder of both pools: spends, payments and change of one transaction in one
// pool become a padded, shuffled bundle of actions with its value balance and binding signing key,
// in the unproven, unsigned state; then the proving transition through an action prover.
//
// Every random value (dummies, shuffles, rcv, alpha, note seeds, random ciphertexts) is drawn from
// the caller's source, which is the operating system's in every production caller.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_kinds.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"
#include "reddsa/random.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/authorization.hpp"
#include "tesmara/bundle.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/spend.hpp"
#include "tesmara/tree.hpp"
#include "tesmara/value.hpp"

namespace tesmara {

// The debug form the transaction builder shows: the case name, with the inner error in parentheses
// after Proof (the proving system's error) and ValueSum.
std::string action_build_error_debug(ActionBuildError e, std::string_view proof_detail = {});

// ---- Shapes ----
struct BundleKind {
  enum class Tag : std::uint8_t { Transactional, Coinbase };
  Tag tag = Tag::Transactional;
  bool force_bundle = false;                 // transactional only: a bundle even when nothing was asked
  std::optional<std::uint8_t> min_actions;   // transactional only: 2 when absent
  static BundleKind transactional(bool force_bundle = false, std::optional<std::uint8_t> min_actions = std::nullopt) {
    return BundleKind{Tag::Transactional, force_bundle, min_actions};
  }
  static BundleKind coinbase() { return BundleKind{Tag::Coinbase, false, std::nullopt}; }
  bool is_coinbase() const noexcept { return tag == Tag::Coinbase; }
};

// The number of actions of a bundle with s spends and o outputs (payments and change), or the
// refusal text. Pure: the fee and proposal code count actions with it too.
[[nodiscard]] platform::Result<std::size_t, const char*> required_action_count(BundleKind kind, Flags flags,
                                                                              std::size_t num_spends,
                                                                              std::size_t num_outputs);

// The note version of a pool's notes: code 0 for Tesmara, 1 for Harvenel.
constexpr NoteVersion note_version_of(ValuePool pool) noexcept {
  return pool == ValuePool::Tesmara ? NoteVersion::V1 : NoteVersion::V2;
}

using PendingSpend = SpendInfo;

struct PendingOutput {
  Memo memo{};
  TesmaraAddress recipient;
  NoteValue value;
  std::optional<OutgoingViewingKey> ovk;
  NoteVersion note_version = NoteVersion::V1;
  bool randomized_ciphertext = false;  // set only on zero-value outputs the builder makes itself
};

struct ChangeOutput {
  FullViewingKey fvk;
  PendingOutput output;
  TesmaraKeyScope scope = TesmaraKeyScope::External;
};

// One future action: a spend, an output and the value-commitment trapdoor of the pair.
struct ActionPlan {
  PendingSpend spend;
  PendingOutput output;
  ValueCommitTrapdoor rcv;
};

// The spent note's value minus the output's value of one action.
inline ValueSum tesmara_action_info_value_sum(const ActionPlan& action) {
  return action.spend.note.value - action.output.value;
}

// Where each requested spend and output (payments first, then change) ended up.
struct ActionIndexMap {
  std::vector<std::size_t> spend_actions;
  std::vector<std::size_t> output_actions;
  friend bool operator==(const ActionIndexMap&, const ActionIndexMap&) = default;
};

// ---- Unproven state ----
// The private inputs of one action's proof: the spend (with its path), the created note, alpha and
// rcv, for one circuit version. Secret; wiped on release.
struct ActionWitness {
  PendingSpend spend;
  Note output_note;
  Fq alpha;
  ValueCommitTrapdoor rcv;
  std::uint8_t circuit_version = 0;
  ActionWitness(PendingSpend s, Note n, const Fq& a, const ValueCommitTrapdoor& r, std::uint8_t v)
      : spend(std::move(s)), output_note(std::move(n)), alpha(a), rcv(r), circuit_version(v) {}
  ActionWitness(const ActionWitness&) = default;
  ActionWitness(ActionWitness&&) = default;
  ActionWitness& operator=(const ActionWitness&) = default;
  ActionWitness& operator=(ActionWitness&&) = default;
  ~ActionWitness();
};

struct UnprovenAuthorization {
  using ActionAuth = SpendSigningInfo;
  std::vector<ActionWitness> circuits;  // one per action, in action order
  ProtocolVersion protocol_version = ProtocolVersion::InsecureV1;
  reddsa::redmoravi::BindingSigningKey binding_signing_key;
};

// Why a prover made no proof. The proof system stays behind the interface, so its refusal comes as text.
namespace proof_creation_error {
struct ProofSystem {
  static constexpr std::string_view kName = "ProofSystem";
  std::string detail;         // the proving system's error in its debug form
  std::string plonk_message;  // and in its display form ("Transcript error: ...", "k = 11 is too small ...")
  std::string message() const { return detail; }
  std::string debug() const { return "ProofSystem(" + detail + ")"; }
};
}  // namespace proof_creation_error

using ProofCreationError = platform::ErrorKinds<proof_creation_error::ProofSystem>;

// A proving key of the action circuit behind an interface, so the pool library needs no proof system.
class ActionProver {
 public:
  virtual ~ActionProver() = default;
  // The circuit version (0 InsecureV1, 1 V2, 2 V3) the key was made for.
  virtual std::uint8_t circuit_version() const noexcept = 0;
  [[nodiscard]] virtual platform::Result<std::vector<std::uint8_t>, ProofCreationError> create_proof(
      std::span<const ActionWitness> circuits, std::span<const ActionInstance> instances,
      reddsa::RandomSource& rng) const = 0;
};

// The proving keys of every circuit version (for example built once per process on first use).
class ActionProvingKeys {
 public:
  virtual ~ActionProvingKeys() = default;
  virtual const ActionProver& prover_for(ProtocolVersion version) const = 0;
};

// The proving transition's failure: the Proof case with the proving system's error.
struct ActionProofError {
  std::string plonk;  // "Synthesis", "InvalidInstances" or the prover's own debug form
  std::string debug() const { return action_build_error_debug(ActionBuildError::Proof, plonk); }
};

// Instances from the actions, then one proof over all circuits. A circuit of another version than
// the key's fails with Synthesis, a cross-address restriction under a key other than V3 with
// InvalidInstances, before the prover runs.
[[nodiscard]] platform::Result<Bundle<ProvenAuthorization>, ActionProofError> prove_actions(
    const Bundle<UnprovenAuthorization>& bundle, const ActionProver& prover, reddsa::RandomSource& rng);

// ---- Action construction ----
struct BuiltAction {
  Action<SpendSigningInfo> action;
  ActionWitness witness;
};
// One plan becomes one action and its circuit witness; consumes the plan (its dummy key is wiped).
BuiltAction build_action(ActionPlan plan, reddsa::RandomSource& rng, ProtocolVersion protocol_version);

// A uniformly random Moravi scalar: 64 bytes (eight little-endian words) reduced modulo q.
Fq tesmara_scalar_random(reddsa::RandomSource& rng);

// ---- Builder ----
enum class OutputError : std::uint8_t { OutputsDisabled, FvkMismatch, CrossAddressDisabled };
std::string to_string(OutputError e);

struct BuiltActionBundle {
  Bundle<UnprovenAuthorization> bundle;
  ActionIndexMap index_map;
};

class ActionBundleBuilder {
 public:
  // A fixed anchor, or none when the anchor is chosen at proving time (PCDT only). Fails with
  // UnrepresentableFlags or CoinbaseSpendsEnabled.
  [[nodiscard]] static platform::Result<ActionBundleBuilder, ActionBuildError> create(BundleKind kind,
                                                                                    BundleVersion version, Flags flags,
                                                                                    const std::optional<Anchor>& anchor);

  // Spends with a witness (fixed anchor) or without (deferred anchor).
  [[nodiscard]] platform::Status<SpendError> add_spend(const FullViewingKey& fvk, const Note& note,
                                                       const MerklePath& path);
  [[nodiscard]] platform::Status<SpendError> add_spend_unwitnessed(const FullViewingKey& fvk, const Note& note);
  // A payment; its note takes the pool's note version unless one is given. Refused while outputs or
  // cross-address transfers are disabled (then only change can be made).
  [[nodiscard]] platform::Status<OutputError> add_output(const std::optional<OutgoingViewingKey>& ovk,
                                                         const TesmaraAddress& recipient, NoteValue value,
                                                         const Memo& memo,
                                                         std::optional<NoteVersion> note_version = std::nullopt);
  // Change to an address of the wallet's own key (fvk must have made the address).
  [[nodiscard]] platform::Status<OutputError> add_change_output(const FullViewingKey& fvk,
                                                                const std::optional<OutgoingViewingKey>& ovk,
                                                                const TesmaraAddress& recipient, NoteValue value,
                                                                const Memo& memo);

  std::size_t num_spends() const noexcept { return spends_.size(); }
  std::size_t num_outputs() const noexcept { return outputs_.size() + change_outputs_.size(); }
  [[nodiscard]] platform::Result<std::size_t, const char*> num_actions() const {
    return required_action_count(kind_, flags_, num_spends(), num_outputs());
  }
  BundleVersion bundle_version() const noexcept { return version_; }
  Flags flags() const noexcept { return flags_; }
  BundleKind kind() const noexcept { return kind_; }

  // Spent values minus payments minus change, within the signed 64-bit amount range.
  [[nodiscard]] platform::Result<std::int64_t, ActionBuildError> value_balance() const;

  // Nothing when the count rule gives no action; otherwise the unproven bundle and where the
  // requested spends and outputs went.
  [[nodiscard]] platform::Result<std::optional<BuiltActionBundle>, ActionBuildError> build(
      reddsa::RandomSource& rng) &&;

  // The front half shared with the PCDT form: the checks, the layout and the value sum.
  struct Layout {
    std::vector<ActionPlan> plans;
    ActionIndexMap index_map;
    ValueSum value_sum;
    Anchor anchor;
    bool anchor_deferred = false;
  };
  [[nodiscard]] platform::Result<Layout, ActionBuildError> lay_out(reddsa::RandomSource& rng, bool for_pcdt) &&;

 private:
  ActionBundleBuilder(BundleKind kind, BundleVersion version, Flags flags, const std::optional<Anchor>& anchor)
      : kind_(kind), version_(version), flags_(flags), anchor_(anchor) {}
  BundleKind kind_;
  BundleVersion version_;
  Flags flags_;
  std::optional<Anchor> anchor_;  // none: deferred
  std::vector<PendingSpend> spends_;
  std::vector<PendingOutput> outputs_;
  std::vector<ChangeOutput> change_outputs_;
};

// The magnitude limit of amounts: 21 million coins in dribs.
inline constexpr std::int64_t kMaxActionMoney = platform::kMaxMoney;

// The binding verification key of a bundle: the cv_net sum minus the value balance committed with a
// zero trapdoor.
template <class A>
reddsa::redmoravi::BindingVerificationKey binding_verification_key(const Bundle<A>& b) {
  ValueCommitment sum;
  for (const auto& a : b.actions()) sum = sum + a.cv_net;
  return into_bvk(sum - value_commitment_derive(ValueSum::from_i64(b.value_balance()), ValueCommitTrapdoor::zero()));
}

}  // namespace tesmara
