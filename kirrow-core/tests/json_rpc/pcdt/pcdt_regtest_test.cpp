// The PCDT methods and z_sendfromaccount served by a running `kirrow start` against a real regtest
// `norlad` whose first blocks pay the wallet's account a Harvenel reward: create, prove, sign and extract a
// payment, hand it to the node and see `generate` mine it; then the same payment in one z_sendfromaccount.
// Two wallets on one node: outputs one wallet receives at its transparent address from the other are
// spent by each sending method, every balance checked against what the node shows.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "../../commands/start_node.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/keystore/bip39.hpp"
#include "platform/json.hpp"

namespace pcdt_regtest_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDir;

// Generous: a loaded shared machine, not a speed claim.
constexpr auto kBound = 300s;

const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

dravo_protocol::WalletNetwork regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (auto& x : h) x = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// The account's unified address with only its Tesmara-family receiver: block rewards to it go to Harvenel.
std::string account_shielded_address() {
  auto mnemonic = kirrow_core::keystore::Mnemonic::parse(kPhrase);
  if (!mnemonic.ok()) throw std::runtime_error("phrase");
  const auto seed = mnemonic.value().to_seed();
  const auto network = regtest();
  auto usk = dravo_keys::usk_from_seed(network, std::span<const std::uint8_t>(seed.data(), seed.size()), 0);
  if (!usk.ok()) throw std::runtime_error("usk");
  const auto uivk = dravo_keys::ufvk_to_uivk(dravo_keys::usk_to_ufvk(usk.value()));
  const dravo_keys::ReceiverRequirements only_shielded{dravo_keys::ReceiverRequirement::Require,
                                                       dravo_keys::ReceiverRequirement::Omit,
                                                       dravo_keys::ReceiverRequirement::Omit};
  auto ua = dravo_keys::find_unified_address(uivk, drp32::DiversifierIndex{}, only_shielded);
  if (!ua.ok()) throw std::runtime_error(ua.error().message());
  return dravo_keys::encode_address_string(ua.value().first, network);
}

const std::string kOtherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
    "winner thank year wave sausage worth title";

// A foreign Harvenel payee.
std::string payee() {
  auto mnemonic = kirrow_core::keystore::Mnemonic::parse(kOtherPhrase);
  const auto seed = mnemonic.value().to_seed();
  const auto network = regtest();
  auto usk = dravo_keys::usk_from_seed(network, std::span<const std::uint8_t>(seed.data(), seed.size()), 0);
  const auto uivk = dravo_keys::ufvk_to_uivk(dravo_keys::usk_to_ufvk(usk.value()));
  auto ua = dravo_keys::find_unified_address(
      uivk, drp32::DiversifierIndex{},
      dravo_keys::ReceiverRequirements{dravo_keys::ReceiverRequirement::Require, dravo_keys::ReceiverRequirement::Omit,
                                       dravo_keys::ReceiverRequirement::Omit});
  return dravo_keys::encode_address_string(ua.value().first, network);
}

struct Answer {
  bool ok = false;
  platform::json::JsonValue value;  // the result, or the error object
  std::string raw;
};

Answer parse_answer(const std::string& http) {
  Answer a;
  a.raw = http;
  const auto body = http.find("\r\n\r\n");
  if (body == std::string::npos) return a;
  auto v = platform::json::JsonReader(std::string_view(http).substr(body + 4)).read_value();
  if (!v.ok()) return a;
  if (const auto* r = v.value().find("result")) {
    a.ok = true;
    a.value = *r;
  } else if (const auto* e = v.value().find("error")) {
    a.value = *e;
  }
  return a;
}

