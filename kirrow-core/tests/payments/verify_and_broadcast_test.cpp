// The final check over a transaction created and stored in a real wallet file: the request's own
// transparent payments pass; an output the request does not name and the account's key does not derive,
// or a requested payment the transaction lacks, stops the send; broadcasting off never calls the node;
// the node's answer must name a transaction.
#include <gtest/gtest.h>

#include <cctype>

#include "components/json_rpc/payments/node_broadcast.hpp"
#include "components/json_rpc/payments/wallet_send_check_store.hpp"
#include "pcdt_fixture.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/http_server.hpp"

namespace kirrow_core::payments_testing {
namespace verify_and_broadcast_test {

namespace pay = kirrow_core::payments;

struct Created {
  WalletFixture w;
  OneStep s{w};
  std::vector<dravo_primitives::TxId> ids;
  Created() {
    auto r = create(w, *s.proposal);
    if (!r.ok()) throw std::runtime_error(r.error().message());
    ids = r.value();
  }
  const dravo_transparent::TransparentAccountPubKey* key() const {
    return &std::get<dravo_transparent::TransparentAccountPubKey>(w.ufvk().transparent);
  }
};

TEST(VerifyAndBroadcast, RequestedPaymentsPassAndBroadcastOffNeverSends) {
  Created c;
  pay::WalletSendCheckStore store(c.w.db());
  int sent = 0;
  pay::BroadcastSettings off{false, [&](const dravo_primitives::Transaction&) -> pay::BroadcastResult {
                               ++sent;
                               return c.ids[0].to_string();
                             }};
  auto r = pay::verify_and_broadcast(c.ids, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), off);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(r.value().broadcast);
  ASSERT_EQ(r.value().txids.size(), 1u);
  EXPECT_EQ(r.value().txid, std::optional<std::string>(c.ids[0].to_string()));
  EXPECT_EQ(r.value().to_json(),
            "{\"txid\":\"" + c.ids[0].to_string() + "\",\"txids\":[\"" + c.ids[0].to_string() + "\"],\"broadcast\":false}");

  // On: sent once; a refusal is the chain backend's text after the commit-failed prefix.
  pay::BroadcastSettings on = off;
  on.broadcast = true;
  auto ok = pay::verify_and_broadcast(c.ids, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), on);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value().broadcast);
  EXPECT_EQ(sent, 1);
  // An answer that is not a refusal for good (warming up, a full queue, held already): the stored
  // transaction will still go out, so the send is answered as completed, not as failed.
  pay::BroadcastSettings not_now{true, [](const dravo_primitives::Transaction&) -> pay::BroadcastResult {
                                   return platform::err(pay::BroadcastFailure{"transaction dropped because the queue is full"});
                                 }};
  auto later = pay::verify_and_broadcast(c.ids, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), not_now);
  ASSERT_TRUE(later.ok()) << later.error().message;
  EXPECT_EQ(later.value().txids, ok.value().txids);
  EXPECT_FALSE(ok.value().pending);
  // The result says that the node does not hold it yet, and why.
  ASSERT_TRUE(later.value().pending);
  EXPECT_EQ(*later.value().pending,
            "the node did not take transaction " + c.ids[0].to_string() +
                " on its current chain (transaction dropped because the queue is full); it stays pending with its "
                "inputs held until it is mined, conflicted or expired, and is sent again after each block");
  EXPECT_NE(later.value().to_json().find(",\"pending\":\"the node did not take transaction "), std::string::npos)
      << later.value().to_json();

  // A refusal for good names the refused transaction and the node's text, for the caller to record; the
  // message stays the same.
  pay::BroadcastSettings final_refusal{true, [](const dravo_primitives::Transaction&) -> pay::BroadcastResult {
                                         return platform::err(pay::BroadcastFailure{"node says never", true});
                                       }};
  auto never = pay::verify_and_broadcast(c.ids, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), final_refusal);
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error(),
            (pay::PaymentRpcError{-4, "SendTransaction: Transaction commit failed:: chain backend error: node says never",
                                  pay::NodeRefusal{c.ids[0], "node says never"}}));

  // No answer at all: the stored transaction is the send's outcome, answered as a completed send.
  pay::BroadcastSettings unanswered{true, [](const dravo_primitives::Transaction&) -> pay::BroadcastResult {
                                      return platform::err(pay::BroadcastFailure{"connecting: Connection refused", false, true});
                                    }};
  auto pending = pay::verify_and_broadcast(c.ids, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), unanswered);
  ASSERT_TRUE(pending.ok()) << pending.error().message;
  EXPECT_EQ(pending.value().txids, ok.value().txids);
  ASSERT_TRUE(pending.value().pending);
  EXPECT_NE(pending.value().pending->find("(no answer: connecting: Connection refused); it stays pending"),
            std::string::npos)
      << *pending.value().pending;
}

