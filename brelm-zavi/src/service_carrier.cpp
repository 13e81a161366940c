/*
 * Extracts service payloads from scripts and meters how many one block may carry.
 * summarize_service_payload reduces a payload either to its size and Merkle work or, for a header
 * batch, to the hash its first header builds on. charge_block_budget then charges that summary to
 * a running block budget, which it changes only when the payload is accepted. The last two
 * functions derive an outpoint and a mempool key from raw bytes.
 */
#include "brelm_zavi/service_carrier.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/withdrawal.hpp"

namespace brelm_zavi {
namespace {

namespace sce = service_carrier_error;

bool starts_with_kind(std::span<const std::uint8_t> p, std::uint8_t kind) {
  return p.size() >= 5 && std::equal(kZaviMagic.begin(), kZaviMagic.end(), p.begin()) && p[4] == kind;
}

// Counts one unit for each sibling hash in the two Merkle branches.
std::size_t branch_work(const DepositProof& p) { return p.deposit_branch.hashes.size() + p.coinbase_branch.hashes.size(); }

// The embedded proof of a withdrawal message (none for a quote).
const DepositProof* withdrawal_proof(const WithdrawalMessage& m) {
  if (const auto* b = std::get_if<WithdrawalBatch>(&m)) return &b->proof;
  if (const auto* r = std::get_if<ReserveRegistrationMessage>(&m)) return &r->proof;
  return nullptr;
}

}  // namespace

// Whatever has neither tag 0x09 nor 0x02 is read as a deposit, so an unknown tag is left to the
// deposit parser.
platform::Result<ServiceSummary, ServiceCarrierError> summarize_service_payload(std::span<const std::uint8_t> p) {
  if (starts_with_kind(p, 0x09)) {
    auto m = parse_withdrawal_message(p);
    if (!m.ok()) return platform::err(sce::Withdrawal{m.error()});
    const DepositProof* proof = withdrawal_proof(*m);
    return ServiceSummary(SizeSummary{p.size(), proof ? branch_work(*proof) : 0});
  }
  if (starts_with_kind(p, 0x02)) {
    auto batch = parse_service_header_batch(p);
    if (!batch.ok()) return platform::err(sce::InvalidHeaders{});
    return ServiceSummary(parse_bitcoin_header(batch->front()).prev_hash);
  }
  auto m = read_deposit_message(p);
  if (!m.ok()) return platform::err(sce::InvalidDeposit{});
  return ServiceSummary(SizeSummary{p.size(), branch_work(m->proof)});
}

platform::Status<ServiceBudgetError> charge_block_budget(ServiceBlockBudget& b, bool allowed, const ServiceSummary& summary,
                                                         const Hash32& spv_tip) {
  namespace sbe = service_budget_error;
  const SizeSummary* size = std::get_if<SizeSummary>(&summary);
  // A header batch relays a fork when its first header does not build on the current tip.
  const bool relays_fork = !size && std::get<Hash32>(summary) != spv_tip;
  // A fork relay and sized payloads exclude each other in either order. A second header batch is
  // caught further down.
  if ((size && b.fork_relay) || (relays_fork && b.size_summaries > 0))
    return platform::err(sbe::ForkRelayNotAlone{});
  if (!allowed || b.size_summaries + (b.header_batch ? 1 : 0) > kMaxBlockPublications)
    return platform::err(sbe::PublicationLimit{});
  if (size) {
    // Stops at SIZE_MAX instead of wrapping, so an overflowing sum cannot look small to the limits
    // below.
    const auto saturating = [](std::size_t a, std::size_t c) { return c > SIZE_MAX - a ? SIZE_MAX : a + c; };
    const std::size_t bytes = saturating(b.bytes, size->payload_length);
    const std::size_t work = saturating(b.merkle_work, size->merkle_work);
    // The block byte limit applies from the second sized payload on; the first is bound only by
    // the limit for a single push. The Merkle limit applies from the first.
    if (b.size_summaries >= kMaxBlockPublications || size->payload_length > kMaxServicePush ||
        work > kMaxBlockMerkleWork || (b.size_summaries > 0 && bytes > kMaxBlockServiceBytes))
      return platform::err(sbe::SizeBudget{});
    ++b.size_summaries;
    b.bytes = bytes;
    b.merkle_work = work;
    return {};
  }
  if (b.header_batch) return platform::err(sbe::HeaderBatchLimit{});
  b.header_batch = true;
  b.fork_relay = b.fork_relay || relays_fork;
  return {};
}

// Tries the tags in this order and returns the first match. A search error under one tag ends the
// lookup, while no match at all gives Ineligible.
platform::Result<Bytes, ServiceCarrierError> parse_service_carrier_script(std::span<const std::uint8_t> script) {
  const std::pair<std::uint8_t, std::size_t> kinds[] = {{0x02, kMaxHeaderPush}, {0x08, kMaxServicePush}, {0x09, kMaxServicePush}};
  for (const auto& [tag, max] : kinds) {
    auto push = find_zavi_push(script, zavi_tag(tag), max);
    if (!push.ok()) return platform::err(sce::InvalidScript{});
    if (*push) return std::move(**push);
  }
  return platform::err(sce::Ineligible{});
}

TxResult<BitcoinOutpoint> outpoint_from_raw_tx(std::span<const std::uint8_t> raw_tx, std::uint32_t vout) {
  auto id = bitcoin_txid(raw_tx);
  if (!id.ok()) return platform::err(id.error());
  BitcoinOutpoint o;
  // The outpoint stores the transaction id in the opposite byte order to bitcoin_txid.
  std::reverse_copy(id->begin(), id->end(), o.txid.begin());
  o.vout = vout;
  return o;
}

// Only bytes 32 to 63 enter the key, so entries that agree there share a key whatever else they
// hold.
platform::Result<Hash32, DepositRightEntryError> deposit_right_mempool_key(std::span<const std::uint8_t> entry) {
  if (entry.size() < 64) return platform::err(deposit_right_entry_error::Length{});
  return zavi_tagged_hash("BTC/deposit-right-mempool/v1", {entry.subspan(32, 32)});
}

}  // namespace brelm_zavi
