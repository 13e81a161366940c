#include "karvel/multiexp.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <type_traits>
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

ExponentVec scalar_to_exponent(const Worker& w, std::vector<Scalar>&& v) {
  auto out = std::make_shared<std::vector<Exponent>>(v.size());
  w.scope(v.size(), [&](Scope& s, std::size_t chunk) {
    for (std::size_t start = 0; start < v.size(); start += chunk) {
      std::size_t end = std::min(v.size(), start + chunk);
      s.spawn([&v, &out, start, end] {
        for (std::size_t i = start; i < end; ++i) (*out)[i] = Exponent::from_scalar(v[i]);
      });
    }
  });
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
std::size_t DensityBits::count_before(std::size_t i) const {
  BRELM_ASSERT(i <= len_, "density index in range");
  std::size_t n = 0;
  for (std::size_t k = 0; k < i / 64; ++k) n += static_cast<std::size_t>(std::popcount(words_[k]));
  if (i % 64) n += static_cast<std::size_t>(std::popcount(words_[i / 64] & ((std::uint64_t{1} << (i % 64)) - 1)));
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
  static constexpr double kCost = 1.0;
};
struct G2Ops {
  using Affine = AffineG2;
  using Proj = ProjectiveG2;
  static Proj add(const Proj& a, const Proj& b) { return g2_add(a, b); }
  static Proj add_mixed(const Proj& a, const Affine& b) { return g2_add_mixed(a, b); }
  static Proj dbl(const Proj& a) { return g2_double(a); }
  static constexpr double kCost = 3.0;  // an addition over the quadratic extension, against one over the base field
};

R1csError more_bases() {
  return R1csError::io_error({IoErrorInfo::Kind::UnexpectedEof, "expected more bases from source"});
}

// Bits [bit, bit + c) of a little-endian 256-bit value, zero past the top.
std::uint64_t window_digit(const std::array<std::uint8_t, 32>& bytes, std::size_t bit, std::uint32_t c) {
  if (bit >= 256) return 0;
  std::uint64_t d = 0;
  if (c <= 56) {
    std::size_t first = bit / 8;
    for (std::size_t i = 0; i < 8 && first + i < 32; ++i) d |= static_cast<std::uint64_t>(bytes[first + i]) << (8 * i);
    return (d >> (bit % 8)) & ((std::uint64_t{1} << c) - 1);
  }
  for (std::uint32_t s = 0; s < c && bit + s < 256; ++s)
    d |= static_cast<std::uint64_t>((bytes[(bit + s) / 8] >> ((bit + s) % 8)) & 1) << s;
  return d;
}

// One window over the terms [from, to), whose first present term takes the base at `pos`. Errors come in
// term order, so the first failing slice of a window reports what a whole-window pass would.
template <class Ops>
R1csResult<typename Ops::Proj> window_task(const BaseSource<typename Ops::Affine>& src, const DensityQuery& q,
                                           const std::vector<Exponent>& exps, std::size_t window, std::uint32_t c,
                                           std::size_t from, std::size_t to, std::size_t pos) {
  using Proj = typename Ops::Proj;
  Proj acc{};
  // The top window holds fewer bits, so fewer buckets.
  std::size_t bit0 = window * c;
  std::uint32_t width = bit0 + c > 256 ? static_cast<std::uint32_t>(256 - bit0) : c;
  std::vector<Proj> buckets((std::size_t{1} << width) - 1);
  const auto& bases = *src.bases;
  for (std::size_t k = from; k < to; ++k) {
    if (q.bits && !q.bits->get(k)) continue;
    if (pos >= bases.size()) return platform::err(more_bases());
    const Exponent& e = exps[k];
    Proj* target = nullptr;
    if (e.kind == Exponent::Kind::One) {
      if (window == 0) target = &acc;
    } else if (e.kind == Exponent::Kind::Value) {
      std::uint64_t d = window_digit(e.bytes, bit0, c);
      if (d != 0) target = &buckets[d - 1];
    }
    if (target) {
      if (bases[pos].infinity.to_bool_vartime())
        return platform::err(R1csError::of(R1csError::Kind::UnexpectedIdentity));
      *target = Ops::add_mixed(*target, bases[pos]);
    }
    ++pos;
  }
  Proj running{};
  for (std::size_t j = buckets.size(); j-- > 0;) {
    running = Ops::add(running, buckets[j]);
    acc = Ops::add(acc, running);
  }
  return acc;
}

// One multi-exponentiation cut into tasks: every window, and a window holding much of the batch's work
// also cut into slices of terms. A window's slices are summed in term order.
template <class Ops>
struct MultiexpPlan {
  using Proj = typename Ops::Proj;
  const BaseSource<typename Ops::Affine>* src;
  const DensityQuery* q;
  const std::vector<Exponent>* exps;
  std::uint32_t c = 0;
  std::size_t n = 0, windows = 0, slices = 1;
  std::vector<std::size_t> slice_start, slice_pos;
  std::vector<std::optional<R1csResult<Proj>>> parts;

  MultiexpPlan(const BaseSource<typename Ops::Affine>& s, const DensityQuery& d, const ExponentVec& e)
      : src(&s), q(&d), exps(e.get()), c(multiexp_window_width(e->size())) {
    if (q->bits && q->bits->size() != exps->size()) platform::panic("assertion failed: query_size == exponents.len()");
    n = exps->size();
    if (q->bits) n = std::min(n, q->bits->size());
    windows = (255 + c - 1) / c;
  }
  // A window's cost in mixed additions: one per present term, and two projective ones per bucket.
  double window_cost() const {
    double terms = static_cast<double>(q->bits ? q->bits->count() : n);
    return (terms + 2.0 * static_cast<double>(std::size_t{1} << std::min<std::uint32_t>(c, 30))) * Ops::kCost;
  }
  void cut(std::size_t slice_count) {
    slices = std::max<std::size_t>(1, std::min(slice_count, n));
    slice_start.resize(slices + 1);
    slice_pos.resize(slices);
    for (std::size_t j = 0; j <= slices; ++j) slice_start[j] = n * j / slices;
    for (std::size_t j = 0; j < slices; ++j)
      slice_pos[j] = src->start + (q->bits ? q->bits->count_before(slice_start[j]) : slice_start[j]);
    parts.assign(windows * slices, std::nullopt);
  }
  void run(std::size_t t) {
    std::size_t i = t / slices, j = t % slices;
    parts[t].emplace(window_task<Ops>(*src, *q, *exps, i, c, slice_start[j], slice_start[j + 1], slice_pos[j]));
  }
  // Windows from the top, so the first error met is the top window's, as a window-by-window pass finds it.
  R1csResult<Proj> combine() const {
    Proj acc{};
    for (std::size_t i = windows; i-- > 0;) {
      Proj sum{};
      for (std::size_t j = 0; j < slices; ++j) {
        const auto& part = *parts[i * slices + j];
        if (!part.ok()) return platform::err(part.error());
        sum = Ops::add(sum, part.value());
      }
      for (std::uint32_t k = 0; k < c; ++k) acc = Ops::dbl(acc);
      acc = Ops::add(acc, sum);
    }
    return acc;
  }
};

// Runs every task of the plans on the pool, longest first, each worker taking the next task as it frees:
// the short tasks come last and fill the workers while the long ones finish. A window is cut into slices
// when it holds more than half a worker's even share of the whole batch.
void run_multiexp_plans(const Worker& w, std::vector<MultiexpPlan<G1Ops>>& g1, std::vector<MultiexpPlan<G2Ops>>& g2) {
  std::size_t threads = Worker::threads();
  double total = 0;
  for (const auto& p : g1) total += p.window_cost() * static_cast<double>(p.windows);
  for (const auto& p : g2) total += p.window_cost() * static_cast<double>(p.windows);
  auto slices_for = [&](double cost) {
    if (threads == 1 || total <= 0) return std::size_t{1};
    return static_cast<std::size_t>(std::ceil(cost * 2.0 * static_cast<double>(threads) / total));
  };
  struct Task {
    double cost;
    bool g2;
    std::size_t plan, index;
  };
  std::vector<Task> tasks;
  auto add_tasks = [&](auto& plans, bool is_g2) {
    for (std::size_t k = 0; k < plans.size(); ++k) {
      double cost = plans[k].window_cost();
      plans[k].cut(slices_for(cost));
      for (std::size_t t = 0; t < plans[k].parts.size(); ++t)
        tasks.push_back({cost / static_cast<double>(plans[k].slices), is_g2, k, t});
    }
  };
  add_tasks(g1, false);
  add_tasks(g2, true);
  std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.cost > b.cost; });
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
      const Task& t = tasks[i];
      if (t.g2)
        g2[t.plan].run(t.index);
      else
        g1[t.plan].run(t.index);
    }
  };
  std::size_t runners = std::min(threads, tasks.size());
  if (runners <= 1) {
    drain();
    return;
  }
  w.scope(0, [&](Scope& s, std::size_t) {
    for (std::size_t r = 0; r < runners; ++r) s.spawn(drain);
  });
}

