#pragma once
// Transparent outputs that concern the wallet: outputs paying one of its receivers, and, when the wallet
// funded the transaction, its outputs to others. The scanner finds receivers in an in-memory map; the store
// of decrypted transactions passes a lookup of its own, which may fail.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::data_api::ll::wallet {

using AccountUuid = std::array<std::uint8_t, 16>;
using BlockHeight = std::uint32_t;

// The owner of a transparent receiver: its account and, unless imported, the address's key scope.
struct ReceivingAccount {
  AccountUuid account{};
  std::optional<dravo_transparent::TransparentKeyScope> key_scope;
  friend bool operator==(const ReceivingAccount&, const ReceivingAccount&) = default;
};

struct DetectedTransparentOutput {
  dravo_transparent::OutPoint outpoint;
  dravo_transparent::TxOut output;
  dravo_transparent::TransparentAddress recipient;
  std::optional<BlockHeight> mined_height;
  // None only for an output the wallet sent to someone else (then funding_account is set).
  std::optional<ReceivingAccount> receiving_account;
  std::optional<AccountUuid> funding_account;
  friend bool operator==(const DetectedTransparentOutput&, const DetectedTransparentOutput&) = default;
};

// Standard output templates, with the names messages use.
enum class ScriptKind : std::uint8_t { PubKeyHash = 0, ScriptHash = 1, MultiSig = 2, NullData = 3, PubKey = 4 };
const char* script_kind_name(ScriptKind k);  // "pubkeyhash", "scripthash", "multisig", "nulldata", "pubkey"

struct ClassifiedScript {
  ScriptKind kind;
  std::optional<std::array<std::uint8_t, 20>> hash;  // for pubkeyhash and scripthash
};
// None for a script that does not parse or fits no standard template.
std::optional<ClassifiedScript> script_kind(const dravo_transparent::Script& script);

struct TransparentAddressHash {
  std::size_t operator()(const dravo_transparent::TransparentAddress& a) const noexcept;
};
// The wallet's transparent receivers as the sync tasks hand them to the scanner.
using TransparentReceivers =
    std::unordered_map<dravo_transparent::TransparentAddress, ReceivingAccount, TransparentAddressHash>;

std::optional<ReceivingAccount> lookup_transparent_receiver(const TransparentReceivers& receivers,
                                                            const dravo_transparent::TransparentAddress& address);

// Only the store's lookup can fail; the in-memory lookup never does.
using ReceiverLookup = std::function<platform::Result<std::optional<ReceivingAccount>, StoreError>(
    const dravo_transparent::TransparentAddress&)>;
ReceiverLookup in_memory_receiver_lookup(const TransparentReceivers& receivers);

// The transaction's outputs that concern the wallet, in output order, or the lookup's first error.
[[nodiscard]] platform::Result<std::vector<DetectedTransparentOutput>, StoreError> collect_transparent_outputs(
    const dravo_protocol::WalletNetwork& network, const dravo_primitives::TxId& txid,
    const dravo_primitives::TransactionData& tx, std::optional<BlockHeight> mined_height,
    std::optional<AccountUuid> funding_account, const ReceiverLookup& lookup);

}  // namespace dravo_client_backend::data_api::ll::wallet
