#pragma once
// The transparent half of transaction construction: checked inputs, outputs, size estimates for fees,
// unlocking scripts from ECDSA signatures, and the coinbase input.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dravo_protocol/value.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/script.hpp"
#include "platform/result.hpp"

namespace dravo_transparent {

struct OutPoint {
  std::array<std::uint8_t, 32> txid{};
  std::uint32_t index = 0;
  friend bool operator==(const OutPoint&, const OutPoint&) = default;
};

struct TxOut {
  std::uint64_t value = 0;  // dribs
  Script script_pubkey;
  friend bool operator==(const TxOut&, const TxOut&) = default;
};

struct TxIn {
  OutPoint prevout;
  Script script_sig;
  std::uint32_t sequence = 0xFFFFFFFF;
  friend bool operator==(const TxIn&, const TxIn&) = default;
};

struct TransparentBuildError {
  enum class Kind : std::uint8_t {
    UnsupportedScript,
    InvalidAddress,
    InvalidAmount,
    MissingSigningKey,
    NullDataTooLong,
    InputCountMismatch,
    InvalidExternalSignature,
    DuplicateSignature,
    MissingSignatures,
  };
  Kind kind = Kind::InvalidAddress;
  std::size_t actual = 0, limit = 0;  // NullDataTooLong
  std::size_t index = 0;              // InvalidExternalSignature
  std::string message() const;
  friend bool operator==(const TransparentBuildError&, const TransparentBuildError&) = default;
};

struct CoinbaseInputError {
  enum class Kind : std::uint8_t { ScriptTooLong, HeightTooLong, Genesis, NotOnlyDummyInput };
  Kind kind = Kind::Genesis;
  std::string message() const;
  friend bool operator==(const CoinbaseInputError&, const CoinbaseInputError&) = default;
};

inline constexpr std::size_t kMaxCoinbaseScriptLen = 100;
inline constexpr std::size_t kMinCoinbaseScriptLen = 2;
inline constexpr std::size_t kMaxCoinbaseHeightLen = 6;
inline constexpr std::size_t kMaxDerSignatureLen = 72;
inline constexpr std::uint8_t kSighashAll = 0x01;

// What will sign an input: a public key (P2PKH) or a redeem script (P2SH).
struct PublicKeySpend {
  std::array<std::uint8_t, 33> public_key{};
};
struct RedeemScriptSpend {
  std::vector<Opcode> redeem_script;
};
using SpendKind = std::variant<PublicKeySpend, RedeemScriptSpend>;

// A spent coin whose locking script is known to parse and to match its spend kind.
class TransparentBuilderInput {
 public:
  [[nodiscard]] static platform::Result<TransparentBuilderInput, TransparentBuildError> make(OutPoint outpoint,
                                                                                            TxOut coin,
                                                                                            SpendKind spend);
  const OutPoint& outpoint() const { return outpoint_; }
  const TxOut& coin() const { return coin_; }
  const SpendKind& spend() const { return spend_; }

 private:
  TransparentBuilderInput(OutPoint o, TxOut c, SpendKind s) : outpoint_(o), coin_(std::move(c)), spend_(std::move(s)) {}
  OutPoint outpoint_;
  TxOut coin_;
  SpendKind spend_;
};

// Serialized size once signed, with signatures of the greatest length; none for an unsupported redeem script.
std::optional<std::size_t> input_serialized_size(const TransparentBuilderInput& input);

struct TransparentBuilder {
  std::vector<TransparentBuilderInput> inputs;
  std::vector<TxOut> outputs;

  // The list is unchanged on failure.
  [[nodiscard]] platform::Status<TransparentBuildError> add_input(const std::array<std::uint8_t, 33>& public_key,
                                                                 const OutPoint& outpoint, const TxOut& coin);
  void add_output(const TransparentAddress& to, std::uint64_t value);
  // Inputs minus outputs, each running sum kept within the money range.
  [[nodiscard]] platform::Result<std::int64_t, dravo_protocol::AmountRangeError> value_balance() const;
};

// Secret keys with their compressed public keys; wiped when released.
class TransparentSigningSet {
 public:
  TransparentSigningSet() = default;
  TransparentSigningSet(const TransparentSigningSet&) = delete;
  TransparentSigningSet& operator=(const TransparentSigningSet&) = delete;
  ~TransparentSigningSet();
  // Adds a key and returns its public key; false for an invalid secret key.
  [[nodiscard]] std::optional<std::array<std::uint8_t, 33>> add_key(std::span<const std::uint8_t, 32> secret);
  const std::array<std::uint8_t, 32>* find(std::span<const std::uint8_t> public_key) const;

 private:
  std::vector<std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 33>>> keys_;
};

// Push of DER||0x01, push of the key.
std::vector<Opcode> p2pkh_script_sig(std::span<const std::uint8_t> der, std::span<const std::uint8_t, 33> public_key);
// The unlocking script of one input for its signature hash (SIGHASH_ALL).
[[nodiscard]] platform::Result<Script, TransparentBuildError> sign_transparent_input(
    const TransparentBuilderInput& input, std::span<const std::uint8_t, 32> sighash, const TransparentSigningSet& keys);

// The single input of a coinbase transaction at `height`, with an optional miner-data push.
[[nodiscard]] platform::Result<TxIn, CoinbaseInputError> coinbase_input(std::uint32_t height,
                                                                       const std::optional<PushValue>& miner_data);

}  // namespace dravo_transparent
