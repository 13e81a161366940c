// The catalogue as a whole: it holds exactly the wallet's message ids, every id a source asks for is in it,
// and its values render safely whatever they end with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "platform/build_paths/build_paths.hpp"
#include "kirrow_core/i18n/i18n.hpp"

namespace kirrow_core::i18n {
namespace catalogue_test {

// The message ids of the wallet, grouped under the catalogue's section headings.
const std::vector<std::string> kMessageIds = {
    // Usage
    "usage-header", "flags-header",
    // Command prompts & output
    "cmd-add-rpc-user-prompt", "rpc-cli-param-prompt", "cmd-add-rpc-user-password-empty", "cmd-add-rpc-user-reserved",
    "cmd-add-rpc-user-instructions", "cmd-seed-fingerprint", "cmd-import-mnemonic-prompt",
    "cmd-generate-encryption-identity-public-key", "cmd-generate-encryption-identity-written",
    "cmd-generate-encryption-identity-write-failed", "cmd-generate-encryption-identity-exists",
    "cmd-generate-encryption-identity-post-publication", "cmd-generate-encryption-identity-post-publication-twin",
    "cmd-generate-encryption-identity-passphrase-prompt", "cmd-generate-encryption-identity-passphrase-confirm",
    "cmd-generate-encryption-identity-passphrase-mismatch", "cmd-generate-encryption-identity-passphrase-empty",
    "cmd-generate-encryption-identity-passphrase-file-failed", "cmd-generate-mnemonic-confirm-backup-next",
    "cmd-backup-complete", "cmd-backup-identity-reminder", "cmd-confirm-backup-already-confirmed",
    "cmd-confirm-backup-how-to-obtain", "cmd-confirm-backup-word-prompt", "cmd-confirm-backup-confirmed",
    "cmd-confirm-backup-not-complete-backup", "cmd-migrate-wallet-passphrase-prompt",
    "cmd-migrate-wallet-passphrase-wrong",
    // Startup messages
    "warn-config-unused", "warn-config-deprecated-ignored", "rpc-bare-password-auth-info",
    "rpc-bare-password-auth-warn", "rpc-pwhash-auth-info", "rpc-cookie-generated", "rpc-cookie-read-failed",
    // kirrow.toml example messages
    "example-beta-code",
    // dravo.conf migration messages
    "migrate-warnings", "migrate-warn-daemon", "migrate-warn-disablewallet", "migrate-warn-paytxfee",
    "migrate-warn-rpcport", "migrate-warn-mulvec-migration", "migrate-warn-cli-only", "migrate-warn-unsupported",
    "migrate-beta-code", "migrate-config-written", "migrate-wallet-minted-seed", "migrate-wallet-legacy-seed-fp",
    // General errors
    "err-kind-generic", "err-kind-init", "err-kind-chain", "err-kind-sync", "err-init-cannot-find-home-dir",
    "err-init-failed-to-create-lockfile", "err-init-failed-to-restrict-permissions",
    "err-init-failed-to-read-lockfile", "err-init-kirrow-already-running", "err-init-config-db-mismatch",
    "err-init-db-incompatible-alpha", "err-init-db-invalid-kirrow-version", "err-init-identity-not-found",
    "err-init-identity-not-passphrase-encrypted", "err-init-path-not-utf8", "err-init-identity-not-usable",
    "err-init-rpc-auth-invalid", "err-init-rpc-auth-cookie-user-reserved", "err-init-rpc-bind-not-loopback",
    "warn-init-rpc-bind-insecure-remote", "err-config-file-not-found", "err-config-output-exists",
    "err-config-file-invalid", "err-init-incompatible-consensus", "warn-init-pending-incompatible-consensus",
    "warn-init-consensus-divergence-reached", "err-config-backend-mismatch",
    // Keystore errors
    "err-keystore-missing-recipients", "rec-keystore-missing-recipients", "err-keystore-already-initialized",
    "err-keystore-empty-recipients", "err-keystore-recipient-indirection", "err-keystore-key-material-mismatch",
    "err-keystore-no-such-mnemonic", "err-keystore-incorrect-passphrase", "err-keystore-timeout-too-large",
    "err-wallet-locked",
    // Seed selection errors
    "err-seed-selection-no-mnemonics", "err-seed-selection-seedfp-required", "err-seed-selection-unknown-seedfp",
    // backup command errors
    "err-backup-cannot-create", "err-backup-destination-exists", "err-backup-integrity", "err-backup-needs-recovery",
    "err-backup-no-wallet", "err-backup-not-completing", "err-backup-partial-in-the-way",
    "err-backup-post-publication", "err-backup-source-busy", "err-backup-timestamp-collision",
    // Backup confirmation errors
    "err-backup-not-confirmed", "err-confirm-backup-wrong-word",
    // Account errors
    "err-account-not-found", "err-account-no-payment-source", "err-legacy-pool-disabled", "err-legacy-pool-not-found",
    // import-address command errors
    "err-import-address-unrecognized", "err-import-address-not-key-or-script", "err-import-address-legacy-disabled",
    "err-import-address-legacy-not-found", "err-import-address-no-chain-state",
    // Transaction verification errors
    "err-transparent-output-not-wallet-derived", "err-transparent-payment-missing",
    // PCDT errors
    "err-pcdt-parse", "err-pcdt-serialize", "err-pcdt-combine", "err-pcdt-prove-velmont", "err-pcdt-prove-tesmara",
    "err-pcdt-finalize-spends", "err-pcdt-extract", "err-pcdt-signer-init", "err-pcdt-record-signing-hints",
    "err-pcdt-task-failed",
    // PCDT request errors
    "err-pcdt-combine-none-given", "err-pcdt-combine-too-many", "err-pcdt-combine-indexed", "err-pcdt-too-large",
    "err-pcdt-invalid-base64", "err-pcdt-too-many-recipients", "err-pcdt-create-failed",
    "err-pcdt-transparent-metadata-lookup", "err-pcdt-transparent-input-count-mismatch",
    "err-pcdt-serialize-transaction", "err-pcdt-prove-harvenel", "err-pcdt-extract-store",
    "err-pcdt-stored-transaction-missing", "err-pcdt-from-invalid", "err-pcdt-fund-source-requires-account",
    "err-pcdt-tex-recipient", "err-pcdt-multi-step-proposal",
    // fund_source errors
    "err-fund-source-unknown", "err-fund-source-empty-array", "err-fund-source-non-string-entry",
    "err-fund-source-not-transparent", "err-fund-source-not-a-source",
    // PCDT signing errors
    "err-pcdt-invalid-seed-fingerprint", "err-pcdt-invalid-account-index", "err-pcdt-account-index-out-of-range",
    "err-pcdt-derive-spending-key", "err-pcdt-strict-unsigned", "err-pcdt-policy-not-acknowledged",
    "err-pcdt-invalid-recorded-policy",
    // Transaction proposal errors
    "err-propose-transaction-failed", "err-invalid-from-address", "err-from-address-no-payment-source",
    "err-privacy-policy-legacy-compat", "err-privacy-policy-unknown", "err-confirmations-policy-invalid",
    "err-migrate-allow-warnings", "err-migrate-duplicate-dravod-option", "err-migrate-invalid-line",
    "err-migrate-invalid-dravod-option", "err-migrate-multiple-related-dravod-options",
    "err-migrate-unknown-dravod-option", "err-failed-seed-fingerprinting", "err-migrate-wallet-multi-import-disabled",
    "err-migrate-wallet-duplicate-import", "err-migrate-wallet-bdb-parse", "err-migrate-wallet-db-dump-not-found",
    "err-migrate-wallet-db-dump", "err-migrate-wallet-invalid-mnemonic", "err-migrate-wallet-network-mismatch",
    "err-migrate-wallet-storage", "err-migrate-wallet-invalid-chain-data", "err-migrate-wallet-key-decoding",
    "err-migrate-wallet-tx-fetch", "err-migrate-wallet-invalid-account-id", "err-migrate-wallet-all-unmined",
    "err-migrate-secret-non-english-mnemonic", "err-migrate-secret-fingerprint-encoding",
    "err-migrate-secret-fingerprint-mismatch", "err-migrate-secret-transparent-key-decoding",
    "err-migrate-secret-transparent-key-mismatch", "err-migrate-secret-velmont-key-decoding",
    "err-migrate-secret-velmont-key-mismatch", "err-migrate-wallet-export", "err-migrate-wallet-import",
    "err-migrate-wallet-secret-store", "err-migrate-wallet-encrypted-secrets", "err-migrate-wallet-nothing-imported",
    "err-migrate-wallet-partial-import", "migrate-wallet-skipped-account-mulvec",
    "migrate-wallet-skipped-account-no-seed", "migrate-wallet-skipped-key-uncompressed",
    "migrate-wallet-skipped-key-no-account", "migrate-wallet-unknown-address", "err-ux-A", "err-ux-B", "err-ux-C",
    // Limit errors
    "err-excess-recipients", "err-excess-shielded-actions",
    // Privacy policy errors
    "err-privpol-no-privacy-not-allowed", "err-privpol-linking-addrs-not-allowed",
    "err-privpol-fully-transparent-not-allowed", "err-privpol-transparent-sender-not-allowed",
    "err-privpol-transparent-recipient-not-allowed", "err-privpol-transparent-change-not-allowed",
    "err-privpol-revealing-amount-not-allowed", "err-privpol-transparent-receiver-not-allowed",
    "err-privpol-revealing-receiver-amounts-not-allowed", "rec-privpol-privacy-weakening",
    // RPC method errors
    "err-rpc-convert-tex-invalid-address", "err-rpc-convert-tex-not-p2pkh",
    // RPC CLI errors
    "err-rpc-cli-conn-failed", "err-rpc-cli-invalid-param", "err-rpc-cli-param-read-failed", "err-rpc-cli-no-server",
    "err-rpc-cli-request-failed",
    // kirrow manpage
    "man-kirrow-about", "man-kirrow-description",
};

// Ids of this build's own beyond that list: the add-rpc-user name check, the passphrase prompt of `rpc`,
// the start-up refusals that keep a wallet from being replaced by an empty one, the passphrase entry's
// failures.
const std::vector<std::string> kOwnIds = {
    "cmd-add-rpc-user-invalid",      "rpc-cli-passphrase-prompt",     "err-init-db-lost",
    // A secret parameter on the client's command line, and one left out while another is missing too.
    "rpc-cli-secret-in-arguments",   "err-rpc-cli-missing-param",
    // `rpc` with no running wallet behind its data directory: nothing is sent.
    "err-rpc-cli-no-wallet",         "err-rpc-cli-stale-cookie",
    // A wallet that holds its data directory but has published no live cookie with its addresses.
    "err-rpc-cli-no-endpoint",
    "err-init-db-unreadable",        "err-init-identity-not-this-wallet", "err-keystore-prompt-cancelled",
    "err-keystore-prompt-timeout",   "err-keystore-prompt-failed",
    // The key store's RPC answers in the legacy wallet's words, and its z_importkey notices.
    "err-rpc-legacy", "err-rpc-wallet-unlock-needed", "err-rpc-backup-not-acknowledged", "err-rpc-wallet-unencrypted",
    "err-rpc-unlock-timeout-too-large", "err-rpc-importkey-invalid-rescan", "err-rpc-block-height-out-of-range",
    "err-rpc-invalid-spending-key", "err-rpc-chain-snapshot-failed", "warn-rpc-importkey-no-chain-tip",
    "warn-rpc-importkey-sync-stopped",
    // The reason a signing hint has no input to go to.
    "err-pcdt-signing-hint-no-input",
};

// Texts of features this build does not have yet (migration from the legacy node's files, import-address, the
// manual page).
bool not_asked_yet(const std::string& id) {
  for (std::string_view prefix : {"migrate-warn", "migrate-wallet-", "migrate-beta-", "err-migrate-", "cmd-migrate-",
                                  "err-import-address-", "man-"}) {
    if (id.starts_with(prefix)) return true;
  }
  return id == "err-failed-seed-fingerprinting";
}

Catalogue english() {
  const auto content = asset_content("en-US/kirrow_core.ftl");
  if (!content) throw std::runtime_error("no catalogue");
  auto c = Catalogue::parse("en-US", *content);
  if (!c) throw std::runtime_error("the catalogue does not parse");
  return std::move(*c);
}

// Every quoted message id in the wallet's sources (the catalogue's own directory left out), with a file
// that names it.
std::map<std::string, std::string> ids_in_sources() {
  namespace fs = std::filesystem;
  const fs::path root = platform::build_paths::source_dir();
  const std::regex id_literal("\"((?:err|warn|rec|cmd|rpc|migrate|man|usage|flags|example)-[A-Za-z0-9_-]+)\"");
  // Quoted texts of that shape that are not message ids.
  const std::set<std::string> not_ids = {"example-config"};
  std::map<std::string, std::string> out;
  for (const char* dir : {"kirrow-core/src", "kirrow-core/include", "kirrow/src"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const auto& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".hpp")) continue;
      if (p.parent_path() == root / "kirrow-core/src/i18n") continue;
      std::ifstream in(p);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), id_literal); it != std::sregex_iterator(); ++it) {
        if (!not_ids.contains((*it)[1].str())) out.emplace((*it)[1].str(), fs::relative(p, root).string());
      }
    }
  }
  return out;
}

