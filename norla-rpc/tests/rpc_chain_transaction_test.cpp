// sendrawtransaction, getrawtransaction and gettxout against a regtest read state and a scripted mempool,
// and the transaction object's position and spent-output details.
#include <future>
#include <random>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_rpc/methods/chain/transaction.hpp"
#include "norla_rpc/methods/chain/transaction_object.hpp"
#include "rpc_chain_fixture.hpp"

namespace {

using namespace rpc_chain_test;
using norla_rpc::JsonValue;
using norla_rpc::TransactionObject;
namespace chain = norla_rpc::chain;
using MempoolResult = platform::Result<mp::MempoolResponse, mp::MempoolServiceError>;


// Writes the object and parses the text again, so the tests check the JSON a client would receive
// and not the fields in memory.
JsonValue object_json(const TransactionObject& o) {
  return parsed(json_of([&](norla_rpc::JsonWriter& w) { o.write(w); }));
}

std::string raw_json(const chain::MethodResult<chain::GetRawTransaction>& r) {
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return json_of([&](norla_rpc::JsonWriter& w) { chain::write_get_raw_transaction(w, *r); });
}

// The parser keeps negative numbers in the signed member and the others in the unsigned one.
// Folding both into one signed type lets a table row hold either -1 or 2 as the expected height.
std::int64_t int_of(const JsonValue& v) {
  return v.kind == JsonValue::Kind::Int ? v.sint : static_cast<std::int64_t>(v.uint);
}

std::string tx_hex(const tx::Transaction& t) { return hex_of(t.to_serialized().bytes()); }

// A mempool answering a queued transaction with `outcome` (or an immediate refusal, or a dropped reply).
struct QueueScript {
  // Accept and Reject answer through the future, Refuse puts an error in the result list with no
  // future at all, and Drop leaves the future without an answer. The sender sees these as success,
  // -25, -1 and -1.
  enum class Kind { Accept, Reject, Refuse, Drop } kind = Kind::Accept;
};

// Builds a reply that is already settled when it is returned, so no second thread is needed and
// the method's wait on the future ends at once.
MempoolResult queue_answer(QueueScript script) {
  mp::response::QueueResults r;
  if (script.kind == QueueScript::Kind::Refuse) {
    r.results.push_back(platform::err(mp::MempoolError::of(mp::MempoolError::Kind::InMempool)));
    return mp::MempoolResponse{std::move(r)};
  }
  std::promise<mp::QueueResult> p;
  // The future must be taken before the promise goes out of scope. It keeps the shared state alive
  // after that; if no value was set, destroying the promise stores a broken-promise error, which
  // is what the Drop case relies on.
  r.results.push_back(p.get_future());
  if (script.kind == QueueScript::Kind::Accept) p.set_value(mp::QueueResult{});
  if (script.kind == QueueScript::Kind::Reject) p.set_value(platform::err(mp::QueueError::text("script failed")));
  // Drop: the promise goes away unanswered.
  return mp::MempoolResponse{std::move(r)};
}

}  // namespace

