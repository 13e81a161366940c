#pragma once
// Bucket (Pippenger) multi-exponentiation over G1 or G2, run as one background job whose windows
// (and slices of windows) are tasks on the pool. Variable time: the bucket a base goes to depends on its scalar.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bls12_381/g1.hpp"
#include "bls12_381/g2.hpp"
#include "karvel/multicore.hpp"
#include "karvel/r1cs.hpp"

namespace karvel {

struct Exponent {
  enum class Kind : std::uint8_t { Zero, One, Value } kind = Kind::Zero;
  std::array<std::uint8_t, 32> bytes{};  // canonical little-endian value (Value only)
  static Exponent from_scalar(const Scalar& s);
};
using ExponentVec = std::shared_ptr<const std::vector<Exponent>>;
// Consumes the scalars.
ExponentVec scalar_to_exponent(std::vector<Scalar>&& v);
// The same, the conversion shared among the pool's workers.
ExponentVec scalar_to_exponent(const Worker& w, std::vector<Scalar>&& v);

// One bit per variable or term.
class DensityBits {
 public:
  void push_clear() {
    if (len_ % 64 == 0) words_.push_back(0);
    ++len_;
  }
  void set(std::size_t i);
  bool get(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
  std::size_t count() const;
  // Set bits below i.
  std::size_t count_before(std::size_t i) const;
  std::size_t size() const { return len_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t len_ = 0;
};

// Free-function forms of the density operations.
inline void density_push_clear(DensityBits& d) { d.push_clear(); }
inline void density_push_zero(DensityBits& d) { d.push_clear(); }
inline void density_set(DensityBits& d, std::size_t i) { d.set(i); }
inline void density_mark(DensityBits& d, std::size_t i) { d.set(i); }
inline std::size_t density_count(const DensityBits& d) { return d.count(); }

// Which terms have a base: all (bits == nullptr) or those whose bit is set.
struct DensityQuery {
  std::shared_ptr<const DensityBits> bits;
  static DensityQuery all_terms() { return {}; }
};

template <class Affine>
struct BaseSource {
  std::shared_ptr<const std::vector<Affine>> bases;
  std::size_t start = 0;
};

// Window width: 3 below 32 terms, else ceil(ln(n mod 2^32)).
std::uint32_t multiexp_window_width(std::size_t n);

using G1Result = R1csResult<bls12_381::ProjectiveG1>;
using G2Result = R1csResult<bls12_381::ProjectiveG2>;

Waiter<G1Result> multiexp(const Worker& w, BaseSource<bls12_381::AffineG1> src, DensityQuery q, ExponentVec e);
Waiter<G2Result> multiexp(const Worker& w, BaseSource<bls12_381::AffineG2> src, DensityQuery q, ExponentVec e);

template <class Affine>
struct MultiexpRequest {
  BaseSource<Affine> src;
  DensityQuery query;
  ExponentVec exponents;
};
using MultiexpG1 = MultiexpRequest<bls12_381::AffineG1>;
using MultiexpG2 = MultiexpRequest<bls12_381::AffineG2>;
struct MultiexpBatchResults {
  std::vector<G1Result> g1;  // in request order
  std::vector<G2Result> g2;
};
// Several multi-exponentiations as one pool job, the windows of every request run longest first, so
// that the pool stays full until the last one ends. Blocks until all are done; each result is what
// multiexp returns for that request.
MultiexpBatchResults multiexp_batch(const Worker& w, const std::vector<MultiexpG1>& g1, const std::vector<MultiexpG2>& g2);

}  // namespace karvel
