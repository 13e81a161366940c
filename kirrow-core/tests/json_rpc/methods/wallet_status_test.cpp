// getwalletstatus, getwalletinfo, walletlock and stop on real wallet files and key stores.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../database/wallet_ops_fixture.hpp"
#include "../../keystore/support.hpp"
#include "components/json_rpc/methods/accounts/account_methods.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "platform/runtime/signal.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace wallet_status_test {

using testing::text_of;

using platform::json::JsonValue;
namespace kt = keystore::testing;

// Fills all 32 hash bytes with one value, so the hash reads the same in either byte order. With
// fill 0xab the text is "ab" 32 times, and the expected JSON needs no reversal.
kirrow_chain::BlockId block(std::uint32_t height, std::uint8_t fill) {
  kirrow_chain::BlockId b;
  b.height = height;
  b.hash.fill(fill);
  return b;
}

using WalletStatus = database::testing::WalletOpsFixture;

// Walks one wallet through three stages: not begun, a scanned tip with work still queued, and then
// published sync heights. The stages share the fixture's connection and one channel, so their
// order matters.
TEST_F(WalletStatus, TipsHeightsWorkAndLock) {
  const NodeTip tip = block(30, 0xab);
  std::string hash_hex;
  for (int i = 0; i < 32; ++i) hash_hex += "ab";
  const std::string node_tip = "{\"node_tip\":{\"blockhash\":\"" + hash_hex + "\",\"height\":30}";
  database::SyncStatusChannel channel;
  // The 2 is the number of blocks the wallet may lag before it counts as locked. The publishes at
  // the end test both sides of it: 20 of 22 unlocks, 20 of 23 does not.
  const database::SyncStatusHandle sync{&channel, 2};

  // A wallet that has not begun: the node's tip and the lock only.
  EXPECT_EQ(text_of(getwalletstatus(c, tip, sync)), node_tip + ",\"locked\":true}");
  // The node's failure is -28 with its text.
  EXPECT_EQ(text_of(getwalletstatus(c, NodeTip(platform::err(NodeTipError(node_tip_error::Unavailable{"chain source unavailable: down"}))), sync)),
            "error -28 chain source unavailable: down");

  // A scanned tip block at the wallet's height: its hash, and the work still queued below it.
  create(1, 9);
  // The recorded tip and the block row inserted next must both be at height 20, because the
  // wallet_tip hash comes from the row at that height.
  ASSERT_TRUE(database::write_wallet_chain_tip(c, 20).ok());
  // The stored hash is 31 zero bytes followed by 01. It is asymmetric, so the later check for "01"
  // followed by 62 zeros proves that the answer prints the bytes in reverse.
  exec("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) VALUES (20, x'" +
       std::string(62, '0') + "01', 0, x'00', 0);");
  // The expected work is computed from the same scan queue the method reports on. Ranges exclude
  // their end, so end minus start is the number of blocks, and a range from 10 to 15 counts 5.
  auto ranges = database::suggest_scan_ranges(c);
  ASSERT_TRUE(ranges.ok());
  std::uint32_t unscanned = 0;
  for (const auto& r : *ranges) unscanned += r.end() - r.start();
  // A sum of zero would make the later comparison prove nothing about queued work.
  ASSERT_GT(unscanned, 0u);
  auto status = platform::json::parse_json(text_of(getwalletstatus(c, tip, sync)));
  ASSERT_TRUE(status.ok()) << text_of(getwalletstatus(c, tip, sync));
  const JsonValue& s = status.value();
  // The parsed object keeps its members in written order, so comparing the key list checks both
  // the set of members and their order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.object) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"node_tip", "wallet_tip", "sync_work_remaining", "locked"}));
  EXPECT_EQ(s.find("wallet_tip")->find("blockhash")->string, "01" + std::string(62, '0'));
  EXPECT_EQ(s.find("wallet_tip")->find("height")->uint, 20u);
  EXPECT_EQ(s.find("sync_work_remaining")->find("unscanned_blocks")->uint, unscanned);
  // Nothing has been published on the channel yet, and without a known sync state the wallet
  // counts as locked.
  EXPECT_TRUE(s.find("locked")->boolean);

  // Synced within the threshold unlocks; one block more does not.
  channel.publish({std::nullopt, 20, 22, true});
  // The lag is 22 - 20 = 2, equal to the handle's limit, so the limit itself still unlocks.
  EXPECT_FALSE(platform::json::parse_json(text_of(getwalletstatus(c, tip, sync))).value().find("locked")->boolean);
  channel.publish({std::nullopt, 20, 23, true});
  EXPECT_TRUE(platform::json::parse_json(text_of(getwalletstatus(c, tip, sync))).value().find("locked")->boolean);
  // The heights are equal here, so only the set first member can be what keeps the wallet locked.
  channel.publish({5, 20, 20, true});
  EXPECT_TRUE(platform::json::parse_json(text_of(getwalletstatus(c, tip, sync))).value().find("locked")->boolean);
}

