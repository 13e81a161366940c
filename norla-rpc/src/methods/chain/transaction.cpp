/*
 * Turns transaction submission, transaction lookup, mempool listing and output lookup into
 * requests to the mempool and state services. Bad input comes back as a legacy code, a service
 * failure as code -1, and an answer of the wrong kind panics. Submission waits for the mempool's
 * verdict before it queues the transaction for later offers. Lookups that cover both places ask
 * the mempool first and go on to the chain only when it does not settle the answer. Each request
 * is a separate read, so one answer can combine states from slightly different moments.
 */
#include "norla_rpc/methods/chain/transaction.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "common.hpp"
#include "norla_chain/transaction/mempool_views.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_rpc/methods/chain/transaction_object.hpp"
#include "norla_rpc/methods/hash_hex.hpp"
#include "platform/hex.hpp"

namespace norla_rpc::chain {

namespace tx = norla_chain::transaction;
namespace mp = norla_rpc::node::mempool;
using norla_chain::transparent::OutPoint;
using RR = norla_state::ReadRequest;
using RS = norla_state::ReadResponse;
using namespace detail;

namespace {

// Outside the best chain: a block hash (or none) and the block's best-chain flag.
TransactionPosition off_chain(std::optional<norla_chain::block::Hash> block_hash, bool in_active_chain) {
  // Height, confirmations and block time are not set here. With a block hash and a false flag,
  // build_transaction_object reports height -1 and 0 confirmations; without a hash it leaves both
  // unset.
  TransactionPosition p;
  p.block_hash = block_hash;
  p.in_active_chain = in_active_chain;
  return p;
}

// The cast drops the fraction: a time 1.9 s after the epoch gives 1.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// The code tells the caller which stage failed: -22 for text that is not hex or bytes that do not
// parse, -1 when the mempool service could not process the request, -25 when it did and turned the
// transaction down.
MethodResult<tx::Hash> send_raw_transaction(const ChainServices& s, std::string_view raw_transaction_hex) {
  auto bytes = platform::hex_decode(raw_transaction_hex);
  if (!bytes.ok()) return platform::err(error(kDeserialization, bytes.error().message()));
  // The reader stops at the end of the transaction: trailing bytes are not looked at.
  auto parsed = tx::read_chain_transaction(std::span<const std::uint8_t>(*bytes));
  if (!parsed.ok()) return platform::err(error(kDeserialization, parsed.error().message()));
  const auto shared = std::make_shared<const tx::Transaction>(std::move(parsed).value());
  const tx::Hash id = shared->hash();

  std::vector<mp::GossipedTx> items;
  items.emplace_back(tx::unmined_tx_new(shared));
  BRELM_TRY(answer, mempool_as<mp::response::QueueResults>(s, mp::request::QueueWithReplies{std::move(items)},
                                                            "internal error: entered unreachable code: incorrect response variant from mempool service"));
  // One item went in, so exactly one result must come back; front() below relies on it, as it is
  // undefined on an empty vector.
  if (answer.results.size() != 1)
    platform::panic("assertion `left == right` failed: mempool service returned more results than expected\n  left: " +
                    std::to_string(answer.results.size()) + "\n right: 1");
  // Two results are nested here. The outer one says whether the item entered the queue at all
  // (failure gives -1); the future inside it later delivers the verification verdict (failure
  // gives -25).
  BRELM_TRY(queued, misc_error(std::move(answer.results.front())));
  mp::QueueResult outcome;
  try {
    // Blocks with no time limit. If the mempool side drops its promise without an answer, get()
    // throws future_error, which becomes a plain -1 error and does not escape the method.
    outcome = queued.get();
  } catch (const std::future_error&) {
    return platform::err(error(kMisc, "channel closed"));
  }
  if (!outcome.ok()) return platform::err(error(kVerifyRejected, outcome.error().message));
  // Only a transaction the mempool took is offered again later: one the caller was told failed stays
  // failed, or a caller who sends it again would pay twice once it becomes valid on another chain.
  if (s.queue) s.queue(tx::unmined_tx_new(shared));
  return id;
}

void write_get_raw_transaction(JsonWriter& w, const GetRawTransaction& r) {
  if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&r)) w.hex(*raw);
  else std::get<1>(r)->write(w);
}

