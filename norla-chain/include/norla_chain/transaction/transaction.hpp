#pragma once
// The node's transaction record, versions 1 to 6: the serialized data of every pool plus the
// transaction id fixed when the transaction is read. Read-only once built and shared by reference.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/value_balance/value_balance.hpp"

namespace norla_chain::transparent {
struct OutPoint;
class Input;
}  // namespace norla_chain::transparent

namespace norla_chain::transaction {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// Consensus branches in upgrade order (the network parameters' enumeration).
using parameters::BranchId;
// The 32-bit value carried on the wire and in digests (0 for Mulvec).
std::uint32_t branch_id_value(BranchId b);
const char* branch_id_name(BranchId b);
// True for Nu6_3 and later branches.
bool branch_at_least_nu6_3(BranchId b);

struct TxVersion {
  enum class Kind : std::uint8_t { Mulvec, V3, V4, V5, V6 };
  Kind kind = Kind::V5;
  std::uint32_t mulvec_number = 0;  // n of Mulvec(n), at least 1

  static TxVersion mulvec(std::uint32_t n) { return {Kind::Mulvec, n}; }
  static TxVersion v3() { return {Kind::V3, 0}; }
  static TxVersion v4() { return {Kind::V4, 0}; }
  static TxVersion v5() { return {Kind::V5, 0}; }
  static TxVersion v6() { return {Kind::V6, 0}; }

