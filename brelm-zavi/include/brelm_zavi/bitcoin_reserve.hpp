#pragma once
// The zAVI reserve: a 2-of-3 sorted-multisig P2WSH output descriptor on derivation branch 4, its
// commitment, BIP 32 public derivation and the deposit and reserve addresses.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

enum class ReserveError : std::uint8_t {
  Descriptor,
  Checksum,
  ExtendedPublicKey,
  KeyOrigin,
  DuplicatedKey,
  ReceiveKey,
  HardenedIndex,
  InvalidChild,
};
std::string_view name(ReserveError e);

using PublicKey33 = std::array<std::uint8_t, 33>;

struct ExtendedKey {
  PublicKey33 public_key{};
  Hash32 chain_code{};
  friend bool operator==(const ExtendedKey&, const ExtendedKey&) = default;
};

struct ReserveKey {
  std::string xpub;                    // as given
  std::optional<std::string> origin;   // normalized: lower-case fingerprint, then "/<n>" or "/<n>h" per step
  std::uint8_t depth = 0;
  std::array<std::uint8_t, 4> parent_fingerprint{};
  std::uint32_t child_number = 0;
  ExtendedKey key;
};

struct ReserveDescriptor {
  std::array<ReserveKey, 3> keys;          // sorted by public key || chain code
  std::array<ExtendedKey, 3> branch_keys;  // child 4 of each key, same order
};

struct DepositAddress {
  std::string address;                  // Bech32 "bc1q..."
  std::vector<std::uint8_t> witness_script;  // 105 bytes
  std::vector<std::uint8_t> script_pub_key;  // 34 bytes
};

struct ElectrumRegistration {
  Hash32 epoch_context{};
  Hash32 commitment{};
  std::uint32_t first_bitcoin_height = 0;
  std::uint32_t end_bitcoin_height = 0;
  std::uint32_t first_index = 0;
};

template <class T>
using ReserveResult = platform::Result<T, ReserveError>;

// Decodes a mainnet "xpub" (111 characters, version 04 88 B2 1E) into its key record (origin unset).
[[nodiscard]] ReserveResult<ReserveKey> parse_extended_public_key(std::string_view text);
[[nodiscard]] ReserveResult<ReserveDescriptor> parse_reserve_descriptor(std::string_view text);
std::string render_reserve_descriptor(const ReserveDescriptor& descriptor);
[[nodiscard]] ReserveResult<std::string> descriptor_checksum(std::string_view text);
Hash32 reserve_descriptor_commitment(const ReserveDescriptor& descriptor);

[[nodiscard]] ReserveResult<ExtendedKey> ckd_pub(const ExtendedKey& parent, std::uint32_t index);
[[nodiscard]] ReserveResult<DepositAddress> sortedmulti_witness_script(const std::array<PublicKey33, 3>& keys);
std::string p2wsh_address(const Hash32& program);

// The 9 path steps of a receiver's deposit address.
std::array<std::uint32_t, 9> deposit_path(const Hash32& chain_genesis_hash, std::span<const std::uint8_t, 43> receiver);
[[nodiscard]] ReserveResult<DepositAddress> deposit_address_for_receiver(const ReserveDescriptor& descriptor,
                                                                       const Hash32& chain_genesis_hash,
                                                                       std::span<const std::uint8_t, 43> receiver);
[[nodiscard]] ReserveResult<DepositAddress> derive_reserve_address(const ReserveDescriptor& descriptor,
                                                                 std::span<const std::uint32_t> steps);
// The recovery branch's witness script and the budget branch's script.
struct ReserveBranches {
  std::vector<std::uint8_t> recovery_witness_script;
  std::vector<std::uint8_t> budget_script_pub_key;
};
namespace reserve_branch_error {
// No reserve is registered.
struct MissingReserve {
  static constexpr std::string_view kName = "MissingReserve";
  std::string message() const { return "missing BTC reserve"; }
};
struct InvalidRecoveryBranch {
  static constexpr std::string_view kName = "InvalidRecoveryBranch";
  std::string message() const { return "invalid recovery branch"; }
};
struct InvalidBudgetBranch {
  static constexpr std::string_view kName = "InvalidBudgetBranch";
  std::string message() const { return "invalid budget branch"; }
};
}  // namespace reserve_branch_error
// Why the recovery and budget branches of the reserve cannot be derived.
using ReserveBranchError = platform::ErrorKinds<
    reserve_branch_error::MissingReserve, reserve_branch_error::InvalidRecoveryBranch,
    reserve_branch_error::InvalidBudgetBranch>;
[[nodiscard]] platform::Result<ReserveBranches, ReserveBranchError> reserve_branches(const ReserveDescriptor* descriptor,
                                                                                   const Hash32& chain_genesis_hash);

[[nodiscard]] platform::Result<ElectrumRegistration, BtcSpvError> electrum_registration(
    const Hash32& epoch_context, const ExtendedKey& key, std::uint32_t first_height, std::uint32_t span,
    std::uint32_t first_index);

}  // namespace brelm_zavi
