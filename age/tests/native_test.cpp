/*
 * Exercises the built-in X25519 and scrypt recipients and identities, together with the Bech32 key
 * texts and the rule that picks scrypt's work factor. The stanza tests wrap a known file key,
 * alter one part of the resulting stanza per row, and sort each unwrap into no match, key or
 * error. The work factor rule is tested with made-up timings first and then with real measurements
 * on a deliberately overloaded machine. Errors are compared by kind or exact text, since callers
 * act on the difference between a stanza that is not theirs and one that is malformed.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "age/scrypt.hpp"
#include "age/x25519.hpp"
#include "age_core/base64.hpp"
#include "platform/bech32.hpp"
#include "test_support.hpp"

using namespace age;
using K = AgeDecryptError::Kind;

namespace {
// 0 = no match, 1 = file key, 2 = error of that kind.
struct Outcome { int what; K kind; };
// An empty result means the stanza belongs to someone else, so the search may go on; a held error
// ends it. The kind is a filler unless what is 2, and the tables compare it only then.
Outcome outcome(const UnwrapResult& r) {
  if (!r) return {0, K::DecryptionFailed};
  if (r->ok()) return {1, K::DecryptionFailed};
  return {2, r->error().kind};
}
// A fixed value lets the tests compare the unwrapped key byte by byte with what was wrapped.
FileKey key16() {
  std::array<std::uint8_t, 16> b{};
  b.fill(0x42);
  return FileKey(b);
}
}  // namespace

TEST(X25519, StanzaShapeAndUnwrapTable) {
  auto id = X25519Identity::generate();
  auto r = id.to_public();
  auto fk = key16();
  auto w = r.wrap_file_key(fk);
  ASSERT_TRUE(w.ok());
  ASSERT_EQ(w->stanzas.size(), 1u);
  const AgeStanza st = w->stanzas[0];
  EXPECT_TRUE(w->labels.empty());
  EXPECT_EQ(st.tag, "X25519");
  ASSERT_EQ(st.args.size(), 1u);
  // Unpadded Base64 carries 6 bits per character, so the 32-byte share needs 256 / 6, rounded up
  // to 43 characters.
  EXPECT_EQ(st.args[0].size(), 43u);
  // The body is the 16-byte file key plus a 16-byte authentication tag.
  EXPECT_EQ(st.body.size(), 32u);
  auto again = r.wrap_file_key(fk);
  // Each wrap draws a new ephemeral key, so wrapping the same file key twice must not give the
  // same stanza.
  EXPECT_NE(again->stanzas[0], st);

  // Works on a copy, so each row differs from the good stanza in one respect and the rows cannot
  // affect one another.
  auto mod = [&](auto f) { AgeStanza s = st; f(s); return s; };
  std::string zeros = age_core::BASE64_NOPAD.encode(std::vector<std::uint8_t>(32, 0));
  struct Case { const char* name; AgeStanza s; int what; K kind; };
  // Wrong shape (argument count, share length, padding, body length) is an InvalidHeader error. A
  // well-formed stanza that fails to decrypt, such as the flipped body, is merely no match,
  // because that is also how a stanza for another key looks.
  const Case cases[] = {
      {"good", st, 1, K::DecryptionFailed},
      {"lower-case tag", mod([](AgeStanza& s) { s.tag = "x25519"; }), 0, K::DecryptionFailed},
      {"no argument", mod([](AgeStanza& s) { s.args.clear(); }), 2, K::InvalidHeader},
      {"two arguments", mod([](AgeStanza& s) { s.args.push_back("x"); }), 2, K::InvalidHeader},
      {"31-byte share", mod([](AgeStanza& s) { s.args[0] = age_core::BASE64_NOPAD.encode(std::vector<std::uint8_t>(31, 9)); }), 2, K::InvalidHeader},
      {"33-byte share", mod([](AgeStanza& s) { s.args[0] = age_core::BASE64_NOPAD.encode(std::vector<std::uint8_t>(33, 9)); }), 2, K::InvalidHeader},
      {"padded share", mod([](AgeStanza& s) { s.args[0] += "="; }), 2, K::InvalidHeader},
      {"48-byte body", mod([](AgeStanza& s) { s.body.resize(48); }), 2, K::InvalidHeader},
      {"all-zero share", mod([&](AgeStanza& s) { s.args[0] = zeros; }), 2, K::InvalidHeader},
      {"flipped body", mod([](AgeStanza& s) { s.body[0] ^= 1; }), 0, K::DecryptionFailed},
  };
  for (const auto& c : cases) {
    auto o = outcome(id.unwrap_stanza(c.s));
    EXPECT_EQ(o.what, c.what) << c.name;
    if (c.what == 2) {
      EXPECT_EQ(o.kind, c.kind) << c.name;
    }
  }
  auto good = id.unwrap_stanza(st);
  EXPECT_TRUE(std::equal(good->value().bytes().begin(), good->value().bytes().end(), fk.bytes().begin()));
  // A stanza for someone else is passed over and the next one is used.
  auto other = X25519Identity::generate().to_public().wrap_file_key(fk);
  auto list = id.unwrap_stanzas({other->stanzas[0], st});
  ASSERT_TRUE(list && list->ok());
}

TEST(KeyText, Bech32ErrorTable) {
  auto id = X25519Identity::generate();
  std::string rcpt = id.to_public().to_string();
  std::string upper = rcpt;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = rcpt;
  // The search starts at 4 to skip the "age1" prefix, and passes over digits, which have no case.
  // Raising a single letter gives mixed case, which Bech32 forbids, while the all-upper text stays
  // valid.
  std::size_t letter = mixed.find_first_of("acdefghjklmnpqrstuvwxyz", 4);
  mixed[letter] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[letter])));
  const auto pub = id.to_public();
  std::vector<std::uint8_t> pk(pub.public_key().begin(), pub.public_key().end());
  // Same prefix and payload as the good key but with the checksum constant of Bech32m, so the
  // checksum alone causes the refusal.
  std::string bech32m = platform::bech32_encode("age", pk, platform::Bech32Variant::Bech32m);
  std::string tag_hrp = platform::bech32_encode("age1tag", pk);
  std::string short_pk = platform::bech32_encode("age", std::vector<std::uint8_t>(31, 1));
  struct Case { std::string text; std::string error; };
  // The message tells which stage refused the text: the encoding, then the prefix, then the
  // payload length. The 31-byte key has a valid encoding and prefix and so gets as far as the
  // length.
  const Case cases[] = {
      {rcpt, ""}, {upper, ""},
      {mixed, "invalid Bech32 encoding"},
      {bech32m, "invalid Bech32 encoding"},
      {tag_hrp, "incorrect HRP"},
      {short_pk, "incorrect pubkey length"},
      {"", "invalid Bech32 encoding"},
  };
  for (const auto& c : cases) {
    auto r = X25519Recipient::parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r->public_key(), id.to_public().public_key());
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
  // Identity texts: upper case as written, lower case accepted, wrong length refused.
  std::string sk(id.to_string().view());
  EXPECT_EQ(sk.rfind("AGE-SECRET-KEY-1", 0), 0u);
  std::string lower = sk;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(X25519Identity::parse(lower).ok());
  EXPECT_EQ(X25519Identity::parse(lower)->to_public().to_string(), rcpt);
  // A recipient is well-formed Bech32, so handing it to the identity parser is reported as a wrong
  // prefix and not as a bad encoding.
  EXPECT_EQ(X25519Identity::parse(rcpt).error().message(), "incorrect HRP");
  EXPECT_EQ(X25519Identity::parse(platform::bech32_encode("AGE-SECRET-KEY-", std::vector<std::uint8_t>(33, 1)))
                .error()
                .message(),
            "incorrect identity length");
}

TEST(X25519, Rfc7748PublicKeyVector) {
  // RFC 7748 section 6.1: Alice's private and public keys.
  std::array<std::uint8_t, 32> a{};
  const char* hex = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  // Reads two hex digits per byte: i = 0 takes "77" and gives 0x77, i = 1 takes "07".
  for (int i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  X25519Identity id(a);
  std::string want = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
  std::string got;
  // Two hex digits and the terminating zero.
  char buf[3];
  // The recipient gets a name so that it outlives the loop; a temporary in the range expression
  // could be destroyed before the first byte is read.
  const auto pub = id.to_public();
  for (auto b : pub.public_key()) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    got += buf;
  }
  EXPECT_EQ(got, want);
}

TEST(Scrypt, WorkFactorArgument) {
  // The full range 1 to 255 is accepted here, although scrypt cannot run with the upper values;
  // those are refused later, when wrapping or unwrapping.
  for (unsigned v = 1; v <= 255; ++v) EXPECT_EQ(parse_work_factor(std::to_string(v)), v);
  // One spelling per number: no sign, space, leading zero or trailing text. 256 is the first value
  // that no longer fits in a byte.
  for (const char* bad : {"0", "", "08", "010", "00", "1a", "20abc", "+9", "-1", "256", "1000", " 9"})
    EXPECT_FALSE(parse_work_factor(bad)) << bad;
}

TEST(FileKeyCopy, TakesTheBytesAndZeroesTheSource) {
  std::vector<std::uint8_t> raw(16);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0xa0 + i);
  platform::SecretVec plaintext{std::span<const std::uint8_t>(raw)};
  // Taken before the move, because the last check reads the source buffer itself. That works only
  // while the function wipes the bytes in place and leaves the buffer allocated.
  const std::uint8_t* held = plaintext.data();
  const FileKey key = FileKey::wrap_file_key_copy(std::move(plaintext));
  EXPECT_TRUE(std::equal(key.bytes().begin(), key.bytes().end(), raw.begin()));
  EXPECT_TRUE(std::all_of(held, held + 16, [](std::uint8_t b) { return b == 0; }));
}

TEST(Scrypt, StanzaTable) {
  ScryptRecipient rcpt(platform::SecretString("pw"), 10);
  auto fk = key16();
  auto w1 = rcpt.wrap_file_key(fk), w2 = rcpt.wrap_file_key(fk);
  ASSERT_TRUE(w1.ok() && w2.ok());
  const AgeStanza st = w1->stanzas[0];
  EXPECT_EQ(st.tag, "scrypt");
  ASSERT_EQ(st.args.size(), 2u);
  // The 16-byte salt is 128 bits, which unpadded Base64 writes in 22 characters.
  EXPECT_EQ(st.args[0].size(), 22u);
  EXPECT_EQ(st.args[1], "10");
  EXPECT_EQ(st.body.size(), 32u);
  ASSERT_EQ(w1->labels.size(), 1u);
  EXPECT_EQ(w1->labels.begin()->size(), 32u);
  for (char c : *w1->labels.begin()) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  // The label is new for each wrap, so it cannot match that of any other recipient. That keeps a
  // passphrase stanza from sharing a file with others.
  EXPECT_NE(w1->labels, w2->labels);
  EXPECT_NE(st.args[0], w2->stanzas[0].args[0]);
  EXPECT_NE(st.body, w2->stanzas[0].body);

  auto mod = [&](auto f) { AgeStanza s = st; f(s); return s; };
  auto b64 = [](std::size_t n) { return age_core::BASE64_NOPAD.encode(std::vector<std::uint8_t>(n, 3)); };
  // Target 8, maximum 12 (target + 4).
  struct Case { const char* name; AgeStanza s; const char* pass; int what; K kind; };
  // Unlike X25519, a passphrase that does not fit is an error, not a missing match. 13 is over the
  // ceiling of 8 + 4 and is refused; 12 is allowed, but the body was sealed under 10, so the
  // derived key differs and decryption fails.
  const Case cases[] = {
      {"good", st, "pw", 1, K::DecryptionFailed},
      {"other tag", mod([](AgeStanza& s) { s.tag = "X25519"; }), "pw", 0, K::DecryptionFailed},
      {"wrong passphrase", st, "nope", 2, K::DecryptionFailed},
      {"one argument", mod([](AgeStanza& s) { s.args.pop_back(); }), "pw", 2, K::InvalidHeader},
      {"leading zero", mod([](AgeStanza& s) { s.args[1] = "08"; }), "pw", 2, K::InvalidHeader},
      {"15-byte salt", mod([&](AgeStanza& s) { s.args[0] = b64(15); }), "pw", 2, K::InvalidHeader},
      {"17-byte salt", mod([&](AgeStanza& s) { s.args[0] = b64(17); }), "pw", 2, K::InvalidHeader},
      {"padded salt", mod([](AgeStanza& s) { s.args[0] += "=="; }), "pw", 2, K::InvalidHeader},
      {"31-byte body", mod([](AgeStanza& s) { s.body.resize(31); }), "pw", 2, K::InvalidHeader},
      {"33-byte body", mod([](AgeStanza& s) { s.body.resize(33); }), "pw", 2, K::InvalidHeader},
      {"above the maximum", mod([](AgeStanza& s) { s.args[1] = "13"; }), "pw", 2, K::ExcessiveWork},
      {"at the maximum, other key", mod([](AgeStanza& s) { s.args[1] = "12"; }), "pw", 2, K::DecryptionFailed},
      {"beyond scrypt's limit", mod([](AgeStanza& s) { s.args[1] = "60"; }), "pw", 2, K::ExcessiveWork},
  };
  for (const auto& c : cases) {
    ScryptIdentity id(platform::SecretString(c.pass), 8);
    // Raising the maximum to 255 takes the ordinary ceiling out of the way, so the refusal of 60
    // comes from what scrypt itself can do.
    if (std::string_view(c.name) == "beyond scrypt's limit") id.set_max_work_factor(255);
    auto o = outcome(id.unwrap_stanza(c.s));
    EXPECT_EQ(o.what, c.what) << c.name;
    if (c.what == 2) {
      EXPECT_EQ(o.kind, c.kind) << c.name;
    }
  }
  ScryptIdentity id(platform::SecretString("pw"), 8);
  auto r = id.unwrap_stanza(mod([](AgeStanza& s) { s.args[1] = "22"; }));
  // The error carries both the stanza's factor and the local target, from which a caller can
  // estimate the time.
  EXPECT_EQ(r->error().required, 22);
  EXPECT_EQ(r->error().target, 8);
  EXPECT_EQ(ScryptRecipient(platform::SecretString("x"), 11).wrap_file_key(fk)->stanzas[0].args[1], "11");
}

TEST(Scrypt, WrapRefusesAWorkFactorNoMeasurementGives) {
  const FileKey fk = key16();
  // 64 and above cannot come from the measurement; 54 to 63 can, but scrypt cannot derive them.
  const std::pair<std::uint8_t, const char*> cases[] = {{64, "log_n < 64"}, {255, "log_n < 64"},
                                                        {54, "scrypt derivation failed"},
                                                        {63, "scrypt derivation failed"}};
  for (const auto& [log_n, text] : cases) {
    // These values are a programming error and not bad input, so the wrap panics instead of
    // returning an error. 64 is stopped by the range check; 54 passes it and fails in the
    // derivation.
    try {
      (void)ScryptRecipient(platform::SecretString("pw"), log_n).wrap_file_key(fk);
      ADD_FAILURE() << "no panic at " << int(log_n);
    } catch (const platform::Panic& e) {
      EXPECT_EQ(std::string(e.what()), text) << int(log_n);
    }
  }
}

TEST(Scrypt, TargetWorkFactorRule) {
  using namespace std::chrono;
  // Models a machine by its time at log_n 10, doubling per step: 300 ms becomes 600 ms at 11 and
  // 1200 ms at 12. The rule picks the first step to pass one second, hence 12, and does not go
  // below 10.
  auto fixed = [](nanoseconds first) {
    return [first](unsigned log_n) -> std::optional<nanoseconds> { return first * (1 << (log_n - 10)); };
  };
  EXPECT_EQ(target_scrypt_work_factor_with(fixed(milliseconds(300))), 12);
  EXPECT_EQ(target_scrypt_work_factor_with(fixed(milliseconds(600))), 11);
  EXPECT_EQ(target_scrypt_work_factor_with(fixed(milliseconds(1500))), 10);
  EXPECT_EQ(target_scrypt_work_factor_with(fixed(nanoseconds(1))), 40);  // 2^30 ns passes one second
  // With no measurement to go by, the result falls back to 18.
  EXPECT_EQ(target_scrypt_work_factor_with([](unsigned) { return std::optional<nanoseconds>(); }), 18);
  // A clock that shows no time measures again one step up.
  std::vector<unsigned> asked;
  auto zero_then = [&](unsigned log_n) -> std::optional<nanoseconds> {
    asked.push_back(log_n);
    return log_n == 10 ? nanoseconds(0) : milliseconds(300);
  };
  // The zero at 10 gives nothing to double, so 11 is measured at 300 ms; 12 would take 600 ms and
  // 13 takes 1200 ms. The list of calls shows that the later steps are calculated, not measured.
  EXPECT_EQ(target_scrypt_work_factor_with(zero_then), 13);
  EXPECT_EQ(asked, (std::vector<unsigned>{10, 11}));
}

// The sealed identity's unlock measures its target again: a busy machine must not lower it so far that
// the file's own work factor (target + 4 is the ceiling) is refused. Every core is kept busy several times
// over while a thread of the lowest priority measures, so that it waits far longer than it works.
TEST(Scrypt, TargetWorkFactorHoldsOnABusyMachine) {
  // Must be measured before the load threads start, since it is the reference for the busy result.
  const std::uint8_t idle = target_scrypt_work_factor();
  std::atomic<bool> done{false};
  std::atomic<unsigned> running{0};
  std::vector<std::thread> load;
  // hardware_concurrency may return 0 when the count is unknown; max keeps at least four threads
  // running.
  const unsigned threads = 4 * std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) {
    load.emplace_back([&] {
      running.fetch_add(1);
      // volatile obliges the compiler to keep the loop's work, so the thread really occupies a
      // core.
      volatile std::uint64_t x = 0;
      while (!done.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  while (running.load() < threads) std::this_thread::yield();
  std::uint8_t lowest = 255;
  // On Linux the priority is set for this one thread, and an ordinary user cannot raise it again.
  // A thread of its own takes the low priority with it when it ends.
  std::thread([&] {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    for (int i = 0; i < 4; ++i) lowest = std::min(lowest, target_scrypt_work_factor());
  }).join();
  // Load threads hold references to the locals above and must be stopped and joined before the
  // test returns.
  done = true;
  for (auto& t : load) t.join();
  // A drop of two steps is tolerated, well inside the ceiling of four: with 18 idle, 16 busy
  // passes and still admits files up to 20, while 15 fails.
  EXPECT_GE(lowest + 2, idle) << "idle " << int(idle) << ", busy " << int(lowest);
}
