// The services the sessions call that live with other parts of the engine. Until a service is built its
// answer is a refusal that names it, never a made-up value.
#include "zavi_engine/session_services.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;

namespace {
Result<JsonValue> unavailable(std::string_view what) { return err(std::string(what) + " is not available in this build"); }
}  // namespace

Result<JsonValue> session_activity_page(const JsonValue&, const BtcWalletState&) { return unavailable("activity-page"); }

Result<JsonValue> session_private_deposit_discovery(const JsonValue&, const BtcWalletState&) {
  return unavailable("private-deposit-discovery");
}

Result<JsonValue> session_private_deposit_page(const JsonValue&, const BtcWalletState&) {
  return unavailable("private-deposit-page");
}

Result<JsonValue> session_provide_fee(const Request&, std::span<const std::uint8_t, 64>, const BtcWalletState&,
                                      const brelm_zavi::BtcPolicy&) {
  return unavailable("provide-fee");
}

Result<JsonValue> session_private_balance(const Request&, const brelm_zavi::BtcPolicy&, std::span<const std::uint8_t, 64>,
                                          const BtcWalletState&) {
  return unavailable("private-balance");
}

Result<JsonValue> session_private_preview_or_build(const Request&, const Gate&, BtcWalletState&,
                                                   std::span<const std::uint8_t, 64>, const brelm_zavi::BtcPolicy&) {
  return err(std::string("private BTC modes are not available in this build"));
}

Result<JsonValue> session_brelm_payment(const JsonValue&, std::span<const std::uint8_t, 64>, const BtcWalletState&) {
  return unavailable("Brelm payment");
}

JsonValue session_funding_summary(const BtcWalletState&) { return JsonValue(); }

Result<std::uint64_t> session_private_btc_balance(const BtcWalletState&) {
  return err(std::string("private BTC balance is not available in this build"));
}

}  // namespace zavi_engine
