#pragma once
// The partially created transaction (PCDT): the records its container carries between the roles that
// create, prove, sign, combine and extract a transaction, and their byte form ("PCDT", a little-endian
// u32 version 1 or 2, then the compact-encoded body).
//
// The records keep the raw wire values: the roles convert them to the pool libraries' typed records
// when they need them, and comparisons between copies work on the bytes. Secrets (binding signing keys,
// dummy spend keys, spend authorization randomizers, the proof generation key's nsk) are held in
// `Secret32`, which wipes itself and compares in constant time.
//
// PCDT bytes carry secrets: never log them or their Base64 form.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace pcdt {

using Bytes = std::vector<std::uint8_t>;
using Bytes20 = std::array<std::uint8_t, 20>;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes33 = std::array<std::uint8_t, 33>;
using Bytes43 = std::array<std::uint8_t, 43>;
using Bytes64 = std::array<std::uint8_t, 64>;
using Bytes96 = std::array<std::uint8_t, 96>;
using Bytes192 = std::array<std::uint8_t, 192>;
using ProprietaryMap = std::map<std::string, Bytes>;

// 32 secret bytes: wiped on release and when moved from; == runs in constant time.
class Secret32 {
 public:
  Secret32() noexcept = default;
  explicit Secret32(const Bytes32& b) noexcept : s_(b) {}
  const Bytes32& expose() const noexcept { return s_.expose(); }
  friend bool operator==(const Secret32& a, const Secret32& b) noexcept { return a.s_.ct_equal(b.s_); }

 private:
  platform::SecretBytes<32> s_;
};

// ---- Global section ----------------------------------------------------------------------------------

inline constexpr std::uint32_t kV5VersionGroupId = 0x26A7270A;
inline constexpr std::uint32_t kV6VersionGroupId = 0xD884B698;

// tx_modifiable bits.
inline constexpr std::uint8_t kTransparentInputsModifiable = 0x01;
inline constexpr std::uint8_t kTransparentOutputsModifiable = 0x02;
inline constexpr std::uint8_t kHasSighashSingle = 0x04;
inline constexpr std::uint8_t kShieldedModifiable = 0x80;

struct PcdtGlobal {
  std::uint32_t tx_version = 0;
  std::uint32_t version_group_id = 0;
  std::uint32_t consensus_branch_id = 0;
  std::optional<std::uint32_t> fallback_lock_time;  // absent: 0
  std::uint32_t expiry_height = 0;
  std::uint32_t coin_type = 0;  // 133 on the main network, 1 elsewhere
  std::uint8_t tx_modifiable = 0;
  ProprietaryMap proprietary;
  friend bool operator==(const PcdtGlobal&, const PcdtGlobal&) = default;
};

// A key's derivation from a seed: its DRP-32 seed fingerprint and child indexes (hardened: bit 31).
struct PcdtDerivation {
  Bytes32 seed_fingerprint{};
  std::vector<std::uint32_t> derivation_path;
  friend bool operator==(const PcdtDerivation&, const PcdtDerivation&) = default;
};

// ---- transparent section -------------------------------------------------------------------------------

struct PcdtTransparentInput {
  Bytes32 prevout_txid{};
  std::uint32_t prevout_index = 0;
  std::optional<std::uint32_t> sequence;  // absent: 0xFFFFFFFF in the transaction
  std::optional<std::uint32_t> required_time_lock_time;
  std::optional<std::uint32_t> required_height_lock_time;
  std::optional<Bytes> script_sig;
  std::uint64_t value = 0;
  Bytes script_pubkey;
  std::optional<Bytes> redeem_script;
  std::map<Bytes33, Bytes> partial_signatures;
  std::uint8_t sighash_type = 0x01;
  std::map<Bytes33, PcdtDerivation> key_derivations;
  std::map<Bytes20, Bytes> ripemd160_preimages;
  std::map<Bytes32, Bytes> sha256_preimages;
  std::map<Bytes20, Bytes> hash160_preimages;
  std::map<Bytes32, Bytes> hash256_preimages;
  ProprietaryMap proprietary;
  friend bool operator==(const PcdtTransparentInput&, const PcdtTransparentInput&) = default;
};

