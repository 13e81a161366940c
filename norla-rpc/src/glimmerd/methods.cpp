/*
 * Answers the service's requests for compact blocks, transactions, mempool contents, tree states,
 * subtrees and node information. Data comes from three sources: the read state service, a mempool
 * callback and the NodeMethods RPC interface, and failures from them are mapped to a CallStatus.
 * Single answers are returned as results, while the two streaming tasks push items into a channel
 * and close its sending side when they end. Block and transaction conversion is shared, with
 * CompactForm deciding how much of each transaction is kept.
 */
#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/primitives/node_rules.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_rpc/glimmerd/service.hpp"
#include "norla_rpc/methods/address/compact_velmont.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "unexpected_response.hpp"

namespace norla_rpc::glimmerd {

namespace read = norla_state::service::read;
namespace mp = norla_rpc::node::mempool;
using norla_chain::block::Height;
using norla_chain::transaction::Transaction;
using norla_state::ReadRequest;
using norla_state::ReadResponse;

namespace {

// Unwraps the response variant that belongs to the request just sent. A different variant means
// the service broke its contract, so it panics instead of returning a status. The reference points
// into the response, which must outlive it.
template <class T>
const T& expect(const ReadResponse& r) {
  const T* v = r.get_if<T>();
  if (v == nullptr) platform::panic(kUnexpectedState);
  return *v;
}

// The mempool counterpart of expect, with the same panic and the same lifetime rule for the
// returned reference.
template <class T>
const T& expect_mempool(const mp::MempoolResponse& r) {
  const T* v = std::get_if<T>(&r);
  if (v == nullptr) platform::panic(kUnexpectedMempool);
  return *v;
}

std::array<std::uint8_t, 52> first_52(const std::array<std::uint8_t, norla_chain::transaction::kEncCiphertextSize>& c) {
  std::array<std::uint8_t, 52> out{};
  std::copy_n(c.begin(), 52, out.begin());
  return out;
}

// In any form other than Full just the nullifier is filled in, and the remaining fields keep their
// defaults.
CompactAction compact_action(const norla_chain::transaction::Action& a, CompactForm form) {
  CompactAction out;
  out.nullifier = a.nf;
  if (form == CompactForm::Full) {
    out.cmx = a.cmx;
    out.ephemeral_key = a.ephemeral_key;
    out.ciphertext = first_52(a.enc_ciphertext);
  }
  return out;
}

// Waits at most send_timeout for room in the channel. Any outcome other than Sent gives false,
// which the streaming loops take as the signal to stop producing.
template <class T>
bool send(StreamChannel<T>& channel, typename StreamChannel<T>::Item item, const StreamSettings& settings) {
  return channel.send(std::move(item), settings.send_timeout) == indexer::SendResult::Sent;
}

}  // namespace

// ---- compact forms ----

bool has_compact_data(const Transaction& tx, CompactForm form) {
  const auto& d = tx.data();
  // A bundle may be present with no spends or no outputs, so both its presence and its contents
  // are tested.
  const bool spends = d.velmont_bundle && !d.velmont_bundle->shielded_spends.empty();
  const bool outputs = d.velmont_bundle && !d.velmont_bundle->shielded_outputs.empty();
  const bool actions = d.tesmara_bundle.has_value() || d.harvenel_bundle.has_value();
  // Outputs count in the full form alone, because the nullifier form would drop them and leave an
  // empty entry. A transaction with outputs but no spends or actions is therefore kept by Full and
  // skipped by NullifiersOnly.
  return spends || actions || (form == CompactForm::Full && outputs);
}

// Copies the shielded parts of one transaction into the compact message. Callers test
// has_compact_data first, since a transaction without such parts would produce an entry holding
// just an index and a hash.
CompactTx tx_to_compact(const Transaction& tx, std::uint64_t index, CompactForm form) {
  CompactTx out;
  out.index = index;
  out.hash = tx.hash().bytes;
  const auto& d = tx.data();
  if (d.velmont_bundle) {
    for (const auto& s : d.velmont_bundle->shielded_spends) out.spends.push_back({s.nullifier});
    if (form == CompactForm::Full) {
      // The iterator pairs up the fields of each output; its remaining count is taken before the
      // first next() call, so the vector is sized once.
      CompactVelmontOutputs records(d);
      out.outputs.reserve(records.remaining());
      while (auto r = records.next()) out.outputs.push_back({r->cmu, r->ephemeral_key, r->ciphertext});
    }
  }
  if (d.tesmara_bundle)
    for (const auto& a : d.tesmara_bundle->actions()) out.actions.push_back(compact_action(a, form));
  if (d.harvenel_bundle)
    for (const auto& a : d.harvenel_bundle->actions()) out.harvenel_actions.push_back(compact_action(a, form));
  return out;
}

// Builds the message from values the caller has already looked up and performs no reads itself.
// Both hash and height are passed in, so they must belong to this block.
CompactBlock block_to_compact(const norla_chain::block::Block& block, const norla_chain::block::Hash& hash,
                              std::uint32_t height, ChainMetadata sizes, CompactForm form) {
  CompactBlock out;
  out.height = height;
  out.hash = hash.bytes;
  out.prev_hash = block.header->previous_block_hash.bytes;
  // Whole seconds since the epoch, narrowed to 32 bits; any fraction of a second is dropped.
  out.time = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(block.header->time.time_since_epoch()).count());
  out.chain_metadata = sizes;
  for (std::size_t i = 0; i < block.transactions.size(); ++i) {
    const auto& tx = *block.transactions[i];
    // The index is the position in the full block, not in vtx. If just the third of three
    // transactions has shielded data, vtx holds one entry with index 2.
    if (has_compact_data(tx, form)) out.vtx.push_back(tx_to_compact(tx, i, form));
  }
  return out;
}

