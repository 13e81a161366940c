// Window scalars, window tables, Lagrange coefficients and the fixed-base catalogue.
// Not constant-time (public bases and tables) except sorna_fq_pow.
#include "vird2_gadgets/ecc/chip/constants.hpp"

#include <mutex>
#include <string>

#include <corvantile/corvantile.hpp>

#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_gadgets::ecc {

namespace {

#include "fixed_base_z_tables.inc"

Fp fp_from_hex(const char* hex) {
  std::string s(hex);
  if (s.rfind("0x", 0) == 0) s = s.substr(2);
  marso_curves::Limbs limbs{};
  std::size_t bit = 0;
  for (std::size_t i = s.size(); i-- > 0; bit += 4) {
    const char c = s[i];
    const std::uint64_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    limbs[bit / 64] |= d << (bit % 64);
  }
  Bytes32 b{};
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  return Fp::from_bytes(b).unwrap();
}

struct Generator {
  const char* x;
  const char* y;
};
// G1 .. G6. G1 and G2 are the blinding generators of the two Corvantile commitment domains
// (CommitIvk and NoteCommit) and are taken from the native Corvantile library, so that the circuit
// commits with the very points the node and wallet use; their entries here are unused.
constexpr Generator kGenerators[6] = {
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"0x07f444550fa409bb4f66235bea8d2048406ed745ee90802f0ec3c668883c5a91",
     "0x24136777af26628c21562cc9e46fb7c2279229f1f39281460e2f46c8a772d9ca"},
    {"0x375523b328f1d6063b8d187c3e5f445f0c7f0ce37b70a10c8d1a7284b875c963",
     "0x1ad0357fdf1a66db7b10bcfcfed624fbdfc914fec005bdd84ce33e817b0c3bc9"},
    {"0x25e7aa169ca8198d2e375571faf4c9cf5e7eb192ccb5db9bd36f6aa7e447ca75",
     "0x155c1f851b1a3384880473442008ff755fe0a49ec1c1b4332db8dce21ae001cc"},
    {"0x2f70597a8e3d0f42f7a86a704f9bb232fe04a37f2b5a7c8c2aa7bd6e3af94367",
     "0x2d0e5169311919af1e917f63136d6c421d9ea766a7ffe3dba413c47eaf5af28e"},
};

// Which generator (0-based) and which stored z table each catalogue entry uses.
struct Entry {
  std::size_t generator;
  std::span<const std::uint64_t> z;
};

Entry entry_of(const FixedBase& base) {
  switch (base.kind) {
    case FixedBaseKind::FullWidth:
      switch (base.index) {
        case 0: return {0, kZFull0};
        case 1: return {1, kZFull1};
        case 2: return {2, kZFull2};
        case 3: return {3, kZFull3};
        default: break;
      }
      break;
    case FixedBaseKind::BaseField:
      switch (base.index) {
        case 0: return {4, kZBaseField0};
        case 1: return {3, kZFull3};
        default: break;
      }
      break;
    case FixedBaseKind::Short:
      switch (base.index) {
        case 0: return {5, kZShort0};
        case 1: return {3, kZShort1};
        default: break;
      }
      break;
  }
  platform::panic("fixed base index " + std::to_string(base.index) + " is not in the catalogue");
}

}  // namespace

Fq sorna_fq_pow(const Fq& x, const std::array<std::uint64_t, 4>& e) noexcept {
  Fq r = Fq::one();
  for (int word = 3; word >= 0; --word) {
    for (int bit = 63; bit >= 0; --bit) {
      r = r.square();
      const Fq t = r * x;
      const auto b = static_cast<std::uint8_t>((e[static_cast<std::size_t>(word)] >> bit) & 1u);
      r = Fq::conditional_select(r, t, marso_curves::Choice::from_bit(b));
    }
  }
  return r;
}

const Fq& scalar_two() noexcept {
  static const Fq v = Fq::from_u64(2);
  return v;
}
const Fq& scalar_eight() noexcept {
  static const Fq v = Fq::from_u64(8);
  return v;
}