// Without a block hash the mempool is asked first, then the chains. With one, the mempool is
// skipped and the transaction must be listed in that block. An unparsable txid or block hash, an
// unknown block and an unknown transaction all answer -5, told apart by their messages.
MethodResult<GetRawTransaction> get_raw_transaction(const ChainServices& s, std::string_view txid_text,
                                                    std::optional<std::uint8_t> verbose_param,
                                                    const std::optional<std::string>& block_hash_text) {
  // Any non-zero value asks for the object, so 2 acts like 1.
  const bool verbose = verbose_param.value_or(0) != 0;
  auto parsed = parse_transaction_hash_hex(txid_text);
  if (!parsed.ok()) return platform::err(error(kInvalidAddressOrKey, parsed.error().message()));
  const tx::Hash txid = *parsed;
  const auto& network = *s.network;
  // The object built here points at *s.network without owning it, so whoever keeps the result must
  // also keep s.network alive; the method handle's writer does.
  const auto object = [&](tx::SharedTransaction t, const TransactionPosition& p) -> GetRawTransaction {
    return std::make_shared<const TransactionObject>(build_transaction_object(std::move(t), p, network, txid, s.assembly));
  };

  std::optional<norla_chain::block::Hash> given_block;
  bool given_in_best_chain = false;
  if (!block_hash_text) {
    mp::TxHashSet ids{txid};
    // A mempool failure ends the call with -1, even for a transaction that the chain could have
    // supplied.
    BRELM_TRY(found, mempool_as<mp::response::TransactionList>(s, mp::request::TransactionsByMinedId{std::move(ids)},
                                                               "internal error: entered unreachable code: unmatched response to a `TransactionsByMinedId` request"));
    if (!found.txs.empty()) {
      const auto& t = found.txs.front().transaction;
      // A mempool transaction is in no block, so it gets neither a block hash nor a height or
      // confirmations.
      if (verbose) return object(t, off_chain(std::nullopt, false));
      return GetRawTransaction{tx::transaction_to_bytes(*t).bytes()};
    }
  } else {
    auto h = parse_block_hash_hex(*block_hash_text);
    if (!h.ok()) return platform::err(error(kInvalidAddressOrKey, h.error().message()));
    const norla_chain::block::Hash hash = *h;
    BRELM_TRY(ids, read_as<RS::AnyChainTransactionIdsForBlock>(s, RR::AnyChainTransactionIdsForBlock{hash},
                                                               "internal error: entered unreachable code: unmatched response to an `AnyChainTransactionIdsForBlock` request"));
    // An empty answer means that the block itself is unknown; this is tested before the list so
    // that the caller learns which of the two arguments failed.
    if (!ids.ids) return platform::err(error(kInvalidAddressOrKey, "block not found"));
    const auto& list = ids.ids->hashes;
    // A missing list counts as one that does not hold the txid.
    if (!list || std::find(list->begin(), list->end(), txid) == list->end())
      return platform::err(error(kInvalidAddressOrKey, "txid not found"));
    // Kept for the verbose answer: the flag describes the block the caller named, which may differ
    // from the chain where the transaction is found below.
    given_block = hash;
    given_in_best_chain = ids.ids->in_best_chain;
  }

  constexpr std::string_view kNotFound = "Transaction not found in mempool or best chain";
  // The raw form carries no position, so a given block has no further effect once its membership
  // check has passed.
  if (!verbose) {
    BRELM_TRY(raw, read_as<RS::RawTransaction>(s, RR::AnyChainRawTransaction{txid},
                                               "internal error: entered unreachable code: unmatched response to an `AnyChainRawTransaction` request"));
    if (!raw.transaction) return platform::err(error(kInvalidAddressOrKey, std::string(kNotFound)));
    return GetRawTransaction{raw.transaction->bytes()};
  }
  BRELM_TRY(found, read_as<RS::AnyChainTransaction>(s, RR::AnyChainTransaction{txid},
                                                    "internal error: entered unreachable code: unmatched response to a `Transaction` read request"));
  if (!found.transaction) return platform::err(error(kInvalidAddressOrKey, std::string(kNotFound)));
  // Null when the transaction was found on a side chain only. The pointer refers into found, which
  // must stay alive while it is used.
  const auto* mined = std::get_if<norla_state::MinedTx>(&*found.transaction);
  // Dereferences mined, so call it only after testing that pointer, as both uses below do.
  const auto best_chain_position = [&](std::optional<norla_chain::block::Hash> block_hash) {
    return TransactionPosition{static_cast<std::int32_t>(mined->height.value), mined->confirmations,
                               norla_chain::datetime_unix_seconds(mined->block_time), block_hash, true};
  };
  if (!given_block) {
    if (mined) {
      // The position is built from the mined record's height, confirmations and time; the block
      // hash needs this extra read by height.
      BRELM_TRY(at, read_as<RS::BlockHash>(s, RR::BestChainBlockHash{mined->height},
                                           "internal error: entered unreachable code: unmatched response to a block hash request"));
      return object(mined->tx, best_chain_position(at.hash));
    }
    const auto& side = std::get<norla_state::response::SideChainTx>(*found.transaction);
    return object(side.tx, off_chain(side.block_hash, false));
  }
  // The best-chain position applies only if the named block is itself on the best chain. A
  // transaction mined there but asked for through a side-chain block takes the path below and
  // shows that block's hash, height -1 and 0 confirmations.
  if (mined && given_in_best_chain) return object(mined->tx, best_chain_position(given_block));
  const tx::SharedTransaction t = mined ? mined->tx : std::get<norla_state::response::SideChainTx>(*found.transaction).tx;
  return object(t, off_chain(given_block, given_in_best_chain));
}

