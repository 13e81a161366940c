#include "marso_curves/fields.hpp"
#include "platform/hex.hpp"

#include <cpuid.h>

#include <cstdlib>

namespace marso_curves {
namespace detail {

bool cpu_has_bmi2_adx() noexcept {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool bmi2 = (b >> 8) & 1;
  const bool adx = (b >> 19) & 1;
  return bmi2 && adx;
#else
  return false;
#endif
}

namespace {
bool choose_adx() noexcept {
  // MARSO_CURVES_FORCE_PORTABLE=1 runs the portable code on machines that have MULX/ADX (tests).
  const char* force = std::getenv("MARSO_CURVES_FORCE_PORTABLE");
  if (force != nullptr && force[0] != '\0' && force[0] != '0') return false;
  return cpu_has_bmi2_adx();
}
}  // namespace

// False until static initialisation runs, so early users take the portable path.
bool g_use_adx = choose_adx();

}  // namespace detail

template <class P>
std::string Field<P>::to_hex() const {
  const Bytes32 b = to_bytes();
  return "0x" + platform::hex_encode_reversed(b);
}

template class Field<FpParams>;
template class Field<FqParams>;

}  // namespace marso_curves
