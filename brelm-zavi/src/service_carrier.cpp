#include "brelm_zavi/service_carrier.hpp"

#include <algorithm>
#include <utility>

#include "brelm_zavi/service_operations.hpp"
#include "brelm_zavi/withdrawal.hpp"

namespace brelm_zavi {
namespace {

platform::Err<std::string> fail(std::string_view text) { return platform::err(std::string(text)); }

bool starts_with_kind(std::span<const std::uint8_t> p, std::uint8_t kind) {
  return p.size() >= 5 && std::equal(kZaviMagic.begin(), kZaviMagic.end(), p.begin()) && p[4] == kind;
}

std::size_t branch_work(const DepositProof& p) { return p.deposit_branch.hashes.size() + p.coinbase_branch.hashes.size(); }

// The embedded proof of a withdrawal message (none for a quote).
const DepositProof* withdrawal_proof(const WithdrawalMessage& m) {
  if (const auto* b = std::get_if<WithdrawalBatch>(&m)) return &b->proof;
  if (const auto* r = std::get_if<ReserveRegistrationMessage>(&m)) return &r->proof;
  return nullptr;
}

}  // namespace

platform::Result<ServiceSummary, std::string> summarize_service_payload(std::span<const std::uint8_t> p) {
  if (starts_with_kind(p, 0x09)) {
    auto m = parse_withdrawal_message(p);
    if (!m.ok()) return platform::err(m.error());
    const DepositProof* proof = withdrawal_proof(*m);
    return ServiceSummary(SizeSummary{p.size(), proof ? branch_work(*proof) : 0});
  }
  if (starts_with_kind(p, 0x02)) {
    auto batch = parse_service_header_batch(p);
    if (!batch.ok()) return fail("invalid Bitcoin headers");
    return ServiceSummary(parse_bitcoin_header(batch->front()).prev_hash);
  }
  auto m = read_deposit_message(p);
  if (!m.ok()) return fail("invalid Bitcoin deposit encoding");
  return ServiceSummary(SizeSummary{p.size(), branch_work(m->proof)});
}

platform::Result<Bytes, std::string> parse_service_carrier_script(std::span<const std::uint8_t> script) {
  const std::pair<std::uint8_t, std::size_t> kinds[] = {{0x02, kMaxHeaderPush}, {0x08, kMaxServicePush}, {0x09, kMaxServicePush}};
  for (const auto& [tag, max] : kinds) {
    auto push = find_zavi_push(script, zavi_tag(tag), max);
    if (!push.ok()) return fail("invalid service carrier script");
    if (*push) return std::move(**push);
  }
  return fail("ineligible service carrier");
}

TxResult<BitcoinOutpoint> outpoint_from_raw_tx(std::span<const std::uint8_t> raw_tx, std::uint32_t vout) {
  auto id = bitcoin_txid(raw_tx);
  if (!id.ok()) return platform::err(id.error());
  BitcoinOutpoint o;
  std::reverse_copy(id->begin(), id->end(), o.txid.begin());
  o.vout = vout;
  return o;
}

platform::Result<Hash32, std::string> deposit_right_mempool_key(std::span<const std::uint8_t> entry) {
  if (entry.size() < 64) return fail("invalid BTC private transaction: Length");
  return zavi_tagged_hash("BTC/deposit-right-mempool/v1", {entry.subspan(32, 32)});
}

}  // namespace brelm_zavi