// ---- blocks ----

platform::Result<BlockRef, CallStatus> parse_block_id(const BlockId& id) {
  // A non-empty hash takes precedence, and the height is then ignored even if it is set.
  if (!id.hash.empty()) {
    // The length must be checked before the copy below, which writes into a fixed 32-byte array.
    if (id.hash.size() != 32) {
      return platform::err(CallStatus::invalid_argument("block hash must be 32 bytes, got " + std::to_string(id.hash.size())));
    }
    norla_chain::block::Hash h;
    std::copy(id.hash.begin(), id.hash.end(), h.bytes.begin());
    return BlockRef(h);
  }
  // Height 0 cannot be told apart from an unset field, so it falls through to the error at the
  // end, and the first block can be requested by hash alone.
  if (id.height != 0) {
    // The range test runs on the wide value, before the cast to 32 bits could cut it down to a
    // valid-looking height.
    if (id.height > Height::MAX_VALUE) {
      return platform::err(CallStatus::invalid_argument("block height out of range: " + std::to_string(id.height)));
    }
    return BlockRef(Height(static_cast<std::uint32_t>(id.height)));
  }
  return platform::err(CallStatus::invalid_argument("block id must specify a hash or a height"));
}

// Reads a block and, for forms other than NullifiersOnly, the note commitment tree sizes after it.
// The block is resolved once from the given reference; everything afterwards uses the hash found
// there.
platform::Result<CompactBlock, CallStatus> fetch_compact_block(const read::ReadStateService& state,
                                                               const norla_chain::parameters::Network& network,
                                                               const BlockRef& ref, CompactForm form) {
  auto answer = state.call(ReadRequest::Block{ref});
  if (!answer.ok()) return platform::err(CallStatus::internal("failed to read block: " + answer.error().message));
  const auto block = expect<ReadResponse::Block>(answer.value()).block;
  // A missing block is the caller's problem and gives not_found, whereas a failed read or a block
  // without a height gives internal.
  if (!block) return platform::err(CallStatus::not_found("block not found"));
  const auto hash = block->hash();
  const auto height = block->coinbase_height();
  if (!height) return platform::err(CallStatus::internal("block in the state must have a height"));
  // This form carries no tree sizes, so the tree reads are skipped and the metadata stays at its
  // defaults.
  if (form == CompactForm::NullifiersOnly) return block_to_compact(*block, hash, height->value, {}, form);

  using Upgrade = norla_chain::parameters::NetworkUpgrade;
  const bool harvenel = norla_chain::parameters::current_network_upgrade(network, height->value) >= Upgrade::Nu6_3;
  // The trees are asked for by hash even if the caller gave a height. A height could resolve to
  // another block after a reorganisation, and the sizes would then not belong to the block read
  // above.
  const BlockRef by_hash(hash);
  // The three reads run one after another on this thread (a thread each cost more than the reads); a
  // block that leaves the best chain meanwhile shows as a missing tree.
  auto velmont_answer = state.call(ReadRequest::VelmontTree{by_hash});
  auto tesmara_answer = state.call(ReadRequest::TesmaraTree{by_hash});
  // Stays empty before Nu6_3, in which case the harvenel tree is not queried and its size keeps
  // the default.
  std::optional<read::ReadResult<ReadResponse>> harvenel_answer;
  if (harvenel) harvenel_answer.emplace(state.call(ReadRequest::HarvenelTree{by_hash}));

  ChainMetadata sizes;
  // Handles one tree answer: a failed read becomes internal, a missing tree becomes Aborted, and
  // otherwise the size is stored in out and nullopt is returned. Aborted tells the client that
  // trying again may work.
  auto size_of = [](const auto& answer, const char* pool, auto pick,
                    std::uint32_t& out) -> std::optional<CallStatus> {
    if (!answer.ok()) return CallStatus::internal(std::string("failed to read ") + pool + " tree: " + answer.error().message);
    // Each pick returns its tree by value; binding the temporary to a const reference keeps it
    // alive until the lambda ends.
    const auto& tree = pick(answer.value());
    if (!tree) {
      return CallStatus{StatusCode::Aborted,
                        std::string(pool) + " tree not found for this block, it may have been reorged"};
    }
    out = static_cast<std::uint32_t>(tree->note_commitment_tree_size());
    return std::nullopt;
  };
  if (auto e = size_of(velmont_answer, "velmont",
                       [](const ReadResponse& r) { return expect<ReadResponse::VelmontTree>(r).tree; },
                       sizes.velmont_tree_size))
    return platform::err(*e);
  if (auto e = size_of(tesmara_answer, "tesmara",
                       [](const ReadResponse& r) { return expect<ReadResponse::TesmaraTree>(r).tree; },
                       sizes.tesmara_tree_size))
    return platform::err(*e);
  if (harvenel_answer) {
    if (auto e = size_of(*harvenel_answer, "harvenel",
                         [](const ReadResponse& r) { return expect<ReadResponse::HarvenelTree>(r).tree; },
                         sizes.harvenel_tree_size))
      return platform::err(*e);
  }
  return block_to_compact(*block, hash, height->value, sizes, form);
}