struct PcdtTransparentOutput {
  std::uint64_t value = 0;
  Bytes script_pubkey;
  std::optional<Bytes> redeem_script;
  std::map<Bytes33, PcdtDerivation> key_derivations;
  std::optional<std::string> user_address;
  ProprietaryMap proprietary;
  friend bool operator==(const PcdtTransparentOutput&, const PcdtTransparentOutput&) = default;
};

struct PcdtTransparentBundle {
  std::vector<PcdtTransparentInput> inputs;
  std::vector<PcdtTransparentOutput> outputs;
  bool empty() const noexcept { return inputs.empty() && outputs.empty(); }
  friend bool operator==(const PcdtTransparentBundle&, const PcdtTransparentBundle&) = default;
};

// ---- Velmont section -----------------------------------------------------------------------------------

// A Merkle path: the leaf position and the 32 siblings from the leaf upwards.
struct PcdtWitness {
  std::uint32_t position = 0;
  std::array<Bytes32, 32> path{};
  friend bool operator==(const PcdtWitness&, const PcdtWitness&) = default;
};

struct PcdtProofGenerationKey {
  Bytes32 ak{};
  Secret32 nsk;
  friend bool operator==(const PcdtProofGenerationKey&, const PcdtProofGenerationKey&) = default;
};

struct PcdtVelmontSpend {
  Bytes32 cv{};
  Bytes32 nullifier{};
  Bytes32 rk{};
  std::optional<Bytes192> zkproof;
  std::optional<Bytes64> spend_auth_sig;
  std::optional<Bytes43> recipient;
  std::optional<std::uint64_t> value;
  std::optional<Bytes32> rcm;    // notes from before the note-seed rule
  std::optional<Bytes32> rseed;  // notes under the note-seed rule
  std::optional<Bytes32> rcv;
  std::optional<PcdtProofGenerationKey> proof_generation_key;
  std::optional<PcdtWitness> witness;
  std::optional<Secret32> alpha;
  std::optional<PcdtDerivation> derivation;
  std::optional<Secret32> dummy_ask;
  ProprietaryMap proprietary;
  friend bool operator==(const PcdtVelmontSpend&, const PcdtVelmontSpend&) = default;
};

struct PcdtVelmontOutput {
  Bytes32 cv{};
  Bytes32 cmu{};
  Bytes32 ephemeral_key{};
  Bytes enc_ciphertext;
  Bytes out_ciphertext;
  std::optional<Bytes192> zkproof;
  std::optional<Bytes43> recipient;
  std::optional<std::uint64_t> value;
  std::optional<Bytes32> rseed;
  std::optional<Bytes32> rcv;
  std::optional<Bytes32> ock;
  std::optional<PcdtDerivation> derivation;
  std::optional<std::string> user_address;
  ProprietaryMap proprietary;
  friend bool operator==(const PcdtVelmontOutput&, const PcdtVelmontOutput&) = default;
};

struct PcdtVelmontBundle {
  std::vector<PcdtVelmontSpend> spends;
  std::vector<PcdtVelmontOutput> outputs;
  __int128 value_sum = 0;
  std::optional<Bytes32> anchor;
  std::optional<Secret32> bsk;
  friend bool operator==(const PcdtVelmontBundle&, const PcdtVelmontBundle&) = default;
};

// ---- Tesmara and Harvenel sections ---------------------------------------------------------------------

// The note ciphertext of an action output: complete (580 bytes), or only the memo it is still to be made
// from (at most 512 bytes).
struct PcdtNoteCiphertext {
  enum class Kind : std::uint8_t { Complete = 0, MemoOnly = 1 };
  Kind kind = Kind::Complete;
  Bytes bytes;
  friend bool operator==(const PcdtNoteCiphertext&, const PcdtNoteCiphertext&) = default;
};

struct PcdtActionSpend {
  std::optional<Bytes32> nullifier;  // required when read
  std::optional<Bytes32> rk;         // required when read
  std::optional<Bytes64> spend_auth_sig;
  std::optional<Bytes43> recipient;
  std::optional<std::uint64_t> value;
  std::optional<Bytes32> rho;
  std::optional<Bytes32> rseed;
  std::optional<Bytes96> fvk;
  std::optional<PcdtWitness> witness;
  std::optional<Secret32> alpha;
  std::optional<PcdtDerivation> derivation;
  std::optional<Secret32> dummy_sk;
  ProprietaryMap proprietary;
  friend bool operator==(const PcdtActionSpend&, const PcdtActionSpend&) = default;
};

