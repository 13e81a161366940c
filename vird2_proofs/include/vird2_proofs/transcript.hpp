#pragma once
// The proof transcript's point and scalar operations, as the prover steps and the lookup reading use
// them. Challenge squeezing belongs with the verifier and transcript subsystem.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/blake2.hpp"
#include "platform/result.hpp"
#include "vird2_proofs/arithmetic.hpp"
#include "vird2_proofs/error.hpp"

namespace vird2_proofs {

struct IoError {
  enum class Kind : std::uint8_t { UnexpectedEof, Other } kind = Kind::Other;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};
std::string debug(const IoError& e);
inline PlonkError transcript_error(const IoError& e) {
  PlonkError p = PlonkError::transcript(debug(e));
  p.message_text = e.message;
  return p;
}

inline constexpr std::string_view kTranscriptPersonal = "Vird2-Transcript";
inline constexpr std::string_view kInfinityMessage = "cannot write points at infinity to the transcript";

class TranscriptWriter {
 public:
  TranscriptWriter();
  // Absorbs 0x01 and the canonical x and y, then appends the compressed point; refuses the identity.
  [[nodiscard]] std::optional<IoError> write_point(const SornaAffine& p);
  // Absorbs 0x02 and the canonical scalar, then appends the same 32 bytes.
  void write_scalar(const Fp& s);
  // Absorbs without writing to the proof.
  [[nodiscard]] std::optional<IoError> common_point(const SornaAffine& p);
  void common_scalar(const Fp& s);
  // Absorbs 0x00 and returns the reduced digest of a copy of the state; appends nothing.
  Fp squeeze_challenge();
  const std::vector<std::uint8_t>& proof() const noexcept { return proof_; }
  // A copy of the hash state's digest so far, for comparing absorptions.
  std::vector<std::uint8_t> state_digest() const;

 private:
  platform::Blake2b state_;
  std::vector<std::uint8_t> proof_;
};

class TranscriptReader {
 public:
  explicit TranscriptReader(std::span<const std::uint8_t> proof);
  std::size_t remaining() const noexcept { return proof_.size() - pos_; }
  // The next 32 bytes, or an unexpected-end error after moving to the end.
  [[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, IoError> read_bytes32();
  [[nodiscard]] std::optional<IoError> absorb_point(const SornaAffine& p);
  // Reads, decodes (canonical only) and absorbs one scalar.
  [[nodiscard]] platform::Result<Fp, IoError> read_scalar();
  // Reads, decodes and absorbs one point.
  [[nodiscard]] platform::Result<SornaAffine, IoError> read_point();
  Fp squeeze_challenge();
  std::vector<std::uint8_t> state_digest() const;

 private:
  std::span<const std::uint8_t> proof_;
  std::size_t pos_ = 0;
  platform::Blake2b state_;
};

struct PermutedLookupCommitments {
  SornaAffine permuted_input_commitment;
  SornaAffine permuted_table_commitment;
};
// The two commitments a lookup argument contributes, in the order the prover wrote them.
[[nodiscard]] platform::Result<PermutedLookupCommitments, PlonkError> read_permuted_lookup_commitments(
    const LookupArgument& lookup, TranscriptReader& reader);

// A lookup argument's three commitments as the verifier holds them.
struct LookupCommittedView {
  SornaAffine permuted_input_commitment;
  SornaAffine permuted_table_commitment;
  SornaAffine product_commitment;
};
// ... and its five evaluations, in proof order.
struct LookupEvaluated {
  LookupCommittedView committed;
  Fp product_eval;           // Z(x)
  Fp product_next_eval;      // Z(x * omega)
  Fp permuted_input_eval;    // A'(x)
  Fp permuted_input_inv_eval;  // A'(x * omega^-1)
  Fp permuted_table_eval;    // S'(x)
};
// Reads the five scalars in order; the first failure is returned and nothing after it is read.
[[nodiscard]] platform::Result<LookupEvaluated, IoError> lookup_read_evaluations(const LookupCommittedView& committed,
                                                                               TranscriptReader& reader);

}  // namespace vird2_proofs
