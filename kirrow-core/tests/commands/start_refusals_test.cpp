// `kirrow start` against a real regtest `norlad` refuses a data directory whose wallet it cannot be: a
// lost (empty or missing) database beside an initialised key store, an identity that is not the
// wallet's, a damaged database file. Each refusal names the file and leaves it as it was.
#include <gtest/gtest.h>

#include <fstream>

#include "start_node.hpp"

namespace start_refusals_test {

using namespace std::chrono_literals;
using kirrow_test::Node;
using kirrow_test::TempDir;

constexpr auto kBound = 180s;

void prepare_wallet(const TempDir& d) {
  for (const char* cmd : {"generate-encryption-identity", "init-wallet-encryption", "generate-mnemonic"}) {
    const auto o = kirrow_test::run({"--datadir", d.path().string(), cmd}, {});
    ASSERT_EQ(o.status, 0) << cmd << ": " << o.err;
  }
}

// Runs `start` until it exits by itself (a refusal) or the bound passes (then it is stopped and the
// test fails on the status).
kirrow_test::Outcome start_until_exit(const TempDir& d) {
  kirrow_test::Kirrow wallet({"--datadir", d.path().string(), "start"});
  if (!wallet.wait_for_stderr("Failed to initialize", kBound)) wallet.signal(SIGTERM);
  return wallet.finish();
}

std::uintmax_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

TEST(StartRefusesAWalletItCannotBe, LostDatabaseForeignIdentityAndDamagedFile) {
  Node node;
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> damage;
    std::vector<std::string> texts;  // each expected in the output; "{db}" stands for the database path
  };
  const std::vector<Case> cases{
      {"empty database",
       [](const TempDir& d) { std::filesystem::resize_file(d.path() / "wallet.db", 0); },
       {"The wallet database at {db} is empty, but this wallet's key store was", "{db}.recipients"}},
      {"missing database",
       [](const TempDir& d) { std::filesystem::remove(d.path() / "wallet.db"); },
       {"The wallet database at {db} is missing, but this wallet's key store was"}},
      {"foreign identity",
       [](const TempDir& d) {
         TempDir other;
         const auto o = kirrow_test::run({"--datadir", other.path().string(), "generate-encryption-identity"}, {});
         ASSERT_EQ(o.status, 0) << o.err;
         std::filesystem::copy_file(other.path() / "encryption-identity.txt", d.path() / "encryption-identity.txt",
                                    std::filesystem::copy_options::overwrite_existing);
       },
       {"The encryption identity at " + std::string("{dir}/encryption-identity.txt") + " is not this wallet's"}},
      {"damaged first page",
       [](const TempDir& d) {
         std::fstream f(d.path() / "wallet.db", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         const std::string junk(3900, '\xa5');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       },
       {"The wallet database at {db} cannot be read: "}},
      {"foreign header",
       [](const TempDir& d) {
         std::fstream f(d.path() / "wallet.db", std::ios::in | std::ios::out | std::ios::binary);
         f.write("not a database!!", 16);
       },
       {"The wallet database at {db} cannot be read: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    kirrow_test::write_wallet_config(dir, node);
    prepare_wallet(dir);
    if (HasFailure()) return;
    c.damage(dir);
    if (HasFailure()) return;
    const auto db = dir.path() / "wallet.db";
    const bool existed = std::filesystem::exists(db);
    const auto size = size_of(db);

    const auto o = start_until_exit(dir);
    EXPECT_NE(o.status, 0) << o.err;
    for (std::string text : c.texts) {
      for (const auto& [key, value] : {std::pair{std::string("{db}"), db.string()}, {std::string("{dir}"), dir.path().string()}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
      EXPECT_NE(o.err.find(text), std::string::npos) << text << "\n" << o.err;
    }
    EXPECT_EQ(o.err.find("Creating empty database"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("interacting with the adapter"), std::string::npos) << o.err;
    // Nothing was made in place of the lost or damaged file.
    EXPECT_EQ(std::filesystem::exists(db), existed);
    EXPECT_EQ(size_of(db), size);
  }
}

// A wallet initialised before the record existed gets it at its next start, and from then on a lost
// database is refused; a wallet with its own identity and database starts as before.
TEST(StartRefusesAWalletItCannotBe, RecordIsWrittenForAnOlderWalletAtStart) {
  Node node;
  TempDir dir;
  kirrow_test::write_wallet_config(dir, node);
  prepare_wallet(dir);
  if (HasFailure()) return;
  const auto record = dir.path() / "wallet.db.recipients";
  ASSERT_TRUE(std::filesystem::exists(record));
  EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(record);
  {
    kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
    ASSERT_TRUE(wallet.wait_for_stderr("Opened RPC endpoint", kBound)) << wallet.stderr_so_far();
    wallet.signal(SIGTERM);
    EXPECT_EQ(wallet.finish().status, 0);
  }
  ASSERT_TRUE(std::filesystem::exists(record));
  std::filesystem::remove(dir.path() / "wallet.db");
  const auto o = start_until_exit(dir);
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("is missing, but this wallet's key store was"), std::string::npos) << o.err;
}

}  // namespace start_refusals_test
