#pragma once
// Velmont bundle construction: pending spends and outputs, the dummies that pad a bundle, the per-item
// randomness, the in-progress descriptions a regular build yields, and the builder that pads, shuffles
// and reports where each real item went.
//
// Every random draw comes from the caller's RandomSource (the wallet passes the operating system's),
// so a seeded source reproduces a build exactly. Records holding ask, nsk, ovk, rcv, alpha, rcm or esk wipe them when released.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "groth16/params.hpp"
#include "platform/result.hpp"
#include "reddsa/random.hpp"
#include "reddsa/reddsa.hpp"
#include "velmont_crypto/address.hpp"
#include "velmont_crypto/bundle.hpp"
#include "velmont_crypto/circuit/output.hpp"
#include "velmont_crypto/circuit/spend.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/keys.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "velmont_crypto/tree.hpp"
#include "velmont_crypto/value.hpp"

namespace velmont_crypto {

struct PcdtSpend;
struct PcdtOutput;
struct PcdtBundle;

// Uniform in [0, bound) by rejection; bound > 0. Variable time in the draw only (public indices).
std::uint64_t velmont_random_below_vartime(RandomSource& rng, std::uint64_t bound);

// bundle.hpp spells the proof bytes out so that it needs no proving-system header.
static_assert(std::is_same_v<ProofBytes, groth16::ProofBytes>);

// ---- errors ----------------------------------------------------------------------------------------------

enum class VelmontBuilderError : std::uint8_t {
  AnchorMismatch = 0,
  BindingSig = 1,
  DuplicateSignature = 2,
  InvalidAddress = 3,
  InvalidAmount = 4,
  InvalidExternalSignature = 5,
  MissingSignatures = 6,
  MissingSpendingKey = 7,
  PcdtRequiresDrp212 = 8,
  SpendProof = 9,
  BundleTypeNotSatisfiable = 10,
  WrongSpendingKey = 11,
};
std::string_view to_message(VelmontBuilderError e);
std::string_view debug_name(VelmontBuilderError e);

// ---- bundle type -----------------------------------------------------------------------------------------

struct BundleType {
  enum class Kind : std::uint8_t { Ordinary, Coinbase };
  Kind kind = Kind::Ordinary;
  bool require_bundle = false;  // Ordinary only

