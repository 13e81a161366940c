#pragma once
// The two zAVI payloads carried in fee-paying envelopes: the private-pool operation (tag 0x05) and the
// utxo transfer (tag 0x01), with the hashes that bind a private-pool operation and the ownership check
// of a transfer input.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelm_zavi/tagged_hash.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

enum class PoolWireError : std::uint8_t { Version, Shape, Length, Tag };
enum class TransferWireError : std::uint8_t { Version, Action, Length, Framing, Count };
std::string_view name(PoolWireError e);
std::string_view name(TransferWireError e);
// "BTC wire: <name>"
std::string message(TransferWireError e);

using KeyHash = std::array<std::uint8_t, 20>;
using CompressedKey = std::array<std::uint8_t, 33>;
using CompactSignature = std::array<std::uint8_t, 64>;

struct PublicOutput {
  std::uint64_t amount = 0;
  KeyHash key_hash{};
  friend bool operator==(const PublicOutput&, const PublicOutput&) = default;
};

struct InputAuthorization {
  CompressedKey public_key{};
  CompactSignature signature{};
};

struct PrivatePoolPayload {
  std::uint8_t kind = 0;
  std::uint32_t expiry = 0;
  std::uint64_t fee = 0;
  std::vector<Hash32> inputs;
  std::vector<PublicOutput> outputs;
  std::vector<std::uint8_t> proof;
  std::vector<InputAuthorization> authorizations;
};

struct SignedInput {
  Hash32 utxo_id{};
  CompressedKey public_key{};
  CompactSignature signature{};
};

struct UtxoTransferPayload {
  std::vector<SignedInput> inputs;
  std::vector<PublicOutput> outputs;
  std::uint32_t expiry = 0;
};

[[nodiscard]] platform::Result<PrivatePoolPayload, PoolWireError> parse_private_pool_payload(std::span<const std::uint8_t> data);
[[nodiscard]] platform::Status<PoolWireError> validate_private_pool_payload(const PrivatePoolPayload& payload);
[[nodiscard]] platform::Result<std::optional<PrivatePoolPayload>, PoolWireError> find_private_pool_push(
    std::span<const std::uint8_t> script);

std::vector<std::uint8_t> public_effects_bytes(const PrivatePoolPayload& payload);
Hash32 public_effects_hash(const PrivatePoolPayload& payload, const Hash32& pool_context);
Hash32 authorization_hash(const PrivatePoolPayload& payload, const Hash32& pool_context);
Hash32 pool_utxo_id(const PrivatePoolPayload& payload, const Hash32& pool_context, std::uint32_t index);

[[nodiscard]] platform::Result<std::optional<Bytes>, TransferWireError> find_utxo_transfer_push(
    std::span<const std::uint8_t> script);
[[nodiscard]] platform::Result<UtxoTransferPayload, TransferWireError> parse_utxo_transfer_payload(
    std::span<const std::uint8_t> data);

std::size_t distinct_count(std::vector<Hash32> values);

// RIPEMD-160 of SHA-256.
KeyHash hash160(std::span<const std::uint8_t> data);
// What every input of a transfer signs: the tagged hash "utxo-transfer" over the pool context, each input's
// utxo id and public key, each output, and the expiry.
Hash32 utxo_transfer_digest(const UtxoTransferPayload& payload, const Hash32& pool_context);
// A transfer (or private-pool) input is accepted only when HASH160 of its key is the spent utxo's owner and
// its compact low-S ECDSA signature verifies with that key over `digest`.
bool input_authorizes_vartime(const CompressedKey& public_key, const CompactSignature& signature,
                              const KeyHash& owner, const Hash32& digest);

}  // namespace brelm_zavi
