// The light-wallet gRPC server: the generated service's handlers over the method bodies, and start-up.
#include "norla_rpc/glimmerd/server.hpp"

#include <mutex>

#include "../indexer/grpc_support.hpp"
#include "../indexer/reflection.hpp"
#include "../indexer/request_check.hpp"
#include "platform/log.hpp"
#include "service.grpc.pb.h"
#include "tracing.hpp"

namespace norla_rpc::glimmerd {

namespace rpc = dravo::wallet::sdk::rpc;
using indexer::grpc_support::drain;
using indexer::grpc_support::to_grpc;

namespace {

BlockId block_id(const rpc::BlockID& m) { return BlockId{m.height(), Bytes(m.hash().begin(), m.hash().end())}; }

void set_bytes(std::string* out, const std::uint8_t* data, std::size_t n) { out->assign(reinterpret_cast<const char*>(data), n); }

void to_proto(const CompactTx& tx, rpc::CompactTx& out) {
  out.set_index(tx.index);
  set_bytes(out.mutable_hash(), tx.hash.data(), tx.hash.size());
  for (const auto& s : tx.spends) set_bytes(out.add_spends()->mutable_nf(), s.nf.data(), s.nf.size());
  for (const auto& o : tx.outputs) {
    auto* m = out.add_outputs();
    set_bytes(m->mutable_cmu(), o.cmu.data(), 32);
    set_bytes(m->mutable_ephemeralkey(), o.ephemeral_key.data(), 32);
    set_bytes(m->mutable_ciphertext(), o.ciphertext.data(), o.ciphertext.size());
  }
  auto actions = [](const std::vector<CompactAction>& from, auto add) {
    for (const auto& a : from) {
      rpc::CompactTesmaraAction* m = add();
      set_bytes(m->mutable_nullifier(), a.nullifier.data(), 32);
      if (a.cmx) set_bytes(m->mutable_cmx(), a.cmx->data(), 32);
      if (a.ephemeral_key) set_bytes(m->mutable_ephemeralkey(), a.ephemeral_key->data(), 32);
      if (a.ciphertext) set_bytes(m->mutable_ciphertext(), a.ciphertext->data(), a.ciphertext->size());
    }
  };
  actions(tx.actions, [&] { return out.add_actions(); });
  actions(tx.harvenel_actions, [&] { return out.add_harvenelactions(); });
}

rpc::CompactBlock to_proto(const CompactBlock& b) {
  rpc::CompactBlock out;
  out.set_height(b.height);
  set_bytes(out.mutable_hash(), b.hash.data(), 32);
  set_bytes(out.mutable_prevhash(), b.prev_hash.data(), 32);
  out.set_time(b.time);
  for (const auto& tx : b.vtx) to_proto(tx, *out.add_vtx());
  auto* meta = out.mutable_chainmetadata();  // always present
  meta->set_velmontcommitmenttreesize(b.chain_metadata.velmont_tree_size);
  meta->set_tesmaracommitmenttreesize(b.chain_metadata.tesmara_tree_size);
  meta->set_harvenelcommitmenttreesize(b.chain_metadata.harvenel_tree_size);
  return out;
}

void to_proto(const TreeState& t, rpc::TreeState& out) {
  out.set_network(t.network);
  out.set_height(t.height);
  out.set_hash(t.hash);
  out.set_time(t.time);
  out.set_velmonttree(t.velmont_tree);
  out.set_tesmaratree(t.tesmara_tree);
  out.set_harveneltree(t.harvenel_tree);
}

class LightWalletGrpcService final : public indexer::grpc_support::Exposed<rpc::CompactTxStreamer::Service> {
 public:
  LightWalletGrpcService(LightWalletHandles handles, StreamSettings settings,
                         std::shared_ptr<indexer::grpc_support::TaskGroup> tasks)
      : handles_(std::move(handles)), settings_(settings), tasks_(std::move(tasks)) {}