// Takes height and hash from a single watcher call, so the pair describes one tip even if the
// chain moves meanwhile. Before a tip is known the answer is unavailable.
platform::Result<BlockId, CallStatus> get_latest_block(const norla_state::service::chain_tip::LatestTipWatcher& tip) {
  const auto t = tip.chain_tip_height_and_hash();
  if (!t) return platform::err(CallStatus::unavailable("no chain tip available yet"));
  BlockId out;
  out.height = t->first.value;
  out.hash.assign(t->second.bytes.begin(), t->second.bytes.end());
  return out;
}

// Both ends are required and must be heights. The order is not checked, because block_range_task
// also walks downwards. As parse_block_id refuses height 0, neither end can be 0 here.
platform::Result<std::pair<std::uint32_t, std::uint32_t>, CallStatus> parse_block_range(
    const std::optional<BlockId>& start, const std::optional<BlockId>& end) {
  auto height_of = [](const std::optional<BlockId>& id, const char* which) -> platform::Result<std::uint32_t, CallStatus> {
    if (!id) return platform::err(CallStatus::invalid_argument(std::string(which) + " block not specified"));
    auto ref = parse_block_id(*id);
    if (!ref.ok()) return platform::err(std::move(ref).error());
    // An id with a valid hash parses without error but holds the other alternative, so it is
    // turned down here.
    const auto* h = std::get_if<Height>(&ref.value());
    if (h == nullptr) {
      return platform::err(CallStatus::invalid_argument(std::string(which) + " block must be specified as a height"));
    }
    return h->value;
  };
  auto s = height_of(start, "start");
  if (!s.ok()) return platform::err(std::move(s).error());
  auto e = height_of(end, "end");
  if (!e.ok()) return platform::err(std::move(e).error());
  return std::make_pair(s.value(), e.value());
}

// Streams the blocks from start to end, both included, fetching each one just before it is sent.
// The state handle is taken by value so the task has its own, while the channel and settings are
// references that must outlive the task.
void block_range_task(read::ReadStateService state, norla_chain::parameters::Network network, std::uint32_t start,
                      std::uint32_t end, CompactForm form, StreamChannel<CompactBlock>& channel,
                      const StreamSettings& settings) {
  // Closes the sending side on whichever path leaves the function, so the receiver does not wait
  // for items that will not come.
  struct Guard {
    StreamChannel<CompactBlock>& c;
    ~Guard() { c.close_sender(); }
  } guard{channel};
  const bool up = start <= end;
  // The loop has no condition of its own; the exit test follows the send. Start 5 and end 3 sends
  // 5, 4, 3, and equal ends send one block. Testing before the step also keeps h from wrapping at
  // either end of its range.
  for (std::uint32_t h = start;; h = up ? h + 1 : h - 1) {
    auto block = fetch_compact_block(state, network, BlockRef(Height(h)), form);
    // The error is sent as the last item of the stream. Whether it arrives makes no difference
    // here, since the task ends either way.
    if (!block.ok()) {
      (void)send(channel, std::move(block).error(), settings);
      return;
    }
    if (!send(channel, std::move(block).value(), settings)) return;
    if (h == end) return;
  }
}

