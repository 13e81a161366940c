// generate-mnemonic, import-mnemonic and export-mnemonic.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "age/protocol.hpp"
#include "age_core/primitives.hpp"
#include "drp32/drp32.hpp"
#include "../components/database/ops/payout_account.hpp"
#include "../components/database/read_ops.hpp"
#include "kirrow_core/application/errors.hpp"
#include "wallet_setup.hpp"

namespace kirrow_core::commands {

namespace {

// Wraps the raw bytes in the drp32 type to get the same text form that confirm_backup shows, so a
// fingerprint printed by one command can be matched with the other's.
std::string fingerprint_text(const database::SeedFingerprint& fp) { return drp32::SeedFingerprint{fp}.to_string(); }

// Goes to stderr after the exported file, so it never mixes with redirected output. It says "the
// output above", so it has to be printed last.
constexpr std::string_view kExportWarning =
    "\n"
    "WARNING: the output above is NOT your mnemonic in plain text. It is encrypted\n"
    "to the wallet's age identity, and decrypting it requires that identity file\n"
    "(and its passphrase, if it is passphrase-encrypted).\n"
    "\n"
    "This mnemonic may also not be a complete backup of your wallet. It backs up\n"
    "only funds derived from this seed; this wallet may also hold spending keys\n"
    "that no mnemonic covers (Velmont keys imported with z_importkey, and other\n"
    "standalone key material), which are NOT included here. To back those up you\n"
    "must ALSO keep a secure copy of BOTH:\n"
    "  - your Kirrow wallet database (wallet.db in your datadir), and\n"
    "  - the age encryption identity file (the file named by the\n"
    "    keystore.encryption_identity config option); wallet.db needs it too.\n"
    "\n"
    "If you lose the identity file, or forget its passphrase, neither this exported\n"
    "mnemonic nor the spending keys in wallet.db can be decrypted, and those funds\n"
    "are unrecoverable. (wallet.db itself is not encrypted: it holds your\n"
    "transaction history and viewing keys in the clear, so store backups securely.)\n"
    "There is currently no complete backup RPC or command.\n";

// The seed an account is derived from (an imported account's recorded derivation, if any).
platform::Result<database::SeedFingerprint, WalletError> account_seed(const database::Database& db, const std::string& uuid_text) {
  // Text that is not a UUID gets the same answer as an unknown account.
  const auto uuid = application::parse_uuid(uuid_text);
  if (!uuid) return platform::err(application::error_localized(ErrorKind::Generic, "err-account-not-found"));
  auto conn = database::get_connection(db);
  if (!conn.ok()) return platform::err(std::move(conn).error());
  auto account = database::get_account(*conn.value(), *uuid);
  if (!account.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, account.error().text()));
  // Two levels of result: the check above covers a failed lookup, this one a lookup that worked
  // but found no such account.
  if (!account.value()) return platform::err(application::error_localized(ErrorKind::Generic, "err-account-not-found"));
  auto derivation = database::ops::account_payment_source(*account.value());
  if (!derivation.ok()) return platform::err(std::move(derivation).error());
  return derivation.value().seed_fingerprint.bytes;
}

}  // namespace

// Creates a new seed phrase from random entropy and stores it. The phrase itself is not shown;
// only its fingerprint is printed, which identifies the seed to the confirm and export commands.
// The wallet is opened first, so nothing is generated when there is nowhere to store it.
CommandResult generate_mnemonic(const Config& config) {
  auto wallet = open_wallet(config);
  if (!wallet.ok()) return platform::err(std::move(wallet).error());
  // 32 bytes give 256 bits of entropy, kept in a secret type because whoever has them can rebuild
  // the phrase.
  platform::SecretBytes<32> entropy;
  age_core::random_bytes(entropy.expose_mut());
  auto mnemonic = keystore::Mnemonic::from_entropy(entropy.expose());
  if (!mnemonic.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, mnemonic.error().to_string()));
  // The flag is true for a phrase generated here and false in import_mnemonic, where the user
  // already had the phrase.
  auto fp = wallet.value().store->store_mnemonic(mnemonic.value(), true);
  if (!fp.ok()) return platform::err(std::move(fp).error());
  std::printf("%s\n", i18n::localize("cmd-seed-fingerprint", {{"seedfp", fingerprint_text(fp.value())}}).c_str());
  // Accounts wait for the confirmation only where the configuration asks for it.
  if (wallet.value().store->require_backup())
    std::printf("\n%s\n", i18n::localize("cmd-generate-mnemonic-confirm-backup-next").c_str());
  std::fflush(stdout);
  return platform::Unit{};
}

