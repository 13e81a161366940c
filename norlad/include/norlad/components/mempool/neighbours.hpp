#pragma once
// What the mempool asks of other parts of the node, as small interfaces the node adapts: the script
// library's templates and input policy, and the zAVI rules. Tests use fakes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_state/zavi/transaction_error.hpp"
#include "platform/result.hpp"

namespace norlad::components::mempool {

// The standard template of a locking script, reduced to what the relay policy reads.
struct LockTemplate {
  enum class Kind : std::uint8_t { PubKeyHash, ScriptHash, MultiSig, NullData, PubKey };
  Kind kind = Kind::PubKeyHash;
  std::size_t key_count = 0;  // MultiSig: the public keys listed
};

class ScriptPolicy {
 public:
  virtual ~ScriptPolicy() = default;
  // None when the script has no standard template.
  virtual std::optional<LockTemplate> classify_lock_script(std::span<const std::uint8_t> script) const = 0;
  virtual bool is_push_only(std::span<const std::uint8_t> script) const = 0;
  // The standard-inputs rule against the outputs the inputs spend (same length and order as the inputs).
  virtual bool inputs_pass_policy(const norla_chain::transaction::Transaction& tx,
                                  std::span<const norla_chain::transparent::Output> spent_outputs) const = 0;
};

// A zAVI conflict key: kind 0 carries a Bitcoin outpoint (32-byte id, then the 4-byte index, little-endian),
// kinds 1 and 2 a 32-byte identifier, kind 3 nothing. Unused payload bytes are zero, so two keys are equal
// exactly when kind and payload are.
struct ZaviConflictKey {
  std::uint8_t kind = 3;
  std::array<std::uint8_t, 36> payload{};
  friend bool operator==(const ZaviConflictKey&, const ZaviConflictKey&) = default;
};

struct ZaviConflictKeyHasher {
  std::size_t operator()(const ZaviConflictKey& k) const noexcept;
};

class ZaviRules {
 public:
  enum class TransactionKind : std::uint8_t { NotZavi, Gated, Other };
  virtual ~ZaviRules() = default;
  // The state library's refusal when the transaction's zAVI records do not give its keys.
  virtual platform::Result<std::vector<ZaviConflictKey>, norla_state::zavi::ZaviConflictKeyError> conflict_keys(
      const norla_chain::transaction::Transaction& tx) const = 0;
  virtual bool active_at(std::uint32_t height) const = 0;
  virtual bool secondary_active_at(std::uint32_t height) const = 0;
  // The payload size when the transaction's publication record is a deposit publication.
  virtual std::optional<std::uint64_t> deposit_payload_size(const norla_chain::transaction::Transaction& tx) const = 0;
  virtual bool is_service_publication(const norla_chain::transaction::Transaction& tx) const = 0;
  virtual bool policy_configured() const = 0;
  // NotZavi also for a malformed zAVI transaction.
  virtual TransactionKind transaction_kind(const norla_chain::transaction::Transaction& tx) const = 0;
  virtual bool recheck_trigger(const norla_chain::transaction::Transaction& tx) const = 0;
  virtual bool tip_flag(const norla_chain::block::Hash& block_hash) const = 0;
};

// The rules of a network without zAVI: never active, no keys, nothing is a zAVI transaction.
class NoZaviRules final : public ZaviRules {
 public:
  platform::Result<std::vector<ZaviConflictKey>, norla_state::zavi::ZaviConflictKeyError> conflict_keys(
      const norla_chain::transaction::Transaction&) const override {
    return std::vector<ZaviConflictKey>{};
  }
  bool active_at(std::uint32_t) const override { return false; }
  bool secondary_active_at(std::uint32_t) const override { return false; }
  std::optional<std::uint64_t> deposit_payload_size(const norla_chain::transaction::Transaction&) const override {
    return std::nullopt;
  }
  bool is_service_publication(const norla_chain::transaction::Transaction&) const override { return false; }
  bool policy_configured() const override { return false; }
  TransactionKind transaction_kind(const norla_chain::transaction::Transaction&) const override {
    return TransactionKind::NotZavi;
  }
  bool recheck_trigger(const norla_chain::transaction::Transaction&) const override { return false; }
  bool tip_flag(const norla_chain::block::Hash&) const override { return false; }
};

}  // namespace norlad::components::mempool
