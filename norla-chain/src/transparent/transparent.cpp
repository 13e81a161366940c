/*
 * Converts transparent inputs and outputs between their in-memory types, their wire bytes and the
 * library's TxIn and TxOut. Reading an input gathers the raw fields first and then lets
 * input_from_library_txin decide between a spend and a coinbase. Writing goes the other way, with
 * encode_coinbase_height rebuilding the script from height and data. The height codec rests on
 * push_value_bytes in both directions, so what parses is what would be written. Conversions of
 * values expected to be valid already panic on a bad one, while parsing of wire data returns
 * errors.
 */
#include "norla_chain/transparent/transparent.hpp"

#include <algorithm>
#include <cstring>

#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/serialization/dravo_encoding.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "platform/hex.hpp"
#include "platform/random.hpp"

namespace norla_chain::transparent {

namespace {

// The family name and the hash of the block its genesis text quotes (Bitcoin's genesis block).
constexpr char kGenesisText[] = "Dravo000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
// Eight script bytes followed by the 69 text characters: 0x04 pushes four bytes, 0x01 pushes the
// single byte 0x04, and 0x45 (69) pushes the text. That makes 8 + 69 = 77 bytes.
constexpr auto kGenesisCoinbase = [] {
  std::array<std::uint8_t, 77> s{0x04, 0xff, 0xff, 0x07, 0x1f, 0x01, 0x04, 0x45};
  for (std::size_t i = 0; i < 69; ++i) s[8 + i] = static_cast<std::uint8_t>(kGenesisText[i]);
  return s;
}();
// 69 characters plus the terminating zero, which the loop above leaves out of the script. A text
// of another length would no longer match the 0x45 push or the array size.
static_assert(sizeof(kGenesisText) == 70);

bool is_genesis_script(std::span<const std::uint8_t> s) {
  return s.size() == 77 && std::memcmp(s.data(), kGenesisCoinbase.data(), 77) == 0;
}

constexpr std::uint8_t kNullHash[32] = {};

// Writes 36 bytes: the 32 hash bytes in stored order, then the index in little-endian. The hash
// pointer must cover 32 readable bytes.
Status<IoError> write_outpoint(Writer& w, const std::uint8_t* hash, std::uint32_t index) {
  BRELM_TRY_VOID(w.write_all({hash, 32}));
  return w.write_u32_le(index);
}

}  // namespace

std::span<const std::uint8_t, 77> genesis_coinbase_script() { return std::span<const std::uint8_t, 77>(kGenesisCoinbase); }

std::size_t OutPointHasher::operator()(const OutPoint& o) const noexcept {
  // Outpoints come from peers, who choose the hashes they spend: every byte is hashed under a secret
  // drawn once per process, so nobody can line outpoints up in one bucket.
  static const std::uint64_t key = platform::os_random_u64();
  // Both multipliers are odd and the xor-shifts can be undone, so a round maps distinct 64-bit
  // states to distinct states.
  const auto mix = [](std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  };
  // The index enters before the first round, so outputs of one transaction, which share a hash,
  // start from different states. Because of the key the results differ between processes and must
  // not be stored or compared across runs.
  std::uint64_t x = key ^ o.index;
  for (std::size_t i = 0; i < 32; i += 8) {
    std::uint64_t w;
    // Native byte order is enough here, as the result has meaning only within this process. memcpy
    // also avoids any alignment demand on the hash bytes.
    std::memcpy(&w, o.hash.bytes.data() + i, 8);
    x = mix(x ^ w);
  }
  return static_cast<std::size_t>(x);
}

std::string OutPoint::debug() const {
  return "OutPoint { hash: " + hash.debug() + ", index: " + std::to_string(index) + " }";
}

// Panics rather than narrowing: an index of 2^32 would otherwise turn into 0 and name a different
// output.
OutPoint outpoint_from_usize(const transaction::Hash& hash, std::size_t index) {
  if (index > 0xFFFFFFFFull) platform::panic("valid in-memory output indexes fit in a u32");
  return OutPoint{hash, static_cast<std::uint32_t>(index)};
}

std::uint32_t output_index_from_u64(std::uint64_t index) {
  if (index > 0xFFFFFFFFull) platform::panic("the maximum valid index fits in the inner type");
  return static_cast<std::uint32_t>(index);
}

std::string Script::debug() const { return "Script(\"" + platform::hex_encode(bytes) + "\")"; }

std::uint32_t Input::sequence() const {
  return std::visit([](const auto& v) { return v.sequence; }, v_);
}

std::optional<OutPoint> Input::outpoint() const {
  if (const SpendInput* s = spend()) return s->outpoint;
  return std::nullopt;
}

// Spends write their own outpoint, while a coinbase writes the zero hash with index 0xFFFFFFFF.
// Both then write the length-prefixed script and the sequence.
Status<IoError> Input::dravo_serialize(Writer& w) const {
  if (const SpendInput* s = spend()) {
    BRELM_TRY_VOID(write_outpoint(w, s->outpoint.hash.bytes.data(), s->outpoint.index));
    BRELM_TRY_VOID(write_bytes(w, s->unlock_script.bytes));
    return w.write_u32_le(s->sequence);
  }
  // Encoded before the first write, so a coinbase without a script form returns an error and
  // leaves the writer untouched.
  auto script = encode_coinbase_height(*this);
  if (!script) return platform::err(IoError(IoErrorKind::Other, "invalid coinbase script sig"));
  BRELM_TRY_VOID(write_outpoint(w, kNullHash, 0xFFFFFFFFu));
  BRELM_TRY_VOID(write_bytes(w, *script));
  return w.write_u32_le(coinbase()->sequence);
}

// Must stay in step with dravo_serialize. The outpoint takes 36 bytes and the sequence 4, so a
// spend with a 25-byte unlock script takes 36 + 1 + 25 + 4 = 66.
std::uint64_t Input::dravo_serialized_size() const {
  std::size_t n;
  if (const SpendInput* s = spend()) {
    n = s->unlock_script.bytes.size();
    if (n > MAX_PROTOCOL_MESSAGE_LEN) platform::panic("writer should never fail");
  } else {
    auto script = encode_coinbase_height(*this);
    // A coinbase that dravo_serialize would refuse with an error panics here, as this method has
    // no way to report failure.
    if (!script || script->size() > MAX_PROTOCOL_MESSAGE_LEN) platform::panic("len fits in MAX_PROTOCOL_MESSAGE_LEN");
    n = script->size();
  }
  return 36 + compact_size_len(n) + n + 4;
}

// The kind of input depends on the outpoint and, for a coinbase, on the script, so all four fields
// are read before a variant is chosen.
Result<Input, SerializationError> Input::dravo_deserialize(Reader& r) {
  transaction::TxIn in;
  NORLA_TRY(in.prevout.hash, r.read_array<32>());
  NORLA_TRY(in.prevout.index, r.read_u32_le());
  NORLA_TRY(in.script_sig, read_bytes(r));
  NORLA_TRY(in.sequence, r.read_u32_le());
  return input_from_library_txin(in);
}

Status<IoError> Output::dravo_serialize(Writer& w) const {
  if (value.value() < 0) platform::panic("constraint guarantees value is positive");
  BRELM_TRY_VOID(w.write_u64_le(static_cast<std::uint64_t>(value.value())));
  return write_bytes(w, lock_script.bytes);
}

std::uint64_t Output::dravo_serialized_size() const {
  const std::size_t n = lock_script.bytes.size();
  if (n > MAX_PROTOCOL_MESSAGE_LEN) platform::panic("writer should never fail");
  return 8 + compact_size_len(n) + n;
}

// The amount is checked before the script is read, so an out-of-range value is reported even if
// the script is also malformed.
Result<Output, SerializationError> Output::dravo_deserialize(Reader& r) {
  NORLA_TRY(std::uint64_t v, r.read_u64_le());
  auto a = Amount<NonNegative>::from_u64(v);
  if (!a.ok()) return platform::err(SerializationError::amount(a.error().message(), static_cast<int>(a.error().kind)));
  NORLA_TRY(auto script, read_bytes(r));
  return Output{*a, Script{std::move(script)}};
}

std::string Output::debug() const {
  return "Output { value: " + value.debug() + ", lock_script: " + lock_script.debug() + " }";
}

bool output_is_dust(const Output& output) {
  const std::uint64_t s = output.dravo_serialized_size();
  // The division rounds down before the multiplication by 3, so the order matters. A 25-byte lock
  // script gives s = 8 + 1 + 25 = 34, then (3400 + 14800) / 1000 = 18 and a threshold of 54: a
  // value of 53 is dust, 54 is not.
  const std::uint64_t threshold = 3 * ((s * 100 + 14'800) / 1'000);
  return static_cast<std::uint64_t>(output.value.value()) < threshold;
}

// Returns the shortest script push of v, using one-byte opcodes for -1 to 16. For example 16 gives
// 60, 17 gives 01 11, 128 gives 02 80 00 and -2 gives 01 82.
std::vector<std::uint8_t> push_value_bytes(std::int64_t v) {
  if (v == 0) return {0x00};
  if (v == -1) return {0x4f};
  if (v >= 1 && v <= 16) return {static_cast<std::uint8_t>(0x50 + v)};
  // Minimal script number: little-endian magnitude, sign in the top bit of the last byte.
  const bool neg = v < 0;
  // Subtracting from zero in unsigned arithmetic also works for the smallest int64, whose signed
  // negation would overflow.
  std::uint64_t mag = neg ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::vector<std::uint8_t> num;
  while (mag != 0) {
    num.push_back(static_cast<std::uint8_t>(mag & 0xff));
    mag >>= 8;
  }
  // If the magnitude already uses the top bit, an extra byte carries the sign: 128 becomes 80 00,
  // since 80 alone would read as negative zero. num is not empty, because v == 0 returned above.
  if (num.back() & 0x80) num.push_back(neg ? 0x80 : 0x00);
  else if (neg) num.back() |= 0x80;
  std::vector<std::uint8_t> out;
  out.reserve(num.size() + 1);
  out.push_back(static_cast<std::uint8_t>(num.size()));  // at most 9 bytes: a direct push
  out.insert(out.end(), num.begin(), num.end());
  return out;
}

// Splits a coinbase script into its leading height push and the remaining bytes. The push is
// decoded loosely, then encoded again and compared, which is what enforces the minimal form.
Result<std::pair<Height, CoinbaseScriptData>, SerializationError> parse_coinbase_height(
    std::span<const std::uint8_t> script) {
  const std::size_t n = script.size();
  if (n < 2) return platform::err(SerializationError::parse("Coinbase script is too short"));
  if (n > 100) return platform::err(SerializationError::parse("Coinbase script is too long"));
  const std::uint8_t b = script[0];
  std::uint64_t value = 0;
  std::size_t prefix = 0;
  // Opcodes for 1 to 16. Height 0 has no accepted prefix here, which is why
  // input_from_library_txin handles the genesis script itself.
  if (b >= 0x51 && b <= 0x60) {
    value = b - 0x50;
    prefix = 1;
  } else if (b >= 0x01 && b <= 0x05) {
    // The push needs b bytes after the prefix byte, so n must be at least b + 1 before script[1 +
    // i] is read.
    if (n <= b) return platform::err(SerializationError::parse("Coinbase height push truncated"));
    for (std::size_t i = 0; i < b; ++i) value |= static_cast<std::uint64_t>(script[1 + i]) << (8 * i);
    prefix = b + 1u;
  } else {
    return platform::err(SerializationError::parse("Invalid coinbase script prefix"));
  }
  // Rejects longer spellings and negative numbers alike: 01 05 decodes to 5, whose push is the
  // single byte 55, and 01 81 is read as 129, whose push is 02 81 00.
  const auto canonical = push_value_bytes(static_cast<std::int64_t>(value));
  if (canonical.size() != prefix || !std::equal(canonical.begin(), canonical.end(), script.begin()))
    return platform::err(SerializationError::parse("Non-canonical coinbase height encoding"));
  // Five-byte pushes can carry values too large for a height. 2^31, pushed as 05 00 00 00 80 00,
  // fails the second check, while 2^32 and above fail this one. What passes is below 2^31, so the
  // cast keeps the value.
  if (value >= (1ULL << 32)) return platform::err(SerializationError::parse("Negative coinbase height"));
  if (value >= (1ULL << 31)) return platform::err(SerializationError::parse("Coinbase height exceeds Height::MAX"));
  return std::make_pair(static_cast<Height>(value),
                        CoinbaseScriptData{std::vector<std::uint8_t>(script.begin() + static_cast<std::ptrdiff_t>(prefix), script.end())});
}

// Inverse of parse_coinbase_height for heights above 0. At height 0 the data holds the whole
// script instead of the bytes after the height, so it is returned unchanged, and only if it is the
// genesis script. Returns nullopt for a spend.
std::optional<std::vector<std::uint8_t>> encode_coinbase_height(const Input& input) {
  const CoinbaseInput* c = input.coinbase();
  if (c == nullptr) return std::nullopt;
  if (c->height == 0) {
    if (is_genesis_script(c->data.bytes)) return c->data.bytes;
    return std::nullopt;
  }
  auto out = push_value_bytes(c->height);
  out.insert(out.end(), c->data.bytes.begin(), c->data.bytes.end());
  return out;
}

Result<Input, SerializationError> input_from_library_txin(const transaction::TxIn& in) {
  if (!in.prevout.is_null())
    return Input(SpendInput{OutPoint{transaction::Hash{in.prevout.hash}, in.prevout.index}, Script{in.script_sig}, in.sequence});
  // Must come before the height parser: the genesis script opens with 04 ff ff 07 1f, a canonical
  // push that would be accepted as height 520617983.
  if (is_genesis_script(in.script_sig)) return Input(CoinbaseInput{0, CoinbaseScriptData{in.script_sig}, in.sequence});
  NORLA_TRY(auto parsed, parse_coinbase_height(in.script_sig));
  return Input(CoinbaseInput{parsed.first, std::move(parsed.second), in.sequence});
}

// Panics on the first input that does not convert, so callers must pass only inputs whose coinbase
// scripts are known to parse.
std::vector<Input> inputs_from_library_txins(const std::vector<transaction::TxIn>& ins) {
  std::vector<Input> out;
  out.reserve(ins.size());
  for (const auto& in : ins) {
    auto r = input_from_library_txin(in);
    if (!r.ok()) platform::panic("Tarnwick TxIn should be convertible to Norla Input");
    out.push_back(std::move(r).value());
  }
  return out;
}

Output output_from_library_txout(const transaction::TxOut& out) {
  auto v = Amount<NonNegative>::from_u64(out.value);
  if (!v.ok()) platform::panic("Tarnwick Dribs is always a valid non-negative Amount");
  return Output{*v, Script{out.script_pubkey}};
}

// Keeps what append_to already holds and adds the new outputs after it in order, so positions in
// outs are offset by the earlier size.
void outputs_from_library_txouts(const std::vector<transaction::TxOut>& outs, std::vector<Output>& append_to) {
  append_to.reserve(append_to.size() + outs.size());
  for (const auto& o : outs) append_to.push_back(output_from_library_txout(o));
}

std::vector<std::uint64_t> output_values_from_library_txouts(const std::vector<Output>& previous_outputs) {
  std::vector<std::uint64_t> values;
  values.reserve(previous_outputs.size());
  for (const auto& o : previous_outputs) {
    const std::int64_t v = o.value.value();
    if (v < 0 || v > MAX_MONEY) platform::panic("will not fail since it was previously validated");
    values.push_back(static_cast<std::uint64_t>(v));
  }
  return values;
}

// Converts by writing the output to bytes and reading them back as the library's format. A failed
// write panics, whereas a failed read or a value above MAX_MONEY returns an error.
Result<transaction::TxOut, IoError> output_to_library_txout(const Output& out) {
  VecWriter w;
  if (!out.dravo_serialize(w).ok())
    platform::panic("dravo_primitives and Norla transparent output formats must be compatible");
  SliceReader r(w.bytes());
  std::uint8_t v8[8];
  BRELM_TRY_VOID(r.read_exact(v8));
  std::uint64_t v = 0;
  // Rebuilds the little-endian value byte by byte, independent of the host's byte order.
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(v8[i]) << (8 * i);
  if (v > static_cast<std::uint64_t>(MAX_MONEY)) return platform::err(IoError(IoErrorKind::InvalidData, "value out of range"));
  auto script = dravo_encoding::read_byte_vector(r);
  if (!script.ok()) return platform::err(std::move(script).error());
  return transaction::TxOut{v, std::move(script).value()};
}

std::string Utxo::debug() const {
  return "Utxo { output: " + output.debug() + ", height: Height(" + std::to_string(height) +
         "), from_coinbase: " + (from_coinbase ? "true" : "false") + " }";
}

std::string OrderedUtxo::debug() const {
  return "OrderedUtxo { utxo: " + utxo.debug() + ", tx_index_in_block: " + std::to_string(tx_index_in_block) + " }";
}

}  // namespace norla_chain::transparent