// A node on loopback that takes every call and answers it with a fixed result (JSON text).
class AnsweringNode final : public platform::jsonrpc::HttpHandler {
 public:
  explicit AnsweringNode(std::string result) : result_(std::move(result)) {}
  platform::jsonrpc::HttpAnswer handle(const platform::jsonrpc::HttpRequest& request) const override {
    const auto body = platform::json::parse_json(request.body);
    platform::json::JsonWriter id;
    id.value(body.ok() && body.value().find("id") ? *body.value().find("id") : platform::json::JsonValue());
    platform::jsonrpc::HttpAnswer a;
    a.content_type = "application/json";
    a.body = "{\"jsonrpc\":\"2.0\",\"id\":" + std::move(id).take() + ",\"result\":" + result_ + "}";
    return a;
  }

 private:
  std::string result_;
};

// The id the node answers is read back: text that is no transaction id fails the send with -1, though the
// node took the call; an id in either case passes, and the send answers the ids of what it built.
TEST(VerifyAndBroadcast, TheNodesAnsweredIdIsDecoded) {
  Created c;
  pay::WalletSendCheckStore store(c.w.db());
  const std::string id = c.ids[0].to_string();
  std::string upper = id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string result;  // the node's result, as JSON text
    bool decoded;
  };
  const Case cases[] = {
      {"\"" + id + "\"", true},
      {"\"" + upper + "\"", true},
      {"\"" + id.substr(1) + "\"", false},
      {"\"" + id + "0\"", false},
      {"\"z" + id.substr(1) + "\"", false},
      {"\"\"", false},
      {"null", false},
      {"42", false},
      {"{\"txid\":\"" + id + "\"}", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.result);
    platform::jsonrpc::HttpServerSettings settings;
    settings.listen_addr = platform::jsonrpc::Endpoint::loopback_v4(0);
    settings.worker_threads = 1;
    auto server = platform::jsonrpc::HttpServer::bind(settings, std::make_shared<AnsweringNode>(k.result));
    ASSERT_TRUE(server.ok());
    auto client = std::make_shared<const kirrow_chain::ValidatorRpcClient>(kirrow_chain::ValidatorRpcClient::create(
        "127.0.0.1:" + std::to_string(server.value()->local_addr().port), "user", "pass", std::nullopt));
    const pay::BroadcastSettings to_node{true, pay::node_broadcaster(client, false)};
    auto r = pay::verify_and_broadcast(c.ids, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), to_node);
    if (k.decoded) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value().txids, std::vector<std::string>{id});
      EXPECT_TRUE(r.value().broadcast);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), (pay::PaymentRpcError{-1, "Failed to decode txid"}));
    }
  }
}