  std::uint32_t header() const;
  // The version as a number: n of Mulvec(n), else 3 to 6.
  std::uint32_t number() const { return kind == Kind::Mulvec ? mulvec_number : header() & 0x7fffffffu; }
  std::uint32_t version_group_id() const;  // 0 for Mulvec(n)
  bool is_cravensole_form() const { return kind != Kind::Mulvec; }
  bool has_mulvec() const { return (kind == Kind::Mulvec && mulvec_number >= 2) || kind == Kind::V3 || kind == Kind::V4; }
  bool has_groth_joinsplits() const { return kind == Kind::V4; }
  bool has_v4_velmont() const { return kind == Kind::V4; }
  bool has_v5_layout() const { return kind == Kind::V5 || kind == Kind::V6; }
  bool has_harvenel() const { return kind == Kind::V6; }
  // "Mulvec", "V3", ...
  std::string debug() const;
  friend bool operator==(const TxVersion&, const TxVersion&) = default;
};

// Library-side transparent records; their byte forms are those of the node's Input and Output.
struct RawOutPoint {
  Bytes32 hash{};
  std::uint32_t index = 0;
  bool is_null() const { return index == 0xFFFFFFFFu && hash == Bytes32{}; }
  friend bool operator==(const RawOutPoint&, const RawOutPoint&) = default;
};
struct TxIn {
  RawOutPoint prevout;
  std::vector<std::uint8_t> script_sig;
  std::uint32_t sequence = 0;
  friend bool operator==(const TxIn&, const TxIn&) = default;
};
struct TxOut {
  std::uint64_t value = 0;  // at most MAX_MONEY
  std::vector<std::uint8_t> script_pubkey;
  friend bool operator==(const TxOut&, const TxOut&) = default;
};
struct TransparentBundle {
  std::vector<TxIn> vin;
  std::vector<TxOut> vout;
  bool is_coinbase() const { return vin.size() == 1 && vin[0].prevout.is_null(); }
  friend bool operator==(const TransparentBundle&, const TransparentBundle&) = default;
};

inline constexpr std::size_t kPhgrProofSize = 296;
inline constexpr std::size_t kGrothProofSize = 192;
inline constexpr std::size_t kMulvecCiphertextSize = 601;

struct JoinSplit {
  std::uint64_t vpub_old = 0;
  std::uint64_t vpub_new = 0;
  Bytes32 anchor{};
  std::array<Bytes32, 2> nullifiers{};
  std::array<Bytes32, 2> commitments{};
  Bytes32 ephemeral_key{};
  Bytes32 random_seed{};
  std::array<Bytes32, 2> macs{};
  std::vector<std::uint8_t> proof;  // 296 bytes (PHGR13) or 192 bytes (Groth16)
  std::array<std::array<std::uint8_t, kMulvecCiphertextSize>, 2> ciphertexts{};
  bool is_groth() const { return proof.size() == kGrothProofSize; }
  friend bool operator==(const JoinSplit&, const JoinSplit&) = default;
};
struct MulvecBundle {
  std::vector<JoinSplit> joinsplits;  // not empty
  Bytes32 joinsplit_pubkey{};
  Bytes64 joinsplit_sig{};
  friend bool operator==(const MulvecBundle&, const MulvecBundle&) = default;
};

inline constexpr std::size_t kEncCiphertextSize = 580;
inline constexpr std::size_t kOutCiphertextSize = 80;

struct SpendDescription {
  Bytes32 cv{};
  Bytes32 anchor{};
  Bytes32 nullifier{};
  Bytes32 rk{};
  std::array<std::uint8_t, kGrothProofSize> zkproof{};
  Bytes64 spend_auth_sig{};
  friend bool operator==(const SpendDescription&, const SpendDescription&) = default;
};
struct OutputDescription {
  Bytes32 cv{};
  Bytes32 cmu{};
  Bytes32 ephemeral_key{};
  std::array<std::uint8_t, kEncCiphertextSize> enc_ciphertext{};
  std::array<std::uint8_t, kOutCiphertextSize> out_ciphertext{};
  std::array<std::uint8_t, kGrothProofSize> zkproof{};
  friend bool operator==(const OutputDescription&, const OutputDescription&) = default;
};
// Exists only with at least one spend or output.
struct VelmontBundle {
  std::vector<SpendDescription> shielded_spends;
  std::vector<OutputDescription> shielded_outputs;
  std::int64_t value_balance = 0;
  Bytes64 binding_sig{};
  friend bool operator==(const VelmontBundle&, const VelmontBundle&) = default;
};

enum class ActionPool : std::uint8_t { Tesmara, Harvenel };

struct Flags {
  bool spends_enabled = false;
  bool outputs_enabled = false;
  bool cross_address_enabled = false;
  friend bool operator==(const Flags&, const Flags&) = default;
};

struct Action {
  Bytes32 nf{};
  Bytes32 rk{};
  Bytes32 cmx{};
  Bytes32 ephemeral_key{};
  std::array<std::uint8_t, kEncCiphertextSize> enc_ciphertext{};
  std::array<std::uint8_t, kOutCiphertextSize> out_ciphertext{};
  Bytes32 cv_net{};
  Bytes64 spend_auth_sig{};
  friend bool operator==(const Action&, const Action&) = default;
};

// Tesmara and Harvenel bundles share one type; the pool and bundle version (1, 2 or 3) decide what
// the flags may be. Build through from_parts, which refuses flags the version cannot carry.
class ActionBundle {
 public:
  static std::optional<ActionBundle> from_parts(std::vector<Action> actions, Flags flags, std::int64_t value_balance,
                                                Bytes32 anchor, std::vector<std::uint8_t> proof, Bytes64 binding_sig,
                                                ActionPool pool, std::uint8_t bundle_version);
  static bool flags_valid(Flags flags, ActionPool pool, std::uint8_t bundle_version);

  const std::vector<Action>& actions() const { return actions_; }
  Flags flags() const { return flags_; }
  std::int64_t value_balance() const { return value_balance_; }
  const Bytes32& anchor() const { return anchor_; }
  const std::vector<std::uint8_t>& proof() const { return proof_; }
  const Bytes64& binding_sig() const { return binding_sig_; }
  ActionPool pool() const { return pool_; }
  std::uint8_t bundle_version() const { return bundle_version_; }
  // Flags byte as written: bit 2 only for Harvenel. A bundle with invalid flags cannot exist.
  std::uint8_t flags_byte() const;

  // Test and builder hooks that keep the invariants.
  ActionBundle with_anchor(const Bytes32& a) const {
    ActionBundle b = *this;
    b.anchor_ = a;
    return b;
  }

  friend bool operator==(const ActionBundle&, const ActionBundle&) = default;

