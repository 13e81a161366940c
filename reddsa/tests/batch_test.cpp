#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support.hpp"

namespace reddsa {
namespace {

using testing::Ref;
using testing::SeededRandom;

// n valid items over a few keys, alternating kinds and messages.
template <class C>
std::vector<BatchItem<C>> valid_items(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  SeededRandom src(seed + 1);
  std::vector<SigningKey<C, KeyKind::SpendAuth>> spend;
  std::vector<SigningKey<C, KeyKind::Binding>> binding;
  for (int i = 0; i < 3; ++i) {
    spend.push_back(SigningKey<C, KeyKind::SpendAuth>::from_scalar(testing::random_scalar<C>(rng)));
    binding.push_back(SigningKey<C, KeyKind::Binding>::from_scalar(testing::random_scalar<C>(rng)));
  }
  std::vector<BatchItem<C>> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto msg = testing::message(i);
    if (i % 3 == 2) {
      const auto& k = binding[i % binding.size()];
      out.push_back(BatchItem<C>::make(KeyKind::Binding, k.verification_key().bytes(), k.sign(msg, src), msg));
    } else {
      const auto& k = spend[i % spend.size()];
      out.push_back(BatchItem<C>::make(KeyKind::SpendAuth, k.verification_key().bytes(), k.sign(msg, src), msg));
    }
  }
  return out;
}

template <class C>
platform::Status<RedDsaError> run(const std::vector<BatchItem<C>>& items, RandomSource& rng) {
  BatchVerifier<C> v;
  for (const auto& it : items) v.queue(it);
  return v.verify(rng);
}

template <class C>
class RedDsaBatch : public ::testing::Test {};
TYPED_TEST_SUITE(RedDsaBatch, testing::Curves, testing::CurveNames);

TYPED_TEST(RedDsaBatch, ValidBatchesPass) {
  using C = TypeParam;
  SeededRandom rng(1);
  for (std::size_t n : {0u, 1u, 2u, 40u}) EXPECT_TRUE(run<C>(valid_items<C>(n, n), rng).ok()) << n;

  // The queue helpers compute the same challenge as a hand-made item.
  std::mt19937_64 g(2);
  SeededRandom src(3);
  const auto sa = SigningKey<C, KeyKind::SpendAuth>::from_scalar(testing::random_scalar<C>(g));
  const auto bd = SigningKey<C, KeyKind::Binding>::from_scalar(testing::random_scalar<C>(g));
  const auto msg = testing::message(9);
  BatchVerifier<C> v;
  v.queue_spend_auth(sa.verification_key().bytes(), sa.sign(msg, src), msg);
  v.queue_binding(bd.verification_key().bytes(), bd.sign(msg, src), msg);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(C::scalar_eq_vartime(v.items()[0].c, hash_to_scalar<C>(v.items()[0].sig.r_bytes,
                                                                      sa.verification_key().bytes().bytes, msg)));
  EXPECT_TRUE(v.verify(rng).ok());
  EXPECT_EQ(v.size(), 0u);  // verification consumes the batch

  // The named entries of the pool libraries take the 64-byte wire signature.
  const auto wire = sa.sign(msg, src).to_bytes();
  if constexpr (std::is_same_v<C, MoraviCurve>) {
    redmoravi::BatchVerifier b;
    b.queue(redmoravi_batch_item(KeyKind::SpendAuth, sa.verification_key().bytes().bytes, wire, msg));
    EXPECT_TRUE(redmoravi_batch_verify(b, rng).ok());
    EXPECT_TRUE(sa.verification_key().verify(msg, redmoravi_sign(sa, msg)).ok());
  } else {
    redternak::BatchVerifier b;
    b.queue(redternak_batch_item(KeyKind::SpendAuth, sa.verification_key().bytes().bytes, wire, msg));
    EXPECT_TRUE(redternak_batch_verify(b, rng).ok());
    EXPECT_TRUE(sa.verification_key().verify(msg, redternak_sign(sa, msg)).ok());
  }
}

// A batch large enough to release the per-thread buffers, then smaller batches reusing them: no
// state leaks from one batch into the next.
TYPED_TEST(RedDsaBatch, BuffersCarryNothingBetweenBatches) {
  using C = TypeParam;
  SeededRandom rng(20);
  EXPECT_TRUE(run<C>(valid_items<C>(700, 21), rng).ok());
  auto small = valid_items<C>(5, 22);
  EXPECT_TRUE(run<C>(small, rng).ok());
  small[4].sig.s_bytes[0] ^= 1;
  EXPECT_EQ(run<C>(small, rng).error(), RedDsaError::InvalidSignature);
  small.pop_back();
  EXPECT_TRUE(run<C>(small, rng).ok());
}

// One bad item anywhere in the batch fails it.
TYPED_TEST(RedDsaBatch, OneBadItemFailsTheBatch) {
  using C = TypeParam;
  const std::size_t n = 24;
  const auto good = valid_items<C>(n, 5);
  SeededRandom rng(6);
  ASSERT_TRUE(run<C>(good, rng).ok());
  enum class Fault { SByte, OtherMessage, SwappedKind, OtherKey };
  for (std::size_t pos : {std::size_t{0}, n / 2, n - 1}) {
    for (Fault f : {Fault::SByte, Fault::OtherMessage, Fault::SwappedKind, Fault::OtherKey}) {
      auto items = good;
      auto& it = items[pos];
      switch (f) {
        case Fault::SByte:
          it.sig.s_bytes[3] ^= 0x40;
          break;
        case Fault::OtherMessage:
          it = BatchItem<C>::make(it.kind, it.vk_bytes, it.sig, testing::message(1000));
          break;
        case Fault::SwappedKind:
          it.kind = it.kind == KeyKind::SpendAuth ? KeyKind::Binding : KeyKind::SpendAuth;
          break;
        case Fault::OtherKey:
          it = BatchItem<C>::make(it.kind, items[(pos + 1) % n].vk_bytes, it.sig, testing::message(pos));
          break;
      }
      EXPECT_EQ(run<C>(items, rng).error(), RedDsaError::InvalidSignature)
          << "position " << pos << " fault " << static_cast<int>(f);
    }
  }
}

// Two forged items whose errors cancel under equal coefficients: the batch must draw a fresh
// coefficient per item from its source to catch them.
TYPED_TEST(RedDsaBatch, CoefficientsComeFromTheSource) {
  using C = TypeParam;
  auto items = valid_items<C>(2, 15);
  ASSERT_EQ(items[0].kind, items[1].kind);
  // s0 + d and s1 - d: each signature is invalid, the plain sum of the two equations still holds.
  const auto d = C::scalar_from_u128(12345, 0);
  items[0].sig.s_bytes = C::scalar_to_bytes(C::scalar_add(*C::scalar_from_bytes(items[0].sig.s_bytes), d));
  items[1].sig.s_bytes = C::scalar_to_bytes(C::scalar_sub(*C::scalar_from_bytes(items[1].sig.s_bytes), d));
  testing::RepeatRandom same(1);  // every draw gives the same coefficient
  EXPECT_TRUE(run<C>(items, same).ok());
  SeededRandom fresh(16);
  EXPECT_EQ(run<C>(items, fresh).error(), RedDsaError::InvalidSignature);
  EXPECT_EQ(fresh.calls, 2u);
  EXPECT_EQ(fresh.bytes, 32u);
  EXPECT_EQ(run<C>(items, os_random()).error(), RedDsaError::InvalidSignature);
}

// Malformed items end verification with their own error, in item order, before any later item
// draws its coefficient.
TYPED_TEST(RedDsaBatch, MalformedItems) {
  using C = TypeParam;
  const auto good = valid_items<C>(6, 7);
  const Bytes32 order = Ref<C>::order_bytes();
  const Bytes32 non_point = testing::non_point_encoding<C>();
  struct Case {
    const char* name;
    std::size_t pos;
    int field;  // 0: s_bytes, 1: r_bytes, 2: vk
    Bytes32 value;
    RedDsaError expected;
  };
  const std::vector<Case> cases = {
      {"s = order", 0, 0, order, RedDsaError::InvalidSignature},
      {"s = s + order", 3, 0, testing::add_le(good[3].sig.s_bytes, order), RedDsaError::InvalidSignature},
      {"R not a point", 2, 1, non_point, RedDsaError::InvalidSignature},
      {"vk not a point", 4, 2, non_point, RedDsaError::MalformedVerificationKey},
      {"vk above the field", 5, 2, Bytes32{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
       RedDsaError::MalformedVerificationKey},
  };
  for (const Case& c : cases) {
    auto items = good;
    Bytes32& target = c.field == 0 ? items[c.pos].sig.s_bytes
                                   : (c.field == 1 ? items[c.pos].sig.r_bytes : items[c.pos].vk_bytes.bytes);
    target = c.value;
    SeededRandom rng(8);
    EXPECT_EQ(run<C>(items, rng).error(), c.expected) << c.name;
    EXPECT_EQ(rng.calls, c.pos) << c.name;
  }
  // The first malformed item decides: a bad key at 1 before a bad s at 3.
  auto items = good;
  items[1].vk_bytes.bytes = non_point;
  items[3].sig.s_bytes = order;
  SeededRandom rng(9);
  EXPECT_EQ(run<C>(items, rng).error(), RedDsaError::MalformedVerificationKey);
}

// Arbitrary bytes from outside give an error, never a crash or a pass.
TYPED_TEST(RedDsaBatch, ArbitraryItemsAreRejected) {
  using C = TypeParam;
  std::mt19937_64 g(17);
  SeededRandom rng(18);
  const auto good = valid_items<C>(3, 19);
  for (int round = 0; round < 40; ++round) {
    auto items = good;
    auto& it = items[round % 3];
    std::array<std::uint8_t, 96> raw;
    for (auto& b : raw) b = static_cast<std::uint8_t>(g());
    if (round % 2 == 0) raw[31] &= 0x0f, raw[63] &= 0x0f, raw[95] &= 0x0f;  // decodable more often
    std::copy(raw.begin(), raw.begin() + 32, it.vk_bytes.bytes.begin());
    std::copy(raw.begin() + 32, raw.begin() + 64, it.sig.r_bytes.begin());
    std::copy(raw.begin() + 64, raw.end(), it.sig.s_bytes.begin());
    it.c = testing::random_scalar<C>(g);
    EXPECT_FALSE(run<C>(items, rng).ok()) << round;
  }
}

// A RedTernak check point that is a nonzero small-order point passes: the cofactor clears it.
TEST(RedTernakBatch, SmallOrderComponentIsClearedByTheCofactor) {
  using C = TernakCurve;
  std::mt19937_64 g(10);
  const auto sk = testing::random_scalar<C>(g);
  // VK' = [sk] B + T with T of order 2, signed honestly over VK'.
  const auto vk_point = C::point_add(C::mul_base(KeyKind::SpendAuth, sk), Ref<C>::small_order_point());
  const Bytes32 vk = C::point_to_bytes(vk_point);
  const auto msg = testing::message(11);
  // Retry until c is odd, so that [c] T is not the identity.
  for (std::uint64_t i = 1;; ++i) {
    const auto r = C::scalar_from_u128(i * 0x9e3779b97f4a7c15ULL, i);
    const Bytes32 rb = C::point_to_bytes(C::mul_base(KeyKind::SpendAuth, r));
    const auto c = hash_to_scalar<C>(rb, vk, msg);
    if ((C::scalar_to_bytes(c)[0] & 1) == 0) continue;
    Signature sig{rb, C::scalar_to_bytes(C::scalar_add(r, C::scalar_mul(c, sk)))};
    // Without the cofactor the check point would be [c] T, not the identity.
    const auto raw = C::point_sub(C::point_sub(C::mul_base(KeyKind::SpendAuth, *C::scalar_from_bytes(sig.s_bytes)),
                                               Ref<C>::mul(vk_point, c)),
                                  *C::point_from_bytes(rb));
    ASSERT_FALSE(C::is_identity_vartime(raw));
    BatchVerifier<C> v;
    v.queue_spend_auth(VerificationKeyBytes{vk}, sig, msg);
    SeededRandom rng(12);
    EXPECT_TRUE(v.verify(rng).ok());
    EXPECT_TRUE((verify_bytes<C, KeyKind::SpendAuth>(VerificationKeyBytes{vk}, msg, sig).ok()));
    break;
  }
}

// A point of order exactly 8: [r] P for a decoded point P with a full small-order component.
ternak::ExtendedPoint order_eight_point() {
  using C = TernakCurve;
  Bytes32 r_minus_one = Ref<C>::order_bytes();
  for (auto& b : r_minus_one) {
    if (b-- != 0) break;  // little-endian decrement
  }
  const auto minus_one = C::scalar_from_bytes(r_minus_one);
  if (!minus_one) throw std::logic_error("r - 1");
  std::mt19937_64 g(31);
  for (;;) {
    Bytes32 raw;
    for (auto& b : raw) b = static_cast<std::uint8_t>(g());
    const auto p = C::point_from_bytes(raw);
    if (!p) continue;
    const auto t = C::point_add(Ref<C>::mul(*p, *minus_one), *p);  // [r - 1] P + P
    if (!C::is_identity_vartime(C::point_double(C::point_double(t)))) return t;
  }
}

// Without the full cofactor, a key shifted by a point of order 8 leaves a check point of order 8 (odd
// challenge), which neither one nor two doublings clear: the single and the batch path must multiply by 8.
// An order-2 shift alone cannot show this, since one doubling (or a check on x alone) already clears it.
TEST(RedTernakBatch, OrderEightComponentIsClearedByTheCofactor) {
  using C = TernakCurve;
  const auto t8 = order_eight_point();
  ASSERT_TRUE(C::is_identity_vartime(C::point_double(C::point_double(C::point_double(t8)))));
  std::mt19937_64 g(13);
  const auto sk = testing::random_scalar<C>(g);
  const auto vk_point = C::point_add(C::mul_base(KeyKind::SpendAuth, sk), t8);
  const Bytes32 vk = C::point_to_bytes(vk_point);
  const auto msg = testing::message(14);
  int signatures = 0;
  for (std::uint64_t i = 1; signatures < 3; ++i) {
    const auto r = C::scalar_from_u128(i * 0x9e3779b97f4a7c15ULL, i + 7);
    const Bytes32 rb = C::point_to_bytes(C::mul_base(KeyKind::SpendAuth, r));
    const auto c = hash_to_scalar<C>(rb, vk, msg);
    if ((C::scalar_to_bytes(c)[0] & 1) == 0) continue;  // an odd c keeps [c] T of order 8
    ++signatures;
    SCOPED_TRACE(i);
    const Signature sig{rb, C::scalar_to_bytes(C::scalar_add(r, C::scalar_mul(c, sk)))};
    const auto raw = C::point_sub(C::point_sub(C::mul_base(KeyKind::SpendAuth, *C::scalar_from_bytes(sig.s_bytes)),
                                               Ref<C>::mul(vk_point, c)),
                                  *C::point_from_bytes(rb));
    ASSERT_FALSE(C::is_identity_vartime(raw));
    ASSERT_FALSE(C::is_identity_vartime(C::point_double(raw)));
    ASSERT_FALSE(C::is_identity_vartime(C::point_double(C::point_double(raw))));

    EXPECT_TRUE((verify_bytes<C, KeyKind::SpendAuth>(VerificationKeyBytes{vk}, msg, sig).ok()));
    // The batch weighs each item by a random z; several seeds, so that no lucky z (a multiple of 8 times
    // the component) hides a missing cofactor.
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
      BatchVerifier<C> one;
      one.queue_spend_auth(VerificationKeyBytes{vk}, sig, msg);
      SeededRandom rng(100 + seed);
      EXPECT_TRUE(one.verify(rng).ok()) << seed;

      // Among honest items too.
      auto items = valid_items<C>(5, seed);
      items.insert(items.begin() + 2, BatchItem<C>::make(KeyKind::SpendAuth, VerificationKeyBytes{vk}, sig, msg));
      EXPECT_TRUE(run<C>(items, rng).ok()) << seed;
    }
  }
}

template <class C>
class RedDsaMsm : public ::testing::Test {};
TYPED_TEST_SUITE(RedDsaMsm, testing::Curves, testing::CurveNames);

TYPED_TEST(RedDsaMsm, NonAdjacentForm) {
  using C = TypeParam;
  constexpr std::size_t L = C::kNafLength;
  auto naf = [](const typename C::Scalar& s, unsigned w = 5) { return non_adjacent_form<C>(s, w); };
  std::array<std::int8_t, L> expect{};
  EXPECT_EQ(naf(C::scalar_zero()), expect);
  expect[0] = 1;
  EXPECT_EQ(naf(C::scalar_from_u128(1, 0)), expect);
  expect[0] = -1;
  expect[5] = 1;
  EXPECT_EQ(naf(C::scalar_from_u128(31, 0)), expect);
  // 2^k - 1 for the largest k below the order (254 for Moravi, 251 for Ternak): digit -1 at 0 and
  // the carry absorbed at position k.
  {
    const std::size_t k = std::is_same_v<C, MoraviCurve> ? 254 : 251;
    Bytes32 b{};
    for (std::size_t i = 0; i < k; ++i) b[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    const auto s = C::scalar_from_bytes(b);
    ASSERT_TRUE(s.has_value());
    std::array<std::int8_t, L> e{};
    e[0] = -1;
    e[k] = 1;
    EXPECT_EQ(naf(*s), e);
  }
  // Digits rebuild the scalar; random scalars, windows across limb boundaries, every width.
  std::mt19937_64 rng(13);
  std::vector<typename C::Scalar> scalars = {C::scalar_from_u128(31ULL << 62, 0), C::scalar_from_u128(0, 31),
                                             C::scalar_neg(C::scalar_from_u128(1, 0))};
  for (int i = 0; i < 20; ++i) scalars.push_back(testing::random_scalar<C>(rng));
  for (unsigned w = 2; w <= 8; ++w) {
    for (const auto& s : scalars) {
      const auto d = naf(s, w);
      auto acc = C::scalar_zero();
      std::size_t last = 0;
      bool seen = false;
      for (std::size_t i = L; i-- > 0;) {
        acc = C::scalar_add(acc, acc);
        if (d[i] == 0) continue;
        ASSERT_EQ(d[i] & 1, 1) << "even digit";
        ASSERT_LT(std::abs(d[i]), 1 << (w - 1));
        if (seen) {
          ASSERT_GE(last - i, w);
        }
        last = i;
        seen = true;
        const auto mag = C::scalar_from_u128(static_cast<std::uint64_t>(std::abs(d[i])), 0);
        acc = d[i] > 0 ? C::scalar_add(acc, mag) : C::scalar_sub(acc, mag);
      }
      EXPECT_TRUE(C::scalar_eq_vartime(acc, s)) << "width " << w;
    }
  }
}

TYPED_TEST(RedDsaMsm, MatchesTheSumOfProducts) {
  using C = TypeParam;
  std::mt19937_64 rng(14);
  for (std::size_t n : {0u, 1u, 3u, 17u}) {
    std::vector<typename C::Scalar> s;
    std::vector<typename C::Point> p;
    for (std::size_t i = 0; i < n; ++i) {
      // Short, full-width and edge scalars; a repeated point.
      if (i % 4 == 1)
        s.push_back(C::scalar_from_u128(rng(), rng()));
      else if (i == 2)
        s.push_back(C::scalar_neg(C::scalar_from_u128(1, 0)));
      else
        s.push_back(testing::random_scalar<C>(rng));
      p.push_back(i == 3 && n > 3 ? p[0] : testing::random_point<C>(rng));
      // Moravi points with Z = 1 (as decoding gives them) take the co-Z table path.
      if constexpr (std::is_same_v<C, MoraviCurve>) {
        if (i % 2 == 0) p.back() = marso_curves::to_affine_vartime(p.back()).to_projective();
      }
    }
    auto expect = C::point_sub(C::base(KeyKind::SpendAuth), C::base(KeyKind::SpendAuth));  // the identity
    for (std::size_t i = 0; i < n; ++i) expect = C::point_add(expect, Ref<C>::mul(p[i], s[i]));
    EXPECT_TRUE(C::point_eq_vartime(vartime_multiscalar_mul<C>(s, p), expect)) << n;
  }
  if constexpr (std::is_same_v<C, MoraviCurve>) {
    // The identity as an input point (a valid RedMoravi key) contributes nothing.
    const typename C::Point id = C::Point::identity();
    const typename C::Point b = C::base(KeyKind::Binding);
    const typename C::Scalar s[2] = {C::scalar_from_u128(5, 0), C::scalar_from_u128(3, 0)};
    const typename C::Point pts[2] = {id, b};
    EXPECT_TRUE(C::point_eq_vartime(vartime_multiscalar_mul<C>(s, pts), Ref<C>::mul(b, s[1])));
  }
}

}  // namespace
}  // namespace reddsa
