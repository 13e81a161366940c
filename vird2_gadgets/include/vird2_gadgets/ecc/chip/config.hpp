#pragma once
// Configurations of the elliptic-curve chip: columns and selectors of every sub-configuration, and
// the configure steps that declare their gates. The order of allocation and gate creation in these
// steps is part of every verifying key built from them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vird2_gadgets/utilities/decompose_running_sum.hpp"
#include "vird2_proofs/circuit.hpp"

namespace vird2_gadgets::ecc {

// The Moravi curve constant b of y^2 = x^3 + b.
inline Fp curve_b() { return Fp::from_u64(5); }

struct WitnessPointConfig {
  Selector q_point;
  Selector q_point_non_id;
  Column x, y;
  friend bool operator==(const WitnessPointConfig&, const WitnessPointConfig&) = default;
};
WitnessPointConfig witness_point_configure(ConstraintSystem& cs, const Column& x, const Column& y);

struct IncompleteAddConfig {
  Selector q_add_incomplete;
  Column x_p, y_p, x_qr, y_qr;
  friend bool operator==(const IncompleteAddConfig&, const IncompleteAddConfig&) = default;
};
IncompleteAddConfig incomplete_add_configure(ConstraintSystem& cs, const Column& x_p, const Column& y_p,
                                             const Column& x_qr, const Column& y_qr);
std::array<Column, 4> incomplete_add_columns(const IncompleteAddConfig& c);

struct CompleteAddConfig {
  Selector q_add;
  Column lambda, x_p, y_p, x_qr, y_qr, alpha, beta, gamma, delta;
  friend bool operator==(const CompleteAddConfig&, const CompleteAddConfig&) = default;
};
CompleteAddConfig complete_add_configure(ConstraintSystem& cs, const Column& x_p, const Column& y_p,
                                         const Column& x_qr, const Column& y_qr, const Column& lambda,
                                         const Column& alpha, const Column& beta, const Column& gamma,
                                         const Column& delta);
// The columns that complete addition writes on its second row.
std::array<Column, 2> complete_add_output_columns(const CompleteAddConfig& c);

namespace mul {

namespace incomplete {
struct DoubleAndAdd {
  Column x_a, x_p, lambda_1, lambda_2;
  friend bool operator==(const DoubleAndAdd&, const DoubleAndAdd&) = default;
};
struct Columns {
  Selector q_mul_1, q_mul_2, q_mul_3;
  Column z;
  DoubleAndAdd double_and_add;
  Column y_p;
};
// The selectors and gates of one ladder; the bit count plays no part in them.
Columns create_columns(ConstraintSystem& cs, const Column& z, const Column& x_a, const Column& x_p,
                       const Column& y_p, const Column& lambda_1, const Column& lambda_2);
// One ladder of N bits (the bit count is part of the type, not of the data).
template <std::size_t N>
struct Config {
  static constexpr std::size_t kNumBits = N;
  Selector q_mul_1, q_mul_2, q_mul_3;
  Column z;
  DoubleAndAdd double_and_add;
  Column y_p;
  friend bool operator==(const Config&, const Config&) = default;

  static Config create(ConstraintSystem& cs, const Column& z, const Column& x_a, const Column& x_p,
                       const Column& y_p, const Column& lambda_1, const Column& lambda_2) {
    const Columns c = create_columns(cs, z, x_a, x_p, y_p, lambda_1, lambda_2);
    return {c.q_mul_1, c.q_mul_2, c.q_mul_3, c.z, c.double_and_add, c.y_p};
  }
};
}  // namespace incomplete

namespace complete {
struct Config {
  Selector q_mul_decompose_var;
  Column z_complete;
  CompleteAddConfig add_config;
  friend bool operator==(const Config&, const Config&) = default;

  static Config configure(ConstraintSystem& cs, const Column& z_complete, const CompleteAddConfig& add_config);
};
}  // namespace complete

namespace overflow {
struct Config {
  Selector q_mul_overflow;
  LookupRangeCheckConfig lookup_config;
  std::array<Column, 3> advices;
  friend bool operator==(const Config&, const Config&) = default;

