// The PCDT methods and z_sendfromaccount served by a running `kirrow start` against a real regtest
// `norlad` whose blocks pay the wallet's account a Harvenel reward: create, prove, sign and extract a
// payment, hand it to the node and see `generate` mine it; then the same payment in one z_sendfromaccount.
#include <gtest/gtest.h>

#include "../../commands/start_node.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "kirrow_core/keystore/bip39.hpp"
#include "platform/json.hpp"

namespace {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDatadir;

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

// A foreign Harvenel payee.
std::string payee() {
  auto mnemonic = kirrow_core::keystore::Mnemonic::parse(
      "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
      "winner thank year wave sausage worth title");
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
  TempDatadir dir;
  std::string bind = kirrow_test::free_rpc_bind();
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(bind.substr(bind.find(':') + 1))); }

  // A send is built at the height the wallet has scanned, which may trail the tip it has reached: wait
  // until its status says it has scanned to `height`.
  void wait_scanned_to(std::uint64_t height) const {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::string last;
    for (;;) {
      auto a = parse_answer(norlad_process::rpc_call(port(), dir.path / ".cookie", "getwalletstatus", "[]"));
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
      auto a = parse_answer(norlad_process::rpc_call(port(), dir.path / ".cookie", method, params));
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
  kirrow_test::write_wallet_config(w.dir, node, kirrow_test::kNodeSchedule, {}, {}, w.bind);
  for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption"}) {
    const auto o = kirrow_test::run({"--datadir", w.dir.str(), cmd}, {});
    ASSERT_EQ(o.status, 0) << cmd << ": " << o.err;
  }
  {
    kirrow_test::KirrowOnTty k({"--datadir", w.dir.str(), "import-mnemonic"});
    ASSERT_TRUE(k.wait_for_tty("Enter mnemonic:"));
    k.type(kPhrase + "\n");
    const auto imported = k.finish();
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  const auto account = kirrow_test::run({"--datadir", w.dir.str(), "regtest", "generate-account-and-miner-address"}, {});
  ASSERT_EQ(account.status, 0) << account.err;

  node.start(account_shielded_address());
  // Block rewards mature after 100 blocks. Each shielded reward is proven, so blocks come a few at a time.
  for (int i = 0; i < 21; ++i) node.generate(5);

  kirrow_test::Kirrow wallet({"--datadir", w.dir.str(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Reached chain tip", kBound)) << wallet.stderr_so_far();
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

  wallet.signal(SIGTERM);
  EXPECT_EQ(wallet.finish().status, 0);
}

}  // namespace
