#pragma once
// Groth16 records: proofs, verifying keys, proving parameters, prepared keys, and their byte forms.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bls12_381/pairing.hpp"
#include "platform/result.hpp"

namespace groth16 {

using bls12_381::AffineG1;
using bls12_381::AffineG2;
using bls12_381::Scalar;

struct Groth16Proof {
  AffineG1 a;
  AffineG2 b;
  AffineG1 c;
};
// The proof's three points under the name the batch verifier's description gives them.
using Groth16ProofPoints = Groth16Proof;
using ProofBytes = std::array<std::uint8_t, 192>;
ProofBytes proof_to_bytes(const Groth16Proof& p);

struct Groth16VerifyingKey {
  AffineG1 alpha_g1, beta_g1;
  AffineG2 beta_g2, gamma_g2;
  AffineG1 delta_g1;
  AffineG2 delta_g2;
  std::vector<AffineG1> ic;
};

struct Groth16Parameters {
  Groth16VerifyingKey vk;
  std::shared_ptr<const std::vector<AffineG1>> h_query, l_query, a_query, b_g1_query;
  std::shared_ptr<const std::vector<AffineG2>> b_g2_query;
};
// The parameter-file description's name for the same record.
using Groth16Params = Groth16Parameters;

struct Groth16PreparedKey {
  bls12_381::Gt alpha_beta;
  bls12_381::PreparedG2 neg_gamma, neg_delta;
  std::vector<AffineG1> ic;
};
// The parameter-file description's name for the same record.
using PreparedGroth16Key = Groth16PreparedKey;
Groth16PreparedKey prepare_groth16_key(const Groth16VerifyingKey& vk);

// I/O errors of the readers.
struct ReadError {
  enum class Kind : std::uint8_t { UnexpectedEof, InvalidData, InvalidInput } kind;
  std::string message;  // "failed to fill whole buffer", "invalid G1", "invalid G2", "point at infinity"
};
template <class T>
using ReadResult = platform::Result<T, ReadError>;

// A byte source over memory; reads advance a cursor.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
  [[nodiscard]] bool read(std::uint8_t* out, std::size_t n);
  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Proof: 192 bytes of compressed points, checked decoding; the identity is rejected.
[[nodiscard]] ReadResult<Groth16Proof> read_groth16_proof(std::span<const std::uint8_t, 192> bytes);
[[nodiscard]] ReadResult<Groth16VerifyingKey> read_groth16_verifying_key(ByteReader& r);
[[nodiscard]] ReadResult<Groth16Parameters> read_groth16_params(ByteReader& r, bool verify_points);
[[nodiscard]] ReadResult<AffineG1> read_params_g1(ByteReader& r, bool verify_points);

std::vector<std::uint8_t> write_groth16_verifying_key(const Groth16VerifyingKey& vk);
std::vector<std::uint8_t> write_groth16_params(const Groth16Parameters& p);

}  // namespace groth16
