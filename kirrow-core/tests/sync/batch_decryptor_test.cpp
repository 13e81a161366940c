// The batch_decryptor task over a real wallet database.
#include <gtest/gtest.h>

#include <thread>

#include "../database/support.hpp"
#include "components/sync/batch_decryptor.hpp"
#include "dravo_primitives/serialize.hpp"

namespace kirrow_core::components::sync {
namespace batch_decryptor_test {

namespace dp = dravo_primitives;
using Kind = dravo_protocol::WalletNetwork::Kind;

// Builds a transaction with no inputs and a single transparent output, so a wallet without keys
// has nothing to find in it. The data is moved into compute_txid, and a failure there panics
// because a helper that returns a value cannot use the fatal gtest assertions.
decryptor::TransactionRef transparent_tx() {
  dp::TransactionData data;
  data.version = dp::TxVersion::v5();
  data.consensus_branch_id = dravo_protocol::BranchId::Nu5;
  dravo_transparent::TxOut out;
  out.value = 1;
  out.script_pubkey.bytes = {0x6A};
  data.transparent_bundle = dp::TransparentBundle{{}, {out}};
  auto tx = dp::compute_txid(std::move(data));
  if (!tx.ok()) platform::panic("test transaction gets an id");
  return std::make_shared<const dp::Transaction>(std::move(tx).value());
}

struct Task {
  std::optional<platform::Result<platform::Unit, WalletError>> result;
  std::jthread thread;
};

TEST(BatchDecryptorTask, AnswersBlocksAndEndsWhenTheHandlesAreGone) {
  database::testing::TempDir dir;
  auto db = database::open_wallet_database(database::testing::settings_for(database::testing::Profile::Regtest, dir.path()));
  ASSERT_TRUE(db.ok());
  auto conn = database::get_connection(*db);
  ASSERT_TRUE(conn.ok());
  // With no viewing keys in the fresh wallet, the answer further down must carry an empty key set.
  EXPECT_TRUE(read_wallet_viewing_keys(**conn).value().empty());

  auto [handle, decryptor] = decryptor::new_batch_decryptor(Kind::Regtest);
  // Declared outside the block so that it outlives the thread that fills it. It is read only after
  // the block has closed and the jthread has joined.
  std::optional<platform::Result<platform::Unit, WalletError>> result;
  {
    // The lambda is mutable because the decryptor and the connection are moved out of its
    // captures. The jthread passes its own stop token as the argument.
    std::jthread t([&, d = std::move(decryptor), c = std::move(conn).value()](std::stop_token stop) mutable {
      result.emplace(run_batch_decryptor_task(std::move(d), db->network(), std::move(c), stop));
    });
    auto rx = handle.decrypt_block(decryptor::BlockRecord{}, 5, transparent_tx());
    ASSERT_TRUE(rx.ok());
    auto answer = std::move(rx).value().recv();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().transactions.size(), 1u);
    EXPECT_TRUE(answer.value().keys->velmont.empty());
    // Assigning an empty handle drops the real one while the thread still runs. The jthread's
    // destructor then requests a stop and joins, so the result is complete after the brace.
    handle = decryptor::BatchDecryptorHandle();
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
}

TEST(BatchDecryptorTask, AFailedKeyReadEndsTheTaskWithASyncError) {
  database::testing::TempDir dir;
  auto db = database::open_wallet_database(database::testing::settings_for(database::testing::Profile::Regtest, dir.path()));
  ASSERT_TRUE(db.ok());
  {
    // The raw connection lives in its own block, so it is closed before the task's connection is
    // opened. Foreign keys are off because SQLite otherwise does an implicit delete on DROP TABLE,
    // which rows in other tables can make fail.
    auto raw = database::testing::raw_connection(db->path());
    ASSERT_TRUE(raw.execute_batch("PRAGMA foreign_keys = OFF; DROP TABLE accounts;").ok());
  }
  auto conn = database::get_connection(*db);
  ASSERT_TRUE(conn.ok());
  auto [handle, decryptor] = decryptor::new_batch_decryptor(Kind::Regtest);
  // Runs on the test's own thread with a stop token that can never fire, while the handle is still
  // held, so only the failed key read can make this call return.
  auto r = run_batch_decryptor_task(std::move(decryptor), db->network(), std::move(conn).value(), std::stop_token{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Sync);
  ASSERT_TRUE(r.error().source().has_value());
  EXPECT_NE(r.error().source()->text.find("accounts"), std::string::npos) << r.error().source()->text;
  // The decryptor was moved into the task and is gone with it, so the handle that remains gets no
  // value back.
  EXPECT_FALSE(handle.refresh_keys().has_value());
}

}  // namespace batch_decryptor_test
}  // namespace kirrow_core::components::sync