struct Wallet {
  TempDir dir;
  std::string bind = kirrow_test::free_rpc_bind();
  std::unique_ptr<kirrow_test::Kirrow> process;
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(bind.substr(bind.find(':') + 1))); }

  // A wallet for `node` whose seed is `phrase`, with its first account: the account's transparent address.
  std::string create(const Node& node, const std::string& phrase) {
    kirrow_test::write_wallet_config(dir, node, kirrow_test::kNodeSchedule, {}, {}, bind);
    for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption"}) {
      const auto o = kirrow_test::run({"--datadir", dir.path().string(), cmd}, {});
      EXPECT_EQ(o.status, 0) << cmd << ": " << o.err;
    }
    kirrow_test::KirrowOnTty k({"--datadir", dir.path().string(), "import-mnemonic"});
    EXPECT_TRUE(k.wait_for_tty("Enter mnemonic:"));
    k.type(phrase + "\n");
    const auto imported = k.finish();
    EXPECT_EQ(imported.status, 0) << imported.err;
    const auto account = kirrow_test::run({"--datadir", dir.path().string(), "regtest", "generate-account-and-miner-address"}, {});
    EXPECT_EQ(account.status, 0) << account.err;
    std::string address = account.out;
    while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.pop_back();
    return address;
  }
  // `kirrow start`, up once it has reached the node's tip.
  void start() {
    process = std::make_unique<kirrow_test::Kirrow>(std::vector<std::string>{"--datadir", dir.path().string(), "start"});
    EXPECT_TRUE(process->wait_for_stderr("Reached chain tip", kBound)) << process->stderr_so_far();
  }
  void drain() const {
    if (process) process->drain_stderr();
  }
  void stop() {
    process->signal(SIGTERM);
    EXPECT_EQ(process->finish().status, 0);
    process.reset();
  }

  // A send is built at the height the wallet has scanned, which may trail the tip it has reached: wait
  // until its status says it has scanned to `height`.
  void wait_scanned_to(std::uint64_t height) const {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::string last;
    for (;;) {
      drain();
      auto a = parse_answer(norlad_process::rpc_call(port(), dir.path() / ".cookie", "getwalletstatus", "[]"));
      if (a.ok) {
        const auto* f = a.value.find("fully_synced_height");
        if (f && f->kind == platform::json::JsonValue::Kind::UInt && f->uint >= height) return;
      }
      last = a.raw;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the wallet did not scan to " << height << ": " << last;
        return;
      }
    }
  }

  // Guarded methods answer "still catching up" until the wallet has scanned to the tip, which a client
  // learns only by asking: the call is repeated while that is the answer, within the bound.
  Answer call(const std::string& method, const std::string& params) const {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      drain();
      auto a = parse_answer(norlad_process::rpc_call(port(), dir.path() / ".cookie", method, params));
      const std::string text = a.ok ? std::string() : a.raw;
      const bool waiting = !a.ok && (text.find("still catching up") != std::string::npos ||
                                     text.find("recovering from a chain reorganization") != std::string::npos);
      if (!waiting || std::chrono::steady_clock::now() > deadline) return a;
    }
  }
};

std::string member(const platform::json::JsonValue& v, std::string_view name) {
  const auto* m = v.find(name);
  return m ? m->string : std::string();
}

std::string jstr(const std::string& s) { return "\"" + s + "\""; }

