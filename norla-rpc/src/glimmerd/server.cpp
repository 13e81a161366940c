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
using indexer::grpc_support::ChannelStream;
using indexer::grpc_support::finished;
using indexer::grpc_support::take_refusal;
using indexer::grpc_support::to_grpc;

namespace {

// Copies height and hash out of the request as they came, with no check of length or range. A
// request that leaves both out gives height 0 and an empty hash, so a caller that must tell a
// missing id from block 0 has to test the message's has_ method first, as block_range and
// address_transactions do.
BlockId block_id(const rpc::BlockID& m) { return BlockId{m.height(), Bytes(m.hash().begin(), m.hash().end())}; }

// Pointer and length are given together, so zero bytes inside hashes and ciphertexts are kept; an
// assign from the pointer alone would stop at the first zero.
void set_bytes(std::string* out, const std::uint8_t* data, std::size_t n) { out->assign(reinterpret_cast<const char*>(data), n); }

// Fills a message the caller already owns, so to_proto for a block can convert each transaction in
// place inside the block's list. The literal 32 used for the fixed-size fields must match the
// arrays they read from; fields of varying length pass their own size.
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
  // Both action lists use the same message type but go to different repeated fields, so the caller
  // passes in the function that adds an entry. The nullifier is set on every entry, the other
  // three fields just when present; one left unset reads as empty bytes on the client's side.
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
  // Asking for the mutable submessage creates it even if the three sizes are all zero, so clients
  // can tell "size 0" from "no metadata".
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

// The server-streaming methods run on the callback API, woken by their items and by their call's end.
using Streamer = rpc::CompactTxStreamer;
using StreamingService = Streamer::WithCallbackMethod_GetBlockRange<Streamer::WithCallbackMethod_GetBlockRangeNullifiers<
    Streamer::WithCallbackMethod_GetTaddressTxids<Streamer::WithCallbackMethod_GetTaddressTransactions<
        Streamer::WithCallbackMethod_GetMempoolTx<Streamer::WithCallbackMethod_GetMempoolStream<
            Streamer::WithCallbackMethod_GetSubtreeRoots<Streamer::WithCallbackMethod_GetAddressUtxosStream<Streamer::Service>>>>>>>>;

// A handler returns one of these at once and gRPC then drives the writes through it, so no server
// thread is held while a stream waits for its next item.
template <class Msg>
using Reactor = grpc::ServerWriteReactor<Msg>;

// Single-answer methods and GetTaddressBalanceStream use the synchronous API and may block their
// thread on the node. Server-streaming methods check what they can, build a StreamChannel with a
// ChannelStream reading from it, spawn a task that fills the channel, and let begin() start or
// fail the stream. A new server-streaming method needs its WithCallbackMethod wrapper in
// StreamingService too, or the callback signature has nothing to override.
class LightWalletGrpcService final : public indexer::grpc_support::Exposed<StreamingService> {
 public:
  LightWalletGrpcService(LightWalletHandles handles, StreamSettings settings,
                         std::shared_ptr<indexer::grpc_support::TaskGroup> tasks)
      : handles_(std::move(handles)), settings_(settings), tasks_(std::move(tasks)) {}

  // Answers from the chain tip watcher alone, so it works without the node's RPC methods. The
  // temporary copy of the handles lives until the full expression ends, which covers the call.
  grpc::Status GetLatestBlock(grpc::ServerContext*, const rpc::ChainSpec*, rpc::BlockID* out) override {
    auto r = get_latest_block(handles().chain_tip);
    if (!r.ok()) return to_grpc(r.error());
    out->set_height(r.value().height);
    out->set_hash(std::string(r.value().hash.begin(), r.value().hash.end()));
    return grpc::Status::OK;
  }

  // Shares compact_block with GetBlockNullifiers; the CompactForm is the sole difference, so a
  // change to checks or errors there reaches both.
  grpc::Status GetBlock(grpc::ServerContext*, const rpc::BlockID* req, rpc::CompactBlock* out) override {
    return compact_block(*req, CompactForm::Full, out);
  }
  grpc::Status GetBlockNullifiers(grpc::ServerContext*, const rpc::BlockID* req, rpc::CompactBlock* out) override {
    return compact_block(*req, CompactForm::NullifiersOnly, out);
  }
  // Shares block_range with GetBlockRangeNullifiers in the same way as the single-block pair.
  Reactor<rpc::CompactBlock>* GetBlockRange(grpc::CallbackServerContext*, const rpc::BlockRange* req) override {
    return block_range(*req, CompactForm::Full);
  }
  Reactor<rpc::CompactBlock>* GetBlockRangeNullifiers(grpc::CallbackServerContext*, const rpc::BlockRange* req) override {
    return block_range(*req, CompactForm::NullifiersOnly);
  }

