#pragma once
// The read-only seed view of the key store handed to the transaction view.
#include <memory>

#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "kirrow_core/keystore/keystore.hpp"

namespace kirrow_core::json_rpc {

std::shared_ptr<const SeedReader> keystore_seed_reader(std::shared_ptr<keystore::KeyStore> ks);

// The seed when its DRP-32 fingerprint equals `fp` (compared in constant time); the buffer is wiped
// otherwise.
std::optional<platform::SecretVec> checked_legacy_seed(platform::SecretVec seed, const database::SeedFingerprint& fp);

}  // namespace kirrow_core::json_rpc