TEST(PcdtRegtest, RoundTripMinedAndSendFromAccount) {
  Node node(Node::Deferred{});
  Wallet w;
  w.create(node, kPhrase);
  ASSERT_FALSE(HasFailure());

  // Each shielded reward is proven, so only the first two blocks pay the account (one note for each send);
  // the blocks that make them mature after 100 blocks pay the configuration's transparent address.
  node.start(account_shielded_address());
  node.generate(2);
  node.stop();
  node.start();
  node.generate(103);

  w.start();
  ASSERT_FALSE(HasFailure());
  auto& wallet = *w.process;
  w.wait_scanned_to(105);
  ASSERT_FALSE(HasFailure()) << wallet.stderr_so_far();
  auto accounts = w.call("z_listaccounts", "[false]");
  ASSERT_TRUE(accounts.ok) << accounts.raw;
  ASSERT_EQ(accounts.value.array.size(), 1u);
  const std::string uuid = member(accounts.value.array[0], "account_uuid");

  const std::string amounts = "[{\"address\":" + jstr(payee()) + ",\"amount\":0.5}]";
  auto created = w.call("pcdt_create", "[" + jstr(uuid) + "," + amounts + "]");
  ASSERT_TRUE(created.ok) << created.raw << wallet.stderr_so_far();
  EXPECT_EQ(member(created.value, "privacy_policy"), "FullPrivacy");
  // The prover and the signer each work on their own copy of the created PCDT; the combiner merges them.
  const std::string shared = member(created.value, "pcdt");
  auto proven = w.call("pcdt_prove", "[" + jstr(shared) + "]");
  ASSERT_TRUE(proven.ok) << proven.raw;
  EXPECT_TRUE(proven.value.find("harvenel_proven")->boolean);
  auto signed_ = w.call("pcdt_sign", "[" + jstr(shared) + ",\"FullPrivacy\",true]");
  ASSERT_TRUE(signed_.ok) << signed_.raw;
  auto combined = w.call("pcdt_combine",
                         "[[" + jstr(member(proven.value, "pcdt")) + "," + jstr(member(signed_.value, "pcdt")) + "]]");
  ASSERT_TRUE(combined.ok) << combined.raw;
  auto extracted = w.call("pcdt_extract", "[" + jstr(member(combined.value, "pcdt")) + "]");
  ASSERT_TRUE(extracted.ok) << extracted.raw;
  EXPECT_TRUE(extracted.value.find("stored")->boolean);
  const std::string txid = member(extracted.value, "txid");

  // The node takes it and mines it.
  node.call("sendrawtransaction", "[" + jstr(member(extracted.value, "hex")) + "]");
  EXPECT_NE(node.call("getrawmempool").find(txid), std::string::npos);
  node.generate(1);
  EXPECT_EQ(node.call("getrawmempool").find(txid), std::string::npos);
  EXPECT_NE(node.call("getrawtransaction", "[" + jstr(txid) + ",1]").find("\"blockhash\""), std::string::npos);
  w.wait_scanned_to(106);

  // The same payment in one call; the wallet broadcasts it itself.
  auto sent = w.call("z_sendfromaccount", "[" + jstr(uuid) + ",\"tesmara\"," + amounts + ",1,\"FullPrivacy\"]");
  ASSERT_TRUE(sent.ok) << sent.raw << wallet.stderr_so_far();
  EXPECT_TRUE(sent.value.find("broadcast")->boolean);
  const std::string sent_id = member(sent.value, "txid");
  ASSERT_EQ(sent_id.size(), 64u);
  EXPECT_NE(node.call("getrawmempool").find(sent_id), std::string::npos);
  node.generate(1);
  EXPECT_NE(node.call("getrawtransaction", "[" + jstr(sent_id) + ",1]").find("\"blockhash\""), std::string::npos);

  // Without its policy the call is refused before anything is made.
  auto refused = w.call("z_sendfromaccount", "[" + jstr(uuid) + ",\"velmont\"," + amounts + "]");
  EXPECT_FALSE(refused.ok);

  w.stop();
}

// An integer member (a drib amount); 0 when absent.
std::int64_t integer(const platform::json::JsonValue* v) {
  if (!v) return 0;
  if (v->kind == platform::json::JsonValue::Kind::UInt) return static_cast<std::int64_t>(v->uint);
  if (v->kind == platform::json::JsonValue::Kind::Int) return v->sint;
  ADD_FAILURE() << "not an integer";
  return 0;
}

// The node's decoded transaction.
platform::json::JsonValue node_transaction(const Node& node, const std::string& txid) {
  auto a = parse_answer(node.call("getrawtransaction", "[" + jstr(txid) + ",1]"));
  EXPECT_TRUE(a.ok) << a.raw;
  return a.value;
}

// A wallet's funds in drib as it reports them with `z_getbalances` at 1 confirmation: (transparent outputs
// not from coinbase, Harvenel notes), each with what is pending and locked.
std::pair<std::int64_t, std::int64_t> reported_funds(const Wallet& w) {
  auto a = w.call("z_getbalances", "[1]");
  if (!a.ok) {
    ADD_FAILURE() << a.raw;
    return {-1, -1};
  }
  const auto total = [](const platform::json::JsonValue* pool) {
    std::int64_t sum = 0;
    if (pool)
      for (const char* part : {"spendable", "locked", "pending", "dust"})
        if (const auto* p = pool->find(part)) sum += integer(p->find("valueDrib"));
    return sum;
  };
  const auto* accounts = a.value.find("accounts");
  if (!accounts || accounts->array.size() != 1) return {0, 0};
  const auto& account = accounts->array[0];
  const auto* transparent = account.find("transparent");
  return {total(transparent ? transparent->find("regular") : nullptr), total(account.find("harvenel"))};
}

