// The generic scheme, instantiated for RedTernak and RedMoravi.
#include <cstring>
#include <vector>

#include "msm.hpp"
#include "platform/blake2.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "reddsa/batch.hpp"
#include "reddsa/reddsa.hpp"

namespace reddsa {

namespace {

// The three parts are hashed as one stream with no lengths or separators between them. The split
// stays unambiguous because the callers here pass fixed-size leading parts (80 or 32 bytes, then
// the 32-byte key) and put the variable-length message last.
template <class C>
typename C::Scalar hash_to_scalar_wiped(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                        std::span<const std::uint8_t> c) {
  platform::Blake2b h = platform::Blake2b::with_personal(64, C::kPersonalization);
  h.update(a).update(b).update(c);
  platform::SecretBytes<64> wide;
  h.finalize(wide.data());
  // The 512-bit digest is about twice as wide as the order, so the reduction leaves the scalar
  // very close to uniform, which the nonce depends on.
  const typename C::Scalar s = C::scalar_from_wide(wide.expose());
  // The nonce hash holds the 80 secret bytes in its buffer and its output is the nonce; the hash state
  // is not a byte string, so it is wiped in place.
  platform::secure_wipe(&h, sizeof h);
  return s;
}

// Three doublings on Ternak give [8]P, which sends any small-order component to the identity;
// Moravi has prime order, so the loop runs zero times and P comes back unchanged.
template <class C>
typename C::Point mul_by_cofactor(typename C::Point p) {
  for (unsigned i = 0; i < C::kCofactorDoublings; ++i) p = C::point_double(p);
  return p;
}

}  // namespace

template <class C>
typename C::Scalar hash_to_scalar(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                  std::span<const std::uint8_t> c) {
  return hash_to_scalar_wiped<C>(a, b, c);
}

// ---- Verification keys ----

template <class C, KeyKind K>
platform::Result<VerificationKey<C, K>, RedDsaError> VerificationKey<C, K>::from_bytes(const Bytes32& b) {
  auto p = C::point_from_bytes(b);
  if (!p) return platform::err(RedDsaError::MalformedVerificationKey);
  // The received bytes are kept because the challenge hash covers the key's encoding, and signer
  // and verifier must hash the same 32 bytes.
  return VerificationKey(*p, VerificationKeyBytes{b});
}

template <class C, KeyKind K>
VerificationKey<C, K> VerificationKey<C, K>::from_point(const Point& p) {
  return VerificationKey(p, VerificationKeyBytes{C::point_to_bytes(p)});
}

template <class C, KeyKind K>
VerificationKey<C, K> VerificationKey<C, K>::randomize(const Scalar& alpha) const
  requires(K == KeyKind::SpendAuth)
{
  // [alpha] B is secret (alpha links the key to its origin): a complete, branch-free addition.
  return from_point(C::point_add_ct(point_, C::mul_base(K, alpha)));
}

template <class C, KeyKind K>
platform::Status<RedDsaError> VerificationKey<C, K>::verify(std::span<const std::uint8_t> msg,
                                                            const Signature& sig) const {
  // Accepting s only below the order stops s plus the order from serving as a second valid
  // encoding of the same signature.
  const auto s = C::scalar_from_bytes(sig.s_bytes);
  if (!s) return platform::err(RedDsaError::InvalidSignature);
  const auto r = C::point_from_bytes(sig.r_bytes);
  if (!r) return platform::err(RedDsaError::InvalidSignature);
  const Scalar c = hash_to_scalar_wiped<C>(sig.r_bytes, bytes_.bytes, msg);
  // [s] B - [c] VK - R.
  const Point sum = detail::double_mul_vartime<C>(K, *s, C::scalar_neg(c), point_);
  const Point check = mul_by_cofactor<C>(C::point_sub(sum, *r));
  if (!C::is_identity_vartime(check)) return platform::err(RedDsaError::InvalidSignature);
  return {};
}

template <class C, KeyKind K>
std::string VerificationKey<C, K>::debug_string() const {
  return "VerificationKey(" + bytes_.debug_string() + ")";
}

// ---- Signing keys ----

template <class C, KeyKind K>
SigningKey<C, K>::~SigningKey() {
  platform::secure_wipe(&sk_, sizeof sk_);
}

template <class C, KeyKind K>
platform::Result<SigningKey<C, K>, RedDsaError> SigningKey<C, K>::from_bytes(const Bytes32& b) {
  auto s = C::scalar_from_bytes(b);
  if (!s) return platform::err(RedDsaError::MalformedSigningKey);
  SigningKey key = from_scalar(*s);
  // The optional still holds its own copy of the secret after the key is built, so it is wiped
  // separately from the key's destructor.
  platform::secure_wipe(&*s, sizeof(Scalar));
  return key;
}

template <class C, KeyKind K>
SigningKey<C, K> SigningKey<C, K>::from_scalar(const Scalar& sk) {
  return SigningKey(sk, VerKey::from_point(C::mul_base(K, sk)));
}

template <class C, KeyKind K>
SigningKey<C, K> SigningKey<C, K>::randomize(const Scalar& alpha) const
  requires(K == KeyKind::SpendAuth)
{
  // Matches VerificationKey::randomize, since [sk + alpha] B = [sk] B + [alpha] B: both sides can
  // randomise separately with one alpha and still hold a matching pair.
  Scalar s = C::scalar_add(sk_, alpha);
  SigningKey out = from_scalar(s);
  platform::secure_wipe(&s, sizeof s);
  return out;
}

template <class C, KeyKind K>
Signature SigningKey<C, K>::sign(std::span<const std::uint8_t> msg, RandomSource& rng) const {
  Scalar r;
  const Bytes32& vk = vk_.bytes().bytes;
  {
    platform::SecretBytes<80> t;
    rng.fill(t.span_mut());
    // The nonce must stay secret and never serve two messages: whoever learns r can solve s = r +
    // c * sk for sk. Hashing the key and message along with the random bytes ties r to this
    // message.
    r = hash_to_scalar_wiped<C>(t.span(), vk, msg);
  }
  Signature sig;
  sig.r_bytes = C::point_to_bytes(C::mul_base(K, r));
  // The challenge covers the exact R bytes placed in the signature, so r_bytes must be filled
  // before this line.
  const Scalar c = hash_to_scalar_wiped<C>(sig.r_bytes, vk, msg);
  Scalar cs = C::scalar_mul(c, sk_);
  Scalar s = C::scalar_add(r, cs);
  sig.s_bytes = C::scalar_to_bytes(s);
  platform::secure_wipe(&r, sizeof r);
  // c is public, so cs alone would reveal sk by one division; it needs wiping as much as r does.
  platform::secure_wipe(&cs, sizeof cs);
  platform::secure_wipe(&s, sizeof s);
  return sig;
}

// ---- Batches ----

template <class C>
BatchItem<C> BatchItem<C>::make(KeyKind kind, const VerificationKeyBytes& vk, const Signature& sig,
                                std::span<const std::uint8_t> msg) {
  BatchItem item;
  item.kind = kind;
  item.vk_bytes = vk;
  // The challenge is fixed here, so the item keeps no reference to the message and the caller may
  // release that buffer.
  item.c = hash_to_scalar_wiped<C>(sig.r_bytes, vk.bytes, msg);
  item.sig = sig;
  return item;
}

template <class C>
platform::Status<RedDsaError> BatchVerifier<C>::verify(RandomSource& rng) {
  using Scalar = typename C::Scalar;
  using Point = typename C::Point;
  // Moving the items out first leaves the batch empty on every return path, errors included, so
  // the verifier can be reused.
  std::vector<BatchItem<C>> items = std::move(items_);
  items_.clear();
  const std::size_t n = items.size();

  Scalar acc_spend = C::scalar_zero(), acc_binding = C::scalar_zero();
  // Scalars: the two accumulators, the key coefficients, then the R coefficients; points alike.
  detail::Scratch<Scalar, 1> scalars(2 + 2 * n);
  detail::Scratch<Point, 1> points(2 * n);
  // All R and key encodings decoded together (one inversion on Ternak); errors are still reported
  // in item order below.
  detail::Scratch<Bytes32, 1> encodings(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    encodings[2 * i] = items[i].sig.r_bytes;
    encodings[2 * i + 1] = items[i].vk_bytes.bytes;
  }
  detail::Scratch<std::optional<Point>, 1> decoded(2 * n);
  C::points_from_bytes(encodings.span(), decoded.span());
  for (std::size_t i = 0; i < n; ++i) {
    const BatchItem<C>& it = items[i];
    const auto s = C::scalar_from_bytes(it.sig.s_bytes);
    if (!s) return platform::err(RedDsaError::InvalidSignature);
    const auto& r = decoded[2 * i];
    if (!r) return platform::err(RedDsaError::InvalidSignature);
    const auto& vk = decoded[2 * i + 1];
    if (!vk) return platform::err(RedDsaError::MalformedVerificationKey);

    std::array<std::uint8_t, 16> zb;
    // Fresh coefficients per item keep errors from cancelling: without them, two bad signatures
    // whose errors are E and -E would sum to the identity and pass.
    rng.fill(zb);
    std::uint64_t lo = 0, hi = 0;
    // Reads both halves as little-endian: zb[0] = 1 and zb[8] = 2 with the rest zero give lo = 1,
    // hi = 2.
    for (int b = 7; b >= 0; --b) {
      lo = (lo << 8) | zb[b];
      hi = (hi << 8) | zb[8 + b];
    }
    const Scalar z = C::scalar_from_u128(lo, hi);

    // Items of one kind share a base point, so their s terms fold into a single scalar and the
    // bases cost two terms however large the batch is.
    Scalar& acc = it.kind == KeyKind::SpendAuth ? acc_spend : acc_binding;
    acc = C::scalar_sub(acc, C::scalar_mul(z, *s));
    scalars[2 + i] = C::scalar_mul(z, it.c);
    points[i] = *vk;
    scalars[2 + n + i] = z;
    points[n + i] = *r;
  }
  scalars[0] = acc_spend;
  scalars[1] = acc_binding;

  detail::Scratch<detail::MsmTable<C>, 1> tables(2 + 2 * n);
  tables[0] = detail::base_tables<C>()[0];
  tables[1] = detail::base_tables<C>()[1];
  // Tables for points[i] land at index i + 2, which lines them up with scalars[i + 2] behind the
  // two base tables.
  detail::MsmOps<C>::build(points.span(), tables.span().subspan(2));
  const Point check = mul_by_cofactor<C>(detail::straus_vartime<C, detail::MsmTable<C>>(
      std::span<const Scalar>(scalars.span()), std::span<const detail::MsmTable<C>>(tables.span())));
  // For an empty batch both base scalars are zero, so the sum is the identity and the check
  // passes.
  if (!C::is_identity_vartime(check)) return platform::err(RedDsaError::InvalidSignature);
  return {};
}

template <class C>
std::array<std::int8_t, C::kNafLength> non_adjacent_form(const typename C::Scalar& s, unsigned w) {
  return detail::naf_of<C>(s, w);
}

template <class C>
typename C::Point vartime_multiscalar_mul(std::span<const typename C::Scalar> scalars,
                                          std::span<const typename C::Point> points) {
  return detail::msm_vartime<C>(scalars, points);
}

// The headers declare these templates extern and their bodies live in this source, so a further
// curve needs a line here as well as in both header macros, or its users fail to link.
#define REDDSA_INSTANCES(C)                                                                                  \
  template class VerificationKey<C, KeyKind::SpendAuth>;                                                     \
  template class VerificationKey<C, KeyKind::Binding>;                                                       \
  template class SigningKey<C, KeyKind::SpendAuth>;                                                          \
  template class SigningKey<C, KeyKind::Binding>;                                                            \
  template C::Scalar hash_to_scalar<C>(std::span<const std::uint8_t>, std::span<const std::uint8_t>,         \
                                       std::span<const std::uint8_t>);                                       \
  template struct BatchItem<C>;                                                                              \
  template class BatchVerifier<C>;                                                                           \
  template std::array<std::int8_t, C::kNafLength> non_adjacent_form<C>(const C::Scalar&, unsigned);          \
  template C::Point vartime_multiscalar_mul<C>(std::span<const C::Scalar>, std::span<const C::Point>);
REDDSA_INSTANCES(TernakCurve)
REDDSA_INSTANCES(MoraviCurve)

}  // namespace reddsa
