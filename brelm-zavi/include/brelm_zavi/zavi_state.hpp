#pragma once
// The zAVI state of a chain: the compiled BTC policy layer and the SPV layer with its five pins
// (Electrum epoch and header chain, plain deposits epoch, funded receiver directory, private multisig
// reserve, deposit-right-on-payment epoch). Copies share structure; every operation works on a copy.
#include <array>
#include <cstdint>
#include <optional>

#include "brelm_zavi/bitcoin_headers.hpp"
#include "brelm_zavi/bitcoin_reserve.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "brelm_zavi/withdrawal_record.hpp"
#include "platform/persistent_ordered_map.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

struct BtcPolicy {
  Hash32 chain_genesis_hash{};    // display order
  Hash32 bitcoin_genesis_hash{};  // display order
  std::uint32_t activation_height = 0;
  Hash32 policy_commitment{};
  std::uint32_t threshold = 0;
  std::array<Hash32, 3> policy_keys{};  // Ed25519, strictly ascending
  friend bool operator==(const BtcPolicy&, const BtcPolicy&) = default;
};

bool btc_policy_is_valid(const BtcPolicy& policy);
Hash32 btc_policy_id(const BtcPolicy& policy);
// The private pool identifier of a policy.
Hash32 private_pool_id_for(const BtcPolicy& policy);

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};
template <class K>
using PersistentSet = platform::PersistentOrderedMap<K, Unit>;

struct ZaviUtxo {
  std::uint64_t amount = 0;
  std::array<std::uint8_t, 20> owner{};  // HASH160 of the owner's public key
};

// The frontier of the depth-32 deposit-right tree, every node kept as its canonical field encoding.
// Bit l of `size` set means `ommers[l]` holds the root of a complete left subtree at level l.
struct DepositRightTree {
  std::uint64_t size = 0;
  std::array<Hash32, 32> ommers{};
  Hash32 root{};  // meaningful once size > 0; see deposit_right_root()
};

// The first layer. The private-pool tree is added by the rules that fill it.
struct CompiledBtcPolicy {
  platform::PersistentOrderedMap<Hash32, ZaviUtxo> utxos;
  PersistentSet<BitcoinOutpoint> used_reserve_outpoints;
  PersistentSet<Hash32> known_private_pool_roots;
  PersistentSet<Hash32> spent_private_pool_nullifiers;
  PersistentSet<Hash32> known_deposit_right_roots;
  PersistentSet<Hash32> spent_deposit_rights;
  std::uint64_t private_units = 0;
  platform::PersistentOrderedMap<Hash32, WithdrawalRecord> withdrawal_records;
  platform::PersistentOrderedMap<BitcoinOutpoint, std::uint64_t> reserve_output_values;
  platform::PersistentOrderedMap<BitcoinOutpoint, Hash32> assigned_reserve_inputs;
  platform::PersistentOrderedMap<BitcoinOutpoint, std::array<std::uint8_t, 34>> reserve_output_scripts;
  platform::PersistentOrderedMap<std::array<std::uint8_t, 34>, std::array<std::array<std::uint8_t, 33>, 3>> online_keys;
  BtcPolicy policy;
  std::uint64_t reserve_backing = 0;
  DepositRightTree deposit_rights;
  // The private-pool note commitment tree as readers see it: the number of commitments appended and the
  // root after them. Absent root: the empty tree (the Tesmara empty root of depth 32).
  std::uint64_t private_pool_size = 0;
  std::optional<Hash32> private_pool_root;
  // The frontier the next commitments extend: slot h holds the root of the perfect subtree of 2^h
  // leaves for bit h of the size (slot 32 alone when the tree is full).
  std::array<std::optional<Hash32>, 33> private_pool_frontier{};
};

[[nodiscard]] platform::Result<CompiledBtcPolicy, BtcSpvError> compile_btc_policy(const BtcPolicy& policy);

struct ElectrumEpoch {
  Hash32 registration_digest{};
  Hash32 epoch_context{};
  std::uint32_t first_bitcoin_height = 0;
  std::uint32_t end_bitcoin_height = 0;
  std::uint32_t first_index = 0;
  std::uint32_t spv_activation_height = 0;
  std::uint32_t first_height_after_bootstrap = 0;
};