  static Config configure(ConstraintSystem& cs, const LookupRangeCheckConfig& lookup_config,
                          const std::array<Column, 3>& advices);
};
}  // namespace overflow

inline constexpr std::size_t kNumBitsHi = 125;
inline constexpr std::size_t kNumBitsLo = 126;
inline constexpr std::size_t kNumComplete = 3;

struct Config {
  Selector q_mul_lsb;
  CompleteAddConfig add_config;
  incomplete::Config<kNumBitsHi> hi_config;
  incomplete::Config<kNumBitsLo> lo_config;
  complete::Config complete_config;
  overflow::Config overflow_config;
  friend bool operator==(const Config&, const Config&) = default;

  static Config configure(ConstraintSystem& cs, const CompleteAddConfig& add_config,
                          const LookupRangeCheckConfig& lookup_config, const std::array<Column, 10>& advices);
};

}  // namespace mul

namespace mul_fixed {

struct Config {
  RunningSumConfig running_sum_config;
  std::array<Column, 8> lagrange_coeffs;
  Column fixed_z;
  Column window;
  Column u;
  CompleteAddConfig add_config;
  IncompleteAddConfig add_incomplete_config;
  friend bool operator==(const Config&, const Config&) = default;
};
Config build_mul_fixed_config(ConstraintSystem& cs, const std::array<Column, 8>& lagrange_coeffs,
                              const Column& window, const Column& u, const CompleteAddConfig& add_config,
                              const IncompleteAddConfig& add_incomplete_config);

// "check x", "check y" and "on-curve" for the window expression w, all at the current row.
std::vector<vird2_proofs::Constraint> window_point_constraints(const Config& c, vird2_proofs::GateCells& rec,
                                                                    const Expression& w);

namespace full_width {
struct Config {
  Selector q_mul_fixed_full;
  mul_fixed::Config super_config;
  friend bool operator==(const Config&, const Config&) = default;
};
Config build_full_width_config(ConstraintSystem& cs, const mul_fixed::Config& super_config);
}  // namespace full_width

namespace short_signed {
struct Config {
  Selector q_mul_fixed_short;
  mul_fixed::Config super_config;
  friend bool operator==(const Config&, const Config&) = default;
};
Config build_short_config(ConstraintSystem& cs, const mul_fixed::Config& super_config);
}  // namespace short_signed

namespace base_field_elem {
struct Config {
  Selector q_mul_fixed_base_field;
  std::array<Column, 3> canon_advices;
  LookupRangeCheckConfig lookup_config;
  mul_fixed::Config super_config;
  friend bool operator==(const Config&, const Config&) = default;
};
Config build_base_field_config(ConstraintSystem& cs, const std::array<Column, 3>& canon_advices,
                               const LookupRangeCheckConfig& lookup_config, const mul_fixed::Config& super_config);
}  // namespace base_field_elem

}  // namespace mul_fixed

struct EccConfig {
  std::array<Column, 10> advices;
  IncompleteAddConfig add_incomplete;
  CompleteAddConfig add;
  mul::Config mul;
  mul_fixed::full_width::Config mul_fixed_full;
  mul_fixed::short_signed::Config mul_fixed_short;
  mul_fixed::base_field_elem::Config mul_fixed_base_field;
  WitnessPointConfig witness_point;
  LookupRangeCheckConfig lookup_config;
  friend bool operator==(const EccConfig&, const EccConfig&) = default;
};

// Declares every selector, fixed column and gate of the chip over the circuit's columns. The
// circuit has already enabled equality on the ten advice columns and constants on the first
// Lagrange column, and configured the lookup range check over advices[9].
EccConfig ecc_configure(ConstraintSystem& cs, const std::array<Column, 10>& advices,
                        const std::array<Column, 8>& lagrange_coeffs, const LookupRangeCheckConfig& range_check);

std::string debug(const WitnessPointConfig& c);
std::string debug(const IncompleteAddConfig& c);
std::string debug(const CompleteAddConfig& c);
std::string debug(const mul::complete::Config& c);
std::string debug(const mul::Config& c);
std::string debug(const mul_fixed::Config& c);
std::string debug(const EccConfig& c);

}  // namespace vird2_gadgets::ecc