// Runs one transaction through four positions: in the best chain, in a side chain, in the mempool,
// and with nothing known. Which keys appear, and the special height of -1, depend on the position
// alone.
TEST(RpcChainTransactionObject, PositionByWhereItWasFound) {
  ChainFixture f;
  const auto t = f.fixture.blocks[2]->transactions[1];
  const norla_chain::block::Hash block{ChainFixture::pattern(5)};
  struct Case {
    chain::TransactionPosition position;
    std::optional<std::int64_t> height, confirmations;
    bool has_block_fields;
  };
  chain::TransactionPosition active{2, 3, 1'700'000'000, block, true};
  // Carries a block hash but no height or confirmations. With in_active_chain false, the builder
  // turns that into height -1 and 0 confirmations.
  chain::TransactionPosition side;
  side.block_hash = block;
  side.in_active_chain = false;
  side.block_time = 1'700'000'000;
  // Without a block hash there is no block to describe, so height, confirmations and blockhash are
  // all left out, and only in_active_chain is written, as false.
  chain::TransactionPosition mempool;
  mempool.in_active_chain = false;
  const Case cases[] = {
      {active, 2, 3, true},
      {side, -1, 0, true},
      {mempool, std::nullopt, std::nullopt, false},
      {chain::TransactionPosition{}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto j = object_json(chain::build_transaction_object(t, c.position, *f.net, t->hash()));
    const auto* h = j.find("height");
    const auto* conf = j.find("confirmations");
    // Presence is asserted first, because the pointer is null when the key is absent and is
    // dereferenced just below.
    ASSERT_EQ(h != nullptr, c.height.has_value());
    if (c.height) {
      EXPECT_EQ(int_of(*h), *c.height);
    }
    ASSERT_EQ(conf != nullptr, c.confirmations.has_value());
    if (c.confirmations) {
      EXPECT_EQ(int_of(*conf), *c.confirmations);
    }
    EXPECT_EQ(j.find("blockhash") != nullptr, c.has_block_fields);
    // The key follows whether the position says anything about the chain: false is still written,
    // while the default position omits it.
    EXPECT_EQ(j.find("in_active_chain") != nullptr, c.position.in_active_chain.has_value());
    EXPECT_EQ(j.find("txid")->string, t->hash().to_hex());
    // The assembly text comes from the script library: a P2PKH lock script.
    EXPECT_EQ(j.find("vout")->array[0].find("scriptPubKey")->find("asm")->string.rfind("OP_DUP OP_HASH160 ", 0), 0u);
  }
}

// Spent-output details come from a map supplied by the caller. It holds just one output, the
// coinbase of block 1, so the block's other transactions show what happens when the map is
// incomplete or not needed.
TEST(RpcChainTransactionObject, SpentOutputDetails) {
  ChainFixture f;
  const auto& b2 = *f.fixture.blocks[2];
  const auto cb1 = f.fixture.blocks[1]->transactions[0];
  chain::SpentOutputMap spent;
  norla_chain::transparent::Utxo u;
  u.output.value = norla_chain::Amount<norla_chain::NonNegative>::expect(100'000, "test amount");
  u.output.lock_script.bytes = p2pkh(1);
  u.height = 1;
  u.from_coinbase = true;
  spent.emplace(norla_chain::transparent::OutPoint{cb1->hash(), 0}, u);

  // Every outpoint known: a prevout and the fee.
  auto a = chain::build_transaction_object(b2.transactions[1], {}, *f.net, b2.transactions[1]->hash());
  chain::add_spent_output_details(a, *b2.transactions[1], spent);
  auto j = object_json(a);
  // The fee is the inputs' value less the outputs' value, in whole coins. The input is worth
  // 100'000, so a fee of 0.00001, or 1'000 in the smallest unit, means the outputs add up to
  // 99'000.
  EXPECT_DOUBLE_EQ(j.find("fee")->real, 0.00001);
  EXPECT_TRUE(j.find("vin")->array[0].find("prevout")->find("generated")->boolean);

  // B spends an output missing from the map: no prevout, no fee.
  auto b = chain::build_transaction_object(b2.transactions[2], {}, *f.net, b2.transactions[2]->hash());
  chain::add_spent_output_details(b, *b2.transactions[2], spent);
  j = object_json(b);
  EXPECT_EQ(j.find("fee"), nullptr);
  EXPECT_EQ(j.find("vin")->array[0].find("prevout"), nullptr);
  EXPECT_FALSE(chain::all_outpoints_known(*b2.transactions[2], spent));
  // The same transaction that was fully resolved above counts as unknown once the map is empty.
  EXPECT_FALSE(chain::all_outpoints_known(*b2.transactions[1], {}));

  // A coinbase is left as it is; spending nothing counts as all known.
  auto cb = chain::build_transaction_object(b2.transactions[0], {}, *f.net, b2.transactions[0]->hash());
  chain::add_spent_output_details(cb, *b2.transactions[0], spent);
  j = object_json(cb);
  EXPECT_EQ(j.find("fee"), nullptr);
  EXPECT_TRUE(j.find("vin")->array[0].find("coinbase"));
  EXPECT_TRUE(chain::all_outpoints_known(*b2.transactions[0], {}));
}

// Covers both stages of decoding, first hex to bytes and then bytes to a transaction. Both report
// -22, and the message tells them apart.
TEST(RpcChainSendRawTransaction, DecodingFailures) {
  ChainFixture f;
  const auto s = f.services();
  tx_fixtures::Rng rng(3);
  auto v6 = tx_fixtures::v6(rng, 0, 0);
  // The branch id is changed after the transaction is built, so the encoding has the right shape
  // and is refused for the id alone.
  v6.consensus_branch_id = norla_chain::parameters::BranchId::Nu6_2;
  const std::string nu6_2 = hex_of(tx_fixtures::bytes_of(v6));
  struct Case {
    std::string hex;
    std::string message;
  };
  // The empty string is valid hex for zero bytes, so it fails in the transaction reader and not in
  // the hex decoder; "05000000" likewise decodes to four bytes and then runs out. Positions in the
  // hex messages count characters, which puts the 'g' of "01g0" at 2.
  const Case cases[] = {
      {"", "io error: failed to fill whole buffer"},
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"01g0", "Invalid character 'g' at position 2"},
      {"05000000", "io error: failed to fill whole buffer"},
      {nu6_2, "parse error: v6 transaction must have a NU6.3 or later consensus branch ID"},
  };
  for (const auto& c : cases) {
    const auto e = error_of(chain::send_raw_transaction(s, c.hex));
    EXPECT_EQ(e.code, -22) << c.hex.substr(0, 16);
    EXPECT_EQ(e.message, c.message);
  }
  // A transaction that cannot be decoded must be turned away before anything else sees it: no
  // request reached the mempool and nothing was queued for retry.
  EXPECT_TRUE(f.mempool_requests.empty());
  EXPECT_TRUE(f.queued.empty());
}

// Sends one transaction through the possible mempool outcomes and checks the reply to the sender
// together with the retry queue, since the two must agree.
TEST(RpcChainSendRawTransaction, MempoolOutcomes) {
  // The fixture is a temporary that ends with this statement. The variable holds its own copy of
  // the pointer to the transaction, which keeps it usable for the rest of the test.
  const auto t = ChainFixture().fixture.blocks[2]->transactions[1];
  const std::string hex = tx_hex(*t);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string hex;
    QueueScript script;
    bool with_queue;
    std::optional<std::int32_t> code;
    std::string message;
  };
  const Case cases[] = {
      {hex, {QueueScript::Kind::Accept}, true, std::nullopt, ""},
      {hex + "0000", {QueueScript::Kind::Accept}, true, std::nullopt, ""},  // trailing bytes are not read
      {upper, {QueueScript::Kind::Accept}, true, std::nullopt, ""},
      {hex, {QueueScript::Kind::Accept}, false, std::nullopt, ""},  // nothing receives the queue
      {hex, {QueueScript::Kind::Reject}, true, -25, "script failed"},
      {hex, {QueueScript::Kind::Refuse}, true, -1,
       mp::MempoolError::of(mp::MempoolError::Kind::InMempool).message()},
      {hex, {QueueScript::Kind::Drop}, true, -1, "channel closed"},
  };
  for (const auto& c : cases) {
    // A new fixture for each row starts with an empty queue. The queue flag has to be set before
    // the services are built, because that is when the queue callback is installed or left out.
    ChainFixture f(false);
    f.with_queue = c.with_queue;
    f.mempool = [&](mp::MempoolRequest r) -> MempoolResult {
      // The fake accepts just the request that carries replies, with exactly one transaction in
      // it. Anything else gets a service error, which would show up as a failed row.
      const auto* q = std::get_if<mp::request::QueueWithReplies>(&r);
      if (q == nullptr || q->txs.size() != 1) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotFound{}));
      // The whole transaction is queued, not only its id.
      if (!std::holds_alternative<norla_chain::transaction::UnminedTx>(q->txs[0]))
        return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotFound{}));
      return queue_answer(c.script);
    };
    const auto r = chain::send_raw_transaction(f.services(), c.hex);
    if (c.code) {
      const auto e = error_of(r);
      EXPECT_EQ(e.code, *c.code);
      EXPECT_EQ(e.message, c.message);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      // The answer is the transaction's id. For the row with trailing bytes this also shows that
      // the extra bytes did not change what was decoded.
      EXPECT_EQ(*r, t->hash());
    }
    // Only a transaction the mempool took waits in the retry queue: a refused one offered again would be
    // mined after its sender was told it failed.
    const bool kept = c.with_queue && !c.code;
    ASSERT_EQ(f.queued.size(), kept ? 1u : 0u) << c.message;
    if (kept) {
      EXPECT_EQ(f.queued[0].transaction->hash(), t->hash());
    }
  }

  ChainFixture f(false);
  // Here the mempool as a whole fails, instead of giving a result for the transaction. The sender
  // gets -1, and again nothing may be kept for retry.
  f.mempool = [](mp::MempoolRequest) -> MempoolResult { return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotActive{})); };
  const auto e = error_of(chain::send_raw_transaction(f.services(), hex));
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.message, "mempool is not active: wait for Norla to sync to the tip");
  EXPECT_TRUE(f.queued.empty()) << "a send answered as failed waits in the retry queue";
}

