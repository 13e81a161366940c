// The wallet's deposit root key: the seed keyed to the first 32 bytes of the compiled policy record.
#include "zavi_engine/deposit_receiver.hpp"

namespace zavi_engine::deposit_receiver {

brelm_zavi::DepositRootKey wallet_deposit_root_key(std::span<const std::uint8_t> seed,
                                                   const brelm_zavi::BtcPolicy& policy) {
  // The record begins with the chain's genesis hash, which is its identifier here.
  return brelm_zavi::derive_deposit_root_key(seed, policy.chain_genesis_hash);
}

}  // namespace zavi_engine::deposit_receiver