// Polls the wallet's report until it equals what is expected (it follows the chain asynchronously), within
// the bound; Harvenel funds are compared only when given.
void expect_funds(const Wallet& w, std::int64_t transparent, std::optional<std::int64_t> harvenel,
                  const std::string& when) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  const auto matches = [&](const std::pair<std::int64_t, std::int64_t>& seen) {
    return seen.first == transparent && (!harvenel || seen.second == *harvenel);
  };
  auto seen = reported_funds(w);
  while (!matches(seen) && std::chrono::steady_clock::now() < deadline) seen = reported_funds(w);
  EXPECT_EQ(seen.first, transparent) << when << ": transparent";
  if (harvenel) {
    EXPECT_EQ(seen.second, *harvenel) << when << ": Harvenel";
  }
}

// Runs an asynchronous send to its end: the transaction id.
std::string finished_txid(const Wallet& w, const Answer& queued) {
  if (!queued.ok) {
    ADD_FAILURE() << queued.raw;
    return {};
  }
  const std::string opid = queued.value.kind == platform::json::JsonValue::Kind::String
                               ? queued.value.string
                               : member(queued.value, "opid");
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    auto st = w.call("z_getoperationstatus", "[[" + jstr(opid) + "]]");
    if (!st.ok || st.value.array.size() != 1) {
      ADD_FAILURE() << st.raw;
      return {};
    }
    const auto& op = st.value.array[0];
    const std::string status = member(op, "status");
    if (status == "success") return member(*op.find("result"), "txid");
    if (status == "failed" || status == "cancelled" || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << st.raw;
      return {};
    }
  }
}

// Mines the one transaction the node's mempool holds, `txid`, and waits until both wallets have scanned
// the new block: its height.
std::uint64_t mine(const Node& node, const std::string& txid, std::uint64_t height, const Wallet& a, const Wallet& b) {
  EXPECT_NE(node.call("getrawmempool").find(txid), std::string::npos) << txid;
  node.generate(1);
  EXPECT_NE(node.call("getrawtransaction", "[" + jstr(txid) + ",1]").find("\"blockhash\""), std::string::npos);
  a.wait_scanned_to(height + 1);
  b.wait_scanned_to(height + 1);
  return height + 1;
}

// The two wallets of the transparent-spend flow on one node, and the receiving wallet's ledger read from the
// node alone: its unspent transparent outputs by outpoint, and its Harvenel change (each spend pays 0.1 to
// the miner's Harvenel address, the rest less the fee comes back).
struct ReceivedOutputsFlow {
  static constexpr std::int64_t kReceived = 30'000'000, kPaid = 10'000'000;

  Node node{Node::Deferred{}};
  Wallet miner, other;
  std::string miner_taddr, other_taddr;
  std::string miner_uuid, other_uuid, miner_shielded, other_shielded;
  std::uint64_t height = 101;
  std::map<std::pair<std::string, std::uint64_t>, std::int64_t> other_outputs;
  std::pair<std::string, std::uint64_t> miner_received;  // the received output the miner pays itself
  std::int64_t other_harvenel = 0;

  void create_wallets() {
    miner_taddr = miner.create(node, kPhrase);
    other_taddr = other.create(node, kOtherPhrase);
  }
  void start_on_mined_chain() {
    node.start(miner_taddr);
    node.generate(static_cast<int>(height));
    miner.start();
    other.start();
  }
  void read_accounts() {
    miner.wait_scanned_to(height);
    other.wait_scanned_to(height);
    const auto uuid_of = [](const Wallet& w) {
      auto accounts = w.call("z_listaccounts", "[false]");
      EXPECT_TRUE(accounts.ok && accounts.value.array.size() == 1) << accounts.raw;
      return accounts.ok && !accounts.value.array.empty() ? member(accounts.value.array[0], "account_uuid")
                                                          : std::string();
    };
    const auto shielded_of = [](const Wallet& w, const std::string& uuid) {
      auto a = w.call("z_getaddressforaccount", "[" + jstr(uuid) + ",[\"tesmara\"]]");
      EXPECT_TRUE(a.ok) << a.raw;
      return member(a.value, "address");
    };
    miner_uuid = uuid_of(miner);
    other_uuid = uuid_of(other);
    miner_shielded = shielded_of(miner, miner_uuid);
    other_shielded = shielded_of(other, other_uuid);
  }
  // The miner's coinbase into its Harvenel pool, the funds it pays from.
  // The set-up both scenarios share: the wallets created, the node on its mined chain, the accounts read
  // and the miner's coinbase shielded. False when a step before the shielding failed (the shielding's own
  // non-fatal failures are the caller's to weigh).
  bool start_with_shielded_miner() {
    create_wallets();
    if (::testing::Test::HasFailure()) return false;
    start_on_mined_chain();
    if (::testing::Test::HasFailure()) return false;
    read_accounts();
    if (::testing::Test::HasFailure()) return false;
    shield_miner_coinbase();
    return true;
  }
  void shield_miner_coinbase() {
    const std::string shielded = finished_txid(
        miner, miner.call("z_shieldcoinbase", "[" + jstr(miner_taddr) + "," + jstr(miner_shielded) + "]"));
    ASSERT_EQ(shielded.size(), 64u);
    height = mine(node, shielded, height, miner, other);
  }

