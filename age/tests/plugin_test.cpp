/*
 * Runs the plugin client against a scripted plugin program, covering wrapping, unwrapping, name
 * lookup, interactive requests, debug output and wait notices. An environment variable picks the
 * plugin's behaviour, and the plugin logs the stanzas it receives, so a test sees both the
 * client's result and what was actually sent. The usual order is to set the mode, which also
 * empties the log, run one conversation, and then read the log. PATH, TMPDIR and the other
 * variables are process-wide state that the fixture sets again before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "platform/build_paths/build_paths.hpp"
#include "age/identity_file.hpp"
#include "age/plugin.hpp"
#include "age/scrypt.hpp"
#include "age_core/base64.hpp"
#include "platform/bech32.hpp"
#include "test_support.hpp"

using namespace age;
namespace fs = std::filesystem;

namespace {

const std::string kPluginDir = platform::build_paths::source_dir().string() + "/age/tests/plugin";

// The fill byte makes recipients of the same plugin distinguishable, so a test can tell which of
// them an error names.
std::string plugin_recipient(std::string_view name, std::uint8_t fill) {
  return platform::bech32_encode("age1" + std::string(name), std::vector<std::uint8_t>(8, fill));
}
// Both the prefix and the finished text are put in upper case, because the parser refuses a plugin
// identity in any other form.
std::string plugin_identity(std::string_view name) {
  std::string hrp = "AGE-PLUGIN-";
  for (char c : name) hrp.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  hrp += "-";
  std::string s = platform::bech32_encode(hrp, std::vector<std::uint8_t>(16, 7));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Answers each request with a fixed value and records what was asked. Tests can thus check the
// decoded prompt on one side and the encoded reply in the plugin's log on the other.
class RecordingCallbacks final : public Callbacks {
 public:
  void display_message(std::string_view m) override { messages.emplace_back(m); }
  std::optional<bool> confirm(std::string_view m, std::string_view yes, std::optional<std::string_view> no) override {
    // Prompt and button labels are joined with bars, and a dash stands for an absent refusal
    // label: "Touch the key|Use it|-".
    confirms.push_back(std::string(m) + "|" + std::string(yes) + "|" + std::string(no.value_or("-")));
    return true;
  }
  std::optional<std::string> request_public_string(std::string_view d) override {
    publics.emplace_back(d);
    return std::string("alice");
  }
  std::optional<platform::SecretString> request_passphrase(std::string_view d) override {
    secrets.emplace_back(d);
    return platform::SecretString("1234");
  }
  std::vector<std::string> messages, confirms, publics, secrets;
};

// Holds the scratch directory, the log and the environment for one test. quiet_ declines requests
// for input and serves the tests in which no question is expected to be answered.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::path("/tmp") / ("age-plugin-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "tmp");
    log_ = (dir_ / "log").string();
    setenv("PATH", (kPluginDir + ":/usr/bin:/bin").c_str(), 1);
    setenv("AGE_TEST_PLUGIN_LOG", log_.c_str(), 1);
    // The client's working directories land here, so a test can check that they are removed or
    // make their creation fail.
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    unsetenv("AGEDEBUG");
    // Has to come after log_ is set, since mode() creates the log file under that name.
    mode("stanza");
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("AGEDEBUG");
    // The error_code overload reports failure without throwing, so a directory that a test has
    // already partly removed does not break the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Call before the conversation: the plugin process inherits the variable when it starts.
  // Emptying the log here means that received() returns only what came after the latest mode
  // change.
  void mode(const char* m) {
    setenv("AGE_TEST_PLUGIN_MODE", m, 1);
    std::ofstream(log_, std::ios::trunc).close();
  }
  // The stanzas the plugin received, grease left out.
  std::vector<std::string> received() {
    // A log line has the form "tag arguments | body". The test for "-grease" looks at the first
    // word alone, so the same text in an argument does not hide a line.
    std::ifstream f(log_);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);)
      if (l.substr(0, l.find(' ')).find("-grease") == std::string::npos) out.push_back(l);
    return out;
  }
  // The counterpart of received(): the filler stanzas with made-up tags, sent so that a plugin has
  // to cope with commands it does not know.
  std::vector<std::string> received_grease() {
    std::ifstream f(log_);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);)
      if (l.substr(0, l.find(' ')).find("-grease") != std::string::npos) out.push_back(l);
    return out;
  }
  // The group keeps using cb during later wraps, so the callbacks must outlive it. The empty third
  // argument means that no plugin identities take part.
  std::unique_ptr<PluginRecipientGroup> group(std::vector<std::string> rs, Callbacks& cb) {
    std::vector<AgePluginRecipient> prs;
    for (auto& r : rs) prs.push_back(parse_plugin_recipient(r).value());
    return PluginRecipientGroup::create("test", prs, {}, cb).value();
  }
  fs::path dir_;
  std::string log_;
  NonInteractiveCallbacks quiet_;
};

// Each byte is different, so a key that comes back shifted or reordered does not compare equal.
FileKey some_key() {
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(0xa0 + i);
  return FileKey(b);
}

TEST_F(PluginTest, BothStateMachinesRoundTrip) {
  auto r1 = plugin_recipient("test", 1), r2 = plugin_recipient("test", 2);
  auto x = X25519Identity::generate();
  auto rs = parse_recipients({r1, x.to_public().to_string(), r2}, quiet_);
  ASSERT_TRUE(rs.ok()) << rs.error().to_string();
  ASSERT_EQ(rs->size(), 2u);  // the native recipient, then one group for plugin "test"
  std::vector<Recipient*> ptrs;
  for (auto& r : *rs) ptrs.push_back(r.get());
  auto ct = encrypt(bytes_of("through the plugin"), ptrs);
  ASSERT_TRUE(ct.ok()) << ct.error().to_string();
  auto sent = received();
  // Two recipients, the label extension, the file key and done make up the client's phase. The
  // sixth line is its "ok" to the stanza the plugin sends back.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], "add-recipient " + r1 + " | ");
  EXPECT_EQ(sent[1], "add-recipient " + r2 + " | ");
  EXPECT_EQ(sent[2], "extension-labels | ");
  // Sixteen characters cover "wrap-file-key | "; the body after them is a random file key and
  // cannot be predicted.
  EXPECT_EQ(sent[3].substr(0, 16), "wrap-file-key | ");
  EXPECT_EQ(sent[4], "done | ");
  EXPECT_EQ(sent[5], "ok | ");
  for (const auto& g : received_grease()) EXPECT_LE(g.substr(0, g.find(' ')).size(), 15u);

  // Decrypt through an identity-file entry of the same plugin.
  mode("file-key");
  std::string idfile = "# plugin identity\n" + plugin_identity("test") + "\n";
  age_core::SliceReader in(idfile);
  auto file = parse_identity_file(in, std::nullopt);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file->entries.size(), 1u);
  auto id = entry_into_identity(file->entries[0], quiet_);
  ASSERT_TRUE(id.ok());
  Identity* ids[] = {id->get()};
  auto pt = decrypt_to_text(*ct, ids);
  ASSERT_TRUE(pt.ok()) << pt.error().to_string();
  EXPECT_EQ(pt->view(), "through the plugin");
  auto got = received();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "add-identity " + plugin_identity("test") + " | ");
  // The plugin is offered the X25519 stanza as well as its own, in header order. Both carry index
  // 0 because one file is being decrypted.
  EXPECT_EQ(got[1].rfind("recipient-stanza 0 X25519 ", 0), 0u) << got[1];
  EXPECT_EQ(got[2].rfind("recipient-stanza 0 test extra ", 0), 0u) << got[2];
  // No temporary working directory is left behind.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(PluginTest, RecipientStateMachineOutcomes) {
  auto r1 = plugin_recipient("test", 1), r2 = plugin_recipient("test", 2);
  const std::string I0 = "\u2068", I1 = "\u2069";
  struct Case { const char* mode; bool ok; std::string text; };
  // An error for a known index names that recipient, here r2 at index 1; index 5 matches none, so
  // the number is shown instead. An unknown command does no harm. Errors are collected and listed
  // together, and a stanza sent alongside any error adds one more entry.
  const Case cases[] = {
      {"unknown", true, ""},
      {"error-recipient", false, "'" + I0 + "age-plugin-test" + I1 + "' couldn't use recipient " + I0 + r2 + I1 + ": " + I0 + "cannot use this one" + I1},
      {"error-out-of-range", false, "(recipient 5) no such"},
      {"error-long-index", false, "'" + I0 + "age-plugin-test" + I1 + "' couldn't use recipient " + I0 + r2 + I1 + ": " + I0 + "cannot use this one" + I1},
      {"both", false, "Plugin returned multiple errors:\n- (internal) oops\n- (internal) Plugin returned both stanzas and errors\n"},
      {"neither", false, "(internal) Plugin returned neither stanzas nor errors"},
      {"bad-index", false, "(internal) plugin wrapped file key to a file we didn't provide"},
      {"one-arg", false, "(internal) recipient-stanza command must have at least two metadata arguments"},
      {"labels-twice", false, "Plugin returned multiple errors:\n- (internal) labels command must not be sent more than once\n- (internal) Plugin returned both stanzas and errors\n"},
      {"labels-dup-then-ok", false, "Plugin returned multiple errors:\n- (internal) labels command must not contain duplicate labels\n- (internal) Plugin returned both stanzas and errors\n"},
      {"garbage", false, "invalid response"},
  };
  for (const auto& c : cases) {
    mode(c.mode);
    // A new group per mode keeps a failed conversation from influencing the next row.
    auto g = group({r1, r2}, quiet_);
    auto w = g->wrap_file_key(some_key());
    ASSERT_EQ(w.ok(), c.ok) << c.mode << (w.ok() ? "" : ": " + w.error().to_string());
    if (!c.ok) {
      EXPECT_EQ(w.error().to_string(), c.text) << c.mode;
    }
  }
  // Stanza shape and labels.
  mode("x25519");
  auto w = group({r1}, quiet_)->wrap_file_key(some_key());
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w->stanzas.size(), 1u);
  EXPECT_EQ(w->stanzas[0].tag, "X25519");
  EXPECT_EQ(w->stanzas[0].args, std::vector<std::string>{"word"});
  EXPECT_EQ(w->stanzas[0].body.size(), 32u);
  EXPECT_TRUE(w->labels.empty());
  mode("labels");
  auto l = group({r1}, quiet_)->wrap_file_key(some_key());
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->labels, (Labels{"extra", "postquantum"}));
  // A group with nothing in it still offers the file key.
  mode("stanza");
  auto empty = PluginRecipientGroup::create("test", {}, {}, quiet_).value();
  EXPECT_TRUE(empty->wrap_file_key(some_key()).ok());
  auto sent = received();
  // With no recipients there is no add-recipient line, so the extension comes first.
  EXPECT_EQ(sent[0], "extension-labels | ");
}

TEST_F(PluginTest, PluginDeathIsReportedWithTheDiedText) {
  auto r1 = plugin_recipient("test", 1);
  // Both ways of dying midway must give the same report, recognisable by its kind, its typed
  // payload and its opening words.
  for (const char* m : {"die", "half"}) {
    mode(m);
    auto w = group({r1}, quiet_)->wrap_file_key(some_key());
    ASSERT_FALSE(w.ok()) << m;
    ASSERT_EQ(w.error().kind, AgeEncryptError::Kind::Io);
    EXPECT_EQ(w.error().io->kind(), age_core::IoErrorKind::ConnectionAborted);
    ASSERT_NE(w.error().io->payload_as<PluginDiedError>(), nullptr);
    EXPECT_EQ(w.error().to_string().rfind("'\u2068age-plugin-test\u2069' unexpectedly died.\n", 0), 0u) << m;
  }
  // A plugin that exits at once: a failed write (broken pipe) or the died report, whichever the
  // plugin's exit reaches first; never success.
  mode("exit-now");
  // Which error wins depends on timing, so the case is run several times and either kind is
  // accepted.
  for (int i = 0; i < 5; ++i) {
    auto w = group({r1}, quiet_)->wrap_file_key(some_key());
    ASSERT_FALSE(w.ok());
    ASSERT_EQ(w.error().kind, AgeEncryptError::Kind::Io);
    auto k = w.error().io->kind();
    EXPECT_TRUE(k == age_core::IoErrorKind::BrokenPipe || k == age_core::IoErrorKind::ConnectionAborted) << w.error().debug();
  }
  // Death on the identity side.
  mode("die");
  PluginIdentityClient id(PluginProgram::find("test").value(), {parse_plugin_identity(plugin_identity("test")).value()}, quiet_);
  auto r = id.unwrap_stanzas({AgeStanza{"test", {}, std::vector<std::uint8_t>(16)}});
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().io->kind(), age_core::IoErrorKind::ConnectionAborted);
  // A program that cannot be started is an I/O error without the died wording.
  setenv("PATH", (dir_.string() + ":" + kPluginDir).c_str(), 1);
  // Created before the directory is removed: the program is looked up at this point, and only
  // starting it is meant to fail.
  auto g = group({plugin_recipient("test", 1)}, quiet_);
  fs::remove_all(dir_ / "tmp");  // the working directory cannot be created
  auto no_start = g->wrap_file_key(some_key());
  ASSERT_FALSE(no_start.ok());
  EXPECT_EQ(no_start.error().kind, AgeEncryptError::Kind::Io);
  // The missing payload tells a failed start from a plugin that died, which carries a
  // PluginDiedError.
  EXPECT_EQ(no_start.error().io->payload(), nullptr);
  // Other I/O errors pass unchanged.
  IoError other(age_core::IoErrorKind::BrokenPipe, "Broken pipe");
  EXPECT_EQ(map_plugin_death("age-plugin-x", other).kind(), age_core::IoErrorKind::BrokenPipe);
}

TEST_F(PluginTest, InteractiveCommandsGoThroughTheCallbacks) {
  mode("interactive");
  RecordingCallbacks cb;
  auto w = group({plugin_recipient("test", 1)}, cb)->wrap_file_key(some_key());
  // The conversation fails because the plugin sends two malformed confirm commands. They are
  // answered with "fail" and noted, while the well-formed requests around them are still served.
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().to_string(),
            "Plugin returned multiple errors:\n"
            "- (internal) confirm command must have at least one metadata argument\n"
            "- (internal) The first two metadata arguments to the confirm command must be Base64-encoded\n"
            "- (internal) Plugin returned both stanzas and errors\n");
  EXPECT_EQ(cb.messages, std::vector<std::string>{"hello from the plugin"});
  // One entry only: a malformed confirm never reaches the callbacks.
  EXPECT_EQ(cb.confirms, std::vector<std::string>{"Continue?|Yes please|No thanks"});
  EXPECT_EQ(cb.publics, std::vector<std::string>{"Your name"});
  EXPECT_EQ(cb.secrets, std::vector<std::string>{"Your PIN"});
  std::vector<std::string> replies;
  for (const auto& l : received())
    if (l.rfind("ok", 0) == 0 || l.rfind("fail", 0) == 0) replies.push_back(l);
  // Replies in order: the message, the accepted confirm, the two malformed ones, then name and PIN
  // as Base64 bodies, and last the recipient stanza. An accepted confirm answers "ok yes", with
  // the choice as an argument and not in the body.
  const std::vector<std::string> want = {
      "ok | ", "ok yes | ", "fail | ", "fail | ",
      "ok | " + age_core::BASE64_NOPAD.encode(bytes_of("alice")),
      "ok | " + age_core::BASE64_NOPAD.encode(bytes_of("1234")), "ok | "};
  EXPECT_EQ(replies, want);
  // The non-interactive answers decline.
  mode("interactive");
  (void)group({plugin_recipient("test", 1)}, quiet_)->wrap_file_key(some_key());
  replies.clear();
  for (const auto& l : received())
    if (l.rfind("ok", 0) == 0 || l.rfind("fail", 0) == 0) replies.push_back(l);
  // Showing a message still counts as done, but the good confirm and both requests for text now
  // fail, which makes five failures with the two malformed confirms.
  EXPECT_EQ(replies, (std::vector<std::string>{"ok | ", "fail | ", "fail | ", "fail | ", "fail | ", "fail | ", "ok | "}));
}

TEST_F(PluginTest, IdentityStateMachineOutcomes) {
  auto entry = parse_plugin_identity(plugin_identity("test")).value();
  // One client serves all the rows: each unwrap starts a fresh plugin process, which picks up the
  // current mode.
  PluginIdentityClient id(PluginProgram::find("test").value(), {entry}, quiet_);
  auto fk = some_key();
  // The body is the file key in the clear, which gives the scripted plugin the key it is to
  // return.
  const AgeStanza mine{"test", {"extra"}, std::vector<std::uint8_t>(fk.bytes().begin(), fk.bytes().end())};
  const AgeStanza other{"X25519", {"abc"}, std::vector<std::uint8_t>(32)};
  using K = AgeDecryptError::Kind;
  struct Case { const char* mode; int what; K kind; std::string reply_seen; };  // what: 0 none, 1 key, 2 error
  // A refused command does not spoil a good answer: a second key, or a key for file index 1, gets
  // "fail" and the valid one still counts. A key of the wrong length is an error, since there is
  // no valid one beside it.
  const Case cases[] = {
      {"file-key", 1, K::DecryptionFailed, ""},
      {"done-at-once", 0, K::DecryptionFailed, ""},
      {"error-identity", 2, K::Plugin, ""},
      {"file-key-twice", 1, K::DecryptionFailed, "fail | "},
      {"file-key-index1", 1, K::DecryptionFailed, "fail | "},
      {"file-key-short", 2, K::DecryptionFailed, ""},
      {"unknown", 1, K::DecryptionFailed, "unsupported | "},
      {"request-secret", 1, K::DecryptionFailed, "fail | "},
  };
  for (const auto& c : cases) {
    mode(c.mode);
    auto r = id.unwrap_stanzas({other, mine});
    // An empty result is "no answer", which the decryptor may pass over; it must be tested before
    // looking inside for a key or an error.
    int what = !r ? 0 : r->ok() ? 1 : 2;
    ASSERT_EQ(what, c.what) << c.mode;
    if (what == 1) {
      EXPECT_TRUE(std::equal(fk.bytes().begin(), fk.bytes().end(), r->value().bytes().begin())) << c.mode;
    }
    if (what == 2) {
      EXPECT_EQ(r->error().kind, c.kind) << c.mode;
    }
    if (!c.reply_seen.empty()) {
      auto got = received();
      EXPECT_NE(std::find(got.begin(), got.end(), c.reply_seen), got.end()) << c.mode;
    }
  }
  // The interactive commands of the identity side go through its callbacks.
  mode("interactive");
  RecordingCallbacks cb;
  PluginIdentityClient asking(PluginProgram::find("test").value(), {entry}, cb);
  auto got = asking.unwrap_stanzas({mine});
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(cb.messages, std::vector<std::string>{"identity says hi"});
  // This confirm offers no refusal label, which the recorder shows as a dash.
  EXPECT_EQ(cb.confirms, std::vector<std::string>{"Touch the key|Use it|-"});
  EXPECT_EQ(cb.publics, std::vector<std::string>{"Slot"});
  EXPECT_EQ(cb.secrets, std::vector<std::string>{"PIN?"});
  std::vector<std::string> replies;
  for (const auto& l : received())
    if (l.rfind("ok", 0) == 0 || l.rfind("fail", 0) == 0) replies.push_back(l);
  EXPECT_EQ(replies, (std::vector<std::string>{"ok | ", "ok yes | ", "ok | " + age_core::BASE64_NOPAD.encode(bytes_of("alice")),
                                               "ok | " + age_core::BASE64_NOPAD.encode(bytes_of("1234")), "ok | "}));
  mode("error-identity");
  auto e = id.unwrap_stanzas({mine});
  EXPECT_EQ(e->error().to_string(), "'\u2068age-plugin-test\u2069' couldn't use an identity: \u2068broken identity\u2069");
  // A plugin that answers nothing leaves the decryptor with no matching key.
  mode("done-at-once");
  auto rcpt = X25519Identity::generate().to_public();
  Recipient* rs[] = {&rcpt};
  auto ct = encrypt(bytes_of("x"), rs);
  Identity* ids[] = {&id};
  // No answer from the plugin turns into NoMatchingKeys at the level of the whole file, just as
  // when no key fits.
  EXPECT_EQ(decrypt_to_bytes(*ct, ids).error().kind, K::NoMatchingKeys);
  // A program that cannot be started also gives no answer.
  PluginIdentityClient gone(PluginProgram{"age-plugin-gone", "/nonexistent/age-plugin-gone"}, {entry}, quiet_);
  EXPECT_FALSE(gone.unwrap_stanzas({mine}));
}

TEST_F(PluginTest, ResolutionOrderAndGrouping) {
  // Two more plugin programs, a and b, as links to the scripted plugin.
  fs::create_directories(dir_ / "bin");
  // The lookup goes by file name, so two links to one program count as two different plugins.
  fs::create_symlink(kPluginDir + "/age-plugin-test", dir_ / "bin" / "age-plugin-a");
  fs::create_symlink(kPluginDir + "/age-plugin-test", dir_ / "bin" / "age-plugin-b");
  setenv("PATH", ((dir_ / "bin").string() + ":" + kPluginDir + ":/usr/bin:/bin").c_str(), 1);
  auto b = plugin_recipient("b", 1), a1 = plugin_recipient("a", 2), a2 = plugin_recipient("a", 3);
  auto x = X25519Identity::generate().to_public().to_string();
  // Native recipients come first in input order, then one group per plugin sorted by name: b, a1,
  // x, a2, x becomes x, x, group a with a1 and a2, group b. Group a precedes b although b was
  // given first.
  auto rs = parse_recipients({b, a1, x, a2, x}, quiet_);
  ASSERT_TRUE(rs.ok()) << rs.error().to_string();
  ASSERT_EQ(rs->size(), 4u);
  EXPECT_NE(dynamic_cast<X25519Recipient*>((*rs)[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<X25519Recipient*>((*rs)[1].get()), nullptr);  // duplicates are kept
  auto* ga = dynamic_cast<PluginRecipientGroup*>((*rs)[2].get());
  auto* gb = dynamic_cast<PluginRecipientGroup*>((*rs)[3].get());
  ASSERT_TRUE(ga && gb);
  EXPECT_EQ(ga->program().binary_name, "age-plugin-a");
  ASSERT_EQ(ga->recipients().size(), 2u);
  EXPECT_EQ(ga->recipients()[0].recipient, a1);
  EXPECT_EQ(ga->recipients()[1].recipient, a2);
  EXPECT_EQ(gb->program().binary_name, "age-plugin-b");

  // Errors: the first bad string is reported whole; a missing plugin fails the whole call.
  std::string upper_plugin = a1;
  for (char& c : upper_plugin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_x = x;
  for (char& c : upper_x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(parse_recipients({upper_x}, quiet_).ok());
  struct Case { std::vector<std::string> in; std::string text; };
  const std::string I0 = "\u2068", I1 = "\u2069";
  // Text is not trimmed and comments are not skipped here, unlike in files. "third" is reported
  // and "fourth" is not, because parsing stops at the first bad string.
  const Case cases[] = {
      {{""}, "Invalid recipient '" + I0 + I1 + "'."},
      {{" " + x}, "Invalid recipient '" + I0 + " " + x + I1 + "'."},
      {{"#comment"}, "Invalid recipient '" + I0 + "#comment" + I1 + "'."},
      {{upper_plugin}, "Invalid recipient '" + I0 + upper_plugin + I1 + "'."},
      {{x, x, "third", "fourth"}, "Invalid recipient '" + I0 + "third" + I1 + "'."},
      {{x, plugin_recipient("zzz", 1)}, "Could not find '" + I0 + "age-plugin-zzz" + I1 + "' on the PATH.\nHave you installed the plugin?"},
  };
  for (const auto& c : cases) {
    auto r = parse_recipients(c.in, quiet_);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  EXPECT_TRUE(parse_recipients({}, quiet_)->empty());
  // A tag-kind HRP whose payload is not a point falls through to the plugin row.
  auto tag_plugin = platform::bech32_encode("age1tag", std::vector<std::uint8_t>(5, 1));
  EXPECT_EQ(parse_recipients({tag_plugin}, quiet_).error().to_string(),
            "Could not find '" + I0 + "age-plugin-tag" + I1 + "' on the PATH.\nHave you installed the plugin?");
}

// A passphrase-sealed identity file that holds a plugin identity encrypts to it through its plugin,
// beside its X25519 key, so the plugin identity opens the result; a plugin that cannot be found fails.
TEST_F(PluginTest, SealedIdentityFileEncryptsToItsPluginIdentities) {
  const X25519Identity inner = X25519Identity::generate();
  const std::string pid = plugin_identity("test");
  const ScryptSettings settings{std::nullopt, 10};
  auto seal = [](const std::string& text) {
    ScryptRecipient r(platform::SecretString("pw"), 10);
    Recipient* rs[] = {&r};
    return encrypt(bytes_of(text), rs).value();
  };
  FixedPassphraseCallbacks cb(platform::SecretString("pw"));
  // One native and one plugin identity in the same sealed file, so that both kinds have to come
  // out as recipients after a single unlock.
  const auto file = seal(std::string(inner.to_string().view()) + "\n" + pid + "\n");
  auto opened = open_encrypted_identity(file, std::nullopt, cb, settings);
  ASSERT_TRUE(opened.ok() && *opened);
  auto rs = (***opened).recipients();
  ASSERT_TRUE(rs.ok()) << rs.error().to_string();
  ASSERT_EQ(rs->size(), 2u);
  EXPECT_NE(dynamic_cast<X25519Recipient*>((*rs)[0].get()), nullptr);
  auto* group = dynamic_cast<PluginRecipientGroup*>((*rs)[1].get());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->program().binary_name, "age-plugin-test");

  std::vector<Recipient*> to{(*rs)[0].get(), (*rs)[1].get()};
  auto ct = encrypt(bytes_of("payload"), to);
  ASSERT_TRUE(ct.ok()) << ct.error().to_string();
  const auto got = received();
  // The file holds an identity and no recipient text, so the plugin is given the identity itself
  // and has to derive the recipient from it.
  EXPECT_NE(std::find(got.begin(), got.end(), "add-identity " + pid + " | "), got.end());
  auto plugin_id = entry_into_identity(AgeIdentityFileEntry(parse_plugin_identity(pid).value()), quiet_);
  ASSERT_TRUE(plugin_id.ok());
  // Only the plugin identity is offered, so success shows that its own stanza was written and not
  // just the X25519 one.
  Identity* ids[] = {plugin_id->get()};
  auto pt = decrypt_to_text(*ct, ids);
  ASSERT_TRUE(pt.ok()) << pt.error().to_string();
  EXPECT_EQ(pt->view(), "payload");

  const std::string I0 = "\u2068", I1 = "\u2069";
  FixedPassphraseCallbacks cb2(platform::SecretString("pw"));
  auto missing = open_encrypted_identity(seal(plugin_identity("zzz") + "\n"), std::nullopt, cb2, settings);
  ASSERT_TRUE(missing.ok() && *missing);
  // The missing plugin comes to light when recipients are asked for, not when the file is opened.
  // It keeps its own error kind, so the user learns which program to install.
  auto none = (***missing).recipients();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, AgeEncryptError::Kind::PluginResolve);
  EXPECT_EQ(none.error().to_string(),
            "Could not find '" + I0 + "age-plugin-zzz" + I1 + "' on the PATH.\nHave you installed the plugin?");
}

TEST_F(PluginTest, PluginNamesAndKeyTexts) {
  for (const char* good : {"example", "se.test_1+x", "A-Z"}) EXPECT_TRUE(valid_plugin_name(good)) << good;
  // The name becomes part of a program's file name, so a slash could lead the lookup out of the
  // PATH directory. Find rejects these names as invalid and does not report them as missing.
  for (const char* bad : {"", "a b", "a/b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(valid_plugin_name(bad));
    auto r = PluginProgram::find(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, PluginResolveError::Kind::InvalidPluginName);
  }
  auto missing = PluginProgram::find("nothere");
  EXPECT_EQ(missing.error(), PluginResolveError::missing("age-plugin-nothere"));
  // Relative PATH entries are never searched.
  setenv("PATH", "age/tests/plugin:.", 1);
  EXPECT_FALSE(PluginProgram::find("test").ok());

  EXPECT_EQ(parse_plugin_recipient(platform::bech32_encode("age1my_plugin", std::vector<std::uint8_t>(4))).value().plugin_name, "my_plugin");
  // Two different refusals: "a/b" has a proper prefix but a forbidden name, while a bare "age1"
  // has no name at all and fails as a prefix.
  EXPECT_EQ(parse_plugin_recipient(platform::bech32_encode("age1a/b", std::vector<std::uint8_t>(4))).error().message(), "invalid plugin name");
  EXPECT_EQ(parse_plugin_recipient(platform::bech32_encode("age1", std::vector<std::uint8_t>(4))).error().message(), "invalid HRP");
  auto up = [](std::string s) { for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); return s; };
  EXPECT_EQ(parse_plugin_identity(up(platform::bech32_encode("AGE-PLUGIN-EXAMPLE-", std::vector<std::uint8_t>(4)))).value().plugin_name, "example");
  // All trailing dashes are dropped, so three give the same name as one.
  EXPECT_EQ(parse_plugin_identity(up(platform::bech32_encode("AGE-PLUGIN-EXAMPLE---", std::vector<std::uint8_t>(4)))).value().plugin_name, "example");
  EXPECT_EQ(parse_plugin_identity(platform::bech32_encode("AGE-PLUGIN-EXAMPLE-", std::vector<std::uint8_t>(4))).error().message(), "invalid HRP");
  // After "AGE-PLUGIN-" three dashes remain; dropping them leaves an empty name, which is reported
  // as such and not as a bad prefix.
  EXPECT_EQ(parse_plugin_identity(up(platform::bech32_encode("AGE-PLUGIN----", std::vector<std::uint8_t>(4)))).error().message(),
            "invalid plugin name");
}

TEST_F(PluginTest, DebugCopyRedactsSecrets) {
  mode("stderr");
  setenv("AGEDEBUG", "plugin", 1);
  auto fk = some_key();
  std::string key_b64 = age_core::BASE64_NOPAD.encode(fk.bytes());
  // Capturing has to begin before the wrap, as the plugin and the debug copy both write to
  // standard error during it.
  testing::internal::CaptureStderr();
  auto w = group({plugin_recipient("test", 1)}, quiet_)->wrap_file_key(fk);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w.ok());
  EXPECT_NE(err.find("plugin says hello on stderr"), std::string::npos);
  EXPECT_NE(err.find("-> add-recipient "), std::string::npos);
  // The body is replaced by its length, so the log still shows that a 16-byte key was sent.
  EXPECT_NE(err.find("-> wrap-file-key\n<redacted 16 bytes>"), std::string::npos);
  // (The scripted plugin itself echoes the key back in its stanza; the client's copy must not.)
  EXPECT_EQ(err.find("-> wrap-file-key\n" + key_b64), std::string::npos);
  // The identity side: the identity string and the returned file key are not shown.
  mode("file-key");
  PluginIdentityClient id(PluginProgram::find("test").value(), {parse_plugin_identity(plugin_identity("test")).value()}, quiet_);
  testing::internal::CaptureStderr();
  auto r = id.unwrap_stanzas({AgeStanza{"test", {}, std::vector<std::uint8_t>(fk.bytes().begin(), fk.bytes().end())}});
  err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r && r->ok());
  EXPECT_NE(err.find("-> add-identity <redacted>"), std::string::npos);
  // Here the arrow precedes a command that the plugin sent, so redaction covers what is received
  // as well as what is sent.
  EXPECT_NE(err.find("-> file-key 0\n<redacted 16 bytes>"), std::string::npos);
  EXPECT_EQ(err.find(plugin_identity("test")), std::string::npos);
  // Any other value leaves the plugin's standard error and the copy off.
  for (const char* v : {"Plugin", "plugin "}) {
    // The plugin writes to standard error in this mode, so an empty capture proves that its output
    // was held back.
    mode("stderr");
    setenv("AGEDEBUG", v, 1);
    testing::internal::CaptureStderr();
    (void)group({plugin_recipient("test", 1)}, quiet_)->wrap_file_key(fk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << v;
  }
  // A debug copy that cannot be written fails the conversation rather than passing unseen.
  mode("stanza");
  setenv("AGEDEBUG", "plugin", 1);
  // Keeps the real standard error so that it can be put back before the assertions, whose messages
  // would otherwise be lost.
  int saved = ::dup(2);
  // Writes to /dev/full fail as if the disk were full, which forces the error without filling one.
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ::dup2(full, 2);
  auto lost = group({plugin_recipient("test", 1)}, quiet_)->wrap_file_key(fk);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(full);
  ASSERT_FALSE(lost.ok());
  EXPECT_NE(lost.error().to_string().find("No space left on device"), std::string::npos) << lost.error().to_string();
}

TEST_F(PluginTest, WaitNoticeOnlyForSlowConversations) {
  std::vector<std::string> notices;
  // The notice is delivered from another thread while the wrap is running, so the list is locked
  // on each access.
  std::mutex mu;
  auto sink = [&](const std::string& s) { std::lock_guard<std::mutex> l(mu); notices.push_back(s); };
  mode("slow");
  auto g = group({plugin_recipient("test", 1)}, quiet_);
  // The slow conversation outlasts 200 ms and triggers one notice. The second group gets 2000 ms,
  // ample for a plugin that answers straight away, so the shared list must still hold a single
  // entry.
  g->set_wait_notice(std::chrono::milliseconds(200), sink);
  ASSERT_TRUE(g->wrap_file_key(some_key()).ok());
  mode("stanza");
  auto fast = group({plugin_recipient("test", 1)}, quiet_);
  fast->set_wait_notice(std::chrono::milliseconds(2000), sink);
  ASSERT_TRUE(fast->wrap_file_key(some_key()).ok());
  // Each conversation's notice has been joined by the time its wrap returns: no notice can come later.
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(notices, std::vector<std::string>{"Waiting for \u2068age-plugin-test\u2069..."});
}

}  // namespace