TEST(Catalogue, HoldsExactlyTheWalletsMessageIds) {
  std::set<std::string> want(kMessageIds.begin(), kMessageIds.end());
  ASSERT_EQ(want.size(), kMessageIds.size()) << "an id is listed twice";
  EXPECT_EQ(want.size(), 220u);
  want.insert(kOwnIds.begin(), kOwnIds.end());
  const auto have_list = english().message_ids();
  const std::set<std::string> have(have_list.begin(), have_list.end());
  for (const auto& id : want) EXPECT_TRUE(have.contains(id)) << "missing from the catalogue: " << id;
  for (const auto& id : have) EXPECT_TRUE(want.contains(id)) << "not a message id of the wallet: " << id;
}

TEST(Catalogue, EveryIdTheSourcesAskForIsInIt) {
  const Catalogue c = english();
  const auto asked = ids_in_sources();
  ASSERT_FALSE(asked.empty());
  for (const auto& [id, file] : asked) EXPECT_TRUE(c.render(id).has_value()) << id << " (" << file << ")";
  // The rest are the texts still waiting for their feature; one that a source has started to ask for leaves
  // that list.
  for (const auto& id : c.message_ids()) {
    if (asked.contains(id)) {
      EXPECT_FALSE(not_asked_yet(id)) << id << " is asked for by " << asked.at(id);
    } else {
      EXPECT_TRUE(not_asked_yet(id)) << "no source asks for " << id;
    }
  }
}