struct PlainDepositsEpoch {
  Hash32 digest{};
  Hash32 quote_key{};
  std::uint32_t activation_height = 0;
  std::uint32_t first_bitcoin_height = 0;
  std::uint32_t first_index = 0;
  std::uint32_t end_index = 0;
};

struct PlainRegistrationStatus {
  std::uint32_t registered_height = 0;
  std::uint32_t available_height = 0;
  std::optional<std::uint32_t> first_bitcoin_height;
};

struct ReceiverAssignment {
  PlainRegistrationStatus status;
  std::uint32_t index = 0;
};

struct FundedReceiverDirectory {
  platform::PersistentOrderedMap<std::array<std::uint8_t, 43>, ReceiverAssignment> receivers;
  platform::PersistentOrderedMap<std::uint32_t, std::array<std::uint8_t, 43>> indexes;
  Hash32 digest{};
  std::uint32_t activation_height = 0;
  std::uint32_t first_index = 0;
  std::uint32_t end_index = 0;
  std::uint32_t word = 0;
  std::uint32_t next_free_index = 0;
};

struct PrivateMultisigReserve {
  ReserveDescriptor descriptor;
  Hash32 policy_id{};
  Hash32 previous_bitcoin_hash{};
  Hash32 descriptor_commitment{};
  std::uint32_t activation_height = 0;
  std::uint32_t first_bitcoin_height = 0;
  PersistentSet<Hash32> assigned_scripts;  // "bitcoin-script" keys of assigned deposit scripts
};

struct DepositRightOnPayment {
  bool installed = false;
  std::uint32_t activation_height = 0;
  Hash32 digest{};
};

struct ZaviState {
  CompiledBtcPolicy first;
  BitcoinHeaderChain headers;
  ElectrumEpoch electrum;
  std::optional<PlainDepositsEpoch> plain;
  std::optional<FundedReceiverDirectory> directory;
  std::optional<PrivateMultisigReserve> reserve;
  DepositRightOnPayment deposit_right;
  bool frozen = false;
  platform::PersistentOrderedMap<std::uint32_t, Hash32> proven_bitcoin_blocks;
};

using SpvStatus = platform::Status<BtcSpvError>;

[[nodiscard]] platform::Result<ZaviState, BtcSpvError> install_electrum_epoch(
    const CompiledBtcPolicy& first, std::uint32_t spv_activation_height, const ExtendedKey& electrum_key,
    const BitcoinHeaderBootstrap& bootstrap, std::uint32_t first_bitcoin_height, std::uint32_t bitcoin_blocks,
    std::uint32_t first_index);
[[nodiscard]] SpvStatus install_plain_deposits_epoch(ZaviState& state, std::uint32_t activation_height,
                                                     std::uint32_t first_bitcoin_height, std::uint32_t first_index,
                                                     std::uint32_t end_index, const Hash32& quote_key);
[[nodiscard]] SpvStatus install_funded_receiver_directory(ZaviState& state);
[[nodiscard]] SpvStatus install_private_multisig_reserve(ZaviState& state, std::uint32_t activation_height,
                                                         std::uint32_t first_bitcoin_height,
                                                         const Hash32& previous_bitcoin_hash,
                                                         const ReserveDescriptor& descriptor);
[[nodiscard]] SpvStatus install_deposit_right_on_payment(ZaviState& state, std::uint32_t activation_height);

[[nodiscard]] platform::Result<Hash32, BtcSpvError> spv_v2_context_at(const ZaviState& state, std::uint32_t height);
bool spv_v2_active_at(const ZaviState& state, std::uint32_t height);

// The production record and state (module `mainnet`).
const BtcPolicy& builtin_btc_policy();
Hash32 private_pool_id();
[[nodiscard]] platform::Result<ZaviState, BtcSpvError> mainnet_spv_state(const CompiledBtcPolicy& first);

}  // namespace brelm_zavi
