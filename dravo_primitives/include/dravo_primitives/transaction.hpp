#pragma once
// The wallet-side transaction model: versions, consensus branches, ids, the per-pool bundles of a
// finished (authorised) transaction, and the frozen transaction that carries its id.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dravo_primitives/io.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_protocol/value.hpp"
#include "dravo_transparent/builder.hpp"
#include "tesmara/bundle.hpp"
#include "velmont_crypto/bundle.hpp"

namespace dravo_primitives {

using Bytes32 = std::array<std::uint8_t, 32>;
using dravo_protocol::BranchId;

// ---- versions ----
inline constexpr std::uint32_t kOverwinterFlag = 0x80000000u;
inline constexpr std::uint32_t kV3VersionGroupId = 0x03C48270u;
inline constexpr std::uint32_t kV4VersionGroupId = 0x892F2085u;
inline constexpr std::uint32_t kV5VersionGroupId = 0x26A7270Au;
inline constexpr std::uint32_t kV6VersionGroupId = 0xD884B698u;

class TxVersion {
 public:
  enum class Kind : std::uint8_t { Mulvec, V3, V4, V5, V6 };

  static TxVersion mulvec(std::uint32_t n);  // n in 1..=0x7FFFFFFF, else a panic
  static constexpr TxVersion v3() { return TxVersion(Kind::V3, 3); }
  static constexpr TxVersion v4() { return TxVersion(Kind::V4, 4); }
  static constexpr TxVersion v5() { return TxVersion(Kind::V5, 5); }
  static constexpr TxVersion v6() { return TxVersion(Kind::V6, 6); }
  // From a header word and, when bit 31 is set, its version group id; none outside the version table.
  [[nodiscard]] static std::optional<TxVersion> from_header(std::uint32_t header, std::uint32_t version_group_id);

  Kind kind() const noexcept { return kind_; }
  std::uint32_t number() const noexcept { return n_; }
  std::uint32_t header() const noexcept { return kind_ == Kind::Mulvec ? n_ : (n_ | kOverwinterFlag); }
  // 0 for the Mulvec versions.
  std::uint32_t version_group_id() const noexcept;

  bool has_mulvec() const noexcept { return kind_ == Kind::Mulvec ? n_ >= 2 : kind_ <= Kind::V4; }
  bool has_cravensole() const noexcept { return kind_ >= Kind::V3; }
  bool has_velmont() const noexcept { return kind_ >= Kind::V4; }
  bool has_tesmara() const noexcept { return kind_ >= Kind::V5; }
  bool has_harvenel() const noexcept { return kind_ == Kind::V6; }
  // JoinSplit proofs are Groth16 from V4 on.
  bool uses_groth_joinsplits() const noexcept { return kind_ >= Kind::V4; }
  // "Mulvec(2)", "V3", ...
  std::string debug() const;

  friend constexpr bool operator==(TxVersion, TxVersion) = default;

 private:
  constexpr TxVersion(Kind k, std::uint32_t n) : kind_(k), n_(n) {}
  Kind kind_;
  std::uint32_t n_;
};

// ---- consensus branches (the values are dravo_protocol's) ----
using dravo_protocol::branch_id_from_u32;
inline std::uint32_t branch_id_to_u32(BranchId b) noexcept { return dravo_protocol::consensus_branch_id(b); }
// "Mulvec", "Cravensole", ..., "Nu6_3", "Nu7".
std::string_view branch_debug_name(BranchId branch);

// ---- ids ----
struct TxId {
  Bytes32 bytes{};
  // Byte-reversed lower-case hex.
  std::string to_string() const;
  friend bool operator==(const TxId&, const TxId&) = default;
  friend auto operator<=>(const TxId&, const TxId&) = default;
};

// Returned when a digest is asked of an action bundle in a transaction format without it.
struct InvalidTransactionVersion {
  friend bool operator==(InvalidTransactionVersion, InvalidTransactionVersion) = default;
};

// ---- transparent ----
using dravo_transparent::OutPoint;
using dravo_transparent::Script;
using dravo_transparent::TxIn;
using dravo_transparent::TxOut;

struct TransparentBundle {
  std::vector<TxIn> vin;
  std::vector<TxOut> vout;
  // Exactly one input, spending the null outpoint.
  bool is_coinbase() const noexcept;
  std::string debug() const;
  friend bool operator==(const TransparentBundle&, const TransparentBundle&) = default;
};
bool is_null_outpoint(const OutPoint& o) noexcept;

// ---- Mulvec ----
inline constexpr std::size_t kGrothProofSize = 192;
inline constexpr std::size_t kLegacyProofSize = 296;
inline constexpr std::size_t kJsCiphertextSize = 601;

// A JoinSplit proof: Groth16 (192 bytes, from V4 on) or the older system's 296 bytes, carried opaque.
struct MulvecProof {
  using Groth16 = std::array<std::uint8_t, kGrothProofSize>;
  using Legacy = std::array<std::uint8_t, kLegacyProofSize>;
  std::variant<Groth16, Legacy> form{Groth16{}};