TEST(Catalogue, ValuesRenderWhateverTheyEndWith) {
  struct Case {
    const char* ftl;
    Args args;
    std::optional<std::string> rendered;  // of the message "m"; none when the text does not parse
  };
  const std::vector<Case> cases = {
      {"m = ends in {", {}, "ends in {"},
      {"m = {", {}, "{"},
      {"m = x {\"", {}, "x {\""},
      {"m = x {\"y", {}, "x {\"y"},
      {"m = {$who", {{"who", "me"}}, "{$who"},
      {"m = {$who}{", {{"who", "me"}}, "me{"},
      {"m = a {\"}\"} b", {}, "a } b"},
      {"-t = T\nm = {-t}{$n}!", {{"n", "1"}}, "T1!"},
      {"m =\n    one {\n    two", {}, "one {\ntwo"},
      {"m = x\nm = y", {}, std::nullopt},
      {"  m = indented first", {}, std::nullopt},
      {"m y = x", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto catalogue = Catalogue::parse("en-US", c.ftl);
    ASSERT_EQ(catalogue.has_value(), c.rendered.has_value()) << c.ftl;
    if (catalogue) {
      EXPECT_EQ(catalogue->render("m", c.args), c.rendered) << c.ftl;
    }
  }
}

}  // namespace catalogue_test
}  // namespace kirrow_core::i18n
