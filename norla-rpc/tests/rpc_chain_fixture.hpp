#pragma once
// A regtest read state for the chain method suites: genesis and fixture blocks 1 and 2 finalized, a best
// chain of fixture block 3 and a block 4 spending a finalized output, and a side-chain block 3. The
// mempool is a scripted fake.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "norla_state_test_support/statesvc_read_support.hpp"
#include "norla_rpc/methods/chain/services.hpp"
#include "norla_rpc/json.hpp"

namespace rpc_chain_test {

using namespace statesvc_read;
namespace mp = norla_rpc::node::mempool;
using norla_rpc::ErrorObject;
using norla_rpc::chain::ChainServices;
using RR = norla_state::ReadRequest;
using RS = norla_state::ReadResponse;

struct ChainFixture : ReadFixture {
  std::shared_ptr<const Block> b3, b4, side3;
  tx::Hash a_hash, spend_a;
  std::shared_ptr<const nfs::Chain> best, side;
  std::shared_ptr<const norla_chain::parameters::Network> net =
      std::make_shared<const norla_chain::parameters::Network>(norla_chain::parameters::Network::default_regtest());
  // The fake mempool: answers from the function, and records the requests.
  std::function<platform::Result<mp::MempoolResponse, mp::MempoolServiceError>(mp::MempoolRequest)> mempool =
      [](mp::MempoolRequest) -> platform::Result<mp::MempoolResponse, mp::MempoolServiceError> {
    return mp::MempoolResponse{mp::response::TransactionList{}};
  };
  std::vector<std::size_t> mempool_requests;  // variant indexes
  std::vector<norla_chain::transaction::UnminedTx> queued;
  bool with_queue = true;

  // Block 4's nonce and commitment bytes, so that reversed fields show.
  static std::array<std::uint8_t, 32> pattern(std::uint8_t first) {
    std::array<std::uint8_t, 32> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
  }

  explicit ChainFixture(bool with_chains = true, std::size_t finalized = 3) : ReadFixture(finalized) {
    b3 = fixture.blocks[3];
    a_hash = fixture.blocks[2]->transactions[1]->hash();
    auto t = transfer({spend(a_hash, 1)}, {out(38'000, p2pkh(6))});
    spend_a = tx::Transaction::from_data(t).hash();
    {
      auto b = std::make_shared<Block>(*block_on(b3->hash(), 4, 70'000, 5, {t}));
      auto h = std::make_shared<norla_chain::block::Header>(*b->header);
      h->nonce = pattern(0x10);
      h->commitment_bytes = pattern(0x40);
      b->header = h;
      b4 = b;
    }
    side3 = block_on(fixture.blocks[2]->hash(), 3, 11, 7);
    if (with_chains) {
      best = add_chain({b3, b4});
      side = add_chain({side3});
    }
  }

  ChainServices services() {
    ChainServices s;
    s.read = [this](RR r) { return ask(std::move(r)); };
    s.mempool = [this](mp::MempoolRequest r) {
      mempool_requests.push_back(r.index());
      return mempool(std::move(r));
    };
    if (with_queue) s.queue = [this](norla_chain::transaction::UnminedTx t) { queued.push_back(std::move(t)); };
    s.best_tip = [this]() -> std::optional<norla_rpc::chain::TipHeightAndHash> {
      const auto t = ask(RR::Tip{});
      if (!t.ok() || !t.value().get_if<RS::Tip>()->tip) return std::nullopt;
      const auto& tip = *t.value().get_if<RS::Tip>()->tip;
      return norla_rpc::chain::TipHeightAndHash{tip.height, tip.hash};
    };
    s.network = net;
    return s;
  }
};

// The JSON text of a record written by `write`.
template <class F>
std::string json_of(F&& write) {
  norla_rpc::JsonWriter w;
  write(w);
  return std::move(w).take();
}

template <class T>
ErrorObject error_of(const norla_rpc::chain::MethodResult<T>& r) {
  if (r.ok()) throw std::runtime_error("expected an error");
  return r.error();
}

inline norla_rpc::JsonValue parsed(const std::string& text) {
  auto v = norla_rpc::parse_json(text);
  if (!v.ok()) throw std::runtime_error(v.error().message() + " in " + text);
  return std::move(v).value();
}

inline std::string hex_of(const std::vector<std::uint8_t>& b) { return platform::hex_encode(b); }

}  // namespace rpc_chain_test