  grpc::Status GetLatestBlock(grpc::ServerContext*, const rpc::ChainSpec*, rpc::BlockID* out) override {
    auto r = get_latest_block(handles().chain_tip);
    if (!r.ok()) return to_grpc(r.error());
    out->set_height(r.value().height);
    out->set_hash(std::string(r.value().hash.begin(), r.value().hash.end()));
    return grpc::Status::OK;
  }

  grpc::Status GetBlock(grpc::ServerContext*, const rpc::BlockID* req, rpc::CompactBlock* out) override {
    return compact_block(*req, CompactForm::Full, out);
  }
  grpc::Status GetBlockNullifiers(grpc::ServerContext*, const rpc::BlockID* req, rpc::CompactBlock* out) override {
    return compact_block(*req, CompactForm::NullifiersOnly, out);
  }
  grpc::Status GetBlockRange(grpc::ServerContext* ctx, const rpc::BlockRange* req,
                             grpc::ServerWriter<rpc::CompactBlock>* writer) override {
    return block_range(*ctx, *req, CompactForm::Full, *writer);
  }
  grpc::Status GetBlockRangeNullifiers(grpc::ServerContext* ctx, const rpc::BlockRange* req,
                                       grpc::ServerWriter<rpc::CompactBlock>* writer) override {
    return block_range(*ctx, *req, CompactForm::NullifiersOnly, *writer);
  }

  grpc::Status GetTransaction(grpc::ServerContext*, const rpc::TxFilter* req, rpc::RawTransaction* out) override {
    const auto h = handles();
    auto r = get_transaction(h.state, h.mempool, Bytes(req->hash().begin(), req->hash().end()));
    if (!r.ok()) return to_grpc(r.error());
    set_bytes(out->mutable_data(), r.value().data.data(), r.value().data.size());
    out->set_height(r.value().height);
    return grpc::Status::OK;
  }

  grpc::Status SendTransaction(grpc::ServerContext*, const rpc::RawTransaction* req, rpc::SendResponse* out) override {
    auto rpc_methods = handles().rpc;
    if (!rpc_methods) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto r = send_transaction(*rpc_methods, Bytes(req->data().begin(), req->data().end()));
    if (!r.ok()) return to_grpc(r.error());
    out->set_errorcode(r.value().error_code);
    out->set_errormessage(r.value().error_message);
    return grpc::Status::OK;
  }

  grpc::Status GetMempoolTx(grpc::ServerContext*, const rpc::Exclude* req,
                            grpc::ServerWriter<rpc::CompactTx>* writer) override {
    if (static_cast<std::size_t>(req->txid_size()) > MAX_EXCLUDE_ENTRIES) {
      return to_grpc(CallStatus::invalid_argument("too many exclude entries: the limit is 20000"));
    }
    std::vector<Bytes> exclude;
    for (const auto& e : req->txid()) exclude.emplace_back(e.begin(), e.end());
    auto r = get_mempool_tx(handles().mempool, exclude);
    if (!r.ok()) return to_grpc(r.error());
    for (const auto& tx : r.value()) {
      rpc::CompactTx m;
      to_proto(tx, m);
      if (!writer->Write(m)) return grpc::Status::CANCELLED;
    }
    return grpc::Status::OK;
  }

  grpc::Status GetTreeState(grpc::ServerContext*, const rpc::BlockID* req, rpc::TreeState* out) override {
    const auto h = handles();
    if (!h.rpc) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto r = get_tree_state(*h.rpc, h.network, block_id(*req));
    if (!r.ok()) return to_grpc(r.error());
    to_proto(r.value(), *out);
    return grpc::Status::OK;
  }

  grpc::Status GetLatestTreeState(grpc::ServerContext*, const rpc::Empty*, rpc::TreeState* out) override {
    const auto h = handles();
    if (!h.rpc) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto r = get_latest_tree_state(*h.rpc, h.network, h.chain_tip);
    if (!r.ok()) return to_grpc(r.error());
    to_proto(r.value(), *out);
    return grpc::Status::OK;
  }