 private:
  ActionBundle() = default;
  std::vector<Action> actions_;
  Flags flags_;
  std::int64_t value_balance_ = 0;
  Bytes32 anchor_{};
  std::vector<std::uint8_t> proof_;
  Bytes64 binding_sig_{};
  ActionPool pool_ = ActionPool::Tesmara;
  std::uint8_t bundle_version_ = 1;
};

struct TransactionData {
  TxVersion version;
  BranchId consensus_branch_id = BranchId::Worsel;
  std::uint32_t lock_time = 0;
  std::uint32_t expiry_height = 0;
  std::optional<TransparentBundle> transparent_bundle;
  std::optional<MulvecBundle> mulvec_bundle;
  std::optional<VelmontBundle> velmont_bundle;
  std::optional<ActionBundle> tesmara_bundle;
  std::optional<ActionBundle> harvenel_bundle;
  friend bool operator==(const TransactionData&, const TransactionData&) = default;
};

// The 32-byte transaction id in internal byte order; shown byte-reversed.
struct Hash {
  Bytes32 bytes{};
  std::string to_hex() const;  // display (reversed) order
  std::string debug() const;   // transaction::Hash("...")
  friend bool operator==(const Hash&, const Hash&) = default;
  friend auto operator<=>(const Hash&, const Hash&) = default;
};

// Authorizing-data commitment of a version 5 or later transaction.
struct AuthDigest {
  Bytes32 bytes{};
  std::string to_hex() const;
  std::string debug() const;
  friend bool operator==(const AuthDigest&, const AuthDigest&) = default;
};

struct WtxId {
  Hash id;
  AuthDigest auth_digest;
  std::string debug() const;
  friend bool operator==(const WtxId&, const WtxId&) = default;
};

class SerializedTransaction {
 public:
  SerializedTransaction() = default;
  explicit SerializedTransaction(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // SerializedTransaction("hex"), long hex shortened to 500 + "..." + 499 characters.
  std::string debug() const;

 private:
  std::vector<std::uint8_t> bytes_;
};

// The nullifiers a list of bundle entries reveals, `PerItem` to an entry, read through `Get` in place.
template <class Item, std::size_t PerItem, const Bytes32& (*Get)(const Item&, std::size_t)>
class NullifierRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Bytes32;
    using difference_type = std::ptrdiff_t;
    using pointer = const Bytes32*;
    using reference = const Bytes32&;
    iterator() = default;
    iterator(const Item* item, std::size_t k) : item_(item), k_(k) {}
    const Bytes32& operator*() const { return Get(*item_, k_); }
    iterator& operator++() {
      if (++k_ == PerItem) {
        k_ = 0;
        ++item_;
      }
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    const Item* item_ = nullptr;
    std::size_t k_ = 0;
  };

  NullifierRange() = default;
  explicit NullifierRange(const std::vector<Item>& items) : items_(items.data()), count_(items.size()) {}
  iterator begin() const { return {items_, 0}; }
  iterator end() const { return {items_ + count_, 0}; }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_ * PerItem; }
  const Bytes32& operator[](std::size_t i) const { return Get(items_[i / PerItem], i % PerItem); }
  const Bytes32& front() const { return (*this)[0]; }

 private:
  const Item* items_ = nullptr;
  std::size_t count_ = 0;
};

class Transaction {
  // Declared first: the nullifier accessors below name them in their types.
  static const Bytes32& checked_nullifier(const Bytes32& b, const char* what);
  static const Bytes32& joinsplit_nullifier(const JoinSplit& js, std::size_t k) { return js.nullifiers[k]; }
  static const Bytes32& spend_nullifier(const SpendDescription& s, std::size_t) { return s.nullifier; }
  static const Bytes32& tesmara_action_nullifier(const Action& a, std::size_t) {
    return checked_nullifier(a.nf, "tesmara nullifier from valid transaction");
  }
  static const Bytes32& harvenel_action_nullifier(const Action& a, std::size_t) {
    return checked_nullifier(a.nf, "harvenel nullifier from valid transaction");
  }
 public:
  Transaction(Hash txid, TransactionData data) : txid_(txid), data_(std::move(data)) {}
  // A copy takes the computed digest with the data; a moved-from transaction computes its own again.
  Transaction(const Transaction& o) : txid_(o.txid_), data_(o.data_) { take_auth_digest(o); }
  Transaction(Transaction&& o) noexcept : txid_(o.txid_), data_(std::move(o.data_)) {
    take_auth_digest(o);
    o.auth_state_.store(kDigestAbsent, std::memory_order_relaxed);
  }
  Transaction& operator=(const Transaction& o) {
    if (this != &o) {
      txid_ = o.txid_;
      data_ = o.data_;
      take_auth_digest(o);
    }
    return *this;
  }
  Transaction& operator=(Transaction&& o) noexcept {
    if (this != &o) {
      txid_ = o.txid_;
      data_ = std::move(o.data_);
      take_auth_digest(o);
      o.auth_state_.store(kDigestAbsent, std::memory_order_relaxed);
    }
    return *this;
  }
  // Computes the id from the data (double SHA-256 of the bytes for versions 1 to 4).
  static Transaction from_data(TransactionData data);