// ---- transactions ----

platform::Result<Bytes, CallStatus> serialize_transaction(const Transaction& tx) {
  auto bytes = tx.to_serialized().bytes();
  // An empty buffer is how a failed serialization shows up, and it must not be passed on as a
  // transaction.
  if (bytes.empty()) return platform::err(CallStatus::internal("failed to serialize transaction"));
  return bytes;
}

// Looks for a transaction in order of usefulness: best chain first, then mempool, then side chain.
// The height in the answer tells them apart: the mined height, 0 for the mempool, or
// SIDE_CHAIN_HEIGHT.
platform::Result<RawTransaction, CallStatus> get_transaction(const read::ReadStateService& state,
                                                             const MempoolCall& mempool, const Bytes& hash) {
  if (hash.size() != 32) {
    return platform::err(CallStatus::invalid_argument("transaction hash must be 32 bytes, got " + std::to_string(hash.size())));
  }
  norla_chain::transaction::Hash id;
  std::copy(hash.begin(), hash.end(), id.bytes.begin());
  auto answer = state.call(ReadRequest::AnyChainTransaction{id});
  if (!answer.ok()) return platform::err(CallStatus::internal("failed to read transaction: " + answer.error().message));
  const auto& found = expect<ReadResponse::AnyChainTransaction>(answer.value()).transaction;
  // A side-chain match is set aside instead of being returned at once, because the same
  // transaction may be waiting in the mempool, which is preferred.
  norla_chain::transaction::SharedTransaction side_chain;
  if (found) {
    if (const auto* mined = std::get_if<norla_state::response::MinedTx>(&*found)) {
      auto bytes = serialize_transaction(*mined->tx);
      if (!bytes.ok()) return platform::err(std::move(bytes).error());
      return RawTransaction{std::move(bytes).value(), mined->height.value};
    }
    side_chain = std::get<norla_state::response::SideChainTx>(*found).tx;
  }
  // Queried by mined id, the same identifier used for the state lookup, so both searches mean the
  // same transaction.
  mp::request::TransactionsByMinedId request;
  request.ids.insert(id);
  auto pool = mempool(mp::MempoolRequest(std::move(request)));
  if (!pool.ok()) return platform::err(CallStatus::internal("failed to query mempool: " + pool.error().message()));
  const auto& txs = expect_mempool<mp::response::TransactionList>(pool.value()).txs;
  if (!txs.empty()) {
    auto bytes = serialize_transaction(*txs.front().transaction);
    if (!bytes.ok()) return platform::err(std::move(bytes).error());
    return RawTransaction{std::move(bytes).value(), 0};
  }
  if (side_chain) {
    auto bytes = serialize_transaction(*side_chain);
    if (!bytes.ok()) return platform::err(std::move(bytes).error());
    return RawTransaction{std::move(bytes).value(), SIDE_CHAIN_HEIGHT};
  }
  return platform::err(CallStatus::not_found("transaction not found"));
}

// Size is the one condition checked here, before the bytes are doubled in length by hex encoding.
// The node's verdict on the transaction comes from the RPC method.
platform::Result<SendResponse, CallStatus> send_transaction(NodeMethods& rpc, const Bytes& data) {
  if (data.size() > MAX_RAW_TRANSACTION_BYTES) {
    return platform::err(CallStatus::invalid_argument("transaction too large: the limit is 2000000 bytes"));
  }
  auto sent = rpc.send_raw_transaction(platform::hex_encode(data));
  // A rejection is a normal answer, not a failed call: the RPC code and message travel inside the
  // response. On success the code is 0 and the message is the string the RPC method returned.
  if (!sent.ok()) return SendResponse{sent.error().code, sent.error().message};
  return SendResponse{0, sent.value()};
}

