// Prints the RedMoravi base encodings that src/moravi_curve.cpp stores:
//   spend authorisation: hash to curve under "dravo:Tesmara" of the message "G";
//   binding: hash to curve under "dravo:Tesmara-cv" of the message "r" (the value-commitment
//   randomness base).
// Run: cmake --build <dir> --target reddsa_bases_gen && <dir>/bin/reddsa_bases_gen
#include <cstdio>

#include "marso_curves/hashtocurve.hpp"

namespace {
void print(const char* name, const char* domain, const char* msg) {
  const auto p = marso_curves::moravi_hash_to_curve(domain)(msg);
  const auto b = marso_curves::moravi_point_to_affine(p).to_bytes();
  std::printf("// %s: hash to curve, domain \"%s\", message \"%s\".\nconstexpr Bytes32 %s = {", name, domain, msg, name);
  for (int i = 0; i < 32; ++i) std::printf("%s0x%02x", i == 0 ? "" : (i % 11 == 0 ? ",\n    " : ", "), b[i]);
  std::printf("};\n");
}
}  // namespace

int main() {
  print("kSpendAuthBase", "dravo:Tesmara", "G");
  print("kBindingBase", "dravo:Tesmara-cv", "r");
  return 0;
}