// The node's error answers to `sendrawtransaction`: a consensus or policy refusal holds for good; an answer
// that says the node holds the transaction or cannot take it just now does not.
TEST(NodeRefusal, OnlyFinalAnswersCount) {
  struct Case {
    std::int32_t code;
    const char* text;
    bool refused;
  };
  const Case cases[] = {
      {-25, "transaction is non-standard: Brelm accepts only transparent and Harvenel components", true},
      {-25, "transaction did not pass consensus validation: transaction must not be mined at a block 201 greater than "
            "its expiry 151", true},
      {-25, "any transaction with the same effects will be rejected from the mempool until the next chain tip block: "
            "transaction spends an output already spent by a mempool transaction", true},
      {-1, "the transaction will be rejected from the mempool until this node restarts: transaction is non-standard",
       true},
      {-22, "failed to deserialize the transaction", true},
      {-25, "transaction is already in state", false},
      {-1, "transaction already exists in mempool", false},
      {-1, "transaction dropped because it is already queued for download", false},
      {-1, "transaction dropped because the queue is full", false},
      {-1, "mempool is disabled since synchronization is behind the chain tip", false},
      {-1, "mempool is not active: wait for Norla to sync to the tip", false},
      {-1, "channel closed", false},
      {-25, "transaction download / verification was cancelled", false},
      {-25, "error in state service: busy", false},
      {-25, "error downloading transaction: timed out", false},
      // Refusals by the node's current branch: valid again once the chain returns to a branch that has them.
      {-25, "failed to validate tx: 3f2a, error: transaction did not pass consensus validation: unknown Harvenel "
            "anchor: 0a0b, height 158, index 0, block 7c", false},
      {-25, "transaction did not pass consensus validation: unknown Tesmara anchor: 0a0b", false},
      {-25, "transaction did not pass consensus validation: unknown Velmont anchor: 0a0b", false},
      {-25, "transaction did not pass consensus validation: unknown Mulvec anchor: 0a0b", false},
      {-25, "transaction did not pass consensus validation: could not find transparent input UTXO in the best chain "
            "or mempool", false},
      {-25, "missing transparent output: possible double-spend of OutPoint { .. } in mempool", false},
      {-25, "transaction did not pass consensus validation: anchor of the transaction is malformed", true},
      {-28, "Loading block index", false},
      {-32601, "Method not found", false},
      {-32603, "Internal error", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pay::node_refused_for_good(c.code, c.text), c.refused) << c.code << " " << c.text;
}

TEST(VerifyAndBroadcast, OutputsAndPaymentsTheRequestDisagreesWith) {
  Created c;
  pay::WalletSendCheckStore store(c.w.db());
  pay::BroadcastSettings on{true, [](const dravo_primitives::Transaction&) -> pay::BroadcastResult {
                              ADD_FAILURE() << "a refused send reached the node";
                              return std::string();
                            }};
  const auto& step = c.s.proposal->steps().front();
  auto reproposed = [&](std::uint64_t transparent_amount, ValuePool transparent_pool) {
    // The same total, split differently.
    drp321::TransactionRequest request{{0, payment(c.s.harvenel_to, 40'000 - transparent_amount)},
                                       {1, payment(c.s.transparent_to, transparent_amount)}};
    const std::map<std::uint32_t, ValuePool> pools{{0, ValuePool::harvenel()}, {1, transparent_pool}};
    auto p = be::Proposal::with_single_step(request, pools, step.transparent_inputs, *step.shielded_inputs, step.balance,
                                            WalletFixture::kAnchor, WalletFixture::kTarget, be::ConfirmationsPolicy{},
                                            false, true);
    if (!p.ok()) throw std::runtime_error(p.error().message());
    return std::move(p).value();
  };
  const std::string to = dravo_address::encode_parsed_address(c.s.transparent_to);
  // The transaction pays 10,000 where the request asks 9,000: the output is not the account's.
  auto other_amount = pay::verify_and_broadcast(c.ids, reproposed(9'000, ValuePool::transparent()), c.key(), c.w.uuid(),
                                                store, c.w.network(), on);
  ASSERT_FALSE(other_amount.ok());
  EXPECT_EQ(other_amount.error(),
            (pay::PaymentRpcError{-4, "The built transaction pays a transparent output (" + to +
                                          ") that is neither a requested\npayment nor an address derived from the "
                                          "account's own key. The wallet database is\ncorrupted or has been tampered "
                                          "with. The transaction has not been broadcast."}));

  // Two equal requested payments need two outputs: the transaction's one output answers only one of them.
  {
    drp321::TransactionRequest request{{0, payment(c.s.harvenel_to, 20'000)},
                                       {1, payment(c.s.transparent_to, 10'000)},
                                       {2, payment(c.s.transparent_to, 10'000)}};
    const std::map<std::uint32_t, ValuePool> pools{
        {0, ValuePool::harvenel()}, {1, ValuePool::transparent()}, {2, ValuePool::transparent()}};
    auto twice = be::Proposal::with_single_step(request, pools, step.transparent_inputs, *step.shielded_inputs,
                                                step.balance, WalletFixture::kAnchor, WalletFixture::kTarget,
                                                be::ConfirmationsPolicy{}, false, true);
    ASSERT_TRUE(twice.ok()) << twice.error().message();
    auto missing_payment =
        pay::verify_and_broadcast(c.ids, twice.value(), c.key(), c.w.uuid(), store, c.w.network(), on);
    ASSERT_FALSE(missing_payment.ok());
    EXPECT_EQ(missing_payment.error(),
              (pay::PaymentRpcError{-4, "The built transaction is missing a requested payment output (to " + to +
                                            "). The wallet\ndatabase is corrupted or has been tampered with. The "
                                            "transaction has not been broadcast."}));
  }

  // A step count that differs from the transaction count.
  auto none = pay::verify_and_broadcast({}, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), on);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "Internal error: built transaction count does not match proposal step count.");

  // A transaction the wallet does not hold.
  dravo_primitives::TxId unknown{};
  unknown.bytes.fill(0x42);
  auto missing = pay::verify_and_broadcast({unknown}, *c.s.proposal, c.key(), c.w.uuid(), store, c.w.network(), on);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), (pay::PaymentRpcError{-4, "Wallet does not contain transaction " + unknown.to_string()}));
}

// The transparent payments one step must carry: each transparent-pool payment's address converted for the
// wallet's network and read as the transparent address it pays. Inconsistent steps, which the proposal
// checks would never let through, each have their own internal error.
TEST(VerifyAndBroadcast, AStepsTransparentPaymentsAndItsInconsistencies) {
  const auto network = all_upgrades();
  const auto other = dravo_keys::usk_to_ufvk(*dravo_keys::usk_from_seed(network, seed_of(0x77), 0));
  const ParsedAddress velmont = ParsedAddress::velmont(
      NetworkType::Regtest,
      velmont_crypto::velmont_payment_address_to_bytes(velmont_crypto::velmont_dfvk_default_address(*other.velmont).second));
  std::array<std::uint8_t, 20> h{}, h33{};
  h.fill(0x44);
  h33.fill(0x33);
  const auto tesmara = other.tesmara->address_at(tesmara::DiversifierIndex::from_u64(0),
                                                 tesmara::TesmaraKeyScope::External).to_raw_bytes();
  const ParsedAddress unified_with_p2sh = ParsedAddress::from_unified(
      NetworkType::Regtest,
      dravo_address::container_from_items(
          dravo_address::Revision::R0,
          std::vector{dravo_address::ReceiverItem::tesmara(tesmara), dravo_address::ReceiverItem::p2sh(h)})
          .value());
  drp321::Payment no_amount = payment(foreign_p2pkh(0x33), 1);
  no_amount.amount.reset();
  using TA = dravo_transparent::TransparentAddress;
  struct Case {
    const char* name;
    drp321::TransactionRequest request;
    std::map<std::uint32_t, ValuePool> pools;
    std::vector<std::pair<TA, std::uint64_t>> payments;  // when it succeeds
    pay::PaymentRpcError error;                          // otherwise
  };
  const auto transparent = ValuePool::transparent();
  const std::vector<Case> cases = {
      {"transparent, TEX and unified payments in index order; a shielded one left out",
       {{0, payment(ParsedAddress::tex(NetworkType::Regtest, h), 5)},
        {1, payment(velmont, 6)},
        {2, payment(foreign_p2pkh(0x33), 7)},
        {3, payment(unified_with_p2sh, 8)}},
       {{0, transparent}, {1, ValuePool::velmont()}, {2, transparent}, {3, transparent}},
       {{TA::public_key_hash(h), 5}, {TA::public_key_hash(h33), 7}, {TA::script_hash(h), 8}},
       {}},
      {"pool of a payment the step does not hold", {}, {{0, transparent}}, {},
       {-4, "Internal error: proposal step references a nonexistent payment."}},
      {"payment without an amount", {{0, no_amount}}, {{0, transparent}}, {},
       {-4, "Internal error: proposal step payment has no amount."}},
      {"address of another network", {{0, payment(ParsedAddress::p2pkh(NetworkType::Main, h), 1)}}, {{0, transparent}},
       {}, {-8, "Address is for Main but we expected Regtest"}},
      {"unified address without a transparent receiver", {{0, payment(foreign_tesmara_receiver(), 1)}},
       {{0, transparent}}, {},
       {-4, "Internal error: transparent-pool payment to a unified address without a transparent receiver."}},
      {"shielded address", {{0, payment(velmont, 1)}}, {{0, transparent}}, {},
       {-4, "Internal error: transparent-pool payment to a non-transparent address."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const be::ProposalStep step{c.request, c.pools, {}, std::nullopt, std::nullopt, {}, balance({}, 0), false};
    auto r = pay::proposal_step_transparent_payments(step, network);
    if (c.error.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      std::vector<std::pair<TA, std::uint64_t>> got;
      for (const auto& p : r.value()) got.emplace_back(p.address, p.value);
      EXPECT_EQ(got, c.payments);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace verify_and_broadcast_test
}  // namespace kirrow_core::payments_testing
