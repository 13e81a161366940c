#pragma once
// The funds an address source may spend: a shielded or unified address its account's shielded pools, a
// transparent address only its own coins. (Apart from the PCDT creation unit: the spend checks' header and
// the creation header each define the database layer's error record.)
#include "components/json_rpc/methods/z_send_many.hpp"
#include "dravo_keys/address.hpp"

namespace kirrow_core::json_rpc::pcdt_methods {

send::PaymentSource address_payment_source(const dravo_keys::WalletAddress& from);

}  // namespace kirrow_core::json_rpc::pcdt_methods
