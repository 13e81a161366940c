/*
 * Builds small test values and fakes the state, mempool and address book that inbound code
 * queries. Each fake answers from public fields that the test fills in beforehand, and keeps a
 * record of calls for the test to inspect afterwards. In the state and mempool fakes, setting the
 * fail text makes every service call return it as an error until it is cleared. Nothing is locked,
 * so a fake must not be used from several threads at once.
 */
#pragma once
// Fakes of the services the inbound request service calls, recording what they were asked.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norlad/components/inbound/neighbours.hpp"

namespace inbound_test {

using namespace norlad::components::inbound;

// Only the first byte varies; the fixed last byte keeps block_hash(0) from being all zeros.
inline BlockHash block_hash(std::uint8_t n) {
  BlockHash h{};
  h.bytes[0] = n;
  h.bytes[31] = 0xab;
  return h;
}

// Stores the low 24 bits of n, low byte first, so ids are distinct below 16,777,216. The auth
// digest is not set here.
inline UnminedId tx_id(std::uint32_t n) {
  UnminedId id;
  id.id.bytes[0] = static_cast<std::uint8_t>(n);
  id.id.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  id.id.bytes[2] = static_cast<std::uint8_t>(n >> 16);
  return id;
}

// The size is whatever the caller states and is not measured from a transaction.
inline UnminedTx unmined(std::uint32_t n, std::size_t size) {
  UnminedTx tx;
  tx.id = tx_id(n);
  tx.encoded_size = size;
  return tx;
}

inline MetaAddr meta(std::uint8_t last_octet) {
  MetaAddr m;
  m.addr = PeerSocketAddr::v4(10, 0, 0, last_octet, 8233);
  return m;
}

struct FakeState : InboundState {
  std::map<std::array<std::uint8_t, 32>, norla_state::response::SizedBlock> blocks;
  std::vector<BlockHash> lookups;
  std::optional<std::string> fail;
  std::vector<BlockHash> hashes_answer;
  std::vector<norla_chain::block::CountedHeader> headers_answer;
  std::vector<BlockHash> last_known;
  std::optional<BlockHash> last_stop;

  // Returns the same pointer that is stored, so a test can check that this very block is served.
  // Adding the same n again replaces the earlier entry.
  std::shared_ptr<const norla_chain::block::Block> add_block(std::uint8_t n, std::size_t size) {
    auto b = std::make_shared<norla_chain::block::Block>();
    blocks[block_hash(n).bytes] = norla_state::response::SizedBlock{b, size};
    return b;
  }

  platform::Result<std::optional<norla_state::response::SizedBlock>, ServiceError> block(const BlockHash& hash) override {
    // Recorded before the failure check, so failed lookups are counted too.
    lookups.push_back(hash);
    if (fail) return platform::err(*fail);
    auto it = blocks.find(hash.bytes);
    // An unknown block is a successful result holding an empty optional, which keeps "not found"
    // apart from a service error.
    if (it == blocks.end()) return std::optional<norla_state::response::SizedBlock>{};
    return std::optional<norla_state::response::SizedBlock>{it->second};
  }
  platform::Result<std::vector<BlockHash>, ServiceError> find_block_hashes(
      const std::vector<BlockHash>& known, const std::optional<BlockHash>& stop) override {
    last_known = known;
    last_stop = stop;
    if (fail) return platform::err(*fail);
    // The prepared answer is returned whatever locator or stop hash was given; those are only
    // recorded.
    return hashes_answer;
  }
  platform::Result<std::vector<norla_chain::block::CountedHeader>, ServiceError> find_block_headers(
      const std::vector<BlockHash>& known, const std::optional<BlockHash>& stop) override {
    last_known = known;
    last_stop = stop;
    if (fail) return platform::err(*fail);
    return headers_answer;
  }
};

struct FakeMempool : InboundMempool {
  std::vector<UnminedTx> txs;  // the mempool, in its order
  std::optional<std::string> fail;
  std::vector<std::vector<UnminedId>> by_id_requests;
  int id_list_requests = 0;
  // An empty sender marks items that came through queue(), while queue_from_peer() fills it in.
  struct Queued {
    std::vector<GossipItem> items;
    std::optional<PeerSocketAddr> from;
  };
  std::vector<Queued> queued;

  platform::Result<std::vector<UnminedTx>, ServiceError> transactions_by_id(const std::vector<UnminedId>& ids) override {
    by_id_requests.push_back(ids);
    if (fail) return platform::err(*fail);
    std::vector<UnminedTx> out;
    // The outer loop runs over the mempool, so results come in mempool order and not in request
    // order. Unknown ids are left out, and an id requested twice returns its transaction twice.
    for (const auto& tx : txs)
      for (const auto& id : ids)
        if (tx.id == id) out.push_back(tx);
    return out;
  }
  platform::Result<UnminedIdSet, ServiceError> transaction_ids() override {
    ++id_list_requests;
    if (fail) return platform::err(*fail);
    UnminedIdSet out;
    for (const auto& tx : txs) out.insert(tx.id);
    return out;
  }
  platform::Status<ServiceError> queue(std::vector<GossipItem> items) override {
    // Unlike the lookups above, a failed call leaves no record, so the queued list holds accepted
    // batches only.
    if (fail) return platform::err(*fail);
    queued.push_back({std::move(items), std::nullopt});
    return {};
  }
  platform::Status<ServiceError> queue_from_peer(std::vector<GossipItem> items, PeerSocketAddr from) override {
    if (fail) return platform::err(*fail);
    queued.push_back({std::move(items), from});
    return {};
  }
};

struct FakeAddressBook : AddressSource {
  std::vector<MetaAddr> addrs;
  bool busy = false;
  int queries = 0;
  std::optional<std::vector<MetaAddr>> try_getaddr_answer() override {
    // A busy book returns nullopt without being counted, whereas an empty book returns an engaged,
    // empty list and is counted.
    if (busy) return std::nullopt;
    ++queries;
    return addrs;
  }
};

}  // namespace inbound_test
