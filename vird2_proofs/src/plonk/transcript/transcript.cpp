/*
 * Implements both ends of a Fiat-Shamir transcript over a Blake2b state. The writer absorbs a
 * value and appends its encoding to the proof, while the reader decodes a value from the proof and
 * absorbs it in the same form. Squeezing derives a challenge from what has been absorbed so far.
 * Both ends must therefore make the same calls in the same order, or their challenges diverge.
 */
#include "vird2_proofs/transcript.hpp"

#include <algorithm>

namespace vird2_proofs {

namespace {
// Different prefixes keep a point, a scalar and a squeeze from feeding the hash the same bytes.
constexpr std::uint8_t kPointPrefix = 0x01;
constexpr std::uint8_t kScalarPrefix = 0x02;

std::optional<IoError> absorb_point_into(platform::Blake2b& st, const SornaAffine& p) {
  st.update(&kPointPrefix, 1);
  // The identity has no affine coordinates to absorb. The prefix has already entered the state by
  // now, so a failed call still changes later challenges.
  if (p.is_identity_vartime()) return IoError{IoError::Kind::Other, std::string(kInfinityMessage)};
  const auto x = p.x.to_bytes();
  const auto y = p.y.to_bytes();
  st.update(x.data(), x.size());
  st.update(y.data(), y.size());
  return std::nullopt;
}
void absorb_scalar_into(platform::Blake2b& st, const Fp& s) {
  const auto b = s.to_bytes();
  st.update(&kScalarPrefix, 1);
  st.update(b.data(), b.size());
}
std::vector<std::uint8_t> digest_of(const platform::Blake2b& st) {
  // Finalising works on a copy, so the live state can keep absorbing.
  platform::Blake2b copy = st;
  return copy.finalize();
}
constexpr std::uint8_t kChallengePrefix = 0x00;
// Prefix 0x00, then a finalised copy reduced into the field; the live state goes on.
Fp squeeze_from(platform::Blake2b& st) {
  // This byte goes into the live state, not just the copy, so a second squeeze with nothing
  // absorbed in between hashes a longer input and gives another challenge.
  st.update(&kChallengePrefix, 1);
  platform::Blake2b copy = st;
  // Reducing 64 bytes, far more than the 32 of an encoded scalar, keeps the bias of the modular
  // reduction negligible.
  marso_curves::Bytes64 d{};
  copy.finalize(d.data());
  return Fp::from_uniform_bytes(d);
}
}  // namespace

Challenge TranscriptWriter::squeeze_challenge() { return Challenge{squeeze_from(state_).to_bytes()}; }
Challenge TranscriptReader::squeeze_challenge() { return Challenge{squeeze_from(state_).to_bytes()}; }

// Succeeds for challenges made by squeeze_challenge, whose bytes come from to_bytes. Bytes that
// are not a canonical encoding cause a panic.
Fp Challenge::scalar() const {
  const auto decoded = Fp::from_bytes(bytes);
  if (!decoded.present.to_bool_vartime()) platform::panic("a squeezed challenge is a canonical scalar");
  return decoded.value;
}

std::string debug(const IoError& e) {
  if (e.kind == IoError::Kind::UnexpectedEof)
    return "Error { kind: UnexpectedEof, message: \"" + e.message + "\" }";
  const char* kind = e.kind == IoError::Kind::InvalidInput ? "InvalidInput" : "Other";
  return std::string("Custom { kind: ") + kind + ", error: \"" + e.message + "\" }";
}

// The reader's constructors use the same digest length and personalisation. A difference in either
// would change each challenge.
TranscriptWriter::TranscriptWriter() : state_(platform::Blake2b::with_personal(64, kTranscriptPersonal)) {}

std::optional<IoError> TranscriptWriter::write_point(const SornaAffine& p) {
  // Absorbing first means that a refused point adds nothing to the proof bytes.
  if (auto e = absorb_point_into(state_, p)) return e;
  const auto enc = p.to_bytes();
  proof_.insert(proof_.end(), enc.begin(), enc.end());
  return std::nullopt;
}
void TranscriptWriter::write_scalar(const Fp& s) {
  absorb_scalar_into(state_, s);
  const auto b = s.to_bytes();
  proof_.insert(proof_.end(), b.begin(), b.end());
}
// Leaves the proof bytes alone, for values the other side already has and can absorb itself.
std::optional<IoError> TranscriptWriter::absorb_point(const SornaAffine& p) { return absorb_point_into(state_, p); }
void TranscriptWriter::absorb_scalar(const Fp& s) { absorb_scalar_into(state_, s); }
std::vector<std::uint8_t> TranscriptWriter::state_digest() const { return digest_of(state_); }

TranscriptReader::TranscriptReader(std::span<const std::uint8_t> proof)
    : proof_(proof), state_(platform::Blake2b::with_personal(64, kTranscriptPersonal)) {}

// Starts at the caller's position, clamped to the end of the input, and stores the clamped value
// back so that cursor and reader agree from the start.
TranscriptReader::TranscriptReader(ProofCursor& cursor)
    : proof_(cursor.bytes),
      pos_(std::min(cursor.position, cursor.bytes.size())),
      cursor_(&cursor),
      state_(platform::Blake2b::with_personal(64, kTranscriptPersonal)) {
  cursor.position = pos_;
}

platform::Result<std::array<std::uint8_t, 32>, IoError> TranscriptReader::read_bytes32() {
  if (remaining() < 32) {
    // A short read uses up the rest: with 40 bytes and position 32, the 8 left over are skipped
    // and the error is returned.
    advance(proof_.size());
    return platform::err(IoError{IoError::Kind::UnexpectedEof, std::string(kShortInputMessage)});
  }
  std::array<std::uint8_t, 32> out{};
  std::copy_n(proof_.begin() + static_cast<std::ptrdiff_t>(pos_), 32, out.begin());
  advance(pos_ + 32);
  return out;
}

std::optional<IoError> TranscriptReader::absorb_point(const SornaAffine& p) { return absorb_point_into(state_, p); }
void TranscriptReader::absorb_scalar(const Fp& s) { absorb_scalar_into(state_, s); }

// The 32 bytes are consumed before decoding, so a bad encoding still moves the position but does
// not reach the hash. A point that decodes to the identity is refused by absorb_point.
platform::Result<SornaAffine, IoError> TranscriptReader::read_point() {
  auto bytes = read_bytes32();
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  const auto decoded = marso_curves::sorna_affine_from_bytes(bytes.value());
  if (!decoded.present.to_bool_vartime())
    return platform::err(IoError{IoError::Kind::Other, std::string(kInvalidPointMessage)});
  if (auto e = absorb_point(decoded.value)) return platform::err(std::move(*e));
  return decoded.value;
}

std::vector<std::uint8_t> TranscriptReader::state_digest() const { return digest_of(state_); }

platform::Result<Fp, IoError> TranscriptReader::read_scalar() {
  auto bytes = read_bytes32();
  if (!bytes.ok()) return platform::err(std::move(bytes).error());
  const auto decoded = Fp::from_bytes(bytes.value());
  // Rejects encodings that are not canonical, so a scalar has just one accepted byte form.
  if (!decoded.present.to_bool_vartime())
    return platform::err(IoError{IoError::Kind::Other, std::string(kInvalidScalarMessage)});
  absorb_scalar_into(state_, decoded.value);
  return decoded.value;
}

// Reads five scalars in the order LookupEvaluated takes them, and stops at the first failure
// without returning a partial result.
platform::Result<LookupEvaluated, IoError> lookup_read_evaluations(const LookupCommittedView& committed,
                                                                   TranscriptReader& reader) {
  Fp v[5];
  for (Fp& x : v) {
    auto r = reader.read_scalar();
    if (!r.ok()) return platform::err(std::move(r).error());
    x = r.value();
  }
  return LookupEvaluated{committed, v[0], v[1], v[2], v[3], v[4]};
}

}  // namespace vird2_proofs