struct PcdtActionOutput {
  std::optional<Bytes32> cmx;
  Bytes32 ephemeral_key{};
  PcdtNoteCiphertext enc_ciphertext;
  Bytes out_ciphertext;
  std::optional<Bytes43> recipient;
  std::optional<std::uint64_t> value;
  std::optional<Bytes32> rseed;
  std::optional<Bytes32> ock;
  std::optional<PcdtDerivation> derivation;
  std::optional<std::string> user_address;
  ProprietaryMap proprietary;
  friend bool operator==(const PcdtActionOutput&, const PcdtActionOutput&) = default;
};

struct PcdtAction {
  std::optional<Bytes32> cv_net;
  PcdtActionSpend spend;
  PcdtActionOutput output;
  std::optional<Bytes32> rcv;
  friend bool operator==(const PcdtAction&, const PcdtAction&) = default;
};

// A value sum as magnitude and sign: magnitude 0 with the sign set is its own encoding.
struct PcdtValueSum {
  std::uint64_t magnitude = 0;
  bool negative = false;
  friend bool operator==(const PcdtValueSum&, const PcdtValueSum&) = default;
};

// Action-bundle flag bits.
inline constexpr std::uint8_t kSpendsEnabled = 0x01;
inline constexpr std::uint8_t kOutputsEnabled = 0x02;
inline constexpr std::uint8_t kCrossAddressEnabled = 0x04;

struct PcdtActionBundle {
  std::vector<PcdtAction> actions;
  std::uint8_t flags = 0x03;
  PcdtValueSum value_sum;
  std::optional<Bytes32> anchor;
  std::uint8_t note_version = 0;  // 0 the earlier note version, 1 the later
  std::optional<Bytes> zkproof;
  std::optional<Secret32> bsk;

  static PcdtActionBundle tesmara_empty() { return PcdtActionBundle{}; }
  static PcdtActionBundle harvenel_empty() {
    PcdtActionBundle b;
    b.flags = 0x07;
    b.note_version = 1;
    return b;
  }
  friend bool operator==(const PcdtActionBundle&, const PcdtActionBundle&) = default;
};

// ---- the container ---------------------------------------------------------------------------------------

struct Pcdt {
  PcdtGlobal global;
  PcdtTransparentBundle transparent;
  PcdtVelmontBundle velmont;
  PcdtActionBundle tesmara = PcdtActionBundle::tesmara_empty();
  PcdtActionBundle harvenel = PcdtActionBundle::harvenel_empty();
  friend bool operator==(const Pcdt&, const Pcdt&) = default;
};

// Why the compact decoder stopped; `text` is what follows "invalid PCDT encoding: ".
struct DecodeFailure {
  enum class Kind : std::uint8_t { UnexpectedEnd, BadVarint, BadBool, BadOption, BadUtf8, Custom };
  Kind kind = Kind::UnexpectedEnd;
  std::string text;
  friend bool operator==(const DecodeFailure&, const DecodeFailure&) = default;
};

struct PcdtParseError {
  enum class Kind : std::uint8_t { NotPcdt = 0, Invalid = 1, MissingRequiredField = 2, TooShort = 3, UnknownVersion = 4 };
  Kind kind = Kind::NotPcdt;
  DecodeFailure failure;  // Invalid
  std::string path;       // MissingRequiredField
  std::uint32_t version = 0;  // UnknownVersion
  std::string to_string() const;
  friend bool operator==(const PcdtParseError&, const PcdtParseError&) = default;
};

// Never produced for a PCDT held in memory; kept so that callers map it like any other failure.
struct PcdtSerializeError {
  std::string message;
};

// The container bytes: version 2 for a version 6 transaction or a non-empty Harvenel section, else
// version 1 when the sections can be written in it, else version 2.
[[nodiscard]] platform::Result<Bytes, PcdtSerializeError> serialize(Pcdt pcdt);
[[nodiscard]] platform::Result<Pcdt, PcdtParseError> parse(std::span<const std::uint8_t> bytes);

// The container version `serialize` would choose.
std::uint32_t chosen_version(const Pcdt& pcdt);

}  // namespace pcdt
