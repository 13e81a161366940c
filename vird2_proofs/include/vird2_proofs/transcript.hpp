#pragma once
// The BLAKE2b proof transcript: the writer the prover fills and the reader the verifier drains.
// Every point and scalar is absorbed behind a one-byte tag (0x00 challenge, 0x01 point, 0x02 scalar);
// a proof is the plain concatenation of 32-byte items in protocol order.
#include <array>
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
  enum class Kind : std::uint8_t { UnexpectedEof, InvalidInput, Other } kind = Kind::Other;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};
// The transcript's error: end of input or another failure, with its message.
using TranscriptError = IoError;
std::string debug(const IoError& e);
inline PlonkError transcript_error(const IoError& e) {
  PlonkError p = PlonkError::transcript(debug(e));
  p.message_text = e.message;
  return p;
}

inline constexpr std::string_view kTranscriptPersonal = "Vird2-Transcript";
inline constexpr std::string_view kInfinityMessage = "cannot write points at infinity to the transcript";
inline constexpr std::string_view kShortInputMessage = "failed to fill whole buffer";
inline constexpr std::string_view kInvalidPointMessage = "invalid point encoding in proof";
inline constexpr std::string_view kInvalidScalarMessage = "invalid field element encoding in proof";

// A squeezed challenge: the canonical encoding of a field element.
struct Challenge {
  std::array<std::uint8_t, 32> bytes{};
  // Canonical by construction; a failure would be a broken invariant.
  Fp scalar() const;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

// A caller-owned position over proof bytes; a reader built on it advances `position`, so the
// caller can tell afterwards whether the proof had trailing bytes.
struct ProofCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

class TranscriptWriter {
 public:
  TranscriptWriter();
  // Absorbs 0x01 and the canonical x and y, then appends the compressed point; refuses the identity.
  [[nodiscard]] std::optional<IoError> write_point(const SornaAffine& p);
  // Absorbs 0x02 and the canonical scalar, then appends the same 32 bytes.
  void write_scalar(const Fp& s);
  // Absorbs without writing to the proof.
  [[nodiscard]] std::optional<IoError> absorb_point(const SornaAffine& p);
  void absorb_scalar(const Fp& s);
  // Absorbs 0x00 and returns the reduced digest of a copy of the state; appends nothing.
  Challenge squeeze_challenge();
  Fp challenge_scalar() { return squeeze_challenge().scalar(); }
  const std::vector<std::uint8_t>& proof() const noexcept { return proof_; }
  std::vector<std::uint8_t> finish() && { return std::move(proof_); }
  // A copy of the hash state's digest so far, for comparing absorptions.
  std::vector<std::uint8_t> state_digest() const;

 private:
  platform::Blake2b state_;
  std::vector<std::uint8_t> proof_;
};

class TranscriptReader {
 public:
  // Over a byte range consumed from the front; the remainder is never examined.
  explicit TranscriptReader(std::span<const std::uint8_t> proof);
  // Over the caller's cursor, starting at its position and advancing it with every read.
  explicit TranscriptReader(ProofCursor& cursor);
  TranscriptReader(const TranscriptReader&) = delete;
  TranscriptReader& operator=(const TranscriptReader&) = delete;
  std::size_t remaining() const noexcept { return proof_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }
  // The next 32 bytes, or an unexpected-end error after moving to the end.
  [[nodiscard]] platform::Result<std::array<std::uint8_t, 32>, IoError> read_bytes32();
  [[nodiscard]] std::optional<IoError> absorb_point(const SornaAffine& p);
  void absorb_scalar(const Fp& s);
  // Reads, decodes (canonical only) and absorbs one scalar.
  [[nodiscard]] platform::Result<Fp, IoError> read_scalar();
  // Reads, decodes and absorbs one point.
  [[nodiscard]] platform::Result<SornaAffine, IoError> read_point();
  Challenge squeeze_challenge();
  Fp challenge_scalar() { return squeeze_challenge().scalar(); }
  std::vector<std::uint8_t> state_digest() const;

 private:
  void advance(std::size_t to) noexcept {
    pos_ = to;
    if (cursor_) cursor_->position = to;
  }
  std::span<const std::uint8_t> proof_;
  std::size_t pos_ = 0;
  ProofCursor* cursor_ = nullptr;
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
  Fp product_at_x;     // Z(x)
  Fp product_at_next;  // Z(x * omega)
  Fp input_at_x;       // A'(x)
  Fp input_at_prev;    // A'(x * omega^-1)
  Fp table_at_x;       // S'(x)
};
// Reads the five scalars in order; the first failure is returned and nothing after it is read.
[[nodiscard]] platform::Result<LookupEvaluated, IoError> lookup_read_evaluations(const LookupCommittedView& committed,
                                                                               TranscriptReader& reader);

}  // namespace vird2_proofs