  grpc::Status GetSubtreeRoots(grpc::ServerContext* ctx, const rpc::GetSubtreeRootsArg* req,
                               grpc::ServerWriter<rpc::SubtreeRoot>* writer) override {
    const auto h = handles();
    if (!h.rpc) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto list = subtree_list(*h.rpc, static_cast<std::int32_t>(req->shieldedprotocol()), req->startindex(),
                             req->maxentries());
    if (!list.ok()) return to_grpc(list.error());
    auto channel = std::make_shared<StreamChannel<SubtreeRoot>>();
    const bool spawned = tasks_->spawn([channel, state = h.state, list = std::move(list).value(), settings = settings_]() mutable {
      subtree_roots_task(std::move(state), std::move(list), *channel, settings);
    });
    if (!spawned) return indexer::grpc_support::no_task_status();
    return drain(*ctx, *writer, *channel, [](const SubtreeRoot& r) {
      rpc::SubtreeRoot out;
      set_bytes(out.mutable_roothash(), r.root_hash.data(), 32);
      set_bytes(out.mutable_completingblockhash(), r.completing_block_hash.data(), 32);
      out.set_completingblockheight(r.completing_block_height);
      return out;
    });
  }

  grpc::Status GetGlimmerdInfo(grpc::ServerContext*, const rpc::Empty*, rpc::GlimmerdInfo* out) override {
    const auto h = handles();
    if (!h.rpc) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto r = get_glimmerd_info(*h.rpc, h.network);
    if (!r.ok()) return to_grpc(r.error());
    const auto& i = r.value();
    out->set_version(i.version);
    out->set_vendor(i.vendor);
    out->set_taddrsupport(i.taddr_support);
    out->set_chainname(i.chain_name);
    out->set_velmontactivationheight(i.velmont_activation_height);
    out->set_consensusbranchid(i.consensus_branch_id);
    out->set_blockheight(i.block_height);
    out->set_estimatedheight(i.estimated_height);
    out->set_dravodbuild(i.dravod_build);
    out->set_dravodsubversion(i.dravod_subversion);
    return grpc::Status::OK;
  }

  grpc::Status GetMempoolStream(grpc::ServerContext* ctx, const rpc::Empty*,
                                grpc::ServerWriter<rpc::RawTransaction>* writer) override {
    auto channel = std::make_shared<StreamChannel<RawTransaction>>();
    auto h = handles();
    auto changes = std::make_shared<norla_rpc::node::mempool::ChangeReceiver>(h.mempool_changes.subscribe());
    h.chain_tip.mark_best_tip_seen();  // only a later tip change ends the stream
    const bool spawned = tasks_->spawn([channel, changes, mempool = h.mempool, tip = h.chain_tip, settings = settings_] {
      mempool_stream_task(mempool, tip, std::move(*changes), *channel, settings);
    });
    if (!spawned) return indexer::grpc_support::no_task_status();
    return drain(*ctx, *writer, *channel, raw_to_proto);
  }

  grpc::Status GetTaddressTxids(grpc::ServerContext* ctx, const rpc::TransparentAddressBlockFilter* req,
                                grpc::ServerWriter<rpc::RawTransaction>* writer) override {
    return address_transactions(*ctx, *req, *writer);
  }
  grpc::Status GetTaddressTransactions(grpc::ServerContext* ctx, const rpc::TransparentAddressBlockFilter* req,
                                       grpc::ServerWriter<rpc::RawTransaction>* writer) override {
    return address_transactions(*ctx, *req, *writer);
  }

  grpc::Status GetTaddressBalance(grpc::ServerContext*, const rpc::AddressList* req, rpc::Balance* out) override {
    const auto h = handles();
    if (!h.rpc) return no_rpc();
    if (static_cast<std::size_t>(req->addresses_size()) > MAX_TRANSPARENT_ADDRESSES) {
      return to_grpc(CallStatus::invalid_argument("too many addresses: the limit is 10000"));
    }
    auto r = address_balance(*h.rpc, std::vector<std::string>(req->addresses().begin(), req->addresses().end()));
    if (!r.ok()) return to_grpc(r.error());
    out->set_valuedrib(r.value());
    return grpc::Status::OK;
  }

