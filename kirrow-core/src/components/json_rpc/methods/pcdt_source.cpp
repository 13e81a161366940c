/*
 * Translates the spend checks' answer for one address, its pools and its transparent part, into
 * the payment source type the send code takes.
 */
#include "components/json_rpc/methods/pcdt_source.hpp"

#include "components/database/ops/spend_checks.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

send::PaymentSource address_payment_source(const dravo_keys::WalletAddress& from) {
  send::PaymentSource source;
  const auto spending = database::ops::spending_source_for_address(from);
  source.pools = spending.pools;
  if (const auto* listed = std::get_if<std::vector<dravo_transparent::TransparentAddress>>(&spending.transparent)) {
    source.transparent = send::PaymentSource::Transparent::Listed;
    source.addresses = *listed;
  } else if (std::holds_alternative<database::ops::SpendingSource::AnyTransparent>(spending.transparent)) {
    // If neither alternative is held, the transparent field keeps the default PaymentSource gives
    // it.
    source.transparent = send::PaymentSource::Transparent::Any;
  }
  return source;
}

}  // namespace kirrow_core::json_rpc::pcdt_methods