// Looks transactions up in the mempool, the best chain and a side chain, with and without a named
// block, and checks which position fields each place yields.
TEST(RpcChainRawTransaction, MempoolBestAndSideChains) {
  ChainFixture f;
  // The mempool holds one transaction of its own.
  tx_fixtures::Rng rng(11);
  const auto pending = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(tx_fixtures::v4(rng)));
  // Answers with the pending transaction only if its id was asked for. An empty list in the other
  // cases is what sends the lookup on to the state.
  f.mempool = [&](mp::MempoolRequest r) -> MempoolResult {
    mp::response::TransactionList list;
    if (const auto* q = std::get_if<mp::request::TransactionsByMinedId>(&r); q && q->ids.contains(pending->hash()))
      list.txs.push_back(norla_chain::transaction::unmined_tx_new(pending));
    return mp::MempoolResponse{std::move(list)};
  };
  const auto s = f.services();
  const auto side_cb = f.side3->transactions[0];

  // Hex: the mempool's fresh serialization, else the state's stored bytes; verbose 0 is hex too.
  EXPECT_EQ(raw_json(chain::get_raw_transaction(s, pending->hash().to_hex(), std::nullopt, std::nullopt)),
            "\"" + tx_hex(*pending) + "\"");
  EXPECT_EQ(raw_json(chain::get_raw_transaction(s, f.a_hash.to_hex(), 0, std::nullopt)),
            "\"" + tx_hex(*f.fixture.blocks[2]->transactions[1]) + "\"");

  struct Case {
    std::string name;
    tx::Hash txid;
    std::optional<std::string> block_hash;
    std::uint8_t verbose;
    bool in_active_chain;
    std::optional<std::int64_t> height;  // -1 outside the best chain
    std::optional<std::string> blockhash;
  };
  const std::string b2 = f.fixture.blocks[2]->hash().to_string();
  // A block hash given in upper case must be accepted, and the reply must still print it in lower
  // case.
  std::string b2_upper = b2;
  for (auto& c : b2_upper) c = static_cast<char>(std::toupper(c));
  // The 255 checks that a verbose value other than 1 also selects the object form. The transaction
  // in block 2 has 4 - 2 + 1 = 3 confirmations under a best tip at height 4.
  const Case cases[] = {
      {"mempool", pending->hash(), std::nullopt, 1, false, std::nullopt, std::nullopt},
      {"best chain", f.a_hash, std::nullopt, 255, true, 2, b2},
      {"side chain", side_cb->hash(), std::nullopt, 1, false, -1, f.side3->hash().to_string()},
      {"named best block", f.a_hash, b2_upper, 1, true, 2, b2},
      {"named side block", side_cb->hash(), f.side3->hash().to_string(), 1, false, -1, f.side3->hash().to_string()},
  };
  for (const auto& c : cases) {
    const auto j = parsed(raw_json(chain::get_raw_transaction(s, c.txid.to_hex(), c.verbose, c.block_hash)));
    EXPECT_EQ(j.find("txid")->string, c.txid.to_hex()) << c.name;
    EXPECT_EQ(j.find("in_active_chain")->boolean, c.in_active_chain) << c.name;
    const auto* height = j.find("height");
    ASSERT_EQ(height != nullptr, c.height.has_value()) << c.name;
    // Comparing an empty optional with -1 is false, so the mempool row skips both branches. The
    // side-chain height is read from the signed member because it is negative.
    if (c.height == -1) {
      EXPECT_EQ(height->sint, -1) << c.name;
      EXPECT_EQ(j.find("confirmations")->uint, 0u) << c.name;
    } else if (c.height) {
      EXPECT_EQ(height->uint, static_cast<std::uint64_t>(*c.height)) << c.name;
      EXPECT_EQ(j.find("confirmations")->uint, 3u) << c.name;
      EXPECT_EQ(j.find("time")->uint, 1'700'000'000u) << c.name;
    }
    ASSERT_EQ(j.find("blockhash") != nullptr, c.blockhash.has_value()) << c.name;
    if (c.blockhash) {
      EXPECT_EQ(j.find("blockhash")->string, *c.blockhash) << c.name;
    }
    // Times are given just for blocks in the best chain; for a side-chain block they are left out
    // even though its hash is known.
    if (!c.height || c.height == -1) {
      EXPECT_EQ(j.find("time"), nullptr) << c.name;
      EXPECT_EQ(j.find("blocktime"), nullptr) << c.name;
    }
  }
}

