/*
 * Checks that the user holds a written copy of a seed phrase by asking for a few of its words,
 * then marks that seed as backed up. The command picks the seed, returns early if it is already
 * confirmed, unlocks the key store, decrypts the phrase and splits it into words for the quiz. The
 * store is marked only after each asked word was right, so a failed or interrupted quiz leaves the
 * seed unconfirmed.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "drp32/drp32.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/config/paths.hpp"
#include "platform/random.hpp"
#include "wallet_setup.hpp"

namespace kirrow_core::commands {

namespace {

constexpr std::size_t kQuizWords = 3;

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale. Differences are gathered in diff instead of returning at the first one, so the loop runs
// over the full length whichever letter differs.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    diff |= static_cast<unsigned>(lower(static_cast<unsigned char>(a[i])) ^ lower(static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

CommandResult confirm_words(const std::vector<std::string_view>& words, std::stop_token stop) {
  std::vector<std::size_t> positions;
  // Capped at the number of words, since the loop below collects distinct positions and could not
  // end if it needed more than exist.
  const std::size_t k = std::min(kQuizWords, words.size());
  while (positions.size() < k) {
    const std::size_t p = platform::os_random_below(words.size());
    if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
  }
  // Asked in ascending order, so the user reads through the written copy once.
  std::sort(positions.begin(), positions.end());
  // Answers come from standard input with the terminal's echo left on: they are read back from the
  // user's written copy, and seeing them catches a typo before the answer counts as wrong.
  for (std::size_t p : positions) {
    // Positions count from 0 but the prompt counts from 1: index 4 is asked for as word 5.
    std::fputs(i18n::localize("cmd-confirm-backup-word-prompt", {{"position", std::to_string(p + 1)}}).c_str(), stdout);
    if (std::fflush(stdout) != 0) return platform::err(application::error_from_errno(ErrorKind::Generic, errno));
    auto line = read_line(STDIN_FILENO, false, stop);
    if (!line.ok()) return platform::err(application::error_from_errno(ErrorKind::Generic, line.error()));
    const platform::SecretVec& answer = line.value().bytes;
    const std::string_view typed = trim_ws(std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()));
    // The first wrong word ends the command; a new run draws its positions afresh.
    if (!ascii_iequal(typed, words[p])) {
      return platform::err(application::error_localized(ErrorKind::Generic, "err-confirm-backup-wrong-word"));
    }
  }
  return platform::Unit{};
}

}  // namespace

CommandResult confirm_backup(const application::ConfirmBackupCmd& cmd, const Config& config, std::stop_token stop) {
  auto wallet = open_wallet(config);
  if (!wallet.ok()) return platform::err(std::move(wallet).error());
  keystore::KeyStore& store = *wallet.value().store;
  auto fp = select_seed(cmd.seedfp, store);
  if (!fp.ok()) return platform::err(std::move(fp).error());
  const std::string seedfp = drp32::SeedFingerprint{fp.value()}.to_string();
  auto confirmed = store.is_backup_confirmed(fp.value());
  if (!confirmed.ok()) return platform::err(std::move(confirmed).error());
  // Answered before the unlock, so a seed that is already confirmed costs no passphrase prompt and
  // no decryption.
  if (confirmed.value()) {
    std::printf("%s\n", i18n::localize("cmd-confirm-backup-already-confirmed").c_str());
    std::fflush(stdout);
    return platform::Unit{};
  }
  if (auto unlocked = store.unlock_with_prompt(); !unlocked.ok()) return platform::err(std::move(unlocked).error());
  auto mnemonic = store.decrypt_mnemonic(fp.value());
  if (!mnemonic.ok()) return platform::err(std::move(mnemonic).error());
  // Must outlive words, whose elements are views into this phrase and not copies of it.
  const platform::SecretString phrase = mnemonic.value().phrase();
  std::vector<std::string_view> words;
  {
    std::string_view rest = phrase.view();
    // Trimming before each round skips runs of whitespace, so no empty word is stored. For " ab
    // cd " the first round sees "ab  cd", stores "ab" and leaves "  cd"; the next stores "cd" and
    // leaves nothing, which ends the loop.
    for (rest = trim_ws(rest); !rest.empty(); rest = trim_ws(rest)) {
      const auto end =
          std::find_if(rest.begin(), rest.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      const auto len = static_cast<std::size_t>(end - rest.begin());
      words.push_back(rest.substr(0, len));
      rest.remove_prefix(len);
    }
  }
  std::printf("%s\n\n", i18n::localize("cmd-confirm-backup-how-to-obtain",
                                       {{"seedfp", seedfp}, {"identity", config::encryption_identity_path(config).string()}})
                            .c_str());
  std::fflush(stdout);
  if (auto quiz = confirm_words(words, stop); !quiz.ok()) return quiz;
  auto marked = store.confirm_backup(fp.value());
  if (!marked.ok()) return platform::err(std::move(marked).error());
  // Zero means the store marked no mnemonic for this fingerprint, so success must not be reported.
  if (marked.value() == 0) {
    return platform::err(application::error_localized(ErrorKind::Generic, "err-keystore-no-such-mnemonic", {{"seedfp", seedfp}}));
  }
  std::printf("\n%s\n\n%s\n", i18n::localize("cmd-confirm-backup-confirmed").c_str(),
              i18n::localize("cmd-confirm-backup-not-complete-backup").c_str());
  std::fflush(stdout);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
