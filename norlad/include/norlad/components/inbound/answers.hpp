/*
 * Declares one free function per request kind, each handed only the service it needs by reference:
 * the state for blocks, hashes and headers, the mempool for transactions and their ids.
 */
#pragma once
// Answers to peers' block, header, transaction and mempool requests, built from the state and the mempool.
#include <cstddef>

#include "norlad/components/inbound/neighbours.hpp"

namespace norlad::components::inbound {

inline constexpr std::size_t BLOCK_COUNT_LIMIT = 16;
// A decimal count, half of the 2,000,000 that COMPACT_BYTE_LIMIT sets for a compact candidate, so
// the two limits are not interchangeable.
inline constexpr std::size_t ANSWER_BYTE_LIMIT = 1'000'000;
inline constexpr std::size_t TRANSACTION_ID_LIMIT = 25'000;

[[nodiscard]] Answer answer_blocks_by_hash(InboundState& state, const norla_network::req::BlocksByHash& r);
[[nodiscard]] Answer answer_transactions_by_id(InboundMempool& mempool, const norla_network::req::TransactionsById& r);
[[nodiscard]] Answer answer_find_blocks(InboundState& state, const norla_network::req::FindBlocks& r);
[[nodiscard]] Answer answer_find_headers(InboundState& state, const norla_network::req::FindHeaders& r);
[[nodiscard]] Answer answer_mempool_transaction_ids(InboundMempool& mempool);
// Takes the request by value, so a caller can move the transaction in instead of copying it.
[[nodiscard]] Answer queue_pushed_transaction(InboundMempool& mempool, norla_network::req::PushTransaction r);
[[nodiscard]] Answer queue_advertised_transaction_ids(InboundMempool& mempool,
                                                      const norla_network::req::AdvertiseTransactionIds& r);

}  // namespace norlad::components::inbound
