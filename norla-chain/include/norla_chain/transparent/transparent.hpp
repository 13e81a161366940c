#pragma once
// The node's transparent values: outpoints, scripts, inputs (spends and the coinbase input) and
// outputs, with their byte forms, sizes and debug texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace norla_chain::transparent {

using Height = std::uint32_t;
inline constexpr Height kHeightMax = 0x7FFFFFFF;

struct OutPoint {
  transaction::Hash hash;
  std::uint32_t index = 0;
  std::string debug() const;  // OutPoint { hash: transaction::Hash("..."), index: N }
  friend bool operator==(const OutPoint&, const OutPoint&) = default;
  friend auto operator<=>(const OutPoint&, const OutPoint&) = default;
};

struct OutPointHasher {
  std::size_t operator()(const OutPoint& o) const noexcept;
};

// Panics "valid in-memory output indexes fit in a u32" above 2^32 - 1.
OutPoint outpoint_from_usize(const transaction::Hash& hash, std::size_t index);
// Panics "the maximum valid index fits in the inner type" above 2^32 - 1.
std::uint32_t output_index_from_u64(std::uint64_t index);

struct Script {
  std::vector<std::uint8_t> bytes;
  std::string debug() const;  // Script("76a9")
  friend bool operator==(const Script&, const Script&) = default;
};

// The fixed 77-byte script of the family's genesis coinbase, which commits no height.
std::span<const std::uint8_t, 77> genesis_coinbase_script();

struct CoinbaseScriptData {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const CoinbaseScriptData&, const CoinbaseScriptData&) = default;
};

struct SpendInput {
  OutPoint outpoint;
  Script unlock_script;
  std::uint32_t sequence = 0;
  friend bool operator==(const SpendInput&, const SpendInput&) = default;
};
struct CoinbaseInput {
  Height height = 0;
  CoinbaseScriptData data;
  std::uint32_t sequence = 0;
  friend bool operator==(const CoinbaseInput&, const CoinbaseInput&) = default;
};

class Input {
 public:
  Input(SpendInput s) : v_(std::move(s)) {}        // NOLINT
  Input(CoinbaseInput c) : v_(std::move(c)) {}     // NOLINT
  bool is_coinbase() const { return std::holds_alternative<CoinbaseInput>(v_); }
  const SpendInput* spend() const { return std::get_if<SpendInput>(&v_); }
  const CoinbaseInput* coinbase() const { return std::get_if<CoinbaseInput>(&v_); }
  std::uint32_t sequence() const;
  std::optional<OutPoint> outpoint() const;

  // Byte form: outpoint, CompactSize-prefixed script, sequence. A coinbase input whose script cannot
  // be encoded fails with "invalid coinbase script sig".
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<Input, SerializationError> dravo_deserialize(Reader& r);
  std::uint64_t dravo_serialized_size() const;

  friend bool operator==(const Input&, const Input&) = default;

 private:
  std::variant<SpendInput, CoinbaseInput> v_;
};

struct Output {
  Amount<NonNegative> value;
  Script lock_script;

  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  [[nodiscard]] static Result<Output, SerializationError> dravo_deserialize(Reader& r);
  std::uint64_t dravo_serialized_size() const;
  std::string debug() const;  // Output { value: Amount<...>(N), lock_script: Script("...") }
  friend bool operator==(const Output&, const Output&) = default;
};

// Too small to relay: value below 3 * floor((size * 100 + 14,800) / 1,000) drib.
bool output_is_dust(const Output& output);

// Height and data of a coinbase script (not the genesis script, which callers test for first).
[[nodiscard]] Result<std::pair<Height, CoinbaseScriptData>, SerializationError> parse_coinbase_height(
    std::span<const std::uint8_t> script);
// The script of a coinbase input; none for a spend or an unencodable height-0 input.
std::optional<std::vector<std::uint8_t>> encode_coinbase_height(const Input& input);
// Minimal script-number push of v, as the script library serializes a push value.
std::vector<std::uint8_t> push_value_bytes(std::int64_t v);

// Conversions from and to the transaction library's records.
[[nodiscard]] Result<Input, SerializationError> input_from_library_txin(const transaction::TxIn& in);
std::vector<Input> inputs_from_library_txins(const std::vector<transaction::TxIn>& ins);
Output output_from_library_txout(const transaction::TxOut& out);
void outputs_from_library_txouts(const std::vector<transaction::TxOut>& outs, std::vector<Output>& append_to);
// The values of the outputs a transaction spends, as the library's amounts, in input order.
std::vector<std::uint64_t> output_values_from_library_txouts(const std::vector<Output>& previous_outputs);
[[nodiscard]] Result<transaction::TxOut, IoError> output_to_library_txout(const Output& out);

struct Utxo {
  Output output;
  Height height = 0;
  bool from_coinbase = false;
  std::string debug() const;
  friend bool operator==(const Utxo&, const Utxo&) = default;
};

struct OrderedUtxo {
  Utxo utxo;
  std::size_t tx_index_in_block = 0;
  std::string debug() const;
  friend bool operator==(const OrderedUtxo&, const OrderedUtxo&) = default;
};

inline const Utxo& utxo_of(const Utxo& u) { return u; }
inline const Utxo& utxo_of(const OrderedUtxo& u) { return u.utxo; }

// Value an input spends: zero for a coinbase input; a spend must find its outpoint in the map.
template <class Map>
Amount<NonNegative> input_value_from_utxos(const Input& input, const Map& utxos) {
  const SpendInput* s = input.spend();
  if (s == nullptr) return Amount<NonNegative>::zero();
  auto it = utxos.find(s->outpoint);
  if (it == utxos.end()) platform::panic("provided Utxos don't have spent " + s->outpoint.debug());
  return utxo_of(it->second).output.value;
}

}  // namespace norla_chain::transparent