  // Of the filter only the hash is read, and it is passed on at whatever length the client sent.
  // State and mempool come from one copy of the handles, so both belong to the same set.
  grpc::Status GetTransaction(grpc::ServerContext*, const rpc::TxFilter* req, rpc::RawTransaction* out) override {
    const auto h = handles();
    auto r = get_transaction(h.state, h.mempool, Bytes(req->hash().begin(), req->hash().end()));
    if (!r.ok()) return to_grpc(r.error());
    set_bytes(out->mutable_data(), r.value().data.data(), r.value().data.size());
    out->set_height(r.value().height);
    return grpc::Status::OK;
  }

  // Failure has two levels. If the call itself fails, the client gets a gRPC error; otherwise the
  // status is OK and the outcome is in the response's error code and message, which a client must
  // read even after OK.
  grpc::Status SendTransaction(grpc::ServerContext*, const rpc::RawTransaction* req, rpc::SendResponse* out) override {
    auto rpc_methods = handles().rpc;
    if (!rpc_methods) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto r = send_transaction(*rpc_methods, Bytes(req->data().begin(), req->data().end()));
    if (!r.ok()) return to_grpc(r.error());
    out->set_errorcode(r.value().error_code);
    out->set_errormessage(r.value().error_message);
    return grpc::Status::OK;
  }

  // A pending refusal is taken before a channel or task exists, so a refused call costs almost
  // nothing and finished() just delivers the status. The other server-streaming handlers start the
  // same way.
  Reactor<rpc::CompactTx>* GetMempoolTx(grpc::CallbackServerContext*, const rpc::Exclude* req) override {
    if (auto refused = take_refusal()) return finished<rpc::CompactTx>(*refused);
    // The count is tested before any entry is copied, so an oversized request allocates nothing
    // here. The limit is also written out in the message text and has to be changed together with
    // the constant.
    if (static_cast<std::size_t>(req->txid_size()) > MAX_EXCLUDE_ENTRIES) {
      return finished<rpc::CompactTx>(to_grpc(CallStatus::invalid_argument("too many exclude entries: the limit is 20000")));
    }
    // The entries are copied because the task runs after this handler has returned; it works on
    // its own data and not on the request's memory.
    std::vector<Bytes> exclude;
    for (const auto& e : req->txid()) exclude.emplace_back(e.begin(), e.end());
    auto channel = std::make_shared<StreamChannel<CompactTx>>();
    // The channel carries the service's own CompactTx and this converter turns each one into its
    // wire message, which keeps protobuf types out of the task.
    auto* stream = ChannelStream<rpc::CompactTx, CompactTx>::create(channel, [](const CompactTx& tx) {
      rpc::CompactTx m;
      to_proto(tx, m);
      return m;
    });
    // The mempool is asked on the task's thread: the call's thread must not wait.
    const bool spawned = tasks_->spawn([channel, mempool = handles().mempool, exclude = std::move(exclude)] {
      send_list(*channel, get_mempool_tx(mempool, exclude));
    });
    // This task gets no opener, so the response head waits for the first transaction or the final
    // status.
    return begin(stream, spawned, false);
  }

  // The block id goes to get_tree_state unparsed, unlike in compact_block, where parse_block_id
  // runs first. The null test on the RPC handle must come before it is dereferenced.
  grpc::Status GetTreeState(grpc::ServerContext*, const rpc::BlockID* req, rpc::TreeState* out) override {
    const auto h = handles();
    if (!h.rpc) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto r = get_tree_state(*h.rpc, h.network, block_id(*req));
    if (!r.ok()) return to_grpc(r.error());
    to_proto(r.value(), *out);
    return grpc::Status::OK;
  }

