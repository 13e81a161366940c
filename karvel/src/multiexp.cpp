#include "karvel/multiexp.hpp"

#include <tbb/parallel_for.h>

#include <bit>
#include <cmath>

#include "platform/panic.hpp"

namespace karvel {

using namespace bls12_381;

Exponent Exponent::from_scalar(const Scalar& s) {
  Exponent e;
  if ((s.l[0] | s.l[1] | s.l[2] | s.l[3]) == 0) {
    e.kind = Kind::Zero;
  } else if (s == Scalar::one()) {
    e.kind = Kind::One;
  } else {
    e.kind = Kind::Value;
    e.bytes = scalar_to_bytes(s);
  }
  return e;
}

ExponentVec scalar_to_exponent(std::vector<Scalar>&& v) {
  auto out = std::make_shared<std::vector<Exponent>>();
  out->reserve(v.size());
  for (const auto& s : v) out->push_back(Exponent::from_scalar(s));
  std::vector<Scalar>().swap(v);
  return out;
}

void DensityBits::set(std::size_t i) {
  BRELM_ASSERT(i < len_, "density index in range");
  words_[i / 64] |= std::uint64_t{1} << (i % 64);
}
std::size_t DensityBits::count() const {
  std::size_t n = 0;
  for (auto w : words_) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}

std::uint32_t multiexp_window_width(std::size_t n) {
  if (n < 32) return 3;
  double l = std::ceil(std::log(static_cast<double>(static_cast<std::uint32_t>(n))));
  if (!(l > 0)) return 0;
  if (l > 4294967295.0) return 0xffffffffU;
  return static_cast<std::uint32_t>(l);
}

namespace {

struct G1Ops {
  using Affine = AffineG1;
  using Proj = ProjectiveG1;
  static Proj add(const Proj& a, const Proj& b) { return g1_add(a, b); }
  static Proj add_mixed(const Proj& a, const Affine& b) { return g1_add_mixed(a, b); }
  static Proj dbl(const Proj& a) { return g1_double(a); }
};
struct G2Ops {
  using Affine = AffineG2;
  using Proj = ProjectiveG2;
  static Proj add(const Proj& a, const Proj& b) { return g2_add(a, b); }
  static Proj add_mixed(const Proj& a, const Affine& b) { return g2_add_mixed(a, b); }
  static Proj dbl(const Proj& a) { return g2_double(a); }
};

struct Windowed {
  Exponent::Kind kind;
  std::vector<std::uint64_t> digits;
};

R1csError more_bases() {
  return R1csError::io_error({IoErrorInfo::Kind::UnexpectedEof, "expected more bases from source"});
}

template <class Ops>
R1csResult<typename Ops::Proj> window_task(const BaseSource<typename Ops::Affine>& src, const DensityQuery& q,
                                           const std::vector<Windowed>& exps, std::size_t window, std::uint32_t c) {
  using Proj = typename Ops::Proj;
  Proj acc{};
  std::vector<Proj> buckets((std::size_t{1} << c) - 1);
  const auto& bases = *src.bases;
  std::size_t pos = src.start;
  std::size_t n = exps.size();
  if (q.bits) n = std::min(n, q.bits->size());
  for (std::size_t k = 0; k < n; ++k) {
    if (q.bits && !q.bits->get(k)) continue;
    const Windowed& e = exps[k];
    auto add_to = [&](Proj& target) -> bool {
      if (pos >= bases.size()) return false;
      target = Ops::add_mixed(target, bases[pos]);
      ++pos;
      return true;
    };
    bool use = false;
    Proj* target = nullptr;
    if (e.kind == Exponent::Kind::One && window == 0) {
      use = true;
      target = &acc;
    } else if (e.kind == Exponent::Kind::Value && e.digits[window] != 0) {
      use = true;
      target = &buckets[e.digits[window] - 1];
    }
    if (!use) {
      if (pos >= bases.size()) return platform::err(more_bases());
      ++pos;
      continue;
    }
    if (pos >= bases.size()) return platform::err(more_bases());
    if (bases[pos].infinity.to_bool_vartime()) return platform::err(R1csError::of(R1csError::Kind::UnexpectedIdentity));
    add_to(*target);
  }
  Proj running{};
  for (std::size_t j = buckets.size(); j-- > 0;) {
    running = Ops::add(running, buckets[j]);
    acc = Ops::add(acc, running);
  }
  return acc;
}

template <class Ops>
R1csResult<typename Ops::Proj> multiexp_job(const BaseSource<typename Ops::Affine>& src, const DensityQuery& q,
                                            const ExponentVec& exps, std::uint32_t c) {
  using Proj = typename Ops::Proj;
  std::size_t ndig = (256 + c - 1) / c;
  std::vector<Windowed> w(exps->size());
  for (std::size_t k = 0; k < exps->size(); ++k) {
    const Exponent& e = (*exps)[k];
    w[k].kind = e.kind;
    if (e.kind != Exponent::Kind::Value) continue;
    w[k].digits.resize(ndig);
    for (std::size_t j = 0; j < ndig; ++j) {
      std::uint64_t d = 0;
      for (std::uint32_t s = 0; s < c; ++s) {
        std::size_t bit = j * c + s;
        if (bit >= 256) break;
        d |= static_cast<std::uint64_t>((e.bytes[bit / 8] >> (bit % 8)) & 1) << s;
      }
      w[k].digits[j] = d;
    }
  }
  std::size_t windows = (255 + c - 1) / c;
  std::vector<std::optional<R1csResult<Proj>>> results(windows);
  tbb::parallel_for(std::size_t{0}, windows, [&](std::size_t i) { results[i].emplace(window_task<Ops>(src, q, w, i, c)); });
  Proj acc{};
  for (std::size_t i = windows; i-- > 0;) {
    if (!results[i]->ok()) return platform::err(results[i]->error());
    for (std::uint32_t k = 0; k < c; ++k) acc = Ops::dbl(acc);
    acc = Ops::add(acc, results[i]->value());
  }
  return acc;
}

template <class Ops>
Waiter<R1csResult<typename Ops::Proj>> multiexp_impl(const Worker& worker, BaseSource<typename Ops::Affine> src,
                                                     DensityQuery q, ExponentVec e) {
  std::uint32_t c = multiexp_window_width(e->size());
  if (q.bits && q.bits->size() != e->size()) platform::panic("assertion failed: query_size == exponents.len()");
  return worker.compute([src = std::move(src), q = std::move(q), e = std::move(e), c] { return multiexp_job<Ops>(src, q, e, c); });
}

}  // namespace

Waiter<G1Result> multiexp_g1(const Worker& w, BaseSource<AffineG1> src, DensityQuery q, ExponentVec e) {
  return multiexp_impl<G1Ops>(w, std::move(src), std::move(q), std::move(e));
}
Waiter<G2Result> multiexp_g2(const Worker& w, BaseSource<AffineG2> src, DensityQuery q, ExponentVec e) {
  return multiexp_impl<G2Ops>(w, std::move(src), std::move(q), std::move(e));
}

}  // namespace karvel
