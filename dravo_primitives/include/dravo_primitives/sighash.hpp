#pragma once
// Signature hashes: the digest cache built once per transaction, the version 5 and 6 signature hash
// (the id with a per-input transparent signing digest) and the version 3 and 4 signature hash.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dravo_primitives/transaction.hpp"
#include "dravo_primitives/txid.hpp"

namespace dravo_primitives {

// The one-byte hash type of a transparent input: bit 7 is anyone-can-pay, the low five bits the base type.
// Signature hashes read those bits and hash the whole byte unchanged, so any byte is a hash type.
using SighashType = std::uint8_t;

inline constexpr SighashType kSighashAll = 0x01;
inline constexpr SighashType kSighashNone = 0x02;
inline constexpr SighashType kSighashSingle = 0x03;
inline constexpr SighashType kSighashAnyoneCanPay = 0x80;

// What one signature hash is computed for: the shielded case (no transparent input), or one
// transparent input with its hash type, script code and the output it spends.
struct SighashInput {
  struct Transparent {
    SighashType hash_type = kSighashAll;
    std::size_t index = 0;
    Script script_code;
    Script script_pubkey;
    std::uint64_t value = 0;
  };
  std::optional<Transparent> transparent;

  static SighashInput shielded() { return {}; }
  static SighashInput transparent_input(SighashType hash_type, std::size_t index, Script script_code,
                                        Script script_pubkey, std::uint64_t value) {
    return SighashInput{Transparent{hash_type, index, std::move(script_code), std::move(script_pubkey), value}};
  }
};

struct TransparentInputDigests {
  Bytes32 amounts{};
  Bytes32 scripts{};
};

struct V4DigestParts {
  Bytes32 prevouts{};
  Bytes32 sequence{};
  Bytes32 outputs{};
  std::optional<Bytes32> joinsplits;
  std::optional<Bytes32> velmont_spends;
  std::optional<Bytes32> velmont_outputs;
};

// A transaction's cached digests. `spent_outputs` lists, in vin order, the output each transparent input
// spends (what the unsigned states record; empty when unknown).
struct TxDigestCache {
  TransactionData data;
  std::vector<TxOut> spent_outputs;
  std::variant<TxidPartDigests, V4DigestParts> digests;
  std::optional<TransparentInputDigests> transparent_input_digests;
};

TransparentInputDigests transparent_input_digests(std::span<const TxOut> spent_outputs);
TxDigestCache prepare_digest_cache(TransactionData tx, std::vector<TxOut> spent_outputs = {});

Bytes32 transparent_signing_digest(const TransparentBundle* bundle, const std::optional<TransparentPartDigests>& parts,
                                   const std::optional<TransparentInputDigests>& input_digests,
                                   std::span<const TxOut> spent_outputs, const SighashInput& input);
Bytes32 v5_signature_hash(const TransactionData& tx, const TxidPartDigests& parts,
                          const std::optional<TransparentInputDigests>& input_digests,
                          std::span<const TxOut> spent_outputs, const SighashInput& input);
Bytes32 v6_signature_hash(const TransactionData& tx, const TxidPartDigests& parts,
                          const std::optional<TransparentInputDigests>& input_digests,
                          std::span<const TxOut> spent_outputs, const SighashInput& input);

V4DigestParts v4_digest_parts(const TransactionData& tx);
Bytes32 v4_signature_hash(const TransactionData& tx, const SighashInput& input, const V4DigestParts& parts);

// Dispatches on the kind of digests the cache holds.
Bytes32 tx_signature_hash(const TxDigestCache& cache, const SighashInput& input);

}  // namespace dravo_primitives