  // Needs the chain tip besides the RPC methods, since the request names no block.
  grpc::Status GetLatestTreeState(grpc::ServerContext*, const rpc::Empty*, rpc::TreeState* out) override {
    const auto h = handles();
    if (!h.rpc) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
    auto r = get_latest_tree_state(*h.rpc, h.network, h.chain_tip);
    if (!r.ok()) return to_grpc(r.error());
    to_proto(r.value(), *out);
    return grpc::Status::OK;
  }

  Reactor<rpc::SubtreeRoot>* GetSubtreeRoots(grpc::CallbackServerContext*, const rpc::GetSubtreeRootsArg* req) override {
    if (auto refused = take_refusal()) return finished<rpc::SubtreeRoot>(*refused);
    const auto h = handles();
    // Tested here and not in the task: the answer is known without waiting, and the task
    // dereferences the pointer with no test of its own.
    if (!h.rpc) return finished<rpc::SubtreeRoot>(no_rpc());
    auto channel = std::make_shared<StreamChannel<SubtreeRoot>>();
    auto* stream = ChannelStream<rpc::SubtreeRoot, SubtreeRoot>::create(channel, [](const SubtreeRoot& r) {
      rpc::SubtreeRoot out;
      set_bytes(out.mutable_roothash(), r.root_hash.data(), 32);
      set_bytes(out.mutable_completingblockhash(), r.completing_block_hash.data(), 32);
      out.set_completingblockheight(r.completing_block_height);
      return out;
    });
    // The node is asked on the task's thread; a refusal goes out alone, a list opens the stream.
    const bool spawned = tasks_->spawn([channel, open = stream->opener(), rpc_methods = h.rpc, state = h.state,
                                        protocol = static_cast<std::int32_t>(req->shieldedprotocol()),
                                        start = req->startindex(), max = req->maxentries(), settings = settings_] {
      auto list = subtree_list(*rpc_methods, protocol, start, max);
      // Returning here is enough to end the call: refuse() queues the status and closes the
      // channel, and since open() has not run, no response head has been sent by this task.
      if (!list.ok()) return refuse(*channel, std::move(list).error());
      // Has to follow the list check, because an opened stream can no longer be refused with a
      // lone status. It comes before the roots are looked up, so the client sees the stream start
      // even when the list is empty or the first root is slow.
      open();
      subtree_roots_task(state, std::move(list).value(), *channel, settings);
    });
    return begin(stream, spawned, false);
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

  Reactor<rpc::RawTransaction>* GetMempoolStream(grpc::CallbackServerContext*, const rpc::Empty*) override {
    if (auto refused = take_refusal()) return finished<rpc::RawTransaction>(*refused);
    auto channel = std::make_shared<StreamChannel<RawTransaction>>();
    auto* stream = ChannelStream<rpc::RawTransaction, RawTransaction>::create(channel, raw_to_proto);
    auto h = handles();
    // Subscribing here, before the task reads the mempool, means a transaction that arrives in
    // between waits in the feed; one that shows up in both places is dropped by MempoolSender. The
    // receiver sits behind a shared pointer because the closure is not mutable and could not move
    // from a member held by value. That move empties it, so the closure can run only once.
    auto changes = std::make_shared<norla_rpc::node::mempool::ChangeReceiver>(h.mempool_changes.subscribe());
    // Must run before the closure captures the watcher. A tip that changes after this point but
    // before the task starts still counts as new and ends the stream.
    h.chain_tip.mark_best_tip_seen();  // only a later tip change ends the stream
    const bool spawned = tasks_->spawn([channel, changes, mempool = h.mempool, tip = h.chain_tip, settings = settings_] {
      mempool_stream_task(mempool, tip, std::move(*changes), *channel, settings);
    });
    // The head is sent at once because an empty mempool may give no message for a long time, and
    // the client would otherwise not know that the stream is open.
    return begin(stream, spawned, true);
  }

  // Answers exactly as GetTaddressTransactions does: both names run address_transactions.
  Reactor<rpc::RawTransaction>* GetTaddressTxids(grpc::CallbackServerContext*,
                                                 const rpc::TransparentAddressBlockFilter* req) override {
    return address_transactions(*req);
  }
  Reactor<rpc::RawTransaction>* GetTaddressTransactions(grpc::CallbackServerContext*,
                                                        const rpc::TransparentAddressBlockFilter* req) override {
    return address_transactions(*req);
  }

  grpc::Status GetTaddressBalance(grpc::ServerContext*, const rpc::AddressList* req, rpc::Balance* out) override {
    const auto h = handles();
    if (!h.rpc) return no_rpc();
    // Tested before the strings are copied out of the request. address_balance tests the same
    // limit again, as the streaming variant reaches it by another path.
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
    // Read blocks until the next address arrives and returns false once there are no more. Each
    // address is checked on arrival, so the first invalid one, or the first above the limit, ends
    // the call without reading the rest. The node is asked once, after the loop, with the full
    // list; a client that sends nothing leads to a query with an empty list.
    while (reader->Read(&a)) {
      auto added = collected.add(a.address());
      if (!added.ok()) return to_grpc(added.error());
    }
    auto r = address_balance(*h.rpc, collected.addresses());
    if (!r.ok()) return to_grpc(r.error());
    out->set_valuedrib(r.value());
    return grpc::Status::OK;
  }

  // The whole list is built in memory before the reply is filled, so an error never comes with a
  // partly filled reply. GetAddressUtxosStream gives the same entries one message at a time.
  grpc::Status GetAddressUtxos(grpc::ServerContext*, const rpc::GetAddressUtxosArg* req,
                               rpc::GetAddressUtxosReplyList* out) override {
    auto r = utxos(*req);
    if (!r.ok()) return to_grpc(r.error());
    for (const auto& u : r.value()) utxo_to_proto(u, *out->add_addressutxos());
    return grpc::Status::OK;
  }

  Reactor<rpc::GetAddressUtxosReply>* GetAddressUtxosStream(grpc::CallbackServerContext*,
                                                            const rpc::GetAddressUtxosArg* req) override {
    using Reply = rpc::GetAddressUtxosReply;
    if (auto refused = take_refusal()) return finished<Reply>(*refused);
    const auto h = handles();
    if (!h.rpc) return finished<Reply>(no_rpc());
    // Refused in the handler, so a request over the limit neither takes a task nor has its
    // addresses copied into the closure.
    if (static_cast<std::size_t>(req->addresses_size()) > MAX_TRANSPARENT_ADDRESSES) {
      return finished<Reply>(to_grpc(CallStatus::invalid_argument("too many addresses: the limit is 10000")));
    }
    auto channel = std::make_shared<StreamChannel<UtxoAnswer>>();
    auto* stream = ChannelStream<Reply, UtxoAnswer>::create(channel, [](const UtxoAnswer& u) {
      Reply m;
      utxo_to_proto(u, m);
      return m;
    });
    const bool spawned = tasks_->spawn([channel, rpc_methods = h.rpc,
                                        addresses = std::vector<std::string>(req->addresses().begin(), req->addresses().end()),
                                        start = req->startheight(), max = req->maxentries()] {
      send_list(*channel, address_utxos(*rpc_methods, addresses, start, max));
    });
    return begin(stream, spawned, false);
  }

  grpc::Status Ping(grpc::ServerContext*, const rpc::Duration*, rpc::PingResponse*) override {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "Ping is disabled");
  }

