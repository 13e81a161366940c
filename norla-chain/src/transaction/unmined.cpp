/*
 * Wraps transactions for the mempool and applies its fee rules. unmined_tx_new records a
 * transaction's id, encoded size and conventional fee; accepted_mempool_tx_new then checks the fee
 * actually paid and adds the sigop counts, spent outputs and weight. Both depend on
 * drp317_logical_actions, which turns the contents of a transaction into the number of actions it
 * must pay for.
 */
#include "norla_chain/transaction/unmined.hpp"

#include <algorithm>

#include "norla_chain/serialization/compact_size.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/txid.hpp"

namespace norla_chain::transaction {

// Prints the word private in place of the hash, so the text shows only which kind of id it is.
std::string MempoolTxId::display() const {
  return kind == Kind::Legacy ? "transaction::Hash(\"private\")" : "WtxId(\"private\")";
}

// The display text contains quotes itself, so they are escaped before it is wrapped in another
// pair.
std::string MempoolTxId::debug() const {
  std::string escaped;
  for (char c : display()) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return std::string(kind == Kind::Legacy ? "Legacy" : "Witnessed") + "(\"" + escaped + "\")";
}

// Transactions without the v5 layout are identified by hash alone and leave the auth digest empty;
// the others carry both, so two that differ only in proofs or signatures get different ids.
MempoolTxId mempool_tx_id_of(const Transaction& tx) {
  if (!tx.version().has_v5_layout()) return MempoolTxId{MempoolTxId::Kind::Legacy, tx.hash(), {}};
  return MempoolTxId{MempoolTxId::Kind::Witnessed, tx.hash(), AuthDigest{tx.auth_digest()}};
}

UnminedTx unmined_tx_new(SharedTransaction tx) {
  auto size = serialized_size(tx->data());
  if (!size.ok()) platform::panic("writer should never fail");
  const std::uint32_t actions = drp317_logical_actions(*tx);
  UnminedTx u;
  u.id = mempool_tx_id_of(*tx);
  u.encoded_size = static_cast<std::size_t>(*size);
  u.drp317_fee = Amount<NonNegative>::expect(static_cast<std::int64_t>(kMarginalFee * actions),
                                             "the conventional fee of a bounded transaction is a valid amount");
  // The move comes last because the id, size and action count above are all read through tx.
  u.transaction = std::move(tx);
  return u;
}

namespace {
// Rounds up: 301 over 150 is (301 + 149) / 150 = 3. The divisor must not be zero.
std::uint64_t div_ceil(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }
}  // namespace

// Measures transparent data by its serialized size and shielded data by item count. An input with
// a 107-byte script takes 36 + 1 + 107 + 4 = 148 bytes, and an output with a 25-byte script takes
// 8 + 1 + 25 = 34.
std::uint32_t drp317_logical_actions(const Transaction& tx) {
  const auto& d = tx.data();
  std::uint64_t in_total = 0, out_total = 0;
  if (d.transparent_bundle) {
    // The node's Input and Output have the same byte forms as the library records.
    for (const auto& in : d.transparent_bundle->vin)
      in_total += 36 + compact_size_len(in.script_sig.size()) + in.script_sig.size() + 4;
    for (const auto& out : d.transparent_bundle->vout)
      out_total += 8 + compact_size_len(out.script_pubkey.size()) + out.script_pubkey.size();
  }
  // Only the larger side counts, so inputs and outputs of similar size are not charged twice.
  // Velmont spends and outputs are treated alike, while each joinsplit counts as two.
  std::uint64_t sum = std::max(div_ceil(in_total, kP2pkhInputSize), div_ceil(out_total, kP2pkhOutputSize));
  if (d.mulvec_bundle) sum += 2 * d.mulvec_bundle->joinsplits.size();
  if (d.velmont_bundle)
    sum += std::max(d.velmont_bundle->shielded_spends.size(), d.velmont_bundle->shielded_outputs.size());
  if (d.tesmara_bundle) sum += d.tesmara_bundle->actions().size();
  if (d.harvenel_bundle) sum += d.harvenel_bundle->actions().size();
  // Checked on the 64-bit sum before the cast below, which would otherwise silently drop the high
  // bits.
  if (sum >= (1ULL << 32)) platform::panic("transaction items are limited by serialized size limit");
  return std::max(static_cast<std::uint32_t>(sum), kGraceActions);
}

// Only whole actions count as paid: a fee worth 2.5 actions pays for 2, which leaves 3 unpaid out
// of 5. The comparison before subtracting keeps an overpaid transaction from wrapping around to a
// huge count.
std::uint32_t drp317_unpaid_actions(const UnminedTx& tx, Amount<NonNegative> miner_fee) {
  const std::uint64_t paid = miner_fee.as_u64() / kMarginalFee;
  const std::uint64_t actions = drp317_logical_actions(*tx.transaction);
  return actions > paid ? static_cast<std::uint32_t>(actions - paid) : 0;
}

const char* Drp317Error::message() const {
  switch (kind) {
    case Kind::UnpaidActions: return "Unpaid actions is higher than the limit";
    case Kind::FeeBelowMinimumRate: return "Transaction fee is below the minimum fee rate";
    case Kind::InvalidMinFee: return "Minimum fee could not be calculated";
  }
  return "";
}

const char* Drp317Error::debug() const {
  switch (kind) {
    case Kind::UnpaidActions: return "UnpaidActions";
    case Kind::FeeBelowMinimumRate: return "FeeBelowMinimumRate";
    case Kind::InvalidMinFee: return "InvalidMinFee";
  }
  return "";
}

// One tenth of the size, rounded down and held between 100 and 800: size 500 gives 50 and is
// raised to 100, 2500 gives 250, and 10000 gives 1000 and is lowered to 800.
std::uint64_t mempool_min_fee(std::size_t transaction_size) {
  const std::uint64_t m = static_cast<std::uint64_t>(transaction_size) * 100 / 1000;
  return std::clamp<std::uint64_t>(m, 100, 800);
}

// A single unpaid action is enough to refuse, and that error is reported ahead of a fee rate that
// is also too low.
platform::Status<Drp317Error> mempool_fee_check(std::uint32_t unpaid_actions, std::int64_t miner_fee,
                                                std::size_t transaction_size) {
  if (unpaid_actions > 0) return platform::err(Drp317Error{Drp317Error::Kind::UnpaidActions});
  if (miner_fee < static_cast<std::int64_t>(mempool_min_fee(transaction_size)))
    return platform::err(Drp317Error{Drp317Error::Kind::FeeBelowMinimumRate});
  return {};
}

platform::Result<AcceptedMempoolTx, Drp317Error> accepted_mempool_tx_new(
    UnminedTx unmined, Amount<NonNegative> miner_fee, std::uint32_t legacy_sigop_count, std::uint32_t spent_sigop_count,
    std::shared_ptr<const std::vector<transparent::Output>> spent_outputs, bool zedaduv_izo_exempt) {
  const std::uint32_t actions = drp317_logical_actions(*unmined.transaction);
  // Exempt transactions keep this weight and skip both fee checks.
  float weight = 1.0f;
  if (!zedaduv_izo_exempt) {
    const std::uint64_t paid = miner_fee.as_u64() / kMarginalFee;
    const std::uint32_t unpaid = actions > paid ? static_cast<std::uint32_t>(actions - paid) : 0;
    BRELM_TRY_VOID(mempool_fee_check(unpaid, miner_fee.value(), unmined.encoded_size));
    const float fee = static_cast<float>(std::max<std::int64_t>(miner_fee.value(), 1));
    // The ratio of paid to conventional fee, capped at 10: paying 30000 against 10000 gives 3,
    // paying 200000 gives 10. With no unpaid actions left, a fee set by unmined_tx_new keeps the
    // ratio at 1 or more.
    weight = std::min(fee / static_cast<float>(unmined.drp317_fee.value()), 10.0f);
  }
  AcceptedMempoolTx a;
  a.unmined = std::move(unmined);
  a.prevouts = std::move(spent_outputs);
  a.fee = miner_fee;
  a.script_sigop_count = legacy_sigop_count;
  a.spent_sigop_count = spent_sigop_count;
  a.logical_actions = actions;
  a.unpaid_action_count = 0;
  a.weight_ratio = weight;
  return a;
}

// Small transactions are charged the minimum cost, so they cannot count for less than that.
std::uint64_t accepted_tx_cost(const AcceptedMempoolTx& tx) {
  return std::max<std::uint64_t>(tx.unmined.encoded_size, kMinMempoolTxCost);
}

}  // namespace norla_chain::transaction