  bool is_groth16() const noexcept { return std::holds_alternative<Groth16>(form); }
  std::span<const std::uint8_t> bytes() const noexcept {
    return std::visit([](const auto& p) { return std::span<const std::uint8_t>(p); }, form);
  }
  friend bool operator==(const MulvecProof&, const MulvecProof&) = default;
};

struct JSDescription {
  dravo_protocol::DribBalance vpub_old;
  dravo_protocol::DribBalance vpub_new;
  Bytes32 anchor{};
  std::array<Bytes32, 2> nullifiers{};
  std::array<Bytes32, 2> commitments{};
  Bytes32 ephemeral_key{};
  Bytes32 random_seed{};
  std::array<Bytes32, 2> macs{};
  MulvecProof proof;
  std::array<std::array<std::uint8_t, kJsCiphertextSize>, 2> ciphertexts{};

  // One description; use_groth selects the 192-byte proof, else the 296-byte one. The proof is written
  // in the form the description holds.
  [[nodiscard]] static IoResult<JSDescription> read(Reader& r, bool use_groth);
  void write(Sink& s) const;
  std::string debug() const;
  friend bool operator==(const JSDescription&, const JSDescription&) = default;
};

namespace mulvec {
// The JoinSplit field of a transaction that has at least one description.
struct Bundle {
  std::vector<JSDescription> joinsplits;  // never empty
  Bytes32 joinsplit_pubkey{};
  std::array<std::uint8_t, 64> joinsplit_sig{};
  std::string debug() const;
  friend bool operator==(const Bundle&, const Bundle&) = default;
};
}  // namespace mulvec

// vpub_new - vpub_old summed over the descriptions; none when a partial sum leaves the money range.
std::optional<dravo_protocol::DribBalance> joinsplit_value_balance(const mulvec::Bundle& bundle);

// ---- shielded pools ----
// A finished Velmont bundle: at least one spend or output, value balance within the money range.
using VelmontBundle = velmont_crypto::AuthorizedBundle;
// A finished action bundle of either pool; its bundle version names the pool.
using ActionBundle = tesmara::Bundle<tesmara::Authorized>;
// The debug forms of the two shielded bundle types, whose types belong to their pools' libraries.
std::string velmont_bundle_debug(const VelmontBundle& bundle);
std::string action_bundle_debug(const ActionBundle& bundle);

// ---- the transaction ----
struct TransactionData {
  TxVersion version = TxVersion::v5();
  BranchId consensus_branch_id = BranchId::Nu5;
  std::uint32_t lock_time = 0;
  std::uint32_t expiry_height = 0;
  std::optional<TransparentBundle> transparent_bundle;
  std::optional<mulvec::Bundle> mulvec_bundle;
  std::optional<VelmontBundle> velmont_bundle;
  std::optional<ActionBundle> tesmara_bundle;
  std::optional<ActionBundle> harvenel_bundle;
  // TransactionData { version: V5, consensus_branch_id: Nu5, ... }, the fields in declared order.
  std::string debug() const;
};

// Contents frozen with their id; formed only by the reader or compute_txid.
class Transaction {
 public:
  const TxId& txid() const noexcept { return txid_; }
  const TransactionData& data() const noexcept { return data_; }
  const TransactionData* operator->() const noexcept { return &data_; }
  // Transaction { txid: TxId("<hex>"), data: TransactionData { ... } }
  std::string debug() const;

 private:
  Transaction(TxId id, TransactionData data) : txid_(id), data_(std::move(data)) {}
  TxId txid_;
  TransactionData data_;
  // Declared for the library's readers and id computations in src/freeze.hpp, so no caller sets an id.
  friend Transaction freeze_transaction(TxId, TransactionData);
};

}  // namespace dravo_primitives