 private:
  // Copies the whole set under the lock and releases it on return, so no lock is held while a
  // handler waits on the node or on state. Handlers that need several handles take one copy and
  // use it throughout, which keeps them from mixing two sets.
  LightWalletHandles handles() const {
    platform::MutexLock lock(mutex_);
    return handles_;
  }

  // The id is parsed before anything is fetched, so a malformed request costs no state read. The
  // reply is assigned only on success and stays untouched on error.
  grpc::Status compact_block(const rpc::BlockID& req, CompactForm form, rpc::CompactBlock* out) {
    auto ref = parse_block_id(block_id(req));
    if (!ref.ok()) return to_grpc(ref.error());
    const auto h = handles();
    auto block = fetch_compact_block(h.state, h.network, ref.value(), form);
    if (!block.ok()) return to_grpc(block.error());
    *out = to_proto(block.value());
    return grpc::Status::OK;
  }

  Reactor<rpc::CompactBlock>* block_range(const rpc::BlockRange& req, CompactForm form) {
    if (auto refused = take_refusal()) return finished<rpc::CompactBlock>(*refused);
    // Presence is kept apart from value: a request without a start would otherwise read as height
    // 0 with an empty hash, and parse_block_range could not tell the two cases apart.
    std::optional<BlockId> start, end;
    if (req.has_start()) start = block_id(req.start());
    if (req.has_end()) end = block_id(req.end());
    auto range = parse_block_range(start, end);
    // The range is settled in the handler, before a task exists. That is why this stream can send
    // its head at once, whereas address_transactions must wait for its task's first answer.
    if (!range.ok()) return finished<rpc::CompactBlock>(to_grpc(range.error()));
    auto channel = std::make_shared<StreamChannel<CompactBlock>>();
    auto* stream = ChannelStream<rpc::CompactBlock, CompactBlock>::create(
        channel, [](const CompactBlock& b) { return to_proto(b); });
    const auto h = handles();
    // The closure is mutable so that it can move its state and network into the task, which also
    // means it can run only once. The settings are copied, so the task does not depend on this
    // object for them.
    const bool spawned = tasks_->spawn([channel, state = h.state, network = h.network, range = range.value(), form,
                   settings = settings_]() mutable {
      block_range_task(std::move(state), std::move(network), range.first, range.second, form, *channel, settings);
    });
    return begin(stream, spawned, true);
  }