// A key store over a plain identity file with recipients, so mnemonics can be stored.
struct PlainStore {
  // Members are destroyed in reverse order, so this object's hold on the store is dropped before
  // the directory holding its files.
  kt::WalletDir dir;
  age::X25519Identity id = age::X25519Identity::generate();
  std::shared_ptr<keystore::KeyStore> ks;
  // The recipient is the public half of the identity written to the file, so what the store
  // encrypts can be decrypted with that same file. The check is an EXPECT because a fatal gtest
  // assertion returns from the function, which a constructor does not allow.
  PlainStore() {
    dir.write_identity(kt::identity_text(id));
    ks = dir.keystore();
    EXPECT_TRUE(ks->initialize_recipients({id.to_public().to_string()}).ok());
  }
  // The entropy is 16 copies of the fill byte, so a fill gives the same seed on each run and
  // different fills give different seeds. The fingerprint is returned in the text form that
  // getwalletinfo prints.
  std::string add_seed(std::uint8_t fill) {
    auto m = keystore::Mnemonic::from_entropy(std::vector<std::uint8_t>(16, fill));
    auto fp = ks->store_mnemonic(m.value(), false);
    EXPECT_TRUE(fp.ok());
    return drp32::SeedFingerprint{fp.value()}.to_string();
  }
};

// The text stops before the closing brace, so each test appends the members it expects and closes
// the object itself. Comparing whole strings also pins the member order and the mix of bare and
// quoted amounts.
const std::string kPlaceholders =
    "{\"walletversion\":0,\"balance\":0.00000000,\"unconfirmed_balance\":0.00000000,\"immature_balance\":0.00000000,"
    "\"shielded_balance\":\"0.00\",\"shielded_unconfirmed_balance\":\"0.00\",\"txcount\":0,\"keypoololdest\":0,"
    "\"keypoolsize\":0";

// Moves one unencrypted store from no seed to one and then two. No expected text contains
// unlocked_until, since a store without a passphrase has no deadline.
TEST(WalletInfo, SeedFingerprintsSortedAndNoDeadlineWithoutEncryption) {
  PlainStore store;
  EXPECT_EQ(text_of(getwalletinfo(*store.ks)), kPlaceholders + ",\"mnemonic_seedfps\":[]}");
  const std::string a = store.add_seed(1);
  // The singular mnemonic_seedfp appears only while there is exactly one seed. It is absent for
  // none above and for two below.
  EXPECT_EQ(text_of(getwalletinfo(*store.ks)),
            kPlaceholders + ",\"mnemonic_seedfp\":\"" + a + "\",\"mnemonic_seedfps\":[\"" + a + "\"]}");
  const std::string b = store.add_seed(2);
  // Insertion order says nothing about how the fingerprints sort, so the expected order is worked
  // out here. std::minmax returns references to its arguments, which is valid because a and b are
  // named strings that outlive the pair.
  const auto [lo, hi] = std::minmax(a, b);
  EXPECT_EQ(text_of(getwalletinfo(*store.ks)), kPlaceholders + ",\"mnemonic_seedfps\":[\"" + lo + "\",\"" + hi + "\"]}");
  // A store whose fingerprints cannot be read leaves both members out and still answers.
  store.dir.exec("DROP TABLE ext_kirrow_keystore_mnemonics");
  EXPECT_EQ(text_of(getwalletinfo(*store.ks)), kPlaceholders + "}");
}

