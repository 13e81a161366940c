#pragma once
// The in-memory form of every peer-to-peer message. Blocks, compact blocks and transactions are shared
// read-only values, so one decoded message can be handed to several consumers without copying.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_network/meta_addr.hpp"
#include "norla_network/protocol/external/addr.hpp"
#include "norla_network/protocol/external/compact.hpp"
#include "norla_network/protocol/external/inventory.hpp"

namespace norla_network {

using Version = std::uint32_t;
using Nonce = std::uint64_t;
using norla_chain::block::CountedHeader;
using BlockHash = norla_chain::block::Hash;

// One-byte reject codes.
enum class RejectReason : std::uint8_t {
  Malformed = 0x01,
  Invalid = 0x10,
  Obsolete = 0x11,
  Duplicate = 0x12,
  Nonstandard = 0x40,
  Dust = 0x41,
  InsufficientFee = 0x42,
  Checkpoint = 0x43,
  Other = 0x50,
};
// The code's variant, or none for a byte that names no reason.
std::optional<RejectReason> reject_reason_from_code(std::uint8_t code) noexcept;
const char* reject_reason_name(RejectReason r) noexcept;

struct VersionMessage {
  Version version = 0;
  PeerServices services;
  std::int64_t timestamp = 0;  // seconds since the Unix epoch
  AddrInVersion address_recv;
  AddrInVersion address_from;
  Nonce nonce = 0;
  std::string user_agent;
  norla_chain::block::Height start_height;
  bool relay = true;
  friend bool operator==(const VersionMessage&, const VersionMessage&) = default;
};

namespace msg {
struct Version {
  VersionMessage body;
};
struct Verack {};
struct Ping {
  Nonce nonce = 0;
};
struct Pong {
  Nonce nonce = 0;
};
struct Reject {
  std::string message;
  RejectReason ccode = RejectReason::Other;
  std::string reason;
  std::optional<std::array<std::uint8_t, 32>> data;
};
struct GetAddr {};
struct Addr {
  std::vector<MetaAddr> addrs;
};
struct GetBlocks {
  std::vector<BlockHash> known_blocks;
  std::optional<BlockHash> stop;
};
struct Inv {
  std::vector<InventoryHash> items;
};
struct GetHeaders {
  std::vector<BlockHash> known_blocks;
  std::optional<BlockHash> stop;
};
struct Headers {
  std::vector<CountedHeader> headers;
};
struct GetData {
  std::vector<InventoryHash> items;
};
struct Block {
  std::shared_ptr<const norla_chain::block::Block> block;
};
struct SendCompact {
  bool high_bandwidth = false;
  std::uint64_t version = 0;
};
struct CompactBlock {
  std::shared_ptr<const norla_network::CompactBlock> block;
};
struct GetBlockTransactions {
  BlockTransactionsRequest request;
};
struct BlockTransactions {
  norla_network::BlockTransactions response;
};
struct Tx {
  norla_chain::transaction::UnminedTx tx;
};
struct NotFound {
  std::vector<InventoryHash> items;
};
struct Mempool {};
struct FilterLoad {
  std::vector<std::uint8_t> filter;
  std::uint32_t hash_functions_count = 0;
  std::uint32_t tweak = 0;
  std::uint8_t flags = 0;
};
struct FilterAdd {
  std::vector<std::uint8_t> data;
};
struct FilterClear {};
}  // namespace msg

// The 23 kinds, in this order.
using Message = std::variant<msg::Version, msg::Verack, msg::Ping, msg::Pong, msg::Reject, msg::GetAddr, msg::Addr,
                             msg::GetBlocks, msg::Inv, msg::GetHeaders, msg::Headers, msg::GetData, msg::Block,
                             msg::SendCompact, msg::CompactBlock, msg::GetBlockTransactions, msg::BlockTransactions,
                             msg::Tx, msg::NotFound, msg::Mempool, msg::FilterLoad, msg::FilterAdd, msg::FilterClear>;

// The fixed command string of the message's kind ("pblhistory1" and "addrv2" are never returned).
std::string_view command(const Message& m) noexcept;
// The message's Debug form: variant name and fields, tuple kinds in parentheses, record kinds in braces.
// Peer addresses show their redacted form and unmined transactions stay "private".
std::string message_debug(const Message& m);
// The service flags as text: known names in table order, then unknown bits as one "0x.." number.
std::string services_text(PeerServices s);
// The Debug form of a services value: "PeerServices(NODE_NETWORK | NODE_PRUNED)", "PeerServices()" when empty.
std::string services_debug(PeerServices s);


}  // namespace norla_network
