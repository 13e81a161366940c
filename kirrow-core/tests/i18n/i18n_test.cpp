/*
 * Checks the text that users read: which languages are requested and chosen, how messages are
 * looked up and filled in, and how wallet errors and privacy refusals are worded. The expectations
 * are largely literal text from the en-US catalogue, so a change of wording or of a line break
 * there has to be made here too. The language test feeds requested_languages from a map through
 * fake_getenv, which keeps the real environment out of the result. The chosen languages are shared
 * state: select_languages sets them and later calls read them without being handed them.
 */
#include "platform/build_paths/build_paths.hpp"
#include "kirrow_core/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "kirrow_core/application/errors.hpp"

namespace kirrow_core::i18n {
namespace i18n_test {

// Points at the map of the case being run and does not own it. fake_getenv has no captures, so
// this is its only way to that map, and it must be set before the first lookup.
std::map<std::string, std::string>* g_env = nullptr;
std::optional<std::string> fake_getenv(const char* name) {
  auto it = g_env->find(name);
  if (it == g_env->end()) return std::nullopt;
  return it->second;
}

// LANGUAGE is a colon-separated list and comes ahead of the locale variables. A codeset or
// modifier is cut off and the underscore becomes a hyphen, so pt_BR.UTF-8@euro gives pt-BR, while
// the C locale contributes no language.
TEST(I18n, RequestedLanguagesReadLanguageFirstThenTheLocaleVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"LANG", "C"}}, {}},
      {{{"LANGUAGE", "fr_FR:de"}, {"LANG", "en_GB.UTF-8"}}, {"fr-FR", "de", "en-GB"}},
      {{{"LC_ALL", "pt_BR.UTF-8@euro"}, {"LC_MESSAGES", "es_ES"}}, {"pt-BR", "es-ES"}},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    g_env = &env;
    EXPECT_EQ(requested_languages(&fake_getenv), c.want);
  }
  // The last map was local to the loop body, so the pointer would otherwise dangle.
  g_env = nullptr;
}

TEST(I18n, UnshippedAndRegionalLanguagesFallBackToEnglish) {
  // French is not shipped and British English is only reached through the fallback.
  select_languages({"fr-FR", "en-GB"});
  EXPECT_EQ(selected_languages(), std::vector<std::string>{"en-US"});
  EXPECT_EQ(localize("err-kind-init"), "Failed to initialize kirrow");
}

TEST(I18n, ArgumentsAreInsertedExactlyAndLinesKeepTheirBreaks) {
  // The path holds a space and the UTF-8 bytes of U+200F, a right-to-left mark, and both must come
  // through unchanged.
  const std::string path = "/tmp/a b/\xe2\x80\x8fwallet";
  const std::string text = localize("cmd-generate-encryption-identity-written", {{"path", path}});
  EXPECT_EQ(text, "Encryption identity written to " + path);
  // No isolation marks (U+2068/U+2069) around the argument.
  EXPECT_EQ(text.find("\xe2\x81\xa8"), std::string::npos);
  EXPECT_EQ(localize("cmd-generate-mnemonic-confirm-backup-next"),
            "This phrase exists nowhere but this wallet. Run 'kirrow confirm-backup' to record\n"
            "it somewhere durable; until you do, kirrow will not derive accounts or addresses\n"
            "from it.");
  // A literal placeable keeps its trailing space; a nested term resolves.
  EXPECT_EQ(localize("cmd-confirm-backup-word-prompt", {{"position", "7"}}), "Enter word #7: ");
  EXPECT_TRUE(localize("example-beta-code").ends_with(
      "use\n'--this-is-beta-code-and-you-will-need-to-recreate-the-example-later'."));
}

TEST(I18n, BlankLinesAndIndentedCommandsSurviveInsideAMessage) {
  const std::string text = localize("cmd-confirm-backup-how-to-obtain", {{"seedfp", "FP"}, {"identity", "/id"}});
  // The expected piece runs from the colon that ends one paragraph to the first word of the next,
  // so it pins both blank lines, the four-space indent and the two inserted arguments.
  EXPECT_NE(text.find(":\n\n    kirrow export-mnemonic --armor --seedfp FP >mnemonic.age\n    age -d -i /id mnemonic.age\n\nWrite"),
            std::string::npos)
      << text;
}

TEST(I18n, UnknownIdRendersAsTheMissingLocalisationText) {
  EXPECT_EQ(localize("no-such-id"), "No localization for id: \"no-such-id\"");
}