namespace {

// In mempool order, without the excluded transactions and those without shielded data.
template <class List>
std::vector<CompactTx> compact_mempool_transactions(const List& list, const std::vector<Bytes32>& ids,
                                                   const norla_chain::primitives::IdSet& excluded) {
  // ids must run parallel to list, since ids[i] is used as the id of list[i].
  std::vector<CompactTx> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (excluded.contains(ids[i]) || !has_compact_data(list[i].transaction(), CompactForm::Full)) continue;
    // These transactions have no position in a block, so the index is 0 for each of them.
    out.push_back(tx_to_compact(list[i].transaction(), 0, CompactForm::Full));
  }
  return out;
}

}  // namespace

// Returns the shielded mempool transactions that the client has not listed as known. The size of
// the exclude list is checked before the mempool is queried, so an oversized request costs little.
platform::Result<std::vector<CompactTx>, CallStatus> get_mempool_tx(const MempoolCall& mempool,
                                                                    const std::vector<Bytes>& exclude) {
  if (exclude.size() > MAX_EXCLUDE_ENTRIES) {
    return platform::err(CallStatus::invalid_argument("too many exclude entries: the limit is 20000"));
  }
  auto pool = mempool(mp::MempoolRequest(mp::request::FullTransactions{}));
  if (!pool.ok()) return platform::err(CallStatus::internal("failed to query mempool: " + pool.error().message()));
  const auto& list = expect_mempool<mp::FullTransactionList>(pool.value()).transactions;
  // Gathered in list order first, because the exclusion is worked out against the whole set of ids
  // and not one transaction at a time.
  std::vector<Bytes32> ids;
  ids.reserve(list.size());
  for (const auto& t : list) ids.push_back(t.mined_id().bytes);
  return compact_mempool_transactions(list, ids, norla_chain::primitives::excluded_mempool_ids(ids, exclude));
}

// ---- tree states, subtrees, information ----

std::string network_name(const norla_chain::parameters::Network& network) { return network.chain_name(); }

// Two RPC codes are treated as the requested item being absent; any other code counts as a fault
// on the server side. The message is passed on unchanged in both cases.
CallStatus rpc_lookup_error_to_status(const RpcError& e) {
  if (e.code == -8 || e.code == -5) return CallStatus::not_found(e.message);
  return CallStatus::internal(e.message);
}

TreeState tree_state_from_rpc(const TreeStateAnswer& a, const norla_chain::parameters::Network& network) {
  TreeState out;
  out.network = network_name(network);
  out.height = a.height;
  out.hash = a.hash.to_string();
  out.time = static_cast<std::uint32_t>(a.time);
  if (a.velmont) out.velmont_tree = platform::hex_encode(*a.velmont);
  if (a.tesmara) out.tesmara_tree = platform::hex_encode(*a.tesmara);
  // Two levels of optional: the outer one is empty if the answer has no harvenel entry, the inner
  // one if the entry has no final state. Either way the string stays empty, as it does for the
  // other pools without a state.
  if (a.harvenel && *a.harvenel) out.harvenel_tree = platform::hex_encode(**a.harvenel);
  return out;
}

namespace {
// Shared by the two public tree state calls. The selector is text holding either a decimal height
// or a block hash.
platform::Result<TreeState, CallStatus> tree_state_at(NodeMethods& rpc, const norla_chain::parameters::Network& network,
                                                      const std::string& selector) {
  auto r = rpc.z_gettreestate(selector);
  if (!r.ok()) return platform::err(rpc_lookup_error_to_status(r.error()));
  return tree_state_from_rpc(r.value(), network);
}
}  // namespace

platform::Result<TreeState, CallStatus> get_tree_state(NodeMethods& rpc, const norla_chain::parameters::Network& network,
                                                       const BlockId& id) {
  auto ref = parse_block_id(id);
  if (!ref.ok()) return platform::err(std::move(ref).error());
  // Checks the request before any RPC call and then renders it as text: height 1200 becomes
  // "1200", and a hash uses its to_string form.
  const std::string selector = std::holds_alternative<Height>(ref.value())
                                   ? std::to_string(std::get<Height>(ref.value()).value)
                                   : std::get<norla_chain::block::Hash>(ref.value()).to_string();
  return tree_state_at(rpc, network, selector);
}

platform::Result<TreeState, CallStatus> get_latest_tree_state(NodeMethods& rpc,
                                                              const norla_chain::parameters::Network& network,
                                                              const norla_state::service::chain_tip::LatestTipWatcher& tip) {
  const auto t = tip.chain_tip_height_and_hash();
  if (!t) return platform::err(CallStatus::unavailable("no chain tip available yet"));
  // Selects by hash and not by height, so the answer describes the tip just read even if another
  // block takes that height before the RPC call runs.
  return tree_state_at(rpc, network, t->second.to_string());
}

