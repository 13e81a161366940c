// The one-shot form of a Brelm payment: request line, then the 64-byte seed, then nothing.
#include "zavi_engine/brelm_payment.hpp"

namespace zavi_engine::brelm_payment {

using platform::err;
using platform::json::JsonValue;

// Looks at the op alone, found by name in an object or as the first element of an array, and
// leaves the other fields unchecked. An empty array or an op that isn't a string gives false.
bool is_brelm_payment_request(const JsonValue& v) {
  const JsonValue* op = nullptr;
  if (v.kind == JsonValue::Kind::Object) op = v.find("op");
  else if (v.kind == JsonValue::Kind::Array && !v.array.empty()) op = &v.array.front();
  return op != nullptr && op->kind == JsonValue::Kind::String &&
         (op->string == "brelm-preview" || op->string == "brelm-build");
}

PaymentResult<JsonValue> one_shot_brelm_payment(const JsonValue& request, InputReader& in) {
  BRELM_TRY_VOID(check_brelm_payment_request(request));
  std::array<std::uint8_t, 64> bytes{};
  auto read = in.read_exact(bytes);
  // Taken before the read result is checked, so even a short read moves on through SecretBytes.
  const auto seed = platform::SecretBytes<64>::take(bytes);
  if (!read) return err(BrelmPaymentError(brelm_payment_error::Input{read.error()}));
  auto next = in.peek();
  if (!next) return err(BrelmPaymentError(brelm_payment_error::Input{next.error()}));
  // A 65th byte of input refuses the payment before it runs.
  if (next->has_value()) return err(BrelmPaymentError(brelm_payment_error::TrailingSeed{}));
  // Static, so the tree the session points to outlives it.
  static const EmptyPoolCommitmentTree kEmptyTree;
  const WalletSession session{{}, &kEmptyTree};
  return run_brelm_payment(request, seed.span(), session);
}

}  // namespace zavi_engine::brelm_payment
