#pragma once
// A regtest state for the gRPC suites: blocks 0 to 2 finalized, blocks 3 and 4 in the non-finalized state,
// with helpers to commit more blocks on the best chain; and raw calls through a generic stub, for requests
// that no generated stub can send.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/service/state_service.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace grpc_test {

using norla_chain::block::Block;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
namespace svc = norla_state::service;

struct RegtestState {
  disk_test::TempDir dir;
  finalized_test::TestChain chain = finalized_test::TestChain::build();
  std::optional<svc::StateService> service;
  std::optional<svc::read::ReadStateService> reader;
  std::optional<svc::chain_tip::LatestTipWatcher> watcher;
  // Every block of the best chain by height.
  std::vector<std::shared_ptr<const Block>> blocks;

  RegtestState() {
    auto config = finalized_test::config_in(dir);
    config.should_backup_non_finalized_state = false;
    auto [s, r, w, c] = svc::StateService::init(config, Network::default_regtest(), Height(2), 0);
    service.emplace(std::move(s));
    reader.emplace(std::move(r));
    watcher.emplace(std::move(w));
    for (std::uint32_t h = 0; h < 3; ++h) {
      auto res = service->call(norla_state::Request::CommitCheckpointVerifiedBlock{
                                   finalized_test::checkpoint(chain.blocks[h], h)})
                     .get();
      if (!res.ok()) throw std::runtime_error("checkpoint commit failed: " + res.error().message());
      blocks.push_back(chain.blocks[h]);
    }
    commit_next(1);
    commit_next(2);
  }
  ~RegtestState() {
    watcher.reset();
    reader.reset();
    service.reset();
  }

  // Commits a coinbase-only block at height 4 on block 3 beside the best chain's block 4 (a side chain of
  // equal work, which does not become best).
  std::shared_ptr<const Block> commit_side_block(std::uint8_t tag) {
    auto best = reader->latest_best_chain();
    auto history = best->history_trees_by_height.at(Height(3));
    auto b = nfs_test::make_block(blocks.at(3)->hash(), {nfs_test::coinbase(4, {nfs_test::out(3000 + tag, nfs_test::p2pkh(tag))})},
                                  Network::default_regtest(), history.get(), 4, 990);
    auto res = service->call(norla_state::Request::CommitSemanticallyVerifiedBlock{finalized_test::checkpoint(b, 4).block}).get();
    if (!res.ok()) throw std::runtime_error("side block commit failed: " + res.error().message());
    for (int i = 0; i < 200 && !reader->latest_non_finalized_state().any_chain_contains(b->hash()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return b;
  }

  // Commits a coinbase-only block on the best tip and waits until the tip shows it.
  std::shared_ptr<const Block> commit_next(std::uint8_t tag) {
    const std::uint32_t height = static_cast<std::uint32_t>(blocks.size());
    std::shared_ptr<const Block> b;
    if (height == 3) {
      b = nfs_test::make_block(blocks.back()->hash(), {nfs_test::coinbase(height, {nfs_test::out(1000 + tag, nfs_test::p2pkh(tag))})},
                               Network::default_regtest(), reader->db().finalized_history_tree().get(), height,
                               500 + 100 * height);
    } else {
      auto best = reader->latest_best_chain();
      b = nfs_test::make_block(best->non_finalized_tip_hash(),
                               {nfs_test::coinbase(height, {nfs_test::out(1000 + tag, nfs_test::p2pkh(tag))})},
                               Network::default_regtest(), best->tip_history_tree().get(), height, 500 + 100 * height);
    }
    auto res = service->call(norla_state::Request::CommitSemanticallyVerifiedBlock{finalized_test::checkpoint(b, height).block}).get();
    if (!res.ok()) throw std::runtime_error("block commit failed: " + res.error().message());
    for (int i = 0; i < 200 && watcher->chain_tip_height() != Height(height); ++i) {
      (void)watcher->best_tip_changed_for(std::chrono::milliseconds(20));
    }
    blocks.push_back(b);
    return b;
  }
};

inline std::string display_bytes(const Hash& h) {
  std::string s(h.bytes.rbegin(), h.bytes.rend());
  return s;
}

inline std::string serialized_bytes(const Hash& h) { return std::string(h.bytes.begin(), h.bytes.end()); }

// A unary call with a raw request body; the answer's status and raw body.
struct RawAnswer {
  grpc::Status status;
  std::string body;
};
inline RawAnswer raw_unary(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                           const std::string& body) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  grpc::Slice slice(body.data(), body.size());
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(std::move(s)); });
  RawAnswer out{done.get_future().get(), {}};
  std::vector<grpc::Slice> slices;
  if (out.status.ok() && response.Dump(&slices).ok()) {
    for (const auto& s : slices) out.body.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return out;
}

// A call that half-closes without sending its request message; its status.
inline grpc::Status call_without_message(const std::shared_ptr<grpc::Channel>& channel, const std::string& method) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  grpc::CompletionQueue cq;
  auto call = stub.PrepareCall(&ctx, method, &cq);
  void* const started = &ctx;
  void* const closed = &cq;
  void* const done = &stub;
  grpc::Status status;
  void* tag = nullptr;
  bool ok = false;
  // One operation at a time, each waited for.
  const auto wait_for = [&](void* want) {
    while (cq.Next(&tag, &ok) && tag != want) {
    }
  };
  call->StartCall(started);
  wait_for(started);
  call->WritesDone(closed);
  wait_for(closed);
  call->Finish(&status, done);
  wait_for(done);
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
  return status;
}

}  // namespace grpc_test