// Drives unlock and lock through the handler but mostly reads getwalletinfo straight from the key
// store. Both share the same store object, so each RPC call must show up in the direct read.
TEST(WalletInfo, UnlockDeadlineFollowsUnlockLockAndRelock) {
  kt::WalletDir dir;
  const auto id = age::X25519Identity::generate();
  // In the age format the scrypt work factor is a power of two, so 10 means 1,024, which keeps
  // each unlock quick.
  dir.write_identity(kt::passphrase_sealed(kt::identity_text(id), "pw", 10));
  // The deadline is compared to the exact second, which works only because this clock stands still
  // until the test advances it.
  auto clock = kt::manual_clock();
  // Declared before the store, so the watch is still alive if the store calls its hook while being
  // torn down.
  kt::RelockWatch relocks;
  keystore::KeyStoreOptions o;
  o.clock = clock;
  o.scrypt.target_work_factor = 10;
  o.after_relock = relocks.hook();
  auto ks = dir.keystore(std::move(o));

  // Registration fills both sets, but only wallet_rpc is served here. It must be filled before it
  // is moved into the handler, which then holds it as const.
  MethodSet wallet_rpc, base_rpc;
  auto state = std::make_shared<WalletRpcState>(
      WalletRpcState{std::make_shared<BaseRpcState>(BaseRpcState{dir.db(), {}}), ks, nullptr, nullptr, true, nullptr});
  ASSERT_TRUE(add_wallet_account_methods(wallet_rpc, base_rpc, state).ok());
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(wallet_rpc)));
  // Each call uses id 1, so answers can be compared as whole strings. Parameters are raw JSON
  // text, and nullopt sends none.
  auto call = [&](std::string method, std::optional<std::string> params) {
    return *handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), std::move(method), std::move(params)},
                    1 << 20);
  };
  const std::string ok_null = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}";
  // An encrypted store that is locked reports unlocked_until as 0, whereas an unencrypted one
  // leaves the member out.
  const std::string locked = kPlaceholders + ",\"unlocked_until\":0,\"mnemonic_seedfps\":[]}";

  // Without parameters whatever `params` holds is never read.
  EXPECT_EQ(call("getwalletinfo", "\"garbage\""), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + locked + "}");
  EXPECT_EQ(call("walletpassphrase", R"(["pw", 60])"), ok_null);
  // The clock has not moved since the unlock, so its wall time in seconds plus the 60 requested is
  // the exact deadline.
  const std::string until = std::to_string(keystore::wall_time_of(clock->wall_now()).secs + 60);
  EXPECT_EQ(text_of(getwalletinfo(*ks)), kPlaceholders + ",\"unlocked_until\":" + until + ",\"mnemonic_seedfps\":[]}");
  // Locking twice answers null both times and drops the deadline.
  EXPECT_EQ(call("walletlock", std::nullopt), ok_null);
  EXPECT_EQ(call("walletlock", std::nullopt), ok_null);
  EXPECT_EQ(text_of(getwalletinfo(*ks)), locked);
  // The automatic relock ends the deadline too.
  EXPECT_EQ(call("walletpassphrase", R"(["pw", 5])"), ok_null);
  // The relock timer must already be waiting on the clock before time is advanced. Otherwise the 5
  // seconds could pass before the timer has started to wait, and the relock might never come.
  ASSERT_TRUE(clock->wait_for_parked(1));
  clock->advance(std::chrono::seconds(5));
  // The relock happens apart from this thread, so the test waits for its hook before reading the
  // state.
  relocks.wait_for(1);
  EXPECT_EQ(text_of(getwalletinfo(*ks)), locked);
}

// Code -15 tells a caller that there is no passphrase to lock with, unlike an encrypted store,
// where locking twice still answers null.
TEST(WalletLock, RefusedWithoutEncryption) {
  PlainStore store;
  MethodSet wallet_rpc, base_rpc;
  auto state = std::make_shared<WalletRpcState>(
      WalletRpcState{std::make_shared<BaseRpcState>(BaseRpcState{store.dir.db(), {}}), store.ks, nullptr, nullptr, true, nullptr});
  ASSERT_TRUE(add_wallet_account_methods(wallet_rpc, base_rpc, state).ok());
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(wallet_rpc)));
  EXPECT_EQ(*handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), "walletlock", std::nullopt}, 1 << 20),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-15,\"message\":\"Error: running with an unencrypted wallet, "
            "but walletlock was called.\"}}");
}

// The database pool is unusable while the key store works, so each answer shows which of the two a
// method needs first.
TEST(MethodFrame, NoConnectionIsInternalErrorWhileKeyStoreMethodsStillAnswer) {
  PlainStore store;
  // A pool whose connections cannot be opened.
  const auto broken = database::build_pool(store.dir.path() / "missing" / "wallet.db", store.dir.db().network(), 1);
  database::SyncStatusChannel channel;
  // Equal heights satisfy even the handle's limit of 0, so a sync refusal cannot hide the
  // connection failure being tested.
  channel.publish({std::nullopt, 5, 5, true});
  auto state = std::make_shared<WalletRpcState>(WalletRpcState{
      std::make_shared<BaseRpcState>(BaseRpcState{broken, {&channel, 0}}), store.ks, nullptr, nullptr, true, nullptr});
  MethodSet wallet_rpc, base_rpc;
  ASSERT_TRUE(add_wallet_account_methods(wallet_rpc, base_rpc, state).ok());
  ASSERT_TRUE(add_help_method(wallet_rpc, broken).ok());
  // Merging puts both method sets behind one handler. It must come after registration, and
  // base_rpc is moved from and not used again.
  ASSERT_TRUE(wallet_rpc.merge(std::move(base_rpc)).ok());
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(wallet_rpc)));
  const std::string internal = "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32603,\"message\":\"Internal error\"}}";
  // Even stop must fail this way: without a connection it can neither tell which network it is on
  // nor interrupt the process.
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"help", "[]"},
           {"getwalletstatus", "[]"},
           {"z_getaddressforaccount", "[0]"},
           {"listaddresses", "[]"},
           {"stop", "[]"},
           {"z_getnewaccount", "[\"a\"]"},
           {"z_recoveraccounts", "[[]]"}})
    EXPECT_EQ(*handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), method, params}, 1 << 20), internal)
        << method;
  const std::string info =
      *handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), "getwalletinfo", std::nullopt}, 1 << 20);
  // rfind with position 0 matches only at the start, so this is a prefix check. The members after
  // walletversion are left to the getwalletinfo tests.
  EXPECT_EQ(info.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"walletversion\":0,", 0), 0u) << info;
  const std::string lock =
      *handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), "walletlock", std::nullopt}, 1 << 20);
  // Code -15 is walletlock's own refusal for an unencrypted store, so the method ran without a
  // connection.
  EXPECT_NE(lock.find("\"code\":-15"), std::string::npos) << lock;
}

