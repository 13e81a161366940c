/*
 * Matches incoming messages to the request a connection is waiting on. The pending request is a
 * variant: interpret_message picks the branch for its current alternative, collects partial
 * answers inside it, and replaces it with Finished once there is a response or an error. Messages
 * that do not answer the request go back to the caller for ordinary processing. Received addresses
 * go through a cache owned by the caller, from which each peers response is a random draw.
 */
#include "norla_network/peer/response_handler.hpp"

#include <algorithm>
#include <random>

#include "platform/random.hpp"

namespace norla_network {

namespace {

// Removes a single match, so an entry listed twice in a pending list has to be answered twice.
template <class T>
bool take_from(std::vector<T>& set, const T& v) {
  auto it = std::find(set.begin(), set.end(), v);
  if (it == set.end()) return false;
  set.erase(it);
  return true;
}

// Returns nullopt for kinds that are not transactions, which callers use as the test for one. A Tx
// hash has no auth digest to copy, so that field keeps its default.
std::optional<UnminedId> unmined_id_of(const InventoryHash& h) {
  UnminedId id;
  if (h.kind == InventoryHash::Kind::Tx) {
    id.kind = UnminedId::Kind::Legacy;
    id.id.bytes = h.hash;
    return id;
  }
  if (h.kind == InventoryHash::Kind::Wtx) {
    id.kind = UnminedId::Kind::Witnessed;
    id.id.bytes = h.hash;
    id.auth_digest.bytes = h.auth_digest;
    return id;
  }
  return std::nullopt;
}

InventoryHash inventory_of(const UnminedId& id) {
  if (id.kind == UnminedId::Kind::Legacy) return InventoryHash::tx(id.id);
  return InventoryHash::wtx(norla_chain::transaction::WtxId{id.id, id.auth_digest});
}

// Lists just the blocks received. Room is reserved for the pending hashes as well, because the
// notfound path appends a missing item for each of them.
std::vector<BlockItem> available_blocks(const handler::BlocksByHash& b, const Advertiser& from) {
  std::vector<BlockItem> items;
  items.reserve(b.blocks.size() + b.pending_hashes.size());
  for (const auto& block : b.blocks) items.push_back(BlockItem::available(block, from));
  return items;
}

// h lives inside the variant that out refers to, so assigning out destroys h; the round trip is
// worked out first. It is clamped to zero when now is not later than the send time.
std::optional<Message> on_message(handler::Ping& h, ResponseHandler& out, Message& m, Instant now) {
  const auto* pong = std::get_if<msg::Pong>(&m);
  if (pong == nullptr) return std::move(m);
  if (pong->nonce == h.nonce) {
    const auto rtt = now > h.ping_sent_at ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - h.ping_sent_at)
                                          : std::chrono::nanoseconds::zero();
    out = handler::Finished{NetworkResponse(rsp::Pong{rtt})};
  }
  return std::nullopt;  // a pong for another ping is discarded
}

}  // namespace

// Pools the cache with the fresh addresses, if any, returns up to take of them at random and puts
// the rest back in the cache. With [a, b] cached, [c, d, e] fresh and take 3, a draw of c, a, e
// leaves [b, d] cached.
std::vector<MetaAddr> draw_cached_addrs(std::vector<MetaAddr>& cached, const std::vector<MetaAddr>* fresh,
                                        std::size_t take) {
  if (fresh) cached.insert(cached.end(), fresh->begin(), fresh->end());
  std::vector<MetaAddr> all = std::move(cached);
  cached.clear();
  const std::size_t n = std::min(take, all.size());
  thread_local std::mt19937_64 rng{platform::os_random_u64()};
  // Partial Fisher-Yates over an index list, so the entries left behind keep their order.
  std::vector<std::size_t> idx(all.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::vector<bool> chosen(all.size(), false);
  std::vector<MetaAddr> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Drawing from i upwards skips indexes already picked. With no addresses n is 0, so the size -
    // 1 bound is not computed on an empty list.
    std::uniform_int_distribution<std::size_t> d(i, idx.size() - 1);
    std::swap(idx[i], idx[d(rng)]);
    chosen[idx[i]] = true;
    out.push_back(all[idx[i]]);
  }
  cached.reserve(std::min(all.size() - n, ADDR_CACHE_LIMIT));
  // Older cached entries come first in all, so when the leftovers exceed the limit it is the tail
  // of the fresh ones that is dropped.
  for (std::size_t i = 0; i < all.size() && cached.size() < ADDR_CACHE_LIMIT; ++i)
    if (!chosen[i]) cached.push_back(std::move(all[i]));
  return out;
}

