/*
 * Tests how passphrases, confirmations and public strings are requested, through a scripted
 * pinentry program and through a pseudo-terminal. The fixture steers the fake program by
 * environment variables, so a test must set them before the prompt that should see them, and
 * afterwards it reads the commands the program received from a log file. Environment and working
 * directory belong to the whole process, so these tests must not run concurrently inside one
 * process. The last test takes the prompt through to unlocking an encrypted identity.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/build_paths/build_paths.hpp"
#include "age/callbacks.hpp"
#include "age/identity_file.hpp"
#include "age/scrypt.hpp"
#include "test_support.hpp"

using namespace age;
namespace fs = std::filesystem;

namespace {
const std::string kFake = platform::build_paths::source_dir().string() + "/age/tests/pinentry/pinentry-fake";

// Starts each test with no usable pinentry, an empty private PATH directory and cleared fake
// settings. Variables changed by an earlier test are reset here in SetUp, not in TearDown.
class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory
    // and log.
    dir_ = fs::path("/tmp") / ("age-pinentry-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    log_ = (dir_ / "log").string();
    setenv("FAKE_PINENTRY_LOG", log_.c_str(), 1);
    unsetenv("FAKE_PIN");
    unsetenv("FAKE_PIN_EMPTY_FIRST");
    unsetenv("FAKE_CONFIRM");
    unsetenv("FAKE_GETPIN_ERR");
    // No pinentry unless a test provides one.
    setenv("PINENTRY_PROGRAM", "/nonexistent/pinentry", 1);
    // Only the test's own directory: a system pinentry must never be started here.
    setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(dir_, ec);
  }
  // Gives an empty string if the log file was never created, which a test uses to show that no
  // pinentry was started.
  std::string log() {
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string log_;
};

// A pseudo-terminal standing in for /dev/tty.
struct Pty {
  int master = -1, slave = -1;
  std::string name;
  // If openpty fails, name stays empty; each test that uses a Pty asserts on that before going
  // further.
  Pty() {
    char buf[128];
    if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // Bytes written to the master side arrive on the slave side as if typed on a keyboard.
  void type(std::string_view s) { (void)::write(master, s.data(), s.size()); }
  // Types the answer once the prompt has been shown; returns everything shown.
  std::thread answer_after(std::string prompt, std::string answer, std::string* shown) {
    // The prompt and answer are captured by value because the parameters are gone once this
    // function returns. The Pty and *shown are only referred to, so both must outlive the thread,
    // and *shown may be read only after joining it.
    return std::thread([this, prompt, answer, shown] {
      std::string seen;
      char buf[256];
      // The prompt may arrive in several reads, so the search covers everything collected so far.
      // Answering only after it appears matters for the echo check: input typed while echo is
      // still on would show up on the screen.
      while (seen.find(prompt) == std::string::npos) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      type(answer);
      *shown = seen;
    });
  }
  // Drains what is waiting without blocking: in non-blocking mode the loop ends as soon as nothing
  // is left. The old flags are put back because answer_after relies on blocking reads.
  std::string screen() {
    std::string out;
    int fl = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, fl | O_NONBLOCK);
    char buf[512];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    fcntl(master, F_SETFL, fl);
    return out;
  }
};

TEST_F(PromptTest, PinentryProtocol) {
  setenv("PINENTRY_PROGRAM", kFake.c_str(), 1);
  setenv("FAKE_PIN", "hunter2", 1);
  // Without a terminal there is none to name to the pinentry.
  auto r = prompt_secret("Unlock 100% of it", "Passphrase", "/nonexistent/tty");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->view(), "hunter2");
  // The percent sign is escaped as %25, because the pinentry protocol uses % to introduce escapes.
  // No OPTION lines appear, as there is no terminal to describe.
  EXPECT_EQ(log(), "SETDESC Unlock 100%25 of it\nSETPROMPT Passphrase\nSETTIMEOUT 30\nGETPIN\nBYE\n");
  // An empty answer is asked again with the required-input text.
  std::ofstream(log_, std::ios::trunc).close();
  setenv("FAKE_PIN_EMPTY_FIRST", "1", 1);
  auto again = prompt_secret("d", "Passphrase", "/nonexistent/tty");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(log().find("GETPIN\nSETERROR Input is required\nGETPIN\n"), std::string::npos);
  // Cancelling gives nothing to request_passphrase.
  unsetenv("FAKE_PIN");
  unsetenv("FAKE_PIN_EMPTY_FIRST");
  // With FAKE_PIN unset the fake gives no PIN, and this is reported as Cancelled.
  auto cancelled = prompt_secret("d", "p", "/nonexistent/tty");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind, PromptError::Kind::Cancelled);
  TerminalCallbacks cb("/nonexistent/tty");
  EXPECT_FALSE(cb.request_passphrase("d"));
}

// A terminal pinentry talks to us over pipes: it is told which terminal to draw on, and a pinentry
// that fails is told apart from a user who cancelled.
TEST_F(PromptTest, PinentryIsToldTheTerminalAndItsFailuresAreNotCancels) {
  Pty pty;
  ASSERT_FALSE(pty.name.empty());
  // Puts back variables the fixture does not manage. Doing so in the destructor covers the early
  // returns made by failing ASSERT macros. Set each name only once per instance: entries are
  // replayed in the order saved, so a second entry would bring back the intermediate value.
  struct Restore {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const char* value) {
      const char* old = std::getenv(name);
      // The old value is copied before setenv, which may invalidate the pointer getenv returned.
      // An empty optional records that the variable was not set at all.
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value, 1);
    }
    ~Restore() {
      for (const auto& [name, value] : saved) value ? (void)setenv(name.c_str(), value->c_str(), 1) : (void)unsetenv(name.c_str());
    }
  } env;
  setenv("PINENTRY_PROGRAM", kFake.c_str(), 1);
  setenv("FAKE_PIN", "hunter2", 1);
  env.set("TERM", "xterm-256color");
  env.set("LC_ALL", "C.UTF-8");
  auto r = prompt_secret("d", "Passphrase", pty.name);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->view(), "hunter2");
  // The terminal options come before the dialog commands, so the program knows where to draw
  // before it is asked to show anything.
  EXPECT_EQ(log(), "OPTION ttyname=" + pty.name + "\nOPTION ttytype=xterm-256color\nOPTION lc-ctype=C.UTF-8\n"
                   "SETDESC d\nSETPROMPT Passphrase\nSETTIMEOUT 30\nGETPIN\nBYE\n");

  struct Case {
    const char* err;
    PromptError::Kind kind;
    std::string text;
  };
  // Each err is a code followed by its description. Two different codes count as a cancel and one
  // as a timeout; the other becomes an Io error whose text keeps the description but not the
  // number. FAKE_PIN is still set, so the error setting takes precedence in the fake.
  for (const Case& c : std::vector<Case>{
           {"83886179 Operation cancelled <Pinentry>", PromptError::Kind::Cancelled, ""},
           {"83886278 Fully canceled <Pinentry>", PromptError::Kind::Cancelled, ""},
           {"83886142 Timeout <Pinentry>", PromptError::Kind::Timeout, ""},
           {"83918950 Inappropriate ioctl for device <Pinentry>", PromptError::Kind::Io,
            "pinentry failed: Inappropriate ioctl for device <Pinentry>"},
       }) {
    setenv("FAKE_GETPIN_ERR", c.err, 1);
    auto failed = prompt_secret("d", "p", pty.name);
    ASSERT_FALSE(failed.ok()) << c.err;
    EXPECT_EQ(failed.error().kind, c.kind) << c.err;
    if (c.kind == PromptError::Kind::Io) {
      ASSERT_TRUE(failed.error().io);
      EXPECT_EQ(failed.error().io->to_string(), c.text);
    }
  }
  // The callbacks keep why nothing came back.
  TerminalCallbacks cb(pty.name);
  // FAKE_GETPIN_ERR still holds the last row of the table, which is why an Io error is expected
  // here.
  EXPECT_FALSE(cb.request_passphrase("d"));
  ASSERT_TRUE(cb.last_prompt_error());
  EXPECT_EQ(cb.last_prompt_error()->kind, PromptError::Kind::Io);
  unsetenv("FAKE_GETPIN_ERR");
  EXPECT_TRUE(cb.request_passphrase("d"));
  // A successful prompt clears the error kept from the one before.
  EXPECT_FALSE(cb.last_prompt_error());
}

TEST_F(PromptTest, PinentryLookupRules) {
  // A pinentry in PATH is not used when PINENTRY_PROGRAM names a missing program.
  fs::create_symlink(kFake, dir_ / "bin" / "pinentry");
  setenv("FAKE_PIN", "from-path", 1);
  EXPECT_FALSE(find_pinentry_program());
  auto r = prompt_secret("d", "p", "/nonexistent/tty");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, PromptError::Kind::Io);
  // The empty log shows that the pinentry in PATH was not started as a substitute.
  EXPECT_EQ(log(), "");
  // Unset: "pinentry" from PATH.
  unsetenv("PINENTRY_PROGRAM");
  EXPECT_EQ(find_pinentry_program(), (dir_ / "bin" / "pinentry").string());
  EXPECT_EQ(prompt_secret("d", "p")->view(), "from-path");
  // A bare name is looked up in PATH; a relative path is taken against the current directory.
  setenv("PINENTRY_PROGRAM", "pinentry", 1);
  EXPECT_TRUE(find_pinentry_program());
  const auto cwd = fs::current_path();
  // The directory is changed only for the two lookups and restored before the results are checked,
  // so relative paths elsewhere are not affected.
  fs::current_path(dir_);
  setenv("PINENTRY_PROGRAM", "./bin/pinentry", 1);
  const auto relative = find_pinentry_program();
  setenv("PINENTRY_PROGRAM", "./pinentry", 1);
  const auto missing = find_pinentry_program();
  fs::current_path(cwd);
  // The result is an absolute path without the "./", so it stays valid after the directory changes
  // back.
  EXPECT_EQ(relative, (dir_ / "bin" / "pinentry").string());
  EXPECT_FALSE(missing);
  // A value that is not UTF-8 counts as unset.
  setenv("PINENTRY_PROGRAM", "\xff/pinentry", 1);
  EXPECT_EQ(find_pinentry_program(), (dir_ / "bin" / "pinentry").string());
  unsetenv("PINENTRY_PROGRAM");
  // Relative PATH entries, "." among them, yield no pinentry.
  setenv("PATH", "relative/bin:.", 1);
  EXPECT_FALSE(find_pinentry_program());
}

// PINENTRY_PROGRAM still names the missing file from SetUp, so the log shows that confirm starts
// the pinentry found in PATH all the same, where prompt_secret fails with an Io error.
TEST_F(PromptTest, ConfirmThroughPinentryInPath) {
  fs::create_symlink(kFake, dir_ / "bin" / "pinentry");
  TerminalCallbacks cb("/nonexistent/tty");
  setenv("FAKE_CONFIRM", "yes", 1);
  EXPECT_EQ(cb.confirm("Go?", "Yes", std::string_view("No")), true);
  EXPECT_NE(log().find("SETDESC Go?\nSETOK Yes\nSETCANCEL No\nSETTIMEOUT 30\nCONFIRM\n"), std::string::npos);
  setenv("FAKE_CONFIRM", "no", 1);
  // Compares an optional with false, so a refusal passes but a missing answer does not.
  EXPECT_EQ(cb.confirm("Go?", "Yes", std::nullopt), false);
}

// With no pinentry to be found, the prompts fall back to the terminal. Apart from the first
// answer, input is typed ahead and waits in the terminal until the prompt reads it.
TEST_F(PromptTest, TerminalPath) {
  Pty pty;
  ASSERT_FALSE(pty.name.empty());
  TerminalCallbacks cb(pty.name);
  std::string shown;
  auto typist = pty.answer_after("identity '': ", "s3cret\n", &shown);
  auto s = cb.request_passphrase("Type passphrase for encrypted identity ''");
  // Joining first makes it valid to read shown, which the thread writes last.
  typist.join();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->view(), "s3cret");
  EXPECT_NE(shown.find("Type passphrase for encrypted identity '': "), std::string::npos);
  // shown ends with the prompt and screen() adds whatever came later, so together they cover the
  // time when the answer was typed.
  EXPECT_EQ((shown + pty.screen()).find("s3cret"), std::string::npos);  // echo was off
  pty.type("\n");
  EXPECT_FALSE(cb.request_passphrase("d"));  // empty: nothing
  // "maybe" is neither yes nor no, so the question is asked again and the second line answers it.
  // "YES" is accepted although the option shown is "y".
  pty.type("maybe\nYES\n");
  EXPECT_EQ(cb.confirm("Proceed", "y", std::nullopt), true);
  EXPECT_NE(pty.screen().find("Proceed: (y/n) "), std::string::npos);
  for (const char* no : {"n\n", "NO\n"}) {
    pty.type(no);
    EXPECT_EQ(cb.confirm("Proceed", "y", std::nullopt), false);
  }
  pty.type("\n");
  EXPECT_FALSE(cb.request_public_string("Name: "));
  pty.type("bob\n");
  EXPECT_EQ(cb.request_public_string("Name: "), "bob");
  testing::internal::CaptureStderr();
  cb.display_message("hello");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hello\n");
}

TEST_F(PromptTest, SealedIdentityUnlockedThroughFakePinentry) {
  auto inner = X25519Identity::generate();
  std::string text = std::string(inner.to_string().view()) + "\n";
  ScryptRecipient r(platform::SecretString("pin-pass"), 10);
  Recipient* rs[] = {&r};
  auto file = encrypt(bytes_of(text), rs, true).value();
  setenv("PINENTRY_PROGRAM", kFake.c_str(), 1);
  setenv("FAKE_PIN", "pin-pass", 1);
  TerminalCallbacks cb("/nonexistent/tty");
  auto opened = open_encrypted_identity(file, std::string("wallet-id.txt"), cb, ScryptSettings{std::nullopt, 10});
  // Success alone is not enough: the result holds an optional, which may be empty. Both must be
  // checked before the triple dereference, which goes through the result, the optional and the
  // pointer it contains.
  ASSERT_TRUE(opened.ok() && *opened);
  auto entries = (***opened).unlock();
  ASSERT_TRUE(entries.ok()) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 1u);
  // Compares the public keys, which match only if the secret key came through encryption and
  // unlocking unchanged.
  EXPECT_EQ(std::get<X25519Identity>((*entries)[0]).to_public().to_string(), inner.to_public().to_string());
  // The file name appears between the invisible marks U+2068 and U+2069, which the message adds
  // around inserted values.
  EXPECT_NE(log().find("SETDESC Type passphrase for encrypted identity '\u2068wallet-id.txt\u2069'\nSETPROMPT Passphrase\n"),
            std::string::npos);
}

}  // namespace