namespace {
// 8^w for every window of a full-width scalar, and the offset sums of both window counts, built
// once per process (the values are public constants).
struct ScalarConstants {
  std::array<Fq, kNumWindows> eight_pow{};
  Fq offset_short, offset_full;
  static Fq offset(std::size_t num_windows) {
    Fq acc = Fq::zero();
    for (std::size_t j = 0; j + 1 < num_windows; ++j) acc = acc + sorna_fq_pow(scalar_two(), {3 * j + 1, 0, 0, 0});
    return acc;
  }
  ScalarConstants() : offset_short(offset(kNumWindowsShort)), offset_full(offset(kNumWindows)) {
    for (std::size_t w = 0; w < kNumWindows; ++w) eight_pow[w] = sorna_fq_pow(scalar_eight(), {w, 0, 0, 0});
  }
};
const ScalarConstants& scalar_constants() {
  static const ScalarConstants c;
  return c;
}
Fq eight_pow(std::uint64_t w) noexcept {
  return w < kNumWindows ? scalar_constants().eight_pow[w] : sorna_fq_pow(scalar_eight(), {w, 0, 0, 0});
}
}  // namespace

Fq window_offset_sum(std::size_t num_windows) noexcept {
  if (num_windows == kNumWindows) return scalar_constants().offset_full;
  if (num_windows == kNumWindowsShort) return scalar_constants().offset_short;
  return ScalarConstants::offset(num_windows);
}

Fq window_scalar(const Fq& k, std::uint64_t w) noexcept { return (k + scalar_two()) * eight_pow(w); }

Fq top_window_scalar(const Fq& k, std::size_t num_windows) noexcept {
  return k * eight_pow(num_windows - 1) - window_offset_sum(num_windows);
}

std::vector<std::array<MoraviAffine, kWindowPoints>> compute_window_table(const MoraviAffine& base,
                                                                          std::size_t num_windows) {
  BRELM_ASSERT(num_windows >= 2, "a fixed-base table needs at least two windows");
  // Base and scalars are public: the points are built by additions along each window,
  // P[w][k] = (k + 2) 8^w B, and the last window from [-S]B, then normalised together.
  std::vector<MoraviPoint> points;
  points.reserve(num_windows * kWindowPoints);
  MoraviPoint step = base.to_projective();  // 8^w B
  for (std::size_t w = 0; w + 1 < num_windows; ++w) {
    MoraviPoint p = step.dbl();
    for (std::size_t k = 0; k < kWindowPoints; ++k) {
      points.push_back(p);
      p = marso_curves::moravi_point_add(p, step);
    }
    step = step.dbl().dbl().dbl();
  }
  MoraviPoint p = marso_curves::moravi_point_mul_vartime(base.to_projective(), -window_offset_sum(num_windows));
  for (std::size_t k = 0; k < kWindowPoints; ++k) {
    points.push_back(p);
    p = marso_curves::moravi_point_add(p, step);
  }
  std::vector<MoraviAffine> affine(points.size());
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(points, affine);
  std::vector<std::array<MoraviAffine, kWindowPoints>> table(num_windows);
  for (std::size_t w = 0; w < num_windows; ++w)
    for (std::size_t k = 0; k < kWindowPoints; ++k) table[w][k] = affine[w * kWindowPoints + k];
  return table;
}

std::vector<std::array<Fp, kWindowPoints>> fixed_base_lagrange_coeffs(const MoraviAffine& base,
                                                                      std::size_t num_windows) {
  return lagrange_coeffs_of_table(compute_window_table(base, num_windows));
}

std::vector<std::array<Fp, kWindowPoints>> lagrange_coeffs_of_table(
    const std::vector<std::array<MoraviAffine, kWindowPoints>>& table) {
  std::array<Fp, kWindowPoints> points{};
  for (std::size_t k = 0; k < kWindowPoints; ++k) points[k] = Fp::from_u64(k);
  std::vector<std::array<Fp, kWindowPoints>> out;
  out.reserve(table.size());
  for (const auto& window : table) {
    std::array<Fp, kWindowPoints> xs{};
    for (std::size_t k = 0; k < kWindowPoints; ++k)
      xs[k] = marso_curves::point_affine_coordinates(window[k]).unwrap().first;
    const std::vector<Fp> c = vird2_proofs::interpolate_lagrange(points, xs);
    vird2_proofs::assert_eq(c.size(), kWindowPoints, "vird2_gadgets/ecc/chip/constants");
    std::array<Fp, kWindowPoints> row{};
    for (std::size_t i = 0; i < kWindowPoints; ++i) row[i] = c[i];
    out.push_back(row);
  }
  return out;
}