void write_raw_mempool_result(JsonWriter& w, const RawMempool& r) {
  if (const auto* ids = std::get_if<std::vector<Hash32>>(&r)) write_raw_mempool(w, *ids);
  else write_raw_mempool_verbose(w, std::get<1>(r));
}

// The plain form lists ids in sorted order; the verbose form describes each transaction along with
// its relatives in the mempool.
MethodResult<RawMempool> get_raw_mempool(const ChainServices& s, std::optional<bool> verbose) {
  if (!verbose.value_or(false)) {
    BRELM_TRY(ids, mempool_as<mp::response::TransactionIds>(s, mp::request::TransactionIds{},
                                                            "internal error: entered unreachable code: unmatched response to a transactionids request"));
    std::vector<Hash32> out;
    out.reserve(ids.ids.size());
    for (const auto& id : ids.ids) out.push_back(id.mined_id().bytes);
    // Ascending order of the display texts, which is the order of the reversed bytes.
    std::sort(out.begin(), out.end(), [](const Hash32& a, const Hash32& b) {
      return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
    });
    return RawMempool{std::move(out)};
  }
  BRELM_TRY(full, mempool_as<mp::FullTransactionList>(s, mp::request::FullTransactions{},
                                                      "internal error: entered unreachable code: unmatched response to a transactionids request"));
  // Filled completely before the second loop, because an entry's figures can draw on any other
  // transaction in the map, including those later in the list.
  std::map<tx::Hash, tx::MempoolEntryInput> inputs;
  for (const auto& t : full.transactions) {
    std::optional<std::int64_t> time;
    // An unknown arrival time stays empty and is not turned into 0.
    if (t.time_added) time = unix_seconds(*t.time_added);
    inputs.emplace(t.mined_id(), tx::MempoolEntryInput{t.mined_id(), t.unmined().encoded_size, t.accepted.fee, time, t.height});
  }
  // Keeps "not in the graph" (nullopt, passed on as a null pointer) apart from "in the graph with
  // no links" (an empty set). Copying into a std::set also gives the links a fixed order.
  auto links = [](const mp::TxLinks& graph, const tx::Hash& id) -> std::optional<std::set<tx::Hash>> {
    const auto it = graph.find(id);
    if (it == graph.end()) return std::nullopt;
    return std::set<tx::Hash>(it->second.begin(), it->second.end());
  };

  std::vector<std::pair<Hash32, MempoolEntry>> entries;
  entries.reserve(full.transactions.size());
  for (const auto& t : full.transactions) {
    const auto descendants = links(full.children_of, t.mined_id());
    const auto depends_on = links(full.parents_of, t.mined_id());
    // at() cannot throw here, since the first loop added every id of this same list. The pointers
    // refer to locals of this iteration and must not be kept past it.
    auto v = tx::verbose_mempool_entry(inputs.at(t.mined_id()), inputs, descendants ? &*descendants : nullptr,
                                       depends_on ? &*depends_on : nullptr);
    MempoolEntry e;
    e.size = v.size;
    e.fee_drib = v.fee.value();
    e.modified_fee_drib = v.modified_fee.value();
    e.time = v.time;
    e.height = v.height;
    e.descendant_count = v.descendant_count;
    e.descendant_size = v.descendant_size;
    e.descendant_fees = v.descendant_fees;
    e.depends = std::move(v.depends);
    entries.emplace_back(t.mined_id().bytes, std::move(e));
  }
  return RawMempool{std::move(entries)};
}