  // With `head` the response head goes out as soon as the stream's task is there; otherwise the task opens
  // the stream (or the first message does), so that a refusal found there still goes out alone.
  template <class Msg, class T>
  static Reactor<Msg>* begin(ChannelStream<Msg, T>* stream, bool spawned, bool head) {
    if (spawned) {
      stream->start(head);
    } else {
      // Without a task nobody would write to the channel or close it, and the call would never
      // finish. Failing the stream gives it a final status; the reactor is still returned, as the
      // status reaches the client through it.
      stream->fail(indexer::grpc_support::no_task_status());
    }
    return stream;
  }
  // Ends a stream that has a status and no items. The send result is ignored because the client
  // may already be gone, but the sender is closed either way so that the reading side does not
  // wait for more.
  template <class T>
  static void refuse(StreamChannel<T>& channel, CallStatus status) {
    (void)channel.send_status(std::move(status));
    channel.close_sender();
  }
  // A list found at once, each entry sent as the client takes it (as long as the client is there).
  template <class T>
  static void send_list(StreamChannel<T>& channel, platform::Result<std::vector<T>, CallStatus> list) {
    // Covers errors found while making the list, before any entry is sent, so the client gets the
    // status with no items ahead of it.
    if (!list.ok()) return refuse(channel, std::move(list).error());
    for (auto& item : std::move(list).value())
      if (channel.send(std::move(item), std::nullopt) != indexer::SendResult::Sent) break;
    // Reached after the last entry and also after a failed send, so the channel is closed on both
    // paths. An empty list comes straight here and gives an empty, successful stream.
    channel.close_sender();
  }

  static grpc::Status no_rpc() {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the node's RPC methods are not available");
  }
  // Converter for both the mempool and the address streams. Mempool transactions arrive with
  // height 0, as they are in no block yet; address transactions carry the height of their block.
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

  // Failures are returned as CallStatus, so GetAddressUtxos has a single place that turns them
  // into a gRPC status, whether they come from these checks or from the node.
  platform::Result<std::vector<UtxoAnswer>, CallStatus> utxos(const rpc::GetAddressUtxosArg& req) {
    const auto h = handles();
    if (!h.rpc) return platform::err(CallStatus::unavailable("the node's RPC methods are not available"));
    if (static_cast<std::size_t>(req.addresses_size()) > MAX_TRANSPARENT_ADDRESSES) {
      return platform::err(CallStatus::invalid_argument("too many addresses: the limit is 10000"));
    }
    return address_utxos(*h.rpc, std::vector<std::string>(req.addresses().begin(), req.addresses().end()),
                         req.startheight(), req.maxentries());
  }

