/*
 * Gives key store tests a wallet to work on and a way to follow its relocks. A WalletDir opens its
 * database on construction, takes identity files from the test, and then makes key stores from the
 * same config and database. RelockWatch turns a relock callback into a count that another thread
 * can wait on. A failed database open or SQL batch is reported to gtest without stopping the test,
 * while try_keystore() hands its error to the caller.
 */
#include "platform/build_paths/build_paths.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "age/scrypt.hpp"
#include "kirrow_core/database/from_config.hpp"

namespace kirrow_core::keystore::testing {

std::shared_ptr<platform::ManualClock> manual_clock() {
  return std::make_shared<platform::ManualClock>(
      platform::Clock::time_point{},
      platform::Clock::wall_time{std::chrono::seconds(1'800'000'000) + std::chrono::nanoseconds(250)});
}

std::function<void()> RelockWatch::hook() {
  // The callback holds a plain pointer to this watch, so the watch must outlive every copy of it.
  return [this] {
    std::lock_guard lk(m_);
    ++count_;
    cv_.notify_all();
  };
}
void RelockWatch::wait_for(int n) {
  std::unique_lock lk(m_);
  // The count is tested before sleeping, so relocks that came earlier still satisfy the wait: with
  // count_ at 2, wait_for(2) returns at once. There is no time limit.
  cv_.wait(lk, [&] { return count_ >= n; });
}
int RelockWatch::count() {
  std::lock_guard lk(m_);
  return count_;
}

std::string identity_text(const age::X25519Identity& id) {
  return "# created: 2026-01-01T00:00:00Z\n# public key: " + id.to_public().to_string() + "\n" +
         std::string(id.to_string().view()) + "\n";
}

std::vector<std::uint8_t> passphrase_sealed(std::string_view plaintext, std::string_view passphrase, std::uint8_t log_n,
                                            bool armor) {
  age::ScryptRecipient r(platform::SecretString(passphrase), log_n);
  age::Recipient* to[] = {&r};
  auto f = age::encrypt(std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()), to, armor);
  EXPECT_TRUE(f.ok());
  return f.ok() ? std::move(f).value() : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields no characters, so a missing path gives an empty vector,
  // not an error.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string fixture_path(std::string_view name) {
  return platform::build_paths::source_dir().string() + "/kirrow-core/tests/keystore/data/" + std::string(name);
}

WalletDir::WalletDir(dravo_protocol::NetworkType network) {
  config_ = config::KirrowConfig::default_config();
  config_.datadir = dir_.path();
  config_.consensus.network = network;
  auto settings = database::testing::settings_for(network == dravo_protocol::NetworkType::Regtest
                                                      ? database::testing::Profile::Regtest
                                                      : database::testing::Profile::Main,
                                                  dir_.path());
  auto db = database::open_wallet_database(settings);
  // On failure db_ stays empty, while db() and try_keystore() need it filled.
  if (!db.ok()) ADD_FAILURE() << db.error().text();
  else db_.emplace(std::move(db).value());
}

void WalletDir::write_identity(std::span<const std::uint8_t> bytes, const std::string& name) {
  // The stream is a temporary: it truncates a file of the same name and closes at the end of the
  // statement, so the bytes are written out before the call returns.
  std::ofstream(dir_.path() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void WalletDir::write_identity(std::string_view text, const std::string& name) {
  write_identity(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), name);
}

KsResult<std::shared_ptr<KeyStore>> WalletDir::try_keystore(KeyStoreOptions options) {
  return KeyStore::create(config_, *db_, std::move(options));
}

std::shared_ptr<KeyStore> WalletDir::keystore(KeyStoreOptions options) {
  auto ks = try_keystore(std::move(options));
  if (!ks.ok()) {
    ADD_FAILURE() << ks.error().text();
    return nullptr;
  }
  return std::move(ks).value();
}

std::vector<std::string> WalletDir::rows(std::string_view select_sql) const {
  return database::testing::rows(wallet_file(), select_sql);
}

void WalletDir::exec(std::string_view sql) const {
  // Works through its own connection to the wallet file, not through db_.
  auto c = database::testing::raw_connection(wallet_file());
  auto r = c.execute_batch(sql);
  if (!r) ADD_FAILURE() << r.error().text();
}

}  // namespace kirrow_core::keystore::testing
