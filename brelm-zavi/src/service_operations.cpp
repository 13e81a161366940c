/*
 * Applies service payloads to ZaviState, with the fifth byte choosing between Bitcoin headers, a
 * private deposit and a withdrawal message. Header batches are parsed, tied to a recent block on
 * the active chain, tried on a copy of the state and kept if they end in a tip with more work.
 * Deposits and withdrawals go to their own apply functions, whose errors are wrapped here. A
 * header change that displaces a proven block freezes the state, and a frozen state takes no
 * further service operations.
 */
#include "brelm_zavi/service_operations.hpp"

#include <algorithm>
#include <cstring>

#include "brelm_zavi/deposit_right.hpp"
#include "brelm_zavi/withdrawal.hpp"
#include "platform/panic.hpp"

namespace brelm_zavi {
namespace {

platform::Err<BtcSpvError> spv(BtcSpvError::Kind k) { return platform::err(BtcSpvError::of(k)); }

}  // namespace

// Layout: four magic bytes, 0x02, a zero byte, the count, then the 80-byte headers. The size must
// match exactly, so two headers take 7 + 160 = 167 bytes and one extra byte is a Length error.
platform::Result<std::vector<HeaderBytes>, PoolWireError> parse_service_header_batch(std::span<const std::uint8_t> p) {
  if (p.size() < 5 || !std::equal(kZaviMagic.begin(), kZaviMagic.end(), p.begin()) || p[4] != 0x02)
    return platform::err(PoolWireError::Version);
  if (p.size() < 7) return platform::err(PoolWireError::Length);
  if (p[5] != 0) return platform::err(PoolWireError::Tag);
  const std::size_t n = p[6];
  if (n == 0 || n > 160) return platform::err(PoolWireError::Shape);
  if (p.size() != 7 + 80 * n) return platform::err(PoolWireError::Length);
  std::vector<HeaderBytes> out(n);
  for (std::size_t i = 0; i < n; ++i) std::memcpy(out[i].data(), p.data() + 7 + 80 * i, 80);
  return out;
}

// Extends a copy of the header chain and moves it into the state after the checks pass, so an
// error leaves s untouched. An ok result can still come with s.frozen newly set.
SpvStatus apply_bitcoin_header_batch(ZaviState& s, std::uint32_t height, std::uint32_t block_time,
                                     std::span<const HeaderBytes> headers) {
  if (height < s.electrum.spv_activation_height) return spv(BtcSpvError::Kind::Inactive);
  if (headers.empty() || headers.size() > 160) return spv(BtcSpvError::Kind::BitcoinHeaders);
  // A state without an Electrum epoch has no header chain to extend.
  if (s.headers.headers.empty()) return spv(BtcSpvError::Kind::BitcoinHeaders);
  const HeaderPoint old_tip = best_bitcoin_header(s.headers);
  BitcoinHeaderChain chain = s.headers;
  std::vector<std::uint8_t> bytes(headers.size() * 80);
  for (std::size_t i = 0; i < headers.size(); ++i) std::memcpy(bytes.data() + 80 * i, headers[i].data(), 80);
  if (!add_bitcoin_headers(chain, bytes, headers.size(), true, block_time).ok())
    return spv(BtcSpvError::Kind::BitcoinHeaders);
  // Once the chain reaches the block just below the reserve's first height, that block must have
  // the hash stored in the reserve. Requiring a height above 0 keeps the subtraction from
  // wrapping.
  if (s.reserve && s.reserve->first_bitcoin_height > 0) {
    const std::uint32_t below = s.reserve->first_bitcoin_height - 1;
    if (best_bitcoin_header(chain).height >= below) {
      auto at = active_bitcoin_header_at(chain, below);
      if (!at || at->hash != s.reserve->previous_bitcoin_hash) return spv(BtcSpvError::Kind::BitcoinHeaders);
    }
  }
  s.headers = std::move(chain);
  if (s.frozen) return {};
  // If the old tip is still on the active chain, the batch did not displace a block below it.
  // Otherwise the proven heights are compared with the new active chain, and the first mismatch
  // freezes the state.
  auto same = active_bitcoin_header_at(s.headers, old_tip.height);
  if (same && same->hash == old_tip.hash) return {};
  for (const auto& entry : s.proven_bitcoin_blocks) {
    auto at = active_bitcoin_header_at(s.headers, entry.first);
    if (!at || at->hash != entry.second) {
      s.frozen = true;
      break;
    }
  }
  return {};
}

// Strict test: equal heights give false, as does a newer chain whose active branch has lost the
// older tip.
bool bitcoin_chain_extends(const ZaviState& newer, const ZaviState& older) {
  if (newer.frozen || older.frozen) return false;
  if (newer.headers.headers.empty() || older.headers.headers.empty()) return false;
  const HeaderPoint old_tip = best_bitcoin_header(older.headers);
  if (old_tip.height >= best_bitcoin_header(newer.headers).height) return false;
  auto at = active_bitcoin_header_at(newer.headers, old_tip.height);
  return at && at->hash == old_tip.hash;
}

platform::Status<ServiceOperationError> apply_bitcoin_service_operation(ZaviState& s, std::uint32_t h,
                                                                       std::uint32_t block_time, std::uint32_t x,
                                                                       std::span<const std::uint8_t> payload) {
  namespace soe = service_operation_error;
  const std::uint64_t latest = std::min<std::uint64_t>(std::uint64_t{h} + 48, 0xFFFF'FFFFu);
  // For h = 0 the subtraction wraps and the call is rejected whatever x is. For h = 100 the
  // accepted x runs from 100 to 148.
  if (h - 1u >= x || x > latest || payload.size() > 1'001'073 || s.frozen)
    return platform::err(soe::Window{});
  const bool zavi = payload.size() >= 5 && std::equal(kZaviMagic.begin(), kZaviMagic.end(), payload.begin());
  if (zavi && payload[4] == 0x09) {
    if (auto applied = apply_withdrawal_message(s, h, payload); !applied.ok())
      return platform::err(soe::Withdrawal{std::move(applied).error()});
    return {};
  }
  if (zavi && payload[4] == 0x08) {
    auto msg = read_deposit_message(payload);
    if (!msg.ok()) return platform::err(soe::DepositEncoding{msg.error()});
    if (auto credited = apply_private_deposit(s, h, *msg); !credited.ok())
      return platform::err(soe::DepositProof{credited.error()});
    return {};
  }
  auto headers = parse_service_header_batch(payload);
  if (!headers.ok()) return platform::err(soe::InvalidHeaders{headers.error()});
  const Hash32 anchor = parse_bitcoin_header(headers->front()).prev_hash;
  const BitcoinHeaderEntry* anchor_entry = s.headers.headers.find(anchor);
  if (!anchor_entry) return platform::err(soe::UnknownAnchor{});
  const HeaderPoint tip = best_bitcoin_header(s.headers);
  // With the tip at 800 the lowest allowed anchor is 769, a depth of 31. An anchor above the tip
  // counts as depth 0 instead of wrapping.
  const std::uint32_t depth = tip.height > anchor_entry->point.height ? tip.height - anchor_entry->point.height : 0;
  auto active = active_bitcoin_header_at(s.headers, anchor_entry->point.height);
  if (depth > 31 || !active || active->hash != anchor) return platform::err(soe::StaleAnchor{});
  Hash32 prev = anchor;
  Hash32 last{};
  // The headers must link one to the next from the anchor and all be new to the chain.
  for (const auto& hb : *headers) {
    const BitcoinHeader hdr = parse_bitcoin_header(hb);
    if (hdr.prev_hash != prev) return platform::err(soe::Discontinuous{});
    if (s.headers.headers.contains(hdr.hash)) return platform::err(soe::KnownHeader{});
    prev = last = hdr.hash;
  }
  ZaviState copy = s;
  if (auto applied = apply_bitcoin_header_batch(copy, h, block_time, *headers); !applied.ok())
    return platform::err(soe::InvalidHeaderChain{applied.error()});
  const HeaderPoint best = best_bitcoin_header(copy.headers);
  // The new best block has to be the batch's last header, with strictly more chainwork; a tie
  // keeps the current tip and drops the copy.
  if (best.hash != last || !(U256::from_be_bytes(best.chainwork) > U256::from_be_bytes(tip.chainwork)))
    return platform::err(soe::NotStronger{});
  s = std::move(copy);
  return {};
}

SpvStatus assign_reserve_index(ZaviState& s, std::uint32_t height, const std::array<std::uint8_t, 43>& receiver,
                               std::span<const std::uint8_t, 34> script_pub_key) {
  if (s.directory && s.directory->receivers.contains(receiver)) return spv(BtcSpvError::Kind::Registration);
  // Indexes are handed out downwards to first_index inclusive. With first_index 10 and
  // next_free_index 11 this call assigns 10, and the next sees 9 < 10 and refuses. Testing for 0
  // first avoids a wrap.
  if (s.directory && (s.directory->next_free_index == 0 || s.directory->next_free_index - 1 < s.directory->first_index))
    return spv(BtcSpvError::Kind::Registration);
  const Hash32 script_key = zavi_tagged_hash("bitcoin-script", {script_pub_key});
  if (!s.reserve) return spv(BtcSpvError::Kind::Inactive);
  if (s.reserve->assigned_scripts.contains(script_key)) return spv(BtcSpvError::Kind::Registration);
  if (!s.directory) return spv(BtcSpvError::Kind::Inactive);
  // The refusals all come before this first write, so a failed call leaves directory and reserve
  // as they were.
  const std::uint32_t index = --s.directory->next_free_index;
  s.directory->indexes.insert(index, receiver);
  ReceiverAssignment assignment;
  assignment.status = PlainRegistrationStatus{height, height, s.reserve->first_bitcoin_height};
  assignment.index = index;
  s.directory->receivers.insert(receiver, assignment);
  s.reserve->assigned_scripts.insert(script_key, Unit{});
  return {};
}

}  // namespace brelm_zavi