  Reactor<rpc::RawTransaction>* address_transactions(const rpc::TransparentAddressBlockFilter& req) {
    if (auto refused = take_refusal()) return finished<rpc::RawTransaction>(*refused);
    const auto h = handles();
    if (!h.rpc) return finished<rpc::RawTransaction>(no_rpc());
    // The nested optionals keep three cases apart: no range at all, which address_transaction_ids
    // refuses, a range with one side missing, and a full range. A request with only an end of 500
    // gives an empty first and height 500 as second, and so a listing with no lower bound.
    std::optional<std::pair<std::optional<BlockId>, std::optional<BlockId>>> range;
    if (req.has_range()) {
      range.emplace();
      if (req.range().has_start()) range->first = block_id(req.range().start());
      if (req.range().has_end()) range->second = block_id(req.range().end());
    }
    auto channel = std::make_shared<StreamChannel<RawTransaction>>();
    auto* stream = ChannelStream<rpc::RawTransaction, RawTransaction>::create(channel, raw_to_proto);
    // The node is asked on the task's thread; a refusal goes out alone, a list opens the stream.
    const bool spawned = tasks_->spawn([channel, open = stream->opener(), rpc_methods = h.rpc, state = h.state,
                                        address = req.address(), range, settings = settings_] {
      auto ids = address_transaction_ids(*rpc_methods, address, range);
      if (!ids.ok()) return refuse(*channel, std::move(ids).error());
      // Runs once the ids are known to be good, so an address without transactions still gets an
      // opened stream that then ends normally.
      open();
      address_transactions_task(state, std::move(ids).value(), *channel, settings);
    });
    return begin(stream, spawned, false);
  }

  // Mutable because handles() is const and still has to lock it.
  mutable platform::Mutex mutex_;
  LightWalletHandles handles_ GUARDED_BY(mutex_);
  // Set in the constructor and not changed afterwards, so it is read without the lock; each task
  // takes a copy.
  StreamSettings settings_;
  // The same group that ServerTask::Impl holds, so the tasks spawned by handlers belong to the
  // server's own group.
  std::shared_ptr<indexer::grpc_support::TaskGroup> tasks_;
};

}  // namespace

platform::Result<StartedServer, ServerError> init(const norla_rpc::node::SocketAddr& listen_addr,
                                                  LightWalletHandles handles, StreamSettings settings) {
  const platform::log::Span span = platform::log::info_span(kServerTarget, "init");
  const platform::log::SpanGuard entered = span.enter();
  std::string error;
  // Built first, so that a missing or broken schema stops start-up before a port is opened.
  auto reflection = indexer::ReflectionService::create({"compact_formats.proto", "service.proto"}, &error);
  if (!reflection) return platform::err(ServerError{"failed to build the glimmerd reflection registry: " + error});

  platform::log::info(kServerTarget, "Trying to open glimmerd gRPC endpoint at " + listen_addr.to_string() + "...");
  // Created ahead of the service because the service needs its task group.
  auto impl = std::make_unique<ServerTask::Impl>();
  auto service = std::make_unique<LightWalletGrpcService>(std::move(handles), settings, impl->tasks);
  indexer::grpc_support::Interceptors layers;
  layers.push_back(tracing_layer());
  // The wrapper answers under the real service name and looks up each method's handler by index
  // through a raw pointer. The service must therefore outlive the wrapper; moving the unique_ptr
  // later does not move the object, so the pointer stays valid.
  auto checked = indexer::grpc_support::checked_service(rpc::CompactTxStreamer::service_full_name(),
                                                       [raw = service.get()](int i) { return raw->handler(i); });
  // The light-wallet service itself is not in this list: calls reach it through the checked
  // wrapper alone. Passing it directly would bypass the wrapper.
  auto built = indexer::grpc_support::build_server(listen_addr, {reflection.get(), checked.get()},
                                                   "glimmerd gRPC endpoint", std::move(layers));
  // Nothing has been moved into impl yet, so the locals are destroyed in reverse order here, the
  // wrapper before the service it points into.
  if (!built.ok()) return platform::err(std::move(built).error());
  // The server was built from raw pointers, so impl takes ownership of all three services and
  // keeps them alive as long as the server it also holds.
  impl->services.push_back(std::move(reflection));
  impl->services.push_back(std::move(service));
  impl->services.push_back(std::move(checked));
  impl->server = std::move(built.value().server);
  impl->local_addr = built.value().local_addr;
  platform::log::info(kServerTarget, "Opened glimmerd gRPC endpoint at " + impl->local_addr.to_string());
  StartedServer out;
  // Copied before the next line moves impl away, after which impl is null.
  out.local_addr = impl->local_addr;
  out.task = std::make_unique<ServerTask>(std::move(impl));
  return out;
}

}  // namespace norla_rpc::glimmerd