  const Hash& hash() const { return txid_; }
  const TransactionData& data() const { return data_; }
  TxVersion version() const { return data_.version; }

  // Nullifiers, pool by pool, in byte order of the bundles: views over the bundle's own storage, so a
  // walk over them allocates nothing. Empty without the pool's bundle.
  using MulvecNullifiers = NullifierRange<JoinSplit, 2, &Transaction::joinsplit_nullifier>;
  using VelmontNullifiers = NullifierRange<SpendDescription, 1, &Transaction::spend_nullifier>;
  using TesmaraNullifiers = NullifierRange<Action, 1, &Transaction::tesmara_action_nullifier>;
  using HarvenelNullifiers = NullifierRange<Action, 1, &Transaction::harvenel_action_nullifier>;
  MulvecNullifiers mulvec_nullifiers() const {
    return data_.mulvec_bundle ? MulvecNullifiers(data_.mulvec_bundle->joinsplits) : MulvecNullifiers();
  }
  VelmontNullifiers velmont_nullifiers() const {
    return data_.velmont_bundle ? VelmontNullifiers(data_.velmont_bundle->shielded_spends) : VelmontNullifiers();
  }
  TesmaraNullifiers tesmara_nullifiers() const {
    return data_.tesmara_bundle ? TesmaraNullifiers(data_.tesmara_bundle->actions()) : TesmaraNullifiers();
  }
  HarvenelNullifiers harvenel_nullifiers() const {
    return data_.harvenel_bundle ? HarvenelNullifiers(data_.harvenel_bundle->actions()) : HarvenelNullifiers();
  }
  std::vector<Bytes32> velmont_anchors() const;

  std::vector<transparent::Input> inputs() const;
  ValueBalance<NegativeAllowed> velmont_value_balance() const;
  ValueBalance<NegativeAllowed> tesmara_value_balance() const;
  ValueBalance<NegativeAllowed> harvenel_value_balance() const;
  std::vector<Amount<NonNegative>> mulvec_vpub_old_values() const;
  std::vector<Amount<NonNegative>> mulvec_vpub_new_values() const;

  bool is_coinbase() const;
  bool has_no_null_prevout() const;
  std::size_t velmont_spend_count() const;
  bool has_inputs() const;
  bool has_outputs() const;

  SerializedTransaction to_serialized() const;
  std::string debug() const;

  // `auth_digest` of the data, computed on the first call and kept: a block's transactions are asked for it
  // by the verifier, the script cache and the block's authorizing data root. Safe from any thread.
  Bytes32 auth_digest() const;

 private:
  static constexpr std::uint8_t kDigestAbsent = 0, kDigestWriting = 1, kDigestReady = 2;
  void take_auth_digest(const Transaction& o) {
    const bool ready = o.auth_state_.load(std::memory_order_acquire) == kDigestReady;
    if (ready) auth_value_ = o.auth_value_;
    auth_state_.store(ready ? kDigestReady : kDigestAbsent, std::memory_order_release);
  }

  Hash txid_;
  TransactionData data_;
  mutable std::atomic<std::uint8_t> auth_state_{kDigestAbsent};
  mutable Bytes32 auth_value_{};
};

using SharedTransaction = std::shared_ptr<const Transaction>;

// A Tesmara or Harvenel nullifier from its 32-byte encoding: a canonical Moravi base element, else
// Parse("Invalid moravi::Base value for tesmara Nullifier").
[[nodiscard]] platform::Result<Bytes32, SerializationError> nullifier_from_bytes(const Bytes32& bytes);
// The key of a Tesmara or Harvenel nullifier row. Nullifiers are held in their canonical encoding
// already, so this is the stored bytes.
inline const Bytes32& nullifier_disk_bytes(const Bytes32& nullifier) { return nullifier; }

}  // namespace norla_chain::transaction
