#pragma once
// The request/response interface between the node's components and the network layer, in both directions:
// requests to peers, peers' requests to the inbound service, and the local compact-relay checks.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "norla_network/protocol/external/message.hpp"

namespace norla_network {

using norla_chain::transaction::MempoolTxId;
using UnminedId = MempoolTxId;
using norla_chain::transaction::UnminedTx;
using Advertiser = std::optional<PeerSocketAddr>;

namespace req {
struct Peers {};
struct Ping {
  Nonce nonce = 0;
};
struct BlocksByHash {
  std::vector<BlockHash> hashes;  // a set: no hash twice
};
struct AdvertiseCompactBlock {
  BlockHash hash;
  Advertiser advertiser;
};
struct CheckCompactHeader {
  std::shared_ptr<const CompactBlock> block;
};
struct CompactBlockTransactions {
  std::shared_ptr<const CompactBlock> block;
};
struct CheckCompactBlock {
  std::shared_ptr<const norla_chain::block::Block> block;
};
struct BlockDownload {
  BlockHash hash;
  Advertiser advertiser;
};
struct TransactionsById {
  std::vector<UnminedId> ids;  // a set
};
struct FindBlocks {
  std::vector<BlockHash> known_blocks;
  std::optional<BlockHash> stop;
};
struct FindHeaders {
  std::vector<BlockHash> known_blocks;
  std::optional<BlockHash> stop;
};
struct PushTransaction {
  UnminedTx tx;
  Advertiser advertiser;
};
struct AdvertiseTransactionIds {
  std::vector<UnminedId> ids;  // a set
  Advertiser advertiser;
};
struct AdvertiseBlock {
  BlockHash hash;
  Advertiser advertiser;
};
struct AdvertiseBlockToAll {
  BlockHash hash;
};
struct MempoolTransactionIds {};
struct PollPeerSet {};
}  // namespace req

using NetworkRequest =
    std::variant<req::Peers, req::Ping, req::BlocksByHash, req::AdvertiseCompactBlock, req::CheckCompactHeader,
                 req::CompactBlockTransactions, req::CheckCompactBlock, req::BlockDownload, req::TransactionsById,
                 req::FindBlocks, req::FindHeaders, req::PushTransaction, req::AdvertiseTransactionIds,
                 req::AdvertiseBlock, req::AdvertiseBlockToAll, req::MempoolTransactionIds, req::PollPeerSet>;

// One item of a block or transaction answer: supplied (with the supplier, none for this node) or missing.
template <class Item, class Id>
struct ItemResponse {
  std::variant<std::pair<Item, Advertiser>, Id> value;
  bool is_available() const noexcept { return value.index() == 0; }
  static ItemResponse available(Item item, Advertiser from) { return {std::pair<Item, Advertiser>(std::move(item), from)}; }
  static ItemResponse missing(Id id) { return {std::move(id)}; }
};
using BlockItem = ItemResponse<std::shared_ptr<const norla_chain::block::Block>, BlockHash>;
using TransactionItem = ItemResponse<UnminedTx, UnminedId>;

namespace rsp {
struct Nil {};
struct Peers {
  std::vector<MetaAddr> addrs;
};
struct Pong {
  std::chrono::nanoseconds rtt{0};
};
struct BlockHashes {
  std::vector<BlockHash> hashes;
};
struct BlockHeaders {
  std::vector<CountedHeader> headers;
};
struct TransactionIds {
  std::vector<UnminedId> ids;
};
struct Blocks {
  std::vector<BlockItem> items;
};
struct EarlyBlocks {
  std::vector<BlockItem> items;
};
struct CompactBlockTransactions {
  std::vector<UnminedTx> transactions;
};
struct Transactions {
  std::vector<TransactionItem> items;
};
}  // namespace rsp

using NetworkResponse = std::variant<rsp::Nil, rsp::Peers, rsp::Pong, rsp::BlockHashes, rsp::BlockHeaders,
                                     rsp::TransactionIds, rsp::Blocks, rsp::EarlyBlocks, rsp::CompactBlockTransactions,
                                     rsp::Transactions>;

// Metric and state labels: 16 distinct request labels (AdvertiseBlockToAll counts as "AdvertiseBlock").
std::string_view command(const NetworkRequest& r) noexcept;
std::string_view command(const NetworkResponse& r) noexcept;
// The log form: the variant name, item counts for the set requests, and FindBlocks/FindHeaders summaries.
std::string request_text(const NetworkRequest& r);
// The local compact-relay requests, which a connection refuses.
bool is_inbound_only(const NetworkRequest& r) noexcept;

}  // namespace norla_network