template <class Ops>
R1csResult<typename Ops::Proj> multiexp_job(const Worker& w, const BaseSource<typename Ops::Affine>& src,
                                            const DensityQuery& q, const ExponentVec& exps) {
  std::vector<MultiexpPlan<G1Ops>> g1;
  std::vector<MultiexpPlan<G2Ops>> g2;
  auto& plans = [&]() -> std::vector<MultiexpPlan<Ops>>& {
    if constexpr (std::is_same_v<Ops, G1Ops>)
      return g1;
    else
      return g2;
  }();
  plans.emplace_back(src, q, exps);
  run_multiexp_plans(w, g1, g2);
  return plans[0].combine();
}

template <class Ops>
Waiter<R1csResult<typename Ops::Proj>> multiexp_impl(const Worker& worker, BaseSource<typename Ops::Affine> src,
                                                     DensityQuery q, ExponentVec e) {
  if (q.bits && q.bits->size() != e->size()) platform::panic("assertion failed: query_size == exponents.len()");
  return worker.compute([worker, src = std::move(src), q = std::move(q), e = std::move(e)] {
    return multiexp_job<Ops>(worker, src, q, e);
  });
}

}  // namespace

MultiexpBatchResults multiexp_batch(const Worker& w, const std::vector<MultiexpG1>& g1, const std::vector<MultiexpG2>& g2) {
  std::vector<MultiexpPlan<G1Ops>> p1;
  std::vector<MultiexpPlan<G2Ops>> p2;
  p1.reserve(g1.size());
  p2.reserve(g2.size());
  for (const auto& m : g1) p1.emplace_back(m.src, m.query, m.exponents);
  for (const auto& m : g2) p2.emplace_back(m.src, m.query, m.exponents);
  run_multiexp_plans(w, p1, p2);
  MultiexpBatchResults out;
  for (const auto& p : p1) out.g1.push_back(p.combine());
  for (const auto& p : p2) out.g2.push_back(p.combine());
  return out;
}

Waiter<G1Result> multiexp_g1(const Worker& w, BaseSource<AffineG1> src, DensityQuery q, ExponentVec e) {
  return multiexp_impl<G1Ops>(w, std::move(src), std::move(q), std::move(e));
}
Waiter<G2Result> multiexp_g2(const Worker& w, BaseSource<AffineG2> src, DensityQuery q, ExponentVec e) {
  return multiexp_impl<G2Ops>(w, std::move(src), std::move(q), std::move(e));
}

}  // namespace karvel