  static constexpr BundleType ordinary(bool require_bundle) { return {Kind::Ordinary, require_bundle}; }
  static constexpr BundleType coinbase() { return {Kind::Coinbase, false}; }
  // 0 (ordinary), 1 (ordinary, bundle required), 2 (coinbase).
  std::uint8_t encode() const;
  [[nodiscard]] static std::optional<BundleType> decode(std::uint8_t b);
  friend bool operator==(const BundleType&, const BundleType&) = default;
};

// ---- pending and prepared items --------------------------------------------------------------------------

struct PendingSpend {
  FullViewingKey fvk;
  Note note;
  AuthPath path;
  std::optional<ExpandedSpendingKey> dummy_key;  // dummy spends only; wipes itself
};

struct PendingOutput {
  std::optional<std::array<std::uint8_t, 32>> ovk;
  PaymentAddress to;
  NoteValue value;
  Memo memo{};
  ~PendingOutput();
};

struct PreparedSpend {
  PendingSpend spend;
  ValueCommitTrapdoor rcv;
};

struct PreparedOutput {
  PendingOutput output;
  Rseed rseed;
  ValueCommitTrapdoor rcv;
};

PendingSpend make_dummy_spend(RandomSource& rng);
PendingOutput make_dummy_output(RandomSource& rng);
PreparedSpend draw_spend_randomness(PendingSpend spend, RandomSource& rng);
PreparedOutput draw_output_randomness(PendingOutput output, Drp212Enforcement drp212, RandomSource& rng);

// The proof generation key of the first key whose full viewing key encodes like the spend's.
[[nodiscard]] std::optional<ProofGenerationKey> find_spend_key(const PendingSpend& spend,
                                                               std::span<const ExtendedSpendingKey> keys);

// The Spend circuit's witness; none when the diversifier has no address under the key.
[[nodiscard]] std::optional<SpendCircuit> prepare_spend_circuit(const ProofGenerationKey& pgk, const Diversifier& d,
                                                                const Rseed& rseed, NoteValue value,
                                                                const TernakScalar& alpha,
                                                                const ValueCommitTrapdoor& rcv,
                                                                const ternak::TernakBase& anchor,
                                                                const AuthPath& path);

// ---- in-progress and authorised descriptions -------------------------------------------------------------

// What the signing step needs of a spend; alpha is wiped on release (the key records wipe themselves).
struct SpendSigningState {
  std::optional<SpendAuthorizingKey> dummy_auth_key;
  SpendValidatingKey ak;
  TernakScalar alpha = TernakScalar::zero();
  std::optional<reddsa::Signature> spend_auth_sig;
  ~SpendSigningState();
};

// Unproven descriptions carry their circuit witness, proven ones their 192 proof bytes.
struct Unproven {
  using SpendProof = SpendCircuit;
  using OutputProof = OutputCircuit;
};
struct Proven {
  using SpendProof = ProofBytes;
  using OutputProof = ProofBytes;
};

template <class P>
struct InProgressSpend {
  ValueCommitment cv;
  ternak::TernakBase anchor;
  Nullifier nullifier;
  RedTernakVerificationKey rk;
  typename P::SpendProof proof;
  SpendSigningState signing;
};

template <class P>
struct InProgressOutput {
  ValueCommitment cv;
  ExtractedNoteCommitment cmu;
  EphemeralKeyBytes ephemeral_key{};
  EncCiphertext enc_ciphertext{};
  OutCiphertext out_ciphertext{};
  typename P::OutputProof proof;
};

template <class P>
struct InProgressBundle {
  std::vector<InProgressSpend<P>> spends;
  std::vector<InProgressOutput<P>> outputs;
  std::int64_t value_balance = 0;  // within +-kMaxMoney
  reddsa::redternak::BindingSigningKey bsk;
};

using UnprovenSpend = InProgressSpend<Unproven>;
using UnprovenOutput = InProgressOutput<Unproven>;
using UnprovenBundle = InProgressBundle<Unproven>;
using ProvenSpend = InProgressSpend<Proven>;
using ProvenOutput = InProgressOutput<Proven>;
using ProvenBundle = InProgressBundle<Proven>;

// Completes a proven bundle: every spend must carry its signature (MissingSignatures otherwise); the
// binding signature is made with bsk over the sighash.
[[nodiscard]] platform::Result<AuthorizedBundle, VelmontBuilderError> velmont_apply_binding_signature(
    const ProvenBundle& bundle, std::span<const std::uint8_t, 32> sighash, RandomSource& rng);
// Whether bsk opens the sum of the spends' minus the outputs' value commitments at the value balance.
[[nodiscard]] bool velmont_binding_key_opens(const ProvenBundle& bundle);
// The authorised form with the given binding signature; MissingSignatures for the first unsigned spend.
[[nodiscard]] platform::Result<AuthorizedBundle, VelmontBuilderError> velmont_assemble_authorized(
    const ProvenBundle& bundle, const reddsa::Signature& binding_sig);

// ---- per-item construction -------------------------------------------------------------------------------

[[nodiscard]] platform::Result<UnprovenSpend, VelmontBuilderError> build_spend_description(
    const PreparedSpend& spend, const std::optional<ProofGenerationKey>& key, RandomSource& rng);
UnprovenOutput build_output_description(const PreparedOutput& output, RandomSource& rng);
PcdtSpend spend_to_pcdt(const PreparedSpend& spend, RandomSource& rng);
PcdtOutput output_to_pcdt(const PreparedOutput& output, RandomSource& rng);

// ---- the builder -----------------------------------------------------------------------------------------

struct VelmontBuildMetadata {
  std::vector<std::size_t> spend_positions;   // per spend added, in add order: its index in the bundle
  std::vector<std::size_t> output_positions;  // likewise for outputs
};

struct BuiltBundle {
  UnprovenBundle bundle;
  VelmontBuildMetadata metadata;
};

class VelmontBuilder {
 public:
  VelmontBuilder(Drp212Enforcement drp212, BundleType bundle_type, const Node& anchor);

  // BundleTypeNotSatisfiable (coinbase), AnchorMismatch (a valued note off the anchor), InvalidAmount
  // (the balance leaves 64 bits; the addition is kept, the spend is not).
  [[nodiscard]] platform::Status<VelmontBuilderError> add_spend(const FullViewingKey& fvk, const Note& note,
                                                                const AuthPath& path);
  // InvalidAmount when the balance leaves 64 bits (the subtraction is kept, the output is not).
  [[nodiscard]] platform::Status<VelmontBuilderError> add_output(const std::optional<std::array<std::uint8_t, 32>>& ovk,
                                                                 const PaymentAddress& to, NoteValue value,
                                                                 const Memo& memo);

  const ValueSum& value_balance() const { return value_balance_; }
  std::size_t num_spends() const { return spends_.size(); }
  std::size_t num_outputs() const { return outputs_.size(); }

  // The regular build: none when no bundle is needed.
  [[nodiscard]] platform::Result<std::optional<BuiltBundle>, VelmontBuilderError> build(
      std::span<const ExtendedSpendingKey> keys, RandomSource& rng) &&;
  // The Velmont part of a PCDT; requires Drp212Enforcement::On.
  [[nodiscard]] platform::Result<std::pair<PcdtBundle, VelmontBuildMetadata>, VelmontBuilderError> build_for_pcdt(
      RandomSource& rng) &&;

 private:
  struct Core;
  [[nodiscard]] platform::Result<Core, VelmontBuilderError> run_core(Drp212Enforcement drp212, RandomSource& rng);

  Drp212Enforcement drp212_;
  BundleType bundle_type_;
  Node anchor_;
  ValueSum value_balance_;
  std::vector<PendingSpend> spends_;
  std::vector<PendingOutput> outputs_;
};

}  // namespace velmont_crypto
