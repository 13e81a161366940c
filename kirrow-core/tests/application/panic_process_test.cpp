// The real `kirrow` when an exception leaves one of its threads: the message and the thread's name reach
// standard error, which also carries the wallet's log, before the process ends.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kirrow_core/application/datadir_lock.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "kirrow_process.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "platform/test_support/throw_in_thread.hpp"

namespace {

TEST(WalletPanic, AnExceptionLeavingAThreadReachesStandardErrorAndTheLog) {
  platform::test_support::TempDir d("kirrow-panic");
  // An RPC client command that waits on standard input for the passphrase: the wallet runs until the throw.
  std::ofstream(d.path() / "kirrow.toml") << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"main\"\n[database]\n"
                                             "[external]\n[features]\nas_of_version = \"0.1.0-beta.4\"\n"
                                             "[features.deprecated]\n[features.experimental]\n[indexer]\n[keystore]\n"
                                             "[note_management]\n[rpc]\nbind = [\"127.0.0.1:9\"]\n[[rpc.auth]]\n"
                                             "user = \"bob\"\npassword = \"pw\"\n[sync]\n";
  // The client talks only to a wallet that holds its data directory and has published its cookie with the
  // addresses it serves: stand in for one.
  const auto wallet = kirrow_core::application::lock_datadir(d.path());
  ASSERT_TRUE(wallet.ok());
  const std::vector<std::string> published = {"127.0.0.1:9"};
  const auto cookie = platform::jsonrpc::write_cookie_file(d.path() / ".cookie", "stand-in", published);
  ASSERT_TRUE(cookie.ok());
  const platform::test_support::ThrowInThread thrower(d.path(), "note scanner");
  kirrow_test::Kirrow k({"--datadir", d.path().string(), "rpc", "walletpassphrase", "60"}, thrower.env_lines());
  ASSERT_TRUE(k.wait_for_stderr("Loading configuration")) << k.stderr_so_far();
  thrower.throw_now("a witness was asked for past the tree's end");
  // Read to the end of standard error, which closes as the process ends: the library's own line is not there.
  EXPECT_FALSE(k.wait_for_stderr("terminate called")) << k.stderr_so_far();
  const kirrow_test::Outcome o = k.finish();
  EXPECT_EQ(o.status, 101) << o.err;
  EXPECT_NE(o.err.find("thread 'note scanner' panicked at "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\na witness was asked for past the tree's end\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("ERROR panic: a witness was asked for past the tree's end thread=note scanner"), std::string::npos)
      << o.err;
}

}  // namespace