  grpc::Status GetTaddressBalanceStream(grpc::ServerContext*, grpc::ServerReader<rpc::Address>* reader,
                                        rpc::Balance* out) override {
    const auto h = handles();
    if (!h.rpc) return no_rpc();
    AddressCollector collected;
    rpc::Address a;
    while (reader->Read(&a)) {
      auto added = collected.add(a.address());
      if (!added.ok()) return to_grpc(added.error());
    }
    auto r = address_balance(*h.rpc, collected.addresses());
    if (!r.ok()) return to_grpc(r.error());
    out->set_valuedrib(r.value());
    return grpc::Status::OK;
  }

  grpc::Status GetAddressUtxos(grpc::ServerContext*, const rpc::GetAddressUtxosArg* req,
                               rpc::GetAddressUtxosReplyList* out) override {
    auto r = utxos(*req);
    if (!r.ok()) return to_grpc(r.error());
    for (const auto& u : r.value()) utxo_to_proto(u, *out->add_addressutxos());
    return grpc::Status::OK;
  }

  grpc::Status GetAddressUtxosStream(grpc::ServerContext*, const rpc::GetAddressUtxosArg* req,
                                     grpc::ServerWriter<rpc::GetAddressUtxosReply>* writer) override {
    auto r = utxos(*req);
    if (!r.ok()) return to_grpc(r.error());
    for (const auto& u : r.value()) {
      rpc::GetAddressUtxosReply m;
      utxo_to_proto(u, m);
      if (!writer->Write(m)) return grpc::Status::CANCELLED;
    }
    return grpc::Status::OK;
  }

  grpc::Status Ping(grpc::ServerContext*, const rpc::Duration*, rpc::PingResponse*) override {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "Ping is disabled");
  }

 private:
  LightWalletHandles handles() const {
    std::lock_guard lock(mutex_);
    return handles_;
  }

  grpc::Status compact_block(const rpc::BlockID& req, CompactForm form, rpc::CompactBlock* out) {
    auto ref = parse_block_id(block_id(req));
    if (!ref.ok()) return to_grpc(ref.error());
    const auto h = handles();
    auto block = fetch_compact_block(h.state, h.network, ref.value(), form);
    if (!block.ok()) return to_grpc(block.error());
    *out = to_proto(block.value());
    return grpc::Status::OK;
  }

  grpc::Status block_range(grpc::ServerContext& ctx, const rpc::BlockRange& req, CompactForm form,
                           grpc::ServerWriter<rpc::CompactBlock>& writer) {
    std::optional<BlockId> start, end;
    if (req.has_start()) start = block_id(req.start());
    if (req.has_end()) end = block_id(req.end());
    auto range = parse_block_range(start, end);
    if (!range.ok()) return to_grpc(range.error());
    auto channel = std::make_shared<StreamChannel<CompactBlock>>();
    const auto h = handles();
    const bool spawned = tasks_->spawn([channel, state = h.state, network = h.network, range = range.value(), form,
                   settings = settings_]() mutable {
      block_range_task(std::move(state), std::move(network), range.first, range.second, form, *channel, settings);
    });
    if (!spawned) return indexer::grpc_support::no_task_status();
    return drain(ctx, writer, *channel, [](const CompactBlock& b) { return to_proto(b); });
  }

  static grpc::Status no_rpc() {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
  }
  static rpc::RawTransaction raw_to_proto(const RawTransaction& t) {
    rpc::RawTransaction out;
    set_bytes(out.mutable_data(), t.data.data(), t.data.size());
    out.set_height(t.height);
    return out;
  }
  static void utxo_to_proto(const UtxoAnswer& u, rpc::GetAddressUtxosReply& out) {
    out.set_address(u.address);
    set_bytes(out.mutable_txid(), u.txid.data(), u.txid.size());
    out.set_index(static_cast<std::int32_t>(u.index));
    set_bytes(out.mutable_script(), u.script.data(), u.script.size());
    out.set_valuedrib(u.value);
    out.set_height(u.height);
  }