// Reads the phrase through the secret prompt rather than as an argument, which would show up in
// the process list and shell history. It is parsed before it reaches the store, so a mistyped
// phrase changes nothing.
CommandResult import_mnemonic(const Config& config, std::stop_token stop) {
  auto wallet = open_wallet(config);
  if (!wallet.ok()) return platform::err(std::move(wallet).error());
  auto line = prompt_secret(i18n::localize("cmd-import-mnemonic-prompt"), stop);
  if (!line.ok()) return platform::err(std::move(line).error());
  const platform::SecretVec& text = line.value();
  auto mnemonic = keystore::Mnemonic::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!mnemonic.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, mnemonic.error().to_string()));
  auto fp = wallet.value().store->store_mnemonic(mnemonic.value(), false);
  if (!fp.ok()) return platform::err(std::move(fp).error());
  std::printf("%s\n", i18n::localize("cmd-seed-fingerprint", {{"seedfp", fingerprint_text(fp.value())}}).c_str());
  std::fflush(stdout);
  return platform::Unit{};
}

// Writes the seed phrase to stdout as an age file encrypted to the wallet's own recipients, never
// as plain text. The key store must be unlocked to decrypt the stored phrase before it is
// encrypted again for the export.
CommandResult export_mnemonic(const application::ExportMnemonicCmd& cmd, const Config& config) {
  auto wallet = open_wallet(config);
  if (!wallet.ok()) return platform::err(std::move(wallet).error());
  keystore::KeyStore& store = *wallet.value().store;
  // An account UUID takes precedence over cmd.seedfp, which is not looked at when both are given.
  // The seed is settled before the unlock, so a wrong choice fails without a passphrase prompt.
  auto fp = cmd.account_uuid ? account_seed(wallet.value().db, *cmd.account_uuid) : select_seed(cmd.seedfp, store);
  if (!fp.ok()) return platform::err(std::move(fp).error());
  if (auto unlocked = store.unlock_with_prompt(); !unlocked.ok()) return platform::err(std::move(unlocked).error());
  auto recipients = store.recipients();
  if (!recipients.ok()) return platform::err(std::move(recipients).error());
  auto mnemonic = store.decrypt_mnemonic(fp.value());
  if (!mnemonic.ok()) return platform::err(std::move(mnemonic).error());
  std::vector<age::Recipient*> ptrs;
  // These pointers own nothing: recipients keeps the objects alive and must not be changed until
  // age::encrypt has returned.
  for (auto& r : recipients.value()) ptrs.push_back(r.get());
  // plain is a view into this string, so phrase has to live until the encryption is done.
  platform::SecretString phrase = mnemonic.value().phrase();
  const std::string_view plain = phrase.view();
  // The whole file is built in memory first, so an encryption error leaves stdout empty instead of
  // holding half a file.
  auto file = age::encrypt(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                           ptrs, cmd.armor);
  if (!file.ok()) return platform::err(application::error_with_message(ErrorKind::Generic, file.error().to_string()));
  const auto& bytes = file.value();
  // A full disk may show only when the buffer is flushed, so both the count and the flush are
  // tested. On failure the command returns without the warning, which describes a finished export.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    return platform::err(application::error_from_errno(ErrorKind::Generic, errno));
  }
  std::fwrite(kExportWarning.data(), 1, kExportWarning.size(), stderr);
  std::fflush(stderr);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