bool fp_is_square_vartime(const Fp& a) noexcept {
  if (a.is_zero().to_bool_vartime()) return true;
  // (p - 1) / 2
  static const marso_curves::Limbs kHalf = [] {
    marso_curves::Limbs m = Fp::kModulus;
    m[0] -= 1;
    for (int i = 0; i < 3; ++i) m[i] = (m[i] >> 1) | (m[i + 1] << 63);
    m[3] >>= 1;
    return m;
  }();
  return a.pow_vartime(kHalf) == Fp::one();
}

bool window_z_fits_vartime(const std::array<MoraviAffine, kWindowPoints>& points, std::uint64_t z) noexcept {
  const Fp zf = Fp::from_u64(z);
  for (const MoraviAffine& p : points) {
    if (!fp_is_square_vartime(p.y + zf)) return false;
    if (fp_is_square_vartime(zf - p.y)) return false;
  }
  return true;
}

std::uint64_t find_window_z_vartime(const std::array<MoraviAffine, kWindowPoints>& points) {
  for (std::uint64_t z = 0;; ++z)
    if (window_z_fits_vartime(points, z)) return z;
}

std::array<Fp, kWindowPoints> window_u_values(const std::array<MoraviAffine, kWindowPoints>& points,
                                              std::uint64_t z) {
  std::array<Fp, kWindowPoints> us{};
  const Fp zf = Fp::from_u64(z);
  for (std::size_t k = 0; k < kWindowPoints; ++k) us[k] = (points[k].y + zf).sqrt().unwrap();
  return us;
}

std::size_t fixed_base_window_count(FixedBaseKind kind) noexcept {
  return kind == FixedBaseKind::Short ? kNumWindowsShort : kNumWindows;
}

MoraviAffine fixed_base_generator(const FixedBase& base) {
  const std::size_t index = entry_of(base).generator;
  if (index == 0) return ::corvantile::stored_r(1);  // CommitIvk-r
  if (index == 1) return ::corvantile::stored_r(0);  // NoteCommit-r
  const Generator& g = kGenerators[index];
  return marso_curves::moravi_affine_from_coordinates(fp_from_hex(g.x), fp_from_hex(g.y)).unwrap();
}

std::vector<std::uint64_t> fixed_base_z_table(const FixedBase& base) {
  const Entry e = entry_of(base);
  return {e.z.begin(), e.z.end()};
}

std::vector<std::array<Bytes32, kWindowPoints>> fixed_base_u_table(const FixedBase& base) {
  // The u values follow from the stored z values by one square root each; they are derived once
  // per base and kept for the life of the process.
  struct Cache {
    std::once_flag once;
    std::vector<std::array<Bytes32, kWindowPoints>> rows;
  };
  static Cache caches[3][4];
  const Entry e = entry_of(base);
  Cache& c = caches[static_cast<std::size_t>(base.kind)][base.index];
  std::call_once(c.once, [&] {
    const std::size_t n = fixed_base_window_count(base.kind);
    vird2_proofs::assert_eq(e.z.size(), n, "vird2_gadgets/ecc/chip/constants");
    const auto table = compute_window_table(fixed_base_generator(base), n);
    c.rows.resize(n);
    for (std::size_t w = 0; w < n; ++w) {
      const auto us = window_u_values(table[w], e.z[w]);
      for (std::size_t k = 0; k < kWindowPoints; ++k) c.rows[w][k] = us[k].to_bytes();
    }
  });
  return c.rows;
}

const std::vector<std::array<MoraviAffine, kWindowPoints>>& fixed_base_window_table(const FixedBase& base) {
  struct Cache {
    std::once_flag once;
    std::vector<std::array<MoraviAffine, kWindowPoints>> table;
  };
  static Cache caches[3][4];
  (void)entry_of(base);  // refuses bases outside the catalogue
  Cache& c = caches[static_cast<std::size_t>(base.kind)][base.index];
  std::call_once(c.once, [&] {
    c.table = compute_window_table(fixed_base_generator(base), fixed_base_window_count(base.kind));
  });
  return c.table;
}

MoraviAffine select_window_point(const std::array<MoraviAffine, kWindowPoints>& window, std::size_t k) noexcept {
  MoraviAffine out{};
  for (std::size_t i = 0; i < kWindowPoints; ++i) {
    const auto hit = marso_curves::Choice::from_zero_u64(static_cast<std::uint64_t>(i ^ k));
    out = MoraviAffine::conditional_select(out, window[i], hit);
  }
  return out;
}

}  // namespace vird2_gadgets::ecc
