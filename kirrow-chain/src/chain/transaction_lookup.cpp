/*
 * Looks up a transaction by id in the best chain, then in the view's other chains, then in the
 * node's mempool over JSON-RPC. The first hit is parsed and tagged with where it was found. An
 * error at one stage ends the lookup, so a later stage runs only when the earlier ones succeeded
 * and found nothing.
 */
#include "kirrow_chain/transaction_lookup.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace kirrow_chain {

std::string display_hex(const Hash32& hash) { return platform::hex_encode_reversed(hash); }

namespace {

// A tip of 100 gives 101; a tip of UINT32_MAX is returned unchanged, because adding one would wrap
// to 0.
std::uint32_t next_height(const ChainView& view) {
  const std::uint32_t tip = view.tip().height;
  return tip == UINT32_MAX ? tip : tip + 1;
}

}  // namespace

ChainResult<std::optional<FoundTransaction>> get_transaction(const ChainView& view, const Hash32& txid) {
  using Found = std::optional<FoundTransaction>;
  auto mined = view.transaction(txid);
  if (!mined.ok()) return platform::err(std::move(mined).error());
  if (mined.value()) {
    const auto& m = *mined.value();
    auto tx = parse_transaction(m.bytes, view.network(), m.height);
    if (!tx.ok()) return platform::err(std::move(tx).error());
    auto hash = view.block_hash_at(m.height);
    if (!hash.ok()) return platform::err(std::move(hash).error());
    return Found(FoundTransaction{std::move(tx).value(), InBestChain{m.height, m.block_time, hash.value()}});
  }

  // Side-chain and mempool transactions have no best-chain height, so both are parsed as if in the
  // block after the tip.
  const std::uint32_t next = next_height(view);
  auto side = view.any_chain_transaction(txid);
  if (!side.ok()) return platform::err(std::move(side).error());
  if (side.value()) {
    auto tx = parse_transaction(side.value()->bytes, view.network(), next);
    if (!tx.ok()) return platform::err(std::move(tx).error());
    return Found(FoundTransaction{std::move(tx).value(), InSideChain{side.value()->block_hash}});
  }

  // Without a client the mempool can't be searched, so this is an error rather than "not found".
  if (!view.backend().rpc) return platform::err(ChainError::backend("no node JSON-RPC client configured"));
  const ValidatorRpcClient& rpc = *view.backend().rpc;
  auto mempool = rpc.get_raw_mempool();
  if (!mempool.ok()) return platform::err(ChainError::backend(mempool.error().message()));
  const std::string wanted = display_hex(txid);
  // Compared as text: a node that printed upper-case ids would match nothing.
  if (std::find(mempool.value().begin(), mempool.value().end(), wanted) == mempool.value().end()) return Found{};
  // A failure here is also an error, even if the id left the mempool after it was listed.
  auto raw = rpc.get_raw_transaction(wanted);
  if (!raw.ok()) return platform::err(ChainError::backend(raw.error().message()));
  auto bytes = platform::hex_decode(raw.value());
  if (!bytes.ok()) return platform::err(ChainError::invalid_data(bytes.error().message()));
  auto tx = parse_transaction(bytes.value(), view.network(), next);
  if (!tx.ok()) return platform::err(std::move(tx).error());
  return Found(FoundTransaction{std::move(tx).value(), InMempool{}});
}

}  // namespace kirrow_chain