MethodResult<GetMempoolInfoResponse> get_mempool_info(const ChainServices& s) {
  BRELM_TRY(stats, mempool_as<mp::QueueStatistics>(s, mp::request::QueueStats{},
                                                    "internal error: entered unreachable code: unexpected response to QueueStats request"));
  // Filled by position, so the order of these values must follow the field order of
  // GetMempoolInfoResponse.
  return GetMempoolInfoResponse{stats.transaction_count, stats.total_serialized_size, stats.usage, stats.fully_notified};
}

// An output that is spent or does not exist gives a successful empty optional. Errors are left for
// a malformed txid, which answers -8 here and not the -5 of get_raw_transaction, and for service
// failures.
MethodResult<std::optional<TxOutInfo>> get_tx_out(const ChainServices& s, std::string_view txid_text, std::uint32_t n,
                                                  std::optional<bool> include_mempool) {
  auto parsed = parse_transaction_hash_hex(txid_text);
  if (!parsed.ok()) return platform::err(error(kInvalidParameter, parsed.error().message()));
  const OutPoint outpoint{*parsed, n};

  // On by default. When it is off, a spend waiting in the mempool is not seen, and the output is
  // still reported from the chain.
  if (include_mempool.value_or(true)) {
    BRELM_TRY(status, mempool_as<mp::OutputStatus>(s, mp::request::UnspentOutput{outpoint},
                                                   "internal error: entered unreachable code: unmatched response to an `UnspentOutput` request"));
    switch (status.kind) {
      // Final even if the chain still holds the output as unspent: a mempool transaction already
      // uses it.
      case mp::OutputStatus::Kind::Spent: return std::optional<TxOutInfo>();
      case mp::OutputStatus::Kind::Created: {
        if (!status.output) platform::panic("a created mempool output carries the output");
        TxOutInfo info;
        // With no tip known, the text of a default-constructed hash stands in.
        info.best_block = status.tip_hash.value_or(norla_chain::block::Hash{}).to_string();
        info.confirmations = 0;
        info.value_drib = status.output->value.value();
        info.lock_script = status.output->lock_script.bytes;
        info.version = status.version;
        // Coinbase transactions exist only inside blocks, so an output created in the mempool is
        // never one.
        info.coinbase = false;
        return std::optional<TxOutInfo>(std::move(info));
      }
      // The mempool knows nothing of the output, so the chain decides.
      case mp::OutputStatus::Kind::Unknown: break;
    }
  }

  BRELM_TRY(found, read_as<RS::Transaction>(s, RR::Transaction{outpoint.hash}, "internal error: entered unreachable code: unmatched response to a `Transaction` request"));
  if (!found.transaction) return std::optional<TxOutInfo>();
  // The tip this answer refers to, read with the transaction.
  std::optional<TipHeightAndHash> tip;
  if (s.best_tip) tip = s.best_tip();
  const auto& t = *found.transaction->tx;
  const auto& bundle = t.data().transparent_bundle;
  // Must come before vout[n] below. With two outputs, n = 1 is the last valid index and n = 2
  // gives the empty answer.
  if (!bundle || n >= bundle->vout.size()) return std::optional<TxOutInfo>();
  BRELM_TRY(spent, read_as<RS::IsTransparentOutputSpent>(s, RR::IsTransparentOutputSpent{outpoint},
                                                         "internal error: entered unreachable code: unmatched response to an `IsTransparentOutputSpent` request"));
  if (spent.spent) return std::optional<TxOutInfo>();
  const tx::TxOut& out = bundle->vout[n];
  TxOutInfo info;
  info.best_block = tip ? tip->second.to_string() : norla_chain::block::Hash{}.to_string();
  info.confirmations = found.transaction->confirmations;
  // The stored value is unsigned; this bound guarantees that the cast to a signed 64-bit value
  // cannot turn negative.
  if (out.value > static_cast<std::uint64_t>(norla_chain::MAX_MONEY)) platform::panic("non-negative i64 fits in u64");
  info.value_drib = static_cast<std::int64_t>(out.value);
  info.lock_script = out.script_pubkey;
  info.version = t.version().number();
  info.coinbase = t.is_coinbase();
  return std::optional<TxOutInfo>(std::move(info));
}

}  // namespace norla_rpc::chain
