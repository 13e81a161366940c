#pragma once
// A real wallet file in a temporary data directory, identity files written there, and a manual clock
// for the unlock deadlines and relock timers.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "../database/support.hpp"
#include "age/x25519.hpp"
#include "kirrow_core/keystore/keystore.hpp"

namespace kirrow_core::keystore::testing {

namespace fs = std::filesystem;
using database::testing::TempDir;

// A valid 12-word mnemonic the key store suites import.
inline const std::string kPhrase = "abandon amount liar amount expire adjust cage candy arch gather drum buyer";

// Steady and wall time that move only with advance(), the wall from 1'800'000'000 s and 250 ns; a timer
// wakes when its time has come or on abort.
std::shared_ptr<platform::ManualClock> manual_clock();

// Counts relocks; a test waits for the n-th instead of sleeping.
class RelockWatch {
 public:
  std::function<void()> hook();
  void wait_for(int n);
  int count();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

std::string identity_text(const age::X25519Identity& id);
// An armored age file of `plaintext` sealed by one passphrase stanza with work factor `log_n`.
std::vector<std::uint8_t> passphrase_sealed(std::string_view plaintext, std::string_view passphrase,
                                            std::uint8_t log_n, bool armor = true);
std::vector<std::uint8_t> read_file(const fs::path& path);
std::string fixture_path(std::string_view name);

class WalletDir {
 public:
  explicit WalletDir(dravo_protocol::NetworkType network = dravo_protocol::NetworkType::Regtest);
  const fs::path& path() const { return dir_.path(); }
  config::KirrowConfig& config() { return config_; }
  const database::Database& db() const { return *db_; }
  fs::path wallet_file() const { return dir_.path() / "wallet.db"; }
  void write_identity(std::span<const std::uint8_t> bytes, const std::string& name = "encryption-identity.txt");
  void write_identity(std::string_view text, const std::string& name = "encryption-identity.txt");
  // The key store over this directory's files; fails the test when it cannot be made.
  std::shared_ptr<KeyStore> keystore(KeyStoreOptions options = {});
  KsResult<std::shared_ptr<KeyStore>> try_keystore(KeyStoreOptions options = {});
  std::vector<std::string> rows(std::string_view select_sql) const;
  void exec(std::string_view sql) const;

 private:
  TempDir dir_;
  config::KirrowConfig config_;
  std::optional<database::Database> db_;
};

}  // namespace kirrow_core::keystore::testing
