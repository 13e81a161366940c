// libFuzzer (clang) build only. clang does not define __SANITIZE_ADDRESS__, so bls12_381's header
// still declares the CPU-feature flag while scripts/fuzz switches the MULX/ADX kernels off
// (BLS_NO_ADX_KERNELS), and with them the flag's definition in bls12_381/src/fp.cpp. The portable
// kernels are what runs here.
namespace bls12_381::detail {
extern const bool kHaveMulxAdx;
const bool kHaveMulxAdx = false;
}  // namespace bls12_381::detail