  std::int64_t other_transparent() const {
    std::int64_t sum = 0;
    for (const auto& [outpoint, value] : other_outputs) sum += value;
    return sum;
  }
  static std::vector<std::pair<std::uint64_t, std::int64_t>> paid_to(const platform::json::JsonValue& tx,
                                                                     const std::string& address) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> out;
    for (const auto& o : tx.find("vout")->array) {
      const auto* addresses = o.find("scriptPubKey")->find("addresses");
      if (addresses && addresses->array.size() == 1 && addresses->array[0].string == address)
        out.emplace_back(static_cast<std::uint64_t>(integer(o.find("n"))), integer(o.find("valueDrib")));
    }
    return out;
  }
  std::string pay_miner() const { return "[{\"address\":" + jstr(miner_shielded) + ",\"amount\":0.1}]"; }

  // The miner pays 0.3 to the other wallet's transparent address (the first time also to its own).
  void fund_other() {
    std::string payments = "[{\"address\":" + jstr(other_taddr) + ",\"amount\":0.3}";
    if (miner_received.first.empty()) payments += ",{\"address\":" + jstr(miner_taddr) + ",\"amount\":0.3}";
    payments += "]";
    const std::string funding = finished_txid(
        miner, miner.call("z_sendmany", "[" + jstr(miner_shielded) + "," + payments + ",1,null,\"AllowRevealedRecipients\"]"));
    ASSERT_EQ(funding.size(), 64u);
    height = mine(node, funding, height, miner, other);
    const auto funding_tx = node_transaction(node, funding);
    const auto received = paid_to(funding_tx, other_taddr);
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].second, kReceived);
    other_outputs[{funding, received[0].first}] = received[0].second;
    if (miner_received.first.empty()) {
      const auto own = paid_to(funding_tx, miner_taddr);
      ASSERT_EQ(own.size(), 1u);
      miner_received = {funding, own[0].first};
    }
    expect_funds(other, other_transparent(), other_harvenel, "received");
  }
  // The other wallet spends the received output with `send`: the node's transaction takes exactly it.
  void spend_received(const std::function<std::string()>& send) {
    const std::string txid = send();
    ASSERT_EQ(txid.size(), 64u);
    height = mine(node, txid, height, miner, other);
    const auto tx = node_transaction(node, txid);
    std::int64_t spent = 0;
    for (const auto& in : tx.find("vin")->array) {
      const auto at = other_outputs.find({member(in, "txid"), static_cast<std::uint64_t>(integer(in.find("vout")))});
      ASSERT_NE(at, other_outputs.end()) << "the spend takes an input the wallet never received";
      spent += at->second;
      other_outputs.erase(at);
    }
    EXPECT_EQ(spent, kReceived);
    EXPECT_TRUE(tx.find("vout")->array.empty()) << "change is shielded";
    // The Harvenel outputs take what left the transparent pool less the fee; 0.1 of it is the payment.
    const std::int64_t into_harvenel = -integer(tx.find("harvenel")->find("valueBalanceDrib"));
    EXPECT_GT(into_harvenel, kPaid);
    EXPECT_LT(into_harvenel, spent);
    other_harvenel += into_harvenel - kPaid;
    expect_funds(other, other_transparent(), other_harvenel, "spent");
  }
  void spend(const std::string& method, const std::function<std::string()>& send) {
    SCOPED_TRACE(method);
    fund_other();
    if (::testing::Test::HasFatalFailure()) return;
    spend_received(send);
  }

  std::string send_by_sendmany() const {
    // An address holding a received output alone has nothing to shield.
    auto refused = other.call("z_shieldcoinbase", "[" + jstr(other_taddr) + "," + jstr(other_shielded) + "]");
    EXPECT_FALSE(refused.ok) << refused.raw;
    EXPECT_NE(refused.raw.find("Insufficient balance (have 0"), std::string::npos) << refused.raw;
    return finished_txid(other, other.call("z_sendmany", "[" + jstr(other_taddr) + "," + pay_miner() +
                                                              ",1,null,\"AllowRevealedSenders\"]"));
  }
  std::string send_from_account() const {
    auto sent = other.call("z_sendfromaccount", "[" + jstr(other_uuid) + ",[" + jstr(other_taddr) + "]," + pay_miner() +
                                                    ",1,\"AllowRevealedSenders\"]");
    EXPECT_TRUE(sent.ok) << sent.raw;
    EXPECT_TRUE(sent.ok && sent.value.find("broadcast")->boolean);
    return member(sent.value, "txid");
  }
  std::string send_by_pcdt() const {
    auto created = other.call("pcdt_create", "[" + jstr(other_taddr) + "," + pay_miner() + ",1,\"AllowRevealedSenders\"]");
    if (!created.ok) {
      ADD_FAILURE() << created.raw;
      return std::string();
    }
    const std::string pcdt = member(created.value, "pcdt");
    auto proven = other.call("pcdt_prove", "[" + jstr(pcdt) + "]");
    auto signed_ = other.call("pcdt_sign", "[" + jstr(pcdt) + ",\"AllowRevealedSenders\",true]");
    EXPECT_TRUE(proven.ok && signed_.ok) << proven.raw << signed_.raw;
    auto combined = other.call(
        "pcdt_combine", "[[" + jstr(member(proven.value, "pcdt")) + "," + jstr(member(signed_.value, "pcdt")) + "]]");
    auto extracted = other.call("pcdt_extract", "[" + jstr(member(combined.value, "pcdt")) + "]");
    if (!combined.ok || !extracted.ok) {
      ADD_FAILURE() << combined.raw << extracted.raw;
      return std::string();
    }
    node.call("sendrawtransaction", "[" + jstr(member(extracted.value, "hex")) + "]");
    return member(extracted.value, "txid");
  }

  // The miner's address holds its coinbase outputs and the 0.3 it paid itself; shielding takes the
  // coinbase outputs alone.
  void shielding_takes_only_coinbase() {
    expect_funds(miner, kReceived, std::nullopt, "before the shielding");
    const std::string swept = finished_txid(
        miner, miner.call("z_shieldcoinbase", "[" + jstr(miner_taddr) + "," + jstr(miner_shielded) + "]"));
    ASSERT_EQ(swept.size(), 64u);
    height = mine(node, swept, height, miner, other);
    const auto sweep = node_transaction(node, swept);
    ASSERT_FALSE(sweep.find("vin")->array.empty());
    for (const auto& in : sweep.find("vin")->array) {
      const std::string from = member(in, "txid");
      EXPECT_FALSE(from == miner_received.first && static_cast<std::uint64_t>(integer(in.find("vout"))) == miner_received.second)
          << "the received output was shielded";
      const auto source = node_transaction(node, from);
      ASSERT_EQ(source.find("vin")->array.size(), 1u);
      EXPECT_NE(source.find("vin")->array[0].find("coinbase"), nullptr) << from << " is not a coinbase";
    }
    expect_funds(miner, kReceived, std::nullopt, "after the shielding");
  }
};