TEST(I18n, AssetPathWithBackslashFindsTheSameCatalogue) {
  ASSERT_EQ(asset_paths(), std::vector<std::string>{"en-US/kirrow_core.ftl"});
  EXPECT_TRUE(asset_content("en-US\\kirrow_core.ftl").has_value());
  // Two empty optionals compare equal, so the has_value check before this is what gives the
  // comparison its meaning.
  EXPECT_EQ(asset_content("en-US\\kirrow_core.ftl"), asset_content("en-US/kirrow_core.ftl"));
  EXPECT_FALSE(asset_content("fr/kirrow_core.ftl").has_value());
}

TEST(WalletErrorForms, PlainAndUserFacingForms) {
  using application::format_wallet_error;
  using application::wallet_error_display;
  EXPECT_EQ(wallet_error_display(application::error_from_kind(ErrorKind::Chain)),
            "An error occurred while accessing chain data.");
  EXPECT_EQ(wallet_error_display(application::error_with_message(ErrorKind::Init, "x")), "Failed to initialize kirrow: x");
  // The rpc client's own text stands for its kind.
  EXPECT_EQ(wallet_error_display(application::error_localized(ErrorKind::RpcCli, "err-rpc-cli-no-server")),
            "No JSON-RPC port is available.");
  EXPECT_TRUE(format_wallet_error(application::error_localized(ErrorKind::RpcCli, "err-rpc-cli-conn-failed"))
                  .starts_with("Failed to connect to the Kirrow wallet's JSON-RPC port.\n\n[ "));
  const std::string full = format_wallet_error(application::error_with_message(ErrorKind::Sync, "boom"));
  const auto first = full.find('\n');
  EXPECT_EQ(full.substr(0, first), "Failed to synchronize kirrow: boom");
  EXPECT_EQ(full.substr(first, 2), "\n\n");
  // Skips the two newlines that set the footer apart, which leaves two lines to split at the
  // newline between them.
  const std::string footer = full.substr(first + 2);
  const auto split = footer.find('\n');
  const std::string a = footer.substr(0, split), b = footer.substr(split + 1);
  EXPECT_EQ(a, "[ Did kirrow not do what you expected? Could the error be more useful? ]");
  EXPECT_TRUE(b.starts_with("[ Tell us: " + std::string(application::kIssueTracker) + " ")) << b;
  EXPECT_TRUE(b.ends_with(" ]"));
  // The first line is 72 characters long, so the second is padded before its closing bracket to
  // match. size() counts bytes, which equals the width on screen as long as both lines are ASCII.
  EXPECT_EQ(a.size(), b.size()) << "the two footer lines are equally wide";
}

TEST(WalletErrorForms, FooterNamesTheTrackerTheReadmeNames) {
  std::ifstream in(platform::build_paths::source_dir().string() + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(readme.find(application::kIssueTracker), std::string::npos)
      << "the footer's address is not the one the README gives for reporting problems";
}

TEST(WalletErrorForms, PrivacyPolicyRefusalsNameTheWeakerPolicy) {
  using application::PrivacyPolicyViolation;
  using application::privacy_policy_message;
  const std::string none = privacy_policy_message(PrivacyPolicyViolation::NoPrivacyNotAllowed);
  // The message is already wrapped, so the searched words include the newline where the line
  // breaks.
  EXPECT_NE(none.find("Resubmit with the 'privacyPolicy' parameter\nset to 'NoPrivacy'"), std::string::npos) << none;
  EXPECT_EQ(none.find("THIS MAY AFFECT"), std::string::npos) << "no recommendation of its own";
  const std::string amounts = privacy_policy_message(PrivacyPolicyViolation::RevealingAmountNotAllowed, "Tesmara");
  EXPECT_TRUE(amounts.starts_with("Could not send to the Tesmara shielded pool without spending non-Tesmara\nfunds, "
                                  "which would reveal transaction amounts. THIS MAY AFFECT YOUR PRIVACY."))
      << amounts;
  EXPECT_NE(amounts.find("to 'AllowRevealedAmounts' or weaker"), std::string::npos);
  EXPECT_NE(privacy_policy_message(PrivacyPolicyViolation::TransparentChangeNotAllowed).find("'AllowRevealedRecipients'"),
            std::string::npos);
}

}  // namespace i18n_test
}  // namespace kirrow_core::i18n
