#pragma once
// The package's one secp256k1 context: key parsing and signature checks need no signing tables, and the
// context is never changed after it is made, so every reader shares it.
#include <secp256k1.h>

namespace brelm_zavi {

inline const secp256k1_context* secp() {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
  return ctx;
}

}  // namespace brelm_zavi