  platform::Result<std::vector<UtxoAnswer>, CallStatus> utxos(const rpc::GetAddressUtxosArg& req) {
    const auto h = handles();
    if (!h.rpc) return platform::err(CallStatus::unavailable("the node's RPC methods are not available"));
    if (static_cast<std::size_t>(req.addresses_size()) > MAX_TRANSPARENT_ADDRESSES) {
      return platform::err(CallStatus::invalid_argument("too many addresses: the limit is 10000"));
    }
    return address_utxos(*h.rpc, std::vector<std::string>(req.addresses().begin(), req.addresses().end()),
                         req.startheight(), req.maxentries());
  }

  grpc::Status address_transactions(grpc::ServerContext& ctx, const rpc::TransparentAddressBlockFilter& req,
                                    grpc::ServerWriter<rpc::RawTransaction>& writer) {
    const auto h = handles();
    if (!h.rpc) return no_rpc();
    std::optional<std::pair<std::optional<BlockId>, std::optional<BlockId>>> range;
    if (req.has_range()) {
      range.emplace();
      if (req.range().has_start()) range->first = block_id(req.range().start());
      if (req.range().has_end()) range->second = block_id(req.range().end());
    }
    auto ids = address_transaction_ids(*h.rpc, req.address(), range);
    if (!ids.ok()) return to_grpc(ids.error());
    auto channel = std::make_shared<StreamChannel<RawTransaction>>();
    const bool spawned = tasks_->spawn([channel, state = h.state, ids = std::move(ids).value(), settings = settings_]() mutable {
      address_transactions_task(std::move(state), std::move(ids), *channel, settings);
    });
    if (!spawned) return indexer::grpc_support::no_task_status();
    return drain(ctx, writer, *channel, raw_to_proto);
  }

  mutable std::mutex mutex_;
  LightWalletHandles handles_;
  StreamSettings settings_;
  std::shared_ptr<indexer::grpc_support::TaskGroup> tasks_;
};

}  // namespace

platform::Result<StartedServer, ServerError> init(const norla_rpc::node::SocketAddr& listen_addr,
                                                  LightWalletHandles handles, StreamSettings settings) {
  const platform::log::Span span = platform::log::info_span(kServerTarget, "init");
  const platform::log::SpanGuard entered = span.enter();
  std::string error;
  auto reflection = indexer::ReflectionService::create({"compact_formats.proto", "service.proto"}, &error);
  if (!reflection) return platform::err(ServerError{"failed to build the glimmerd reflection registry: " + error});

  platform::log::info(kServerTarget, "Trying to open glimmerd gRPC endpoint at " + listen_addr.to_string() + "...");
  auto impl = std::make_unique<ServerTask::Impl>();
  auto service = std::make_unique<LightWalletGrpcService>(std::move(handles), settings, impl->tasks);
  indexer::grpc_support::Interceptors layers;
  layers.push_back(tracing_layer());
  auto checked = indexer::grpc_support::checked_service(rpc::CompactTxStreamer::service_full_name(),
                                                       [raw = service.get()](int i) { return raw->handler(i); });
  auto built = indexer::grpc_support::build_server(listen_addr, {reflection.get(), checked.get()},
                                                   "glimmerd gRPC endpoint", std::move(layers));
  if (!built.ok()) return platform::err(std::move(built).error());
  impl->services.push_back(std::move(reflection));
  impl->services.push_back(std::move(service));
  impl->services.push_back(std::move(checked));
  impl->server = std::move(built.value().server);
  impl->local_addr = built.value().local_addr;
  platform::log::info(kServerTarget, "Opened glimmerd gRPC endpoint at " + impl->local_addr.to_string());
  StartedServer out;
  out.local_addr = impl->local_addr;
  out.task = std::make_unique<ServerTask>(std::move(impl));
  return out;
}

}  // namespace norla_rpc::glimmerd