// Two things are wrong at once: the key store is never unlocked, and the state holds no chain
// backend. The -20 answer shows which of them is checked first.
TEST(MethodFrame, AMissingChainIsFoundBeforeTheLockedKeyStore) {
  kt::WalletDir dir;
  dir.write_identity(kt::passphrase_sealed(kt::identity_text(age::X25519Identity::generate()), "pw", 10));
  keystore::KeyStoreOptions o;
  o.scrypt.target_work_factor = 10;
  auto ks = dir.keystore(std::move(o));
  auto state = std::make_shared<WalletRpcState>(
      WalletRpcState{std::make_shared<BaseRpcState>(BaseRpcState{dir.db(), {}}), ks, nullptr, nullptr, true, nullptr});
  MethodSet wallet_rpc, base_rpc;
  ASSERT_TRUE(add_wallet_account_methods(wallet_rpc, base_rpc, state).ok());
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(wallet_rpc)));
  const std::string no_chain =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-20,\"message\":\"chain source unavailable: no chain backend\"}}";
  for (const auto& [method, params] :
       std::vector<std::pair<std::string, std::string>>{{"z_getnewaccount", "[\"a\"]"}, {"z_recoveraccounts", "[[]]"}})
    EXPECT_EQ(*handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), method, params}, 1 << 20), no_chain)
        << method;
}

// Sends the same request to two handlers that differ only in their database. The help text for
// stop therefore has to depend on the network of the connection, not on a fixed list.
TEST(HelpMethod, TheNetworkComesWithTheCallsConnection) {
  database::testing::TempDir dir;
  auto main = database::open_wallet_database(database::testing::settings_for(database::testing::Profile::Main, dir.path()));
  ASSERT_TRUE(main.ok());
  PlainStore regtest;
  for (const auto& [db, answer] : std::vector<std::pair<database::Database, std::string>>{
           {*main, "help: unknown command: stop\n"}, {regtest.dir.db(), "stop\n\n" + std::string(method_help("stop"))}}) {
    MethodSet served;
    ASSERT_TRUE(add_help_method(served, db).ok());
    auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(served)));
    // The answer is parsed instead of compared as raw text because the help contains line breaks,
    // which JSON escapes.
    auto out = platform::json::parse_json(
        *handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(1), "help", "[\"stop\"]"}, 1 << 20));
    ASSERT_TRUE(out.ok());
    const JsonValue* result = out.value().find("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->string, answer);
  }
}

TEST(WalletStop, MethodNotFoundOffRegtest) {
  database::testing::TempDir dir;
  auto db = database::open_wallet_database(database::testing::settings_for(database::testing::Profile::Main, dir.path()));
  ASSERT_TRUE(db.ok());
  auto conn = database::get_connection(*db);
  ASSERT_TRUE(conn.ok());
  // The refusal is the standard JSON-RPC answer for an unknown method, so off regtest stop looks
  // as if it did not exist.
  EXPECT_EQ(text_of(stop_wallet(**conn)), "error -32601 Method not found");
}

TEST_F(WalletStatus, StopOnRegtestInterruptsTheProcessGracefully) {
  // The interrupt arrives as the shutdown signal, not as the default action that would end the process. It
  // is taken in a child: a process reports only its first shutdown signal, and the runner tests fork
  // children of this process that must still see theirs.
  const pid_t pid = ::fork();
  // A failed fork returns -1, which must not reach waitpid, where -1 means any child.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child reports through its exit code, since a gtest failure recorded there would not
    // reach the parent. The && skips the wait when stop did not answer null, as no signal might
    // then come. Leaving by _exit avoids running the inherited fixture's teardown in the child.
    const bool stopped = text_of(stop_wallet(c)) == "null";
    ::_exit(stopped && platform::runtime::ShutdownSignal::wait().kind == SIGINT ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED comes first because the exit status has meaning only for a normal exit. It also
  // catches a child killed by SIGINT's default action.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
}

}  // namespace wallet_status_test
}  // namespace kirrow_core::json_rpc