platform::Result<std::vector<SubtreeAnswer>, CallStatus> subtree_list(NodeMethods& rpc, std::int32_t protocol,
                                                                      std::uint32_t start_index, std::uint32_t max_entries) {
  static constexpr const char* kPools[] = {"velmont", "tesmara", "harvenel"};
  // The protocol number is used directly as an index into kPools, so this test also guards the
  // array access.
  if (protocol < 0 || protocol > 2) return platform::err(CallStatus::invalid_argument("unknown shielded protocol"));
  if (start_index > 0xffff) return platform::err(CallStatus::invalid_argument("start index must fit in 16 bits"));
  std::optional<std::uint16_t> limit;
  // Zero means no limit and leaves the optional empty. Larger values are capped before the
  // narrowing: 70000 becomes 65535, where a bare cast would give 4464.
  if (max_entries != 0) limit = static_cast<std::uint16_t>(std::min<std::uint32_t>(max_entries, 0xffff));
  auto r = rpc.z_getsubtreesbyindex(kPools[protocol], static_cast<std::uint16_t>(start_index), limit);
  if (!r.ok()) return platform::err(rpc_lookup_error_to_status(r.error()));
  return std::move(r).value();
}

// Streams one item for each subtree, looking up the hash of the block that completed it. The first
// failure is sent as a status and ends the stream, so earlier items may already have been
// delivered.
void subtree_roots_task(read::ReadStateService state, std::vector<SubtreeAnswer> subtrees,
                        StreamChannel<SubtreeRoot>& channel, const StreamSettings& settings) {
  struct Guard {
    StreamChannel<SubtreeRoot>& c;
    ~Guard() { c.close_sender(); }
  } guard{channel};
  for (const auto& s : subtrees) {
    auto fail = [&](CallStatus st) { (void)send(channel, std::move(st), settings); };
    auto root = platform::hex_decode(s.root);
    // The length is checked along with the decoding because the copy below fills a fixed 32-byte
    // field.
    if (!root.ok() || root.value().size() != 32) return fail(CallStatus::internal("invalid subtree root hex"));
    auto answer = state.call(ReadRequest::BestChainBlockHash{Height(s.end_height)});
    if (!answer.ok()) {
      return fail(CallStatus::internal("failed to read completing block hash: " + answer.error().message));
    }
    const auto& hash = expect<ReadResponse::BlockHash>(answer.value()).hash;
    // The list was fetched earlier, so the best chain may no longer have a block at this height.
    if (!hash) return fail(CallStatus::not_found("completing block not found"));
    SubtreeRoot item;
    std::copy(root.value().begin(), root.value().end(), item.root_hash.begin());
    // The block hash goes through display_order, while the root keeps the byte order of its
    // decoded hex.
    item.completing_block_hash = indexer::display_order(hash->bytes);
    item.completing_block_height = s.end_height;
    if (!send(channel, std::move(item), settings)) return;
  }
}

// Combines two RPC answers and fails if either call fails. They are separate calls, so the values
// need not come from the same instant.
platform::Result<GlimmerdInfo, CallStatus> get_glimmerd_info(NodeMethods& rpc,
                                                             const norla_chain::parameters::Network& network) {
  auto chain = rpc.getblockchaininfo();
  if (!chain.ok()) return platform::err(rpc_lookup_error_to_status(chain.error()));
  auto info = rpc.getinfo();
  if (!info.ok()) return platform::err(rpc_lookup_error_to_status(info.error()));
  GlimmerdInfo out;
  out.version = info.value().build;
  out.vendor = kVendor;
  out.taddr_support = true;
  out.chain_name = chain.value().chain;
  out.velmont_activation_height = network.velmont_activation_height();
  // Eight hex digits and the terminating zero. The padding keeps leading zeros, so an id of 0x2a
  // is written as "0000002a".
  char branch[9];
  std::snprintf(branch, sizeof branch, "%08x", chain.value().chain_tip_branch_id);
  out.consensus_branch_id = branch;
  out.block_height = chain.value().blocks;
  out.estimated_height = chain.value().estimated_height;
  out.dravod_build = info.value().build;
  out.dravod_subversion = info.value().subversion;
  return out;
}

}  // namespace norla_rpc::glimmerd
