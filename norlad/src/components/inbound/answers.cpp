/*
 * Turns peer requests into network responses by querying the state or the mempool, and passes
 * gossiped transactions to the mempool queue. Block and transaction lookups are capped by item
 * count and by total bytes, since one request can name many items. An error from the state or
 * mempool replaces the whole answer, even if some items were already collected.
 */
#include "norlad/components/inbound/answers.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

namespace norlad::components::inbound {

namespace req = norla_network::req;
namespace rsp = norla_network::rsp;
using norla_network::BlockItem;
using norla_network::TransactionItem;

namespace {
// Ordered rather than hashed: the ids come from peers, who could otherwise pick colliding ones.
struct IdLess {
  // Compares kind, then id, then digest, so two ids that differ in the digest alone remain
  // distinct entries.
  bool operator()(const UnminedId& a, const UnminedId& b) const noexcept {
    return std::tie(a.kind, a.id.bytes, a.auth_digest.bytes) < std::tie(b.kind, b.id.bytes, b.auth_digest.bytes);
  }
};
}  // namespace

Answer answer_blocks_by_hash(InboundState& state, const req::BlocksByHash& r) {
  if (r.hashes.empty()) return NetworkResponse(rsp::Nil{});
  rsp::Blocks answer;
  std::size_t total = 0;
  std::size_t looked_up = 0;
  for (const auto& hash : r.hashes) {
    // Testing the byte limit before each lookup lets one large block through on its own.
    if (looked_up == BLOCK_COUNT_LIMIT || total >= ANSWER_BYTE_LIMIT) break;
    // Missing blocks use up the count limit too, though they add no bytes. Hashes left over when a
    // limit stops the loop get no entry at all, neither available nor missing.
    ++looked_up;
    auto found = state.block(hash);
    if (!found) return platform::err(std::move(found).error());
    if (found.value()) {
      auto& sized = *found.value();
      total += sized.size;
      answer.items.push_back(BlockItem::available(std::move(sized.block), std::nullopt));
    } else {
      answer.items.push_back(BlockItem::missing(hash));
    }
  }
  return NetworkResponse(std::move(answer));
}

Answer answer_transactions_by_id(InboundMempool& mempool, const req::TransactionsById& r) {
  if (r.ids.empty()) return NetworkResponse(rsp::Nil{});
  // Ids beyond the limit are dropped before the lookup and so are not reported missing either. The
  // `min` keeps the end iterator inside the list when it is shorter than the limit.
  std::vector<UnminedId> kept(r.ids.begin(),
                              r.ids.begin() + static_cast<std::ptrdiff_t>(std::min(r.ids.size(), TRANSACTION_ID_LIMIT)));
  auto found = mempool.transactions_by_id(kept);
  if (!found) return platform::err(std::move(found).error());
  auto& txs = found.value();

  // Has to be filled before the next loop, which moves the transactions and their ids away.
  std::set<UnminedId, IdLess> returned;
  for (const auto& tx : txs) returned.insert(tx.id);

  rsp::Transactions answer;
  std::size_t total = 0;
  for (auto& tx : txs) {
    if (total >= ANSWER_BYTE_LIMIT) break;
    total += tx.encoded_size;
    answer.items.push_back(TransactionItem::available(std::move(tx), std::nullopt));
  }
  // Transactions cut by the byte limit were found, so they are not reported missing.
  for (auto& id : kept) {
    // Example: A, B and C are requested, the mempool returns A and B, and A alone reaches the byte
    // limit. The answer holds A as available and C as missing, while B is left out.
    if (!returned.count(id)) answer.items.push_back(TransactionItem::missing(std::move(id)));
  }
  return NetworkResponse(std::move(answer));
}

Answer answer_find_blocks(InboundState& state, const req::FindBlocks& r) {
  auto found = state.find_block_hashes(r.known_blocks, r.stop);
  if (!found) return platform::err(std::move(found).error());
  return NetworkResponse(rsp::BlockHashes{std::move(found).value()});
}

Answer answer_find_headers(InboundState& state, const req::FindHeaders& r) {
  auto found = state.find_block_headers(r.known_blocks, r.stop);
  if (!found) return platform::err(std::move(found).error());
  return NetworkResponse(rsp::BlockHeaders{std::move(found).value()});
}

Answer answer_mempool_transaction_ids(InboundMempool& mempool) {
  auto found = mempool.transaction_ids();
  if (!found) return platform::err(std::move(found).error());
  return NetworkResponse(rsp::TransactionIds{std::vector<UnminedId>(found->begin(), found->end())});
}

namespace {
// Shared by pushed transactions and advertised ids. Items with a known advertiser are queued under
// that peer, the others without one. Nil tells that the queue call succeeded, not what became of
// each item.
Answer queue_items(InboundMempool& mempool, std::vector<GossipItem> items, const Advertiser& advertiser) {
  auto queued = advertiser ? mempool.queue_from_peer(std::move(items), *advertiser) : mempool.queue(std::move(items));
  if (!queued) return platform::err(std::move(queued).error());
  return NetworkResponse(rsp::Nil{});
}
}  // namespace

// The request is taken by value so that its transaction can be moved into the queue instead of
// copied.
Answer queue_pushed_transaction(InboundMempool& mempool, req::PushTransaction r) {
  std::vector<GossipItem> items;
  items.emplace_back(std::move(r.tx));
  return queue_items(mempool, std::move(items), r.advertiser);
}

// Each id becomes one gossip item, in the order received; an empty list is still handed to the
// mempool.
Answer queue_advertised_transaction_ids(InboundMempool& mempool, const req::AdvertiseTransactionIds& r) {
  std::vector<GossipItem> items(r.ids.begin(), r.ids.end());
  return queue_items(mempool, std::move(items), r.advertiser);
}

}  // namespace norlad::components::inbound
