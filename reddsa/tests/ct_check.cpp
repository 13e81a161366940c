// Constant-time check of key derivation, randomisation and signing: the secret scalar, the
// randomiser and the 80 random bytes are marked undefined for Valgrind's memcheck, which then reports
// every branch and memory index that depends on them. Outputs that are public by design (the
// verification key and the signature) are marked defined before anything looks at them.
// Run: valgrind --error-exitcode=1 <build>/bin/reddsa_ct_check
#include <valgrind/memcheck.h>

#include <cstdio>
#include <span>
#include <vector>

#include "reddsa/reddsa.hpp"

namespace {

using namespace reddsa;

class SecretRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x3c + 7 * i);
    VALGRIND_MAKE_MEM_UNDEFINED(out.data(), out.size());
  }
};

template <class T>
void secret(T& v) {
  VALGRIND_MAKE_MEM_UNDEFINED(&v, sizeof v);
}
template <class T>
void public_(const T& v) {
  VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
}

template <class C>
int run() {
  // Build the comb tables and the bases outside the measured part.
  (void)C::mul_base(KeyKind::SpendAuth, C::scalar_from_u128(1, 0));
  (void)C::mul_base(KeyKind::Binding, C::scalar_from_u128(1, 0));

  Bytes64 wide;
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i * 29 + 1);
  auto sk_scalar = C::scalar_from_wide(wide);
  auto alpha = C::scalar_from_u128(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  secret(sk_scalar);
  secret(alpha);

  const auto sk = SigningKey<C, KeyKind::SpendAuth>::from_scalar(sk_scalar);
  const auto rsk = sk.randomize(alpha);
  const auto rvk = sk.verification_key().randomize(alpha);
  const auto bsk = SigningKey<C, KeyKind::Binding>::from_scalar(sk_scalar);
  SecretRandom rng;
  const std::vector<std::uint8_t> msg(32, 0x42);
  Signature s1 = rsk.sign(msg, rng);
  Signature s2 = bsk.sign(msg, rng);

  public_(s1);
  public_(s2);
  VerificationKeyBytes vk1 = rsk.verification_key().bytes(), vk2 = bsk.verification_key().bytes();
  public_(vk1);
  public_(vk2);
  VerificationKeyBytes rvk_bytes = rvk.bytes();
  public_(rvk_bytes);
  const bool ok = rvk_bytes == vk1 && verify_bytes<C, KeyKind::SpendAuth>(vk1, msg, s1).ok() &&
                  verify_bytes<C, KeyKind::Binding>(vk2, msg, s2).ok();
  std::printf("%s: %s\n", std::string(C::kName).c_str(), ok ? "signatures verify" : "VERIFICATION FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main() { return run<TernakCurve>() | run<MoraviCurve>(); }