// One wallet pays another wallet's transparent address, once for each sending method; each method spends
// that received (not coinbase) output. The receiving wallet's balances are checked against a ledger of
// the node's decoded transactions after every step, and z_shieldcoinbase takes only coinbase outputs from
// an address that also holds a received one.
TEST(PcdtRegtest, ReceivedTransparentOutputsAreSpentByEverySendingMethod) {
  ReceivedOutputsFlow f;
  ASSERT_TRUE(f.start_with_shielded_miner());
  ASSERT_FALSE(HasFatalFailure());

  f.spend("z_sendmany", [&] { return f.send_by_sendmany(); });
  ASSERT_FALSE(HasFailure());
  f.spend("z_sendfromaccount", [&] { return f.send_from_account(); });
  ASSERT_FALSE(HasFailure());
  f.spend("pcdt_create", [&] { return f.send_by_pcdt(); });
  ASSERT_FALSE(HasFailure());

  f.shielding_takes_only_coinbase();
  ASSERT_FALSE(HasFatalFailure());
  f.miner.stop();
  f.other.stop();
}

// The ids the node's mempool holds.
std::set<std::string> mempool_ids(const Node& node) {
  std::set<std::string> out;
  for (const auto& id : node.result("getrawmempool").array) out.insert(id.string);
  return out;
}

