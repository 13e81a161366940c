/*
 * Gives requests and responses their names as text and, for requests, a summary that shows counts
 * instead of hashes or ids. The lookups index a name table with the variant's active index, so
 * each table must follow the order of the alternatives in its variant type. command() gives both
 * block adverts one name, while request_text() keeps them apart.
 */
#include "norla_network/protocol/internal/request.hpp"

namespace norla_network {

namespace {
constexpr std::string_view kRequestNames[] = {
    "Peers",          "Ping",          "BlocksByHash",         "AdvertiseCompactBlock",   "CheckCompactHeader",
    "CompactBlockTransactions", "CheckCompactBlock", "BlockDownload", "TransactionsById", "FindBlocks",
    "FindHeaders",    "PushTransaction", "AdvertiseTransactionIds", "AdvertiseBlock",      "AdvertiseBlockToAll",
    "MempoolTransactionIds", "PollPeerSet"};
// Checks the count, not the order: a new alternative without a name fails to build, but two
// swapped entries would compile and mislabel both.
static_assert(std::size(kRequestNames) == std::variant_size_v<NetworkRequest>);
constexpr std::string_view kResponseNames[] = {"Nil",     "Peers",       "Pong",   "BlockHashes",
                                               "BlockHeaders", "TransactionIds", "Blocks", "EarlyBlocks",
                                               "CompactBlockTransactions", "Transactions"};
static_assert(std::size(kResponseNames) == std::variant_size_v<NetworkResponse>);
}  // namespace

std::string_view command(const NetworkRequest& r) noexcept {
  if (std::holds_alternative<req::AdvertiseBlockToAll>(r)) return "AdvertiseBlock";
  return kRequestNames[r.index()];
}

std::string_view command(const NetworkResponse& r) noexcept { return kResponseNames[r.index()]; }

// BlocksByHash with three hashes gives "BlocksByHash(3)", and FindBlocks with two known blocks and
// no stop gives "FindBlocks { known_blocks: 2, stop: None }". Kinds without a branch below give
// their bare name.
std::string request_text(const NetworkRequest& r) {
  std::string name(kRequestNames[r.index()]);
  auto counted = [&](std::size_t n) { return name + "(" + std::to_string(n) + ")"; };
  auto locator = [&](const auto& f) {
    return name + " { known_blocks: " + std::to_string(f.known_blocks.size()) + ", stop: " +
           (f.stop ? "Some" : "None") + " }";
  };
  if (const auto* b = std::get_if<req::BlocksByHash>(&r)) return counted(b->hashes.size());
  if (const auto* t = std::get_if<req::TransactionsById>(&r)) return counted(t->ids.size());
  if (const auto* a = std::get_if<req::AdvertiseTransactionIds>(&r)) return counted(a->ids.size());
  if (const auto* f = std::get_if<req::FindBlocks>(&r)) return locator(*f);
  if (const auto* f = std::get_if<req::FindHeaders>(&r)) return locator(*f);
  return name;
}

// A new request kind counts as not inbound-only until it is listed here.
bool is_inbound_only(const NetworkRequest& r) noexcept {
  return std::holds_alternative<req::AdvertiseCompactBlock>(r) || std::holds_alternative<req::CheckCompactHeader>(r) ||
         std::holds_alternative<req::CompactBlockTransactions>(r) || std::holds_alternative<req::CheckCompactBlock>(r);
}

}  // namespace norla_network