// Every lookup failure caused by the arguments is -5, whether an id is malformed, the block is
// unknown or the transaction is not in it. Only a failing mempool gives -1.
TEST(RpcChainRawTransaction, Failures) {
  ChainFixture f;
  tx_fixtures::Rng rng(11);
  const auto pending = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(tx_fixtures::v4(rng)));
  // Returns the pending transaction whatever is asked. If a lookup with a named block took the
  // mempool's answer, it would succeed, and the last row would fail.
  f.mempool = [&](mp::MempoolRequest) -> MempoolResult {
    mp::response::TransactionList list;
    list.txs.push_back(norla_chain::transaction::unmined_tx_new(pending));
    return mp::MempoolResponse{std::move(list)};
  };
  const auto s = f.services();
  const std::string good = f.a_hash.to_hex();
  const std::string b2 = f.fixture.blocks[2]->hash().to_string();
  struct Case {
    std::string txid;
    std::optional<std::string> block_hash;
    std::string message;
  };
  // Dropping one character leaves 63, an odd count; dropping two leaves 62, which is even but too
  // short; replacing one keeps 64, so the character itself is reported. For "zz" the length is
  // complained about before the characters. The spending transaction exists, but in block 4, so
  // naming block 2 does not find it.
  const Case cases[] = {
      {good.substr(1), std::nullopt, "Odd number of digits"},
      {good.substr(2), std::nullopt, "Invalid string length"},
      {good.substr(1) + "x", std::nullopt, "Invalid character 'x' at position 63"},
      {good, "zz", "Invalid string length"},
      {good, "z" + good.substr(1), "Invalid character 'z' at position 0"},
      {good, std::string(64, '7'), "block not found"},
      {f.spend_a.to_hex(), b2, "txid not found"},
      // A mempool transaction with a named block is looked for in that block only.
      {pending->hash().to_hex(), b2, "txid not found"},
  };
  for (const auto& c : cases) {
    const auto e = error_of(chain::get_raw_transaction(s, c.txid, 1, c.block_hash));
    EXPECT_EQ(e.code, -5) << c.txid;
    EXPECT_EQ(e.message, c.message) << c.txid;
  }
  // Found nowhere, in either form.
  f.mempool = [](mp::MempoolRequest) -> MempoolResult { return mp::MempoolResponse{mp::response::TransactionList{}}; };
  // The hex form and the object form must fail with the same code and message.
  for (const std::optional<std::uint8_t> verbose : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(1)}) {
    const auto e = error_of(chain::get_raw_transaction(f.services(), std::string(64, 'a'), verbose, std::nullopt));
    EXPECT_EQ(e.code, -5);
    EXPECT_EQ(e.message, "Transaction not found in mempool or best chain");
  }
  f.mempool = [](mp::MempoolRequest) -> MempoolResult { return platform::err(mp::MempoolServiceError(mp::mempool_service_error::Unavailable{"mempool"})); };
  // This id is in the state, yet the call fails: an error from the mempool is passed on and is not
  // treated as a miss that the state could make good.
  const auto e = error_of(chain::get_raw_transaction(f.services(), good, 1, std::nullopt));
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.message, "the mempool is not available");
}