std::string handler_text(const ResponseHandler& h) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, handler::Finished>) {
          if (v.result.ok()) return "Finished(" + std::string(command(v.result.value())) + ")";
          if (v.result.error().kind() == PeerError::Kind::Serialization) return "Finished(Serialization)";
          return std::string("Finished(") + peer_error_kind_name(v.result.error().kind()) + ")";
        } else if constexpr (std::is_same_v<T, handler::Ping>) {
          return "Ping";
        } else if constexpr (std::is_same_v<T, handler::Peers>) {
          return "Peers";
        } else if constexpr (std::is_same_v<T, handler::FindBlocks>) {
          return "FindBlocks";
        } else if constexpr (std::is_same_v<T, handler::FindHeaders>) {
          return "FindHeaders";
        } else if constexpr (std::is_same_v<T, handler::BlocksByHash>) {
          return "BlocksByHash";
        } else if constexpr (std::is_same_v<T, handler::CompactBlock>) {
          return "CompactBlock";
        } else if constexpr (std::is_same_v<T, handler::TransactionsById>) {
          return "TransactionsById";
        } else {
          // Reached by elimination: a new alternative in the variant would also get this label
          // until it has a branch of its own.
          return "MempoolTransactionIds";
        }
      },
      h);
}

// Returns nullopt when m was consumed, otherwise m itself for the caller to handle. Consuming does
// not imply completion: h may still be waiting for more parts. The pointers taken with get_if
// point into h and m, so each result must be fully built before h is overwritten.
std::optional<Message> interpret_message(ResponseHandler& h, Message m, std::vector<MetaAddr>& cached,
                                         const Advertiser& from, Instant now) {
  if (auto* p = std::get_if<handler::Ping>(&h)) return on_message(*p, h, m, now);

  if (std::holds_alternative<handler::Peers>(h)) {
    if (auto* a = std::get_if<msg::Addr>(&m)) {
      h = handler::Finished{NetworkResponse(rsp::Peers{draw_cached_addrs(cached, &a->addrs, PEERS_RESPONSE_DRAW)})};
      return std::nullopt;
    }
    return m;
  }

  if (std::holds_alternative<handler::FindBlocks>(h)) {
    if (auto* inv = std::get_if<msg::Inv>(&m)) {
      // An empty inv, or one with any entry that is not a block, is no answer, and the request
      // keeps waiting.
      if (inv->items.empty()) return m;
      if (!std::all_of(inv->items.begin(), inv->items.end(),
                       [](const InventoryHash& i) { return i.kind == InventoryHash::Kind::Block; }))
        return m;
      rsp::BlockHashes r;
      const std::size_t n = std::min(inv->items.size(), MAX_FIND_BLOCK_HASHES);
      for (std::size_t i = 0; i < n; ++i) r.hashes.push_back(BlockHash{inv->items[i].hash});
      h = handler::Finished{NetworkResponse(std::move(r))};
      return std::nullopt;
    }
    if (auto* c = std::get_if<msg::CompactBlock>(&m)) {
      // The announcement answers the request and is still processed as an announcement.
      h = handler::Finished{NetworkResponse(rsp::BlockHashes{{c->block->header->hash()}})};
      return m;
    }
    // An empty notfound means there are no hashes to give and finishes the request successfully.
    // One that names items is passed on.
    if (auto* nf = std::get_if<msg::NotFound>(&m); nf && nf->items.empty()) {
      h = handler::Finished{NetworkResponse(rsp::BlockHashes{})};
      return std::nullopt;
    }
    return m;
  }

  if (std::holds_alternative<handler::FindHeaders>(h)) {
    if (auto* hs = std::get_if<msg::Headers>(&m)) {
      h = handler::Finished{NetworkResponse(rsp::BlockHeaders{std::move(hs->headers)})};
      return std::nullopt;
    }
    return m;
  }

  if (auto* b = std::get_if<handler::BlocksByHash>(&h)) {
    if (auto* blk = std::get_if<msg::Block>(&m)) {
      // A block that was not asked for, or has already been taken, is returned and leaves the
      // request untouched.
      if (!take_from(b->pending_hashes, blk->block->hash())) return m;
      // The block that empties the pending list is not counted, since it ends the wait anyway. For
      // two requested blocks, only the first to arrive adds its size.
      if (!b->pending_hashes.empty()) b->received_bytes += blk->block->dravo_serialized_size();
      b->blocks.push_back(blk->block);
      if (b->received_bytes < MULTI_BLOCK_BYTE_LIMIT && !b->pending_hashes.empty()) return std::nullopt;
      // When the byte limit ends the wait early, hashes still pending are simply left out of the
      // response, not marked missing.
      h = handler::Finished{NetworkResponse(rsp::Blocks{available_blocks(*b, from)})};
      return std::nullopt;
    }
    if (auto* nf = std::get_if<msg::NotFound>(&m)) {
      // One pending hash in the notfound is enough to end the whole request. With A received and B
      // and C pending, a notfound naming only B yields A available and both B and C missing.
      const bool names_pending = std::any_of(nf->items.begin(), nf->items.end(), [&](const InventoryHash& i) {
        return i.kind == InventoryHash::Kind::Block &&
               std::find(b->pending_hashes.begin(), b->pending_hashes.end(), BlockHash{i.hash}) != b->pending_hashes.end();
      });
      if (!names_pending) return m;
      // With nothing received the outcome is an error listing the pending hashes; after at least
      // one block it is a successful, partial response.
      if (b->blocks.empty()) {
        std::vector<InventoryHash> missing;
        for (const auto& p : b->pending_hashes) missing.push_back(InventoryHash::block(p));
        h = handler::Finished{LocalResult(platform::err(PeerError::not_found_response(std::move(missing))))};
        return std::nullopt;
      }
      auto items = available_blocks(*b, from);
      for (const auto& p : b->pending_hashes) items.push_back(BlockItem::missing(p));
      h = handler::Finished{NetworkResponse(rsp::Blocks{std::move(items)})};
      return std::nullopt;
    }
    return m;
  }

  if (auto* c = std::get_if<handler::CompactBlock>(&h)) {
    if (auto* blk = std::get_if<msg::Block>(&m)) {
      // Only the full block with the same header hash as the compact one completes this request.
      // Other messages, notfound included, are passed on and leave it waiting.
      if (blk->block->hash() != c->reconstruction.compact->header->hash()) return m;
      std::vector<BlockItem> items{BlockItem::available(blk->block, from)};
      h = handler::Finished{NetworkResponse(rsp::Blocks{std::move(items)})};
      return std::nullopt;
    }
    return m;
  }

  if (auto* t = std::get_if<handler::TransactionsById>(&h)) {
    if (auto* tx = std::get_if<msg::Tx>(&m)) {
      // Transactions may arrive in any order, and the response lists them in order of arrival, not
      // of request.
      if (!take_from(t->pending_ids, tx->tx.id)) return m;
      t->transactions.push_back(std::move(tx->tx));
      if (!t->pending_ids.empty()) return std::nullopt;
      std::vector<TransactionItem> items;
      for (auto& x : t->transactions) items.push_back(TransactionItem::available(std::move(x), from));
      h = handler::Finished{NetworkResponse(rsp::Transactions{std::move(items)})};
      return std::nullopt;
    }
    if (auto* nf = std::get_if<msg::NotFound>(&m)) {
      // Ids are compared in converted form, so block entries in the notfound can never match.
      const bool names_pending = std::any_of(nf->items.begin(), nf->items.end(), [&](const InventoryHash& i) {
        auto id = unmined_id_of(i);
        return id && std::find(t->pending_ids.begin(), t->pending_ids.end(), *id) != t->pending_ids.end();
      });
      if (!names_pending) return m;
      if (t->transactions.empty()) {
        std::vector<InventoryHash> missing;
        for (const auto& p : t->pending_ids) missing.push_back(inventory_of(p));
        h = handler::Finished{LocalResult(platform::err(PeerError::not_found_response(std::move(missing))))};
        return std::nullopt;
      }
      std::vector<TransactionItem> items;
      // Moving out of t is fine here because the assignment to h below discards it.
      for (auto& x : t->transactions) items.push_back(TransactionItem::available(std::move(x), from));
      for (const auto& p : t->pending_ids) items.push_back(TransactionItem::missing(p));
      h = handler::Finished{NetworkResponse(rsp::Transactions{std::move(items)})};
      return std::nullopt;
    }
    return m;
  }

  if (std::holds_alternative<handler::MempoolTransactionIds>(h)) {
    if (auto* inv = std::get_if<msg::Inv>(&m)) {
      rsp::TransactionIds r;
      for (const auto& i : inv->items) {
        auto id = unmined_id_of(i);
        // A single entry that is not a transaction hands back the whole inv, and the ids gathered
        // so far are dropped. An empty inv skips the loop and finishes with no ids.
        if (!id) return m;
        r.ids.push_back(*id);
      }
      h = handler::Finished{NetworkResponse(std::move(r))};
      return std::nullopt;
    }
    return m;
  }

  return m;  // Finished consumes nothing
}

}  // namespace norla_network
