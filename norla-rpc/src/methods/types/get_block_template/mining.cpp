/*
 * Decides whether the node is synced enough for mining work and judges block proposals. A proposal
 * passes the sync gate, then has its transactions taken from the cache or is parsed in full; on
 * networks with a reissuance height its parent, height and subsidy are compared with the current
 * chain, and last it goes to the verifier. Accepted proposals are remembered so that a
 * resubmission with the same body skips parsing. A refused block is a normal result with a
 * hyphenated reason, while an RpcError means that no verdict was reached.
 */
#include "norla_rpc/methods/types/get_block_template/mining.hpp"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>
#include <mutex>

#include "norla_chain/block/header.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_consensus/checks/block.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace norla_rpc {

namespace {

constexpr norla_chain::parameters::Magic kPinnedMagic = {'B', 'R', 'E', '2'};
constexpr std::string_view kTemplateLogTarget = "norla_rpc::methods::types::get_block_template";
constexpr const char* kHint = "Hint: check your network connection, clock, and time zone settings.";

// The header's length at the front of the bytes, when they begin with a well-formed header.
std::optional<std::size_t> header_length(std::span<const std::uint8_t> bytes,
                                         std::shared_ptr<const norla_chain::block::Header>* out = nullptr) {
  // Bytes after the header are allowed, as the length is simply what the reader consumed. The out
  // pointer is set only on success.
  norla_chain::SliceReader r(bytes);
  auto header = norla_chain::block::Header::dravo_deserialize(r);
  if (!header.ok()) return std::nullopt;
  if (out) *out = std::make_shared<const norla_chain::block::Header>(std::move(*header));
  return bytes.size() - r.remaining();
}

// Alphabetic or numeric in the Unicode sense, as the C library's UTF-8 character classes give it.
bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  // Created once, on the first character beyond ASCII, and kept for the life of the process.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale every character beyond ASCII counts as a letter, so words pass through as written.
  if (utf8 == static_cast<locale_t>(nullptr)) return true;
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace

// Rounds the seconds down so that the nanoseconds are never negative. An age of -1.5 seconds first
// splits into -1 and -500000000, then becomes secs -2 and nanos 500000000. Negative ages arise
// when the tip's block time is ahead of the local clock.
std::string time_since_tip_debug(std::chrono::nanoseconds age) {
  const std::int64_t ns = age.count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  return "TimeDelta { secs: " + std::to_string(secs) + ", nanos: " + std::to_string(nanos) + " }";
}

platform::Status<RpcError> ensure_synced_for_mining(const norla_chain::parameters::Network& network,
                                                   const ChainTipSource& tip, const SyncStatusSource& sync,
                                                   std::chrono::system_clock::time_point now) {
  // Comes before the tip lookup, so a network without proof of work passes even when it has no tip
  // yet.
  if (network.disable_pow()) return {};
  const auto best = tip.best_tip();
  if (!best) return platform::err(RpcError{-1, "no chain tip available yet"});
  const auto age = now - std::chrono::system_clock::time_point(std::chrono::seconds(best->block_time));
  const auto age_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(age);
  bool synced;
  // The tip's age counts only on networks that are not configured. A configured network with the
  // pinned magic passes whatever the sync status says; other configured ones need to be close to
  // the tip.
  if (network.is_configured()) {
    synced = network.magic() == kPinnedMagic || sync.is_close_to_tip();
  } else {
    // Both conditions must hold. A tip dated ahead of the clock has a negative age and so meets
    // the age limit.
    synced = sync.is_close_to_tip() && age_ns <= std::chrono::seconds(kMaxMainnetTipAgeSeconds);
  }
  if (synced) return {};
  const std::string local_tip = "Height(" + std::to_string(best->height) + ")";
  platform::log::info(kTemplateLogTarget,
                      "Norla has not synced to the chain tip. Hint: check your network connection, clock, and time "
                      "zone settings.",
                      {{"time_since_tip", time_since_tip_debug(age_ns)}, {"local_tip_height", local_tip}});
  return platform::err(RpcError{-10, "Norla has not synced to the chain tip, time since tip: " +
                                         time_since_tip_debug(age_ns) + ", local tip: " + local_tip + ". " + kHint});
}

platform::Status<RpcError> ensure_synced_for_precompute(const norla_chain::parameters::Network& network,
                                                       const ChainTipSource& tip, const SyncStatusSource& sync,
                                                       std::chrono::system_clock::time_point now) {
  // The catching-up test is an extra condition on top of the mining gate, and it also applies to
  // networks without proof of work, which pass that gate at once.
  if (auto st = ensure_synced_for_mining(network, tip, sync, now); !st.ok()) return st;
  if (sync.is_catching_up()) return platform::err(RpcError{-10, "the node is catching up with the network's chain tip"});
  return {};
}

// Turns each run of other characters into one hyphen and leaves none at either end. For example,
// "BadHeight { height: 5 }" becomes "badheight-height-5": the space, brace and space collapse into
// one hyphen, and the one left by the closing part is trimmed.
std::string proposal_rejection_reason(std::string_view debug_rendering) {
  std::string out;
  out.reserve(debug_rendering.size());
  for (std::size_t i = 0; i < debug_rendering.size();) {
    const std::size_t start = i;
    // Advances i past the character. The loop has no other step, so it relies on this call moving
    // forward even when it returns nothing for malformed bytes.
    const std::optional<char32_t> c = platform::utf8_next_code_point(debug_rendering, i);
    if (!c || !is_unicode_alphanumeric(*c)) {
      if (!out.empty() && out.back() != '-') out.push_back('-');
      continue;
    }
    // Only ASCII capitals are lowered; a letter beyond ASCII is copied with its original bytes and
    // case.
    if (*c >= 'A' && *c <= 'Z') {
      out.push_back(static_cast<char>(*c - 'A' + 'a'));
    } else {
      out.append(debug_rendering.substr(start, i - start));
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The added quotes give the text the form of a quoted string's debug rendering. They leave no
// trace in the result: the first is dropped because the output is still empty, and the hyphen from
// the last is trimmed.
std::string proposal_rejection_reason_for_text(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return proposal_rejection_reason(quoted);
}

// ---- proposal cache

std::optional<norla_chain::block::Block> ProposalCache::lookup(std::span<const std::uint8_t> proposal) const {
  // An oversized proposal counts as a miss, and the caller then goes on to parse it.
  if (proposal.size() > kMaxProposalBytes) return std::nullopt;
  std::shared_ptr<const norla_chain::block::Header> header;
  // The header is parsed anew on every lookup and only the bytes after it are compared. A proposal
  // whose nonce or time alone has changed therefore still hits, and the returned block joins the
  // new header to the cached transactions.
  const auto len = header_length(proposal, &header);
  if (!len) return std::nullopt;
  const auto body = proposal.subspan(*len);
  platform::SharedLock lock(lock_);
  for (const auto& e : entries_) {
    if (e.body->size() == body.size() && std::equal(body.begin(), body.end(), e.body->begin()))
      return norla_chain::block::Block{header, e.transactions};
  }
  return std::nullopt;
}

// The block must be the one these bytes encode, since a later hit on the body returns its
// transactions unchecked against the bytes.
void ProposalCache::remember(const norla_chain::block::Block& block, std::span<const std::uint8_t> proposal) {
  const auto len = header_length(proposal);
  if (!len) return;
  const auto body = proposal.subspan(*len);
  platform::WriterLock lock(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->body->size() == body.size() && std::equal(body.begin(), body.end(), it->body->begin())) {
      // A known body moves to the back, so the front is the entry remembered longest ago and the
      // first to be evicted. The entry is moved out before the erase, which invalidates the
      // iterator, and the function returns without using it again.
      Entry e = std::move(*it);
      entries_.erase(it);
      entries_.push_back(std::move(e));
      return;
    }
  }
  if (entries_.size() >= kProposalCacheEntries) entries_.pop_front();
  entries_.push_back({std::make_shared<const std::vector<std::uint8_t>>(body.begin(), body.end()), block.transactions});
}

std::size_t ProposalCache::size() const {
  platform::SharedLock lock(lock_);
  return entries_.size();
}

// ---- proposal check

platform::Result<ProposalResult, RpcError> check_block_proposal(const ProposalContext& ctx,
                                                              std::span<const std::uint8_t> proposal) {
  if (auto gate = ensure_synced_for_mining(ctx.network, ctx.tip, ctx.sync, ctx.now); !gate.ok())
    return platform::err(gate.error());

  std::optional<norla_chain::block::Block> block = ctx.cache.lookup(proposal);
  if (!block) {
    auto parsed = norla_chain::block::block_from_bytes(proposal);
    if (!parsed.ok()) {
      platform::log::info(kTemplateLogTarget, "error response from block parser in CheckProposal request",
                          {{"parse_error", parsed.error().debug()}});
      // A block that cannot be parsed is answered as a rejected proposal, not as a failed call.
      return ProposalResult{proposal_rejection_reason(parsed.error().debug())};
    }
    block = std::move(*parsed);
  }
  std::optional<std::uint32_t> coinbase_height;
  if (auto h = block->coinbase_height()) coinbase_height = h->value;

  const bool reissuance = norla_chain::parameters::reissuance_height(ctx.network).has_value();
  if (reissuance) {
    auto answer = ctx.services.chain_info();
    if (answer.timed_out) return platform::err(RpcError{-1, "deadline has elapsed"});
    if (answer.error) return platform::err(RpcError{0, answer.error->display});
    if (!answer.info) platform::panic("unexpected response to a chain info request");
    const auto& chain = *answer.info;
    // One answer serves both a wrong parent hash and a wrong height. With the tip at height 100,
    // the block must name the tip's hash and carry coinbase height 101.
    const auto not_tip = ProposalResult{proposal_rejection_reason_for_text("proposal does not extend the current chain tip")};
    if (block->header->previous_block_hash.bytes != chain.tip_hash) return not_tip;
    // With the tip at the maximum there is no next height, which only a block without a coinbase height matches.
    std::optional<std::uint32_t> next;
    if (chain.tip_height < norla_chain::transparent::kHeightMax) next = chain.tip_height + 1;
    if (coinbase_height != next) return not_tip;
    // Reached only when the tip is at the maximum and the block has no coinbase height, because
    // every other mismatch has returned above.
    if (!next) return platform::err(RpcError{-1, "The resulting height would overflow Height::MAX."});
    // From the reissuance height on the block verifier leaves the subsidy to the chain's value pools.
    auto nsm = norla_chain::Amount<norla_chain::NonNegative>::from_u64(chain.nsm_pool);
    if (!nsm.ok()) return platform::err(RpcError{-1, nsm.error().message()});
    auto expected = norla_chain::subsidy::block_subsidy(*next, ctx.network, *nsm);
    if (!expected.ok()) return platform::err(RpcError{-1, expected.error().message()});
    auto subsidy = norla_consensus::checks::check_block_subsidy_rules(*block, ctx.network, expected->value());
    if (!subsidy.ok()) return ProposalResult{proposal_rejection_reason(subsidy.error().debug())};
  }

  auto shared = std::make_shared<const norla_chain::block::Block>(*block);
  // A verifier that is not ready says nothing about the block, so this is an error and not a
  // rejection. A cache hit is still verified, as the cache saves only the parsing.
  if (auto not_ready = ctx.services.verifier_ready()) return platform::err(RpcError{0, not_ready->display});
  if (auto rejected = ctx.services.verify_proposal(shared)) {
    platform::log::info(kTemplateLogTarget, "error response from block_verifier_router in CheckProposal request",
                        {{"verify_chain_error", rejected->debug}});
    return ProposalResult{proposal_rejection_reason(rejected->debug)};
  }
  // Only verified proposals get here, so rejected ones never take a cache slot.
  ctx.cache.remember(*shared, proposal);
  return ProposalResult{};
}

}  // namespace norla_rpc