// A transaction extracted from a PCDT is handed to the caller, who sends it: the wallet that created and
// recorded it never sends it, also when its running re-send hands the node the wallet's own sends the node
// lost. Another wallet extracts the same transaction from the PCDT without recording anything.
TEST(PcdtRegtest, AnExtractedTransactionIsTheCallersToSend) {
  Node node(Node::Deferred{});
  Wallet creator, other;
  creator.create(node, kPhrase);
  other.create(node, kOtherPhrase);
  ASSERT_FALSE(HasFailure());
  // Two shielded rewards to the creator: one note for the extracted payment, one for a send of its own.
  node.start(account_shielded_address());
  node.generate(2);
  node.stop();
  node.start();
  node.generate(103);
  creator.start();
  other.start();
  ASSERT_FALSE(HasFailure());
  creator.wait_scanned_to(105);
  other.wait_scanned_to(105);
  ASSERT_FALSE(HasFailure());
  auto accounts = creator.call("z_listaccounts", "[false]");
  ASSERT_TRUE(accounts.ok) << accounts.raw;
  const std::string uuid = member(accounts.value.array.at(0), "account_uuid");

  const std::string amounts = "[{\"address\":" + jstr(payee()) + ",\"amount\":0.5}]";
  auto created = creator.call("pcdt_create", "[" + jstr(uuid) + "," + amounts + "]");
  ASSERT_TRUE(created.ok) << created.raw;
  const std::string made = member(created.value, "pcdt");
  auto proven = creator.call("pcdt_prove", "[" + jstr(made) + "]");
  ASSERT_TRUE(proven.ok) << proven.raw;
  auto signed_ = creator.call("pcdt_sign", "[" + jstr(made) + ",\"FullPrivacy\",true]");
  ASSERT_TRUE(signed_.ok) << signed_.raw;
  auto combined = creator.call("pcdt_combine",
                               "[[" + jstr(member(proven.value, "pcdt")) + "," + jstr(member(signed_.value, "pcdt")) + "]]");
  ASSERT_TRUE(combined.ok) << combined.raw;
  const std::string complete = member(combined.value, "pcdt");
  auto extracted = creator.call("pcdt_extract", "[" + jstr(complete) + "]");
  ASSERT_TRUE(extracted.ok) << extracted.raw;
  EXPECT_TRUE(extracted.value.find("stored")->boolean);
  const std::string txid = member(extracted.value, "txid");
  const std::string hex = member(extracted.value, "hex");

  // The other wallet did not create it: the same transaction, not recorded there.
  auto elsewhere = other.call("pcdt_extract", "[" + jstr(complete) + "]");
  EXPECT_TRUE(elsewhere.ok) << elsewhere.raw;
  if (elsewhere.ok) {
    // The same effects (the id); the binding signature is made afresh at each extraction.
    EXPECT_FALSE(elsewhere.value.find("stored")->boolean);
    EXPECT_EQ(member(elsewhere.value, "txid"), txid);
    EXPECT_FALSE(member(elsewhere.value, "hex").empty());
  }
  auto listed = other.call("z_listtransactions", "[]");
  ASSERT_TRUE(listed.ok) << listed.raw;
  EXPECT_EQ(listed.raw.find(txid), std::string::npos) << "recorded by the wallet that did not create it";

  // A send of the creator's own, then a node restart that empties the mempool: the running wallet hands the
  // node its own send again, and only that.
  auto sent = creator.call("z_sendfromaccount", "[" + jstr(uuid) + ",\"tesmara\"," + amounts + ",1,\"FullPrivacy\"]");
  ASSERT_TRUE(sent.ok) << sent.raw;
  const std::string own = member(sent.value, "txid");
  ASSERT_EQ(mempool_ids(node), std::set<std::string>{own});
  // The wallet has seen its send in the node's mempool before the restart empties it.
  const std::string scanned = "Scanning mempool tx " + own;
  const auto seen_by = std::chrono::steady_clock::now() + kBound;
  while (creator.process->stderr_so_far().find(scanned) == std::string::npos &&
         std::chrono::steady_clock::now() < seen_by) {
    creator.drain();
    other.drain();
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_NE(creator.process->stderr_so_far().find(scanned), std::string::npos) << creator.process->stderr_so_far();
  node.stop();
  node.start();
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!mempool_ids(node).contains(own) && std::chrono::steady_clock::now() < deadline) {
    creator.drain();
    other.drain();
    std::this_thread::sleep_for(250ms);
  }
  creator.drain();
  ASSERT_TRUE(mempool_ids(node).contains(own)) << "the wallet's own send was not sent again\n"
                                               << creator.process->stderr_so_far();
  EXPECT_EQ(mempool_ids(node), std::set<std::string>{own}) << "the extracted transaction was sent";
  node.generate(1);
  creator.wait_scanned_to(106);
  creator.drain();
  EXPECT_EQ(mempool_ids(node), std::set<std::string>{}) << "the extracted transaction was sent after the block";
  EXPECT_EQ(creator.process->stderr_so_far().find("Broadcasting stored transaction " + txid), std::string::npos)
      << creator.process->stderr_so_far();

  // The caller sends it.
  node.call("sendrawtransaction", "[" + jstr(hex) + "]");
  node.generate(1);
  EXPECT_NE(node.call("getrawtransaction", "[" + jstr(txid) + ",1]").find("\"blockhash\""), std::string::npos);
  creator.wait_scanned_to(107);
  other.wait_scanned_to(107);
  creator.stop();
  other.stop();
}

