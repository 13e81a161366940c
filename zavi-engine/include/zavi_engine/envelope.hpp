#pragma once
// The writers of the two zAVI payloads a wallet originates (the version-1 transfer envelope and the full
// version-5 private payload) and their OP_RETURN carrier scripts. The readers are brelm-zavi's; every
// writer here returns the whole encoding or one failure kind, never a partial one.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "platform/result.hpp"

namespace zavi_engine {

inline constexpr std::size_t kMinTransferEnvelope = 169;   // 1 spend, 1 output
inline constexpr std::size_t kMaxTransferEnvelope = 2160;  // 16 spends, 3 outputs

// The decoded form of a version-1 transfer. Spends and authorisations are separate lists so that a
// record whose counts disagree can be refused rather than mis-paired.
struct TransferRecord {
  std::vector<std::array<std::uint8_t, 32>> spends;
  std::vector<std::array<std::uint8_t, 97>> authorizations;  // 64-byte signature, then 33-byte key
  std::vector<brelm_zavi::PublicOutput> outputs;
  std::uint32_t expiry_height = 0;
};
TransferRecord transfer_record(const brelm_zavi::UtxoTransferPayload& payload);

using TransferWire = brelm_zavi::TransferWireError;
using PoolWire = brelm_zavi::PoolWireError;

[[nodiscard]] platform::Result<std::vector<std::uint8_t>, TransferWire> encode_transfer_envelope(const TransferRecord& t);
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, TransferWire> wrap_transfer_script(
    std::span<const std::uint8_t> envelope);
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, TransferWire> transfer_carrier_script(const TransferRecord& t);

[[nodiscard]] platform::Result<std::vector<std::uint8_t>, PoolWire> encode_private_payload(
    const brelm_zavi::PrivatePoolPayload& p);
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, PoolWire> wrap_private_payload_script(
    const brelm_zavi::PrivatePoolPayload& p);

}  // namespace zavi_engine
