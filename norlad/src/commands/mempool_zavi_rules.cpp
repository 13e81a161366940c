/*
 * Answers the mempool's zAVI questions by calling the state library and translating its types into
 * the mempool's. Most answers depend only on the transaction or height passed in; `tip_flag` alone
 * reads the shared state cache and the tip watcher given to the constructor.
 */
#include "commands/mempool_zavi_rules.hpp"

#include <algorithm>
#include <variant>

#include "norla_state/zavi/genesis_context.hpp"
#include "norla_state/zavi/transaction.hpp"

namespace norlad::commands {

namespace mp = components::mempool;
namespace nz = norla_state::zavi;
namespace tx = norla_chain::transaction;

StateZaviRules::StateZaviRules(std::shared_ptr<const nz::ZaviStateCache> states,
                               std::optional<norla_state::service::chain_tip::LatestTipWatcher> latest_tip)
    : states_(std::move(states)), latest_tip_(std::move(latest_tip)) {}

platform::Result<std::vector<mp::ZaviConflictKey>, nz::ZaviConflictKeyError> StateZaviRules::conflict_keys(
    const tx::Transaction& t) const {
  auto keys = nz::zavi_conflict_keys(t, nz::private_pool_proof_reader());
  if (!keys.ok()) return platform::err(std::move(keys).error());
  std::vector<mp::ZaviConflictKey> out;
  out.reserve(keys->size());
  for (const nz::ZaviConflictKey& k : *keys) {
    mp::ZaviConflictKey m;
    // The kind travels as a plain number, so the mempool's reading of it has to follow the
    // library's enum values.
    m.kind = static_cast<std::uint8_t>(k.kind);
    if (k.kind != nz::ZaviConflictKey::Kind::Headers) std::copy(k.id.begin(), k.id.end(), m.payload.begin());
    // The output index follows the id in bytes 32 to 35, lowest byte first: 258 is stored as 2, 1,
    // 0, 0. Without it, two outputs of one Bitcoin transaction would share a key.
    if (k.kind == nz::ZaviConflictKey::Kind::BitcoinOutpoint)
      for (std::size_t i = 0; i < 4; ++i) m.payload[32 + i] = static_cast<std::uint8_t>(k.vout >> (8 * i));
    out.push_back(m);
  }
  return out;
}

bool StateZaviRules::active_at(std::uint32_t height) const { return nz::zavi_active_at(height); }

bool StateZaviRules::secondary_active_at(std::uint32_t height) const {
  return height >= nz::zavi_genesis_context().spv_activation_height;
}

std::optional<std::uint64_t> StateZaviRules::deposit_payload_size(const tx::Transaction& t) const {
  // No value means either no service publication or one whose summary is not a `SizeSummary`.
  const auto summary = nz::service_publication_summary(t);
  if (!summary) return std::nullopt;
  const auto* size = std::get_if<nz::SizeSummary>(&*summary);
  if (size == nullptr) return std::nullopt;
  return size->payload_length;
}

bool StateZaviRules::is_service_publication(const tx::Transaction& t) const { return nz::is_service_publication(t); }

mp::ZaviRules::TransactionKind StateZaviRules::transaction_kind(const tx::Transaction& t) const {
  const nz::ZaviEnvelope envelope = nz::classify_zavi_transaction(t);
  // A rejected envelope counts as `NotZavi` here, so this answer does not report the rejection.
  if (std::holds_alternative<nz::NoZavi>(envelope) || std::holds_alternative<nz::Rejection>(envelope))
    return TransactionKind::NotZavi;
  if (std::holds_alternative<nz::UtxoTransfer>(envelope)) return TransactionKind::Gated;
  return TransactionKind::Other;
}

bool StateZaviRules::recheck_trigger(const tx::Transaction& t) const { return nz::is_valid_header_publication(t); }

bool StateZaviRules::tip_flag(const norla_chain::block::Hash& block_hash) const {
  if (!states_ || !latest_tip_) return false;
  // Read once, so the hash compared and the parent used below belong to the same tip.
  const auto tip = latest_tip_->chain_tip_block();
  if (!tip || tip->hash != block_hash) return false;
  return nz::bitcoin_progress_between(states_.get(), tip->previous_block_hash, block_hash);
}

}  // namespace norlad::commands