// The fee a wallet's listing shows for `txid` (none: null or not listed), once the wallet has fetched the
// transactions it needs: asked until it is there or the bound passes.
std::optional<std::int64_t> listed_fee(const Wallet& w, const std::string& txid) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    auto listed = w.call("z_listtransactions", "[]");
    if (listed.ok)
      for (const auto& t : listed.value.array)
        if (member(t, "txid") == txid)
          if (const auto* fee = t.find("fee_paid"); fee && !fee->is_null()) return integer(fee);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(250ms);
  }
}

// The miner pays the other wallet's transparent address and is paid back from that output. The miner
// restored from its phrase shows the payment's fee as the original does: the value of the input is that of
// its own earlier payment, whichever of the two the restored wallet fetches first.
TEST(PcdtRegtest, ARestoredWalletKnowsTheFeeOfAPaymentFromAnOutputItPaidElsewhere) {
  ReceivedOutputsFlow f;
  ASSERT_TRUE(f.start_with_shielded_miner());
  ASSERT_FALSE(HasFatalFailure());
  f.fund_other();
  ASSERT_FALSE(HasFatalFailure());
  const std::string payment = f.send_from_account();
  ASSERT_EQ(payment.size(), 64u);
  f.height = mine(f.node, payment, f.height, f.miner, f.other);

  // inputs - outputs as the node decodes them: the one input is the output the miner paid.
  const auto tx = node_transaction(f.node, payment);
  std::int64_t fee = integer(tx.find("harvenel")->find("valueBalanceDrib"));
  for (const auto& in : tx.find("vin")->array)
    fee += f.other_outputs.at({member(in, "txid"), static_cast<std::uint64_t>(integer(in.find("vout")))});
  for (const auto& o : tx.find("vout")->array) fee -= integer(o.find("valueDrib"));
  ASSERT_GT(fee, 0);
  EXPECT_EQ(listed_fee(f.miner, payment), fee) << "the original wallet";

  Wallet restored;
  restored.create(f.node, kPhrase);
  restored.start();
  ASSERT_FALSE(HasFatalFailure());
  restored.wait_scanned_to(f.height);
  EXPECT_EQ(listed_fee(restored, payment), fee) << "the wallet restored from the phrase\n"
                                                << restored.process->stderr_so_far();
  restored.stop();
  f.miner.stop();
  f.other.stop();
}

}  // namespace pcdt_regtest_test