// Asks for outputs with the mempool's view laid over the chain, and with the chain alone. The
// mempool can add an output, hide one that the chain still has, or say nothing and leave the
// answer to the state.
TEST(RpcChainTxOut, ChainAndMempoolViews) {
  ChainFixture f;
  const auto created_in_mempool = tx::Hash{ChainFixture::pattern(0x21)};
  // The mempool created one output and spends block 4's output 0.
  const norla_chain::block::Hash mempool_tip{ChainFixture::pattern(0x31)};
  bool mempool_active = true;
  f.mempool = [&](mp::MempoolRequest r) -> MempoolResult {
    if (!mempool_active) return platform::err(mp::MempoolServiceError(mp::mempool_service_error::NotActive{}));
    // Throws if the request is of another kind, so the test also pins down which request the
    // method sends.
    const auto& op = std::get<mp::request::UnspentOutput>(r).outpoint;
    // The default status reports neither a created nor a spent output, which is what lets the
    // lookups of chain outputs reach the state.
    mp::OutputStatus status;
    if (op.hash == created_in_mempool) {
      status.kind = mp::OutputStatus::Kind::Created;
      norla_chain::transparent::Output out;
      out.value = norla_chain::Amount<norla_chain::NonNegative>::expect(25'000, "test amount");
      out.lock_script.bytes = p2pkh(8);
      status.output = out;
      // The version and tip hash differ from those of the chain, so an answer filled from the
      // wrong source is caught below.
      status.version = 5;
      status.tip_hash = mempool_tip;
    } else if (op.hash == f.spend_a && op.index == 0) {
      status.kind = mp::OutputStatus::Kind::Spent;
    }
    return mp::MempoolResponse{status};
  };
  const auto s = f.services();
  const auto b4_coinbase = f.b4->transactions[0]->hash();
  struct Case {
    std::string name;
    tx::Hash txid;
    std::uint32_t n;
    std::optional<bool> include_mempool;
    bool found;
    // The defaults let rows for outputs that are not found leave out the figures, which are not
    // checked for them.
    std::uint32_t confirmations = 0;
    bool coinbase = false;
  };
  // Confirmations count from the best tip at height 4: 4 - 4 + 1 = 1 in block 4, 4 - 2 + 1 = 3 in
  // block 2, and 0 in the mempool. Output 1 of the transaction in block 2 is gone because block 4
  // spends it.
  const Case cases[] = {
      {"mempool output", created_in_mempool, 0, std::nullopt, true, 0, false},
      {"mempool output, state only", created_in_mempool, 0, false, false},
      {"spent in the mempool", f.spend_a, 0, true, false},
      {"spent in the mempool, state only", f.spend_a, 0, false, true, 1, false},
      {"coinbase output", b4_coinbase, 0, std::nullopt, true, 1, true},
      {"finalized output", f.fixture.blocks[2]->transactions[2]->hash(), 0, std::nullopt, true, 3, false},
      {"spent in the chain", f.a_hash, 1, std::nullopt, false},
      {"index past the outputs", b4_coinbase, 1, std::nullopt, false},
      {"side chain only", f.side3->transactions[0]->hash(), 0, std::nullopt, false},
      {"unknown", tx::Hash{ChainFixture::pattern(0x77)}, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto r = chain::get_tx_out(s, c.txid.to_hex(), c.n, c.include_mempool);
    // A missing or spent output is not an error: the call succeeds and holds an empty optional.
    // That is why success and presence are checked separately, and the value is reached through
    // two dereferences.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
    ASSERT_EQ(r->has_value(), c.found) << c.name;
    if (!c.found) continue;
    const auto& info = **r;
    EXPECT_EQ(info.confirmations, c.confirmations) << c.name;
    EXPECT_EQ(info.coinbase, c.coinbase) << c.name;
    const bool from_mempool = c.txid == created_in_mempool;
    // The best block is the tip of the answer, not the block holding the transaction.
    EXPECT_EQ(info.best_block, from_mempool ? mempool_tip.to_string() : f.b4->hash().to_string()) << c.name;
    EXPECT_EQ(info.version, from_mempool ? 5u : 1u) << c.name;
  }

  // Written form, with the script rendered for the network.
  const auto written = parsed(json_of([&](norla_rpc::JsonWriter& w) {
    norla_rpc::write_tx_out(w, *chain::get_tx_out(s, f.spend_a.to_hex(), 0, false), *f.net,
                            chain::default_script_assembly());
  }));
  // The output holds 38'000 in the smallest unit, which is 0.00038 of a coin.
  EXPECT_DOUBLE_EQ(written.find("value")->real, 0.00038);
  EXPECT_EQ(written.find("scriptPubKey")->find("type")->string, "pubkeyhash");

  // An inactive mempool fails the default call; the state-only call still answers.
  mempool_active = false;
  const auto e = error_of(chain::get_tx_out(s, f.spend_a.to_hex(), 0, std::nullopt));
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.message, mp::kNotActiveError);
  EXPECT_TRUE(chain::get_tx_out(s, f.spend_a.to_hex(), 0, false)->has_value());

  // A malformed id is -8 here (where getrawtransaction answers -5).
  const auto bad = error_of(chain::get_tx_out(s, std::string(63, '0') + "g", 0, false));
  EXPECT_EQ(bad.code, -8);
  EXPECT_EQ(bad.message, "Invalid character 'g' at position 63");
}

TEST(RpcChainSendRawTransaction, RandomBytesGiveDecodingErrors) {
  // Mutated and truncated encodings of real transactions, and random bytes: each is either a transaction
  // (handed to the mempool) or a -22 error, never a crash.
  const std::uint64_t seed = 20261219;
  // Adds the seed to the message of any failure below, so the failing run can be repeated.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  chain::ChainServices s;
  s.network = std::make_shared<const norla_chain::parameters::Network>(norla_chain::parameters::Network::default_regtest());
  // A new reply is built for each request because a future can be read only once; a shared one
  // would fail on the second transaction that decodes.
  s.mempool = [](mp::MempoolRequest) -> MempoolResult { return queue_answer({QueueScript::Kind::Accept}); };
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& d : tx_fixtures::all_versions(5)) seeds.push_back(tx_fixtures::bytes_of(d));
  // The remainder by 3 picks the kind of input, 200 of each: 0 is a shortened encoding with
  // flipped bits, 1 is a full-length one with flipped bits, and 2 is random bytes of length 0 to
  // 199.
  for (int i = 0; i < 600; ++i) {
    std::vector<std::uint8_t> bytes;
    if (i % 3 == 2) {
      bytes.resize(rng() % 200);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    } else {
      bytes = seeds[rng() % seeds.size()];
      // The new length is at most one less than the old, and may be 0. The flip loop checks for
      // that, since taking a remainder by an empty size would be undefined. Each round flips one
      // bit, and two rounds may hit the same bit and cancel out.
      if (i % 3 == 0) bytes.resize(rng() % bytes.size());
      for (int k = 0; k < 4 && !bytes.empty(); ++k) bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    const auto r = chain::send_raw_transaction(s, hex_of(bytes));
    // A success is accepted without further checks, because a flipped bit can still leave a valid
    // encoding. Only failures are held to a rule: the decoding code and a message that is not
    // empty.
    if (!r.ok()) {
      EXPECT_EQ(r.error().code, -22) << hex_of(bytes);
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}
