/*
 * Converts Groth16 proofs, verifying keys and proving parameters to and from bytes, and prepares a
 * verifying key for pairing checks. Reading moves a ByteReader cursor through small helpers that
 * turn a short read or a bad point into a ReadError. Writing appends the same fields in the same
 * order, so a reader and its writer must change together. Proofs use compressed points, keys and
 * parameters uncompressed ones.
 */
#include "groth16/params.hpp"

#include <algorithm>

namespace groth16 {

using namespace bls12_381;

// The layout is A in bytes 0 to 47, B in 48 to 143 and C in 144 to 191, the same offsets that
// read_groth16_proof slices at.
ProofBytes proof_to_bytes(const Groth16Proof& p) {
  ProofBytes out;
  auto a = g1_to_compressed(p.a);
  auto b = g2_to_compressed(p.b);
  auto c = g1_to_compressed(p.c);
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + 48);
  std::copy(c.begin(), c.end(), out.begin() + 144);
  return out;
}

namespace {
ReadError eof() { return {ReadError::Kind::UnexpectedEof, "failed to fill whole buffer"}; }
ReadError invalid(const char* m) { return {ReadError::Kind::InvalidData, m}; }

// With full unset the decoder is the unchecked one, which suits only input whose points were
// checked before. Infinity is not tested here; callers that refuse it test the result themselves.
ReadResult<AffineG1> read_g1(ByteReader& r, bool full) {
  G1Uncompressed b;
  if (!r.read(b.data(), b.size())) return platform::err(eof());
  auto p = full ? g1_from_uncompressed(b) : g1_from_uncompressed_unchecked(b);
  if (!p.has_value()) return platform::err(invalid("invalid G1"));
  return p.value;
}
ReadResult<AffineG2> read_g2(ByteReader& r, bool full) {
  G2Uncompressed b;
  if (!r.read(b.data(), b.size())) return platform::err(eof());
  auto p = full ? g2_from_uncompressed(b) : g2_from_uncompressed_unchecked(b);
  if (!p.has_value()) return platform::err(invalid("invalid G2"));
  return p.value;
}
ReadResult<std::uint32_t> read_u32(ByteReader& r) {
  std::uint8_t b[4];
  if (!r.read(b, 4)) return platform::err(eof());
  // Big-endian: bytes 00 00 01 02 give 258. Each of the high bytes is widened before its shift, so
  // a set top bit does not land in a signed int.
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // The shift takes 24, 16, 8 and 0; s has to be signed for the loop to end.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
template <class A>
void put(std::vector<std::uint8_t>& out, const A& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
}  // namespace

bool ByteReader::read(std::uint8_t* out, std::size_t n) {
  // Comparing with what is left, instead of adding n to pos_, cannot overflow, as pos_ stays
  // within the data. A short read uses up the rest, so a later nonempty read fails too.
  if (data_.size() - pos_ < n) {
    pos_ = data_.size();
    return false;
  }
  std::copy(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n), out);
  pos_ += n;
  return true;
}

ReadResult<Groth16Proof> read_groth16_proof(std::span<const std::uint8_t, 192> bytes) {
  auto a = g1_from_compressed(bytes.subspan<0, 48>());
  if (!a.has_value()) return platform::err(invalid("invalid G1"));
  auto b = g2_from_compressed(bytes.subspan<48, 96>());
  if (!b.has_value()) return platform::err(invalid("invalid G2"));
  auto c = g1_from_compressed(bytes.subspan<144, 48>());
  if (!c.has_value()) return platform::err(invalid("invalid G1"));
  if (a.value.infinity.to_bool_vartime() || b.value.infinity.to_bool_vartime() || c.value.infinity.to_bool_vartime())
    return platform::err(invalid("point at infinity"));
  return Groth16Proof{a.value, b.value, c.value};
}

// Evaluates expr once, then either stores its value in dst or returns its error from the enclosing
// function, which must itself return a ReadResult.
#define TRY(dst, expr)                             \
  do {                                             \
    auto _r = (expr);                              \
    if (!_r) return platform::err(_r.error());     \
    dst = std::move(_r).value();                   \
  } while (0)

// Key points get full decoding even when read_groth16_params was told not to verify the query
// points.
ReadResult<Groth16VerifyingKey> read_groth16_verifying_key(ByteReader& r) {
  Groth16VerifyingKey vk;
  TRY(vk.alpha_g1, read_g1(r, true));
  TRY(vk.beta_g1, read_g1(r, true));
  TRY(vk.beta_g2, read_g2(r, true));
  TRY(vk.gamma_g2, read_g2(r, true));
  TRY(vk.delta_g1, read_g1(r, true));
  TRY(vk.delta_g2, read_g2(r, true));
  std::uint32_t n = 0;
  TRY(n, read_u32(r));
  for (std::uint32_t i = 0; i < n; ++i) {  // grows one point at a time: the count reserves nothing
    AffineG1 p;
    TRY(p, read_g1(r, true));
    if (p.infinity.to_bool_vartime()) return platform::err(invalid("point at infinity"));
    vk.ic.push_back(p);
  }
  return vk;
}

ReadResult<AffineG1> read_params_g1(ByteReader& r, bool verify_points) {
  AffineG1 p;
  TRY(p, read_g1(r, verify_points));
  if (p.infinity.to_bool_vartime()) return platform::err(invalid("point at infinity"));
  return p;
}

ReadResult<Groth16Parameters> read_groth16_params(ByteReader& r, bool verify_points) {
  Groth16Parameters params;
  TRY(params.vk, read_groth16_verifying_key(r));
  // The array order is the byte order of the lists, and write_groth16_params walks the same
  // sequence.
  std::shared_ptr<const std::vector<AffineG1>>* lists[4] = {&params.h_query, &params.l_query, &params.a_query,
                                                            &params.b_g1_query};
  for (auto* l : lists) {
    std::uint32_t n = 0;
    TRY(n, read_u32(r));
    auto v = std::make_shared<std::vector<AffineG1>>();
    for (std::uint32_t i = 0; i < n; ++i) {
      AffineG1 p;
      TRY(p, read_params_g1(r, verify_points));
      v->push_back(p);
    }
    *l = std::move(v);
  }
  std::uint32_t n = 0;
  TRY(n, read_u32(r));
  auto v = std::make_shared<std::vector<AffineG2>>();
  for (std::uint32_t i = 0; i < n; ++i) {
    AffineG2 p;
    TRY(p, read_g2(r, verify_points));
    if (p.infinity.to_bool_vartime()) return platform::err(invalid("point at infinity"));
    v->push_back(p);
  }
  params.b_g2_query = std::move(v);
  return params;
}

std::vector<std::uint8_t> write_groth16_verifying_key(const Groth16VerifyingKey& vk) {
  std::vector<std::uint8_t> out;
  // The fixed part is three G1 points of 96 bytes, three G2 points of 192 and a 4-byte count: 288
  // + 576 + 4 = 868.
  out.reserve(868 + 96 * vk.ic.size());
  put(out, g1_to_uncompressed(vk.alpha_g1));
  put(out, g1_to_uncompressed(vk.beta_g1));
  put(out, g2_to_uncompressed(vk.beta_g2));
  put(out, g2_to_uncompressed(vk.gamma_g2));
  put(out, g1_to_uncompressed(vk.delta_g1));
  put(out, g2_to_uncompressed(vk.delta_g2));
  put_u32(out, static_cast<std::uint32_t>(vk.ic.size()));
  for (const auto& p : vk.ic) put(out, g1_to_uncompressed(p));
  return out;
}

std::vector<std::uint8_t> write_groth16_params(const Groth16Parameters& p) {
  std::vector<std::uint8_t> out = write_groth16_verifying_key(p.vk);
  // All five query pointers must be set, because each is dereferenced.
  for (const auto* l : {p.h_query.get(), p.l_query.get(), p.a_query.get(), p.b_g1_query.get()}) {
    put_u32(out, static_cast<std::uint32_t>(l->size()));
    for (const auto& pt : *l) put(out, g1_to_uncompressed(pt));
  }
  put_u32(out, static_cast<std::uint32_t>(p.b_g2_query->size()));
  for (const auto& pt : *p.b_g2_query) put(out, g2_to_uncompressed(pt));
  return out;
}

// Gamma and delta are stored negated so that verify_groth16_proof can multiply its three pairings
// and compare the product with alpha_beta, with no inversion in the target group.
Groth16PreparedKey prepare_groth16_key(const Groth16VerifyingKey& vk) {
  Groth16PreparedKey k;
  k.alpha_beta = pairing_vartime(vk.alpha_g1, vk.beta_g2);
  k.neg_gamma = prepare_g2_normalized(g2_affine_neg(vk.gamma_g2));
  k.neg_delta = prepare_g2_normalized(g2_affine_neg(vk.delta_g2));
  k.ic = vk.ic;
  return k;
}

}  // namespace groth16
