/*
 * Pins the exact wording of the error types and the lookup rules of the message catalogue behind
 * them. Most tests are tables that pair an error value with its full text, so changing a message
 * means changing its row here. Values inserted into a translated sentence are expected between
 * invisible Unicode marks, which the iso helper adds; fixed words and passed-through I/O texts
 * have none. The last test covers missing ids, the log event they cause, and lookups from several
 * threads.
 */
#include <gtest/gtest.h>

#include "platform/test_support/log_capture.hpp"

#include "age/error.hpp"
#include "age/messages.hpp"

#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace age;

namespace {
// These are the Unicode marks first strong isolate and pop directional isolate. They keep
// right-to-left text in an inserted value from reordering the sentence around it. They are
// invisible when printed, so a mismatch may look like two equal strings.
const std::string FSI = "\u2068", PDI = "\u2069";
std::string iso(const std::string& s) { return FSI + s + PDI; }
}  // namespace

TEST(Errors, EveryDecryptText) {
  using K = AgeDecryptError::Kind;
  struct Case { AgeDecryptError e; std::string text; };
  // The seconds are 2 to the power of required minus target: 22 and 18 give 2^4 = 16, and 52 and 0
  // give 2^52. The pair 130 and 30 gives 2^100, which does not fit in 64 bits and must still be
  // printed in full, without rounding or an exponent. A single plugin error is shown by its own
  // text, while two get a heading and one "- " line each.
  const Case cases[] = {
      {K::DecryptionFailed, "Decryption failed"},
      {AgeDecryptError::excessive_work(22, 18),
       "Excessive work parameter for passphrase.\nDecryption would take around " + iso("16") + " seconds."},
      {AgeDecryptError::excessive_work(52, 0),
       "Excessive work parameter for passphrase.\nDecryption would take around " + iso("4503599627370496") + " seconds."},
      {AgeDecryptError::excessive_work(130, 30),
       "Excessive work parameter for passphrase.\nDecryption would take around " +
           iso("1267650600228229401496703205376") + " seconds."},
      {K::InvalidHeader, "Header is invalid"},
      {K::InvalidMac, "Header MAC is invalid"},
      {AgeDecryptError::from_io(IoError(IoErrorKind::UnexpectedEof, "age file is truncated")), "age file is truncated"},
      {K::KeyDecryptionFailed, "Failed to decrypt an encrypted key"},
      {K::NoMatchingKeys, "No matching keys found"},
      {AgeDecryptError::plugin_errors({AgePluginError::identity("age-plugin-x", "bad")}),
       "'" + iso("age-plugin-x") + "' couldn't use an identity: " + iso("bad")},
      {AgeDecryptError::plugin_errors({AgePluginError::internal("a"), AgePluginError::other("k", {"m"}, "")}),
       "Plugin returned multiple errors:\n- (internal) a\n- (k m)\n"},
      {AgeDecryptError::plugin_resolve(PluginResolveError::missing("age-plugin-y")),
       "Could not find '" + iso("age-plugin-y") + "' on the PATH.\nHave you installed the plugin?"},
      {AgeDecryptError::plugin_resolve(PluginResolveError::invalid_name("a b")), "Invalid plugin name '" + iso("a b") + "'."},
      {K::UnknownFormat, "Unknown age format.\nHave you tried upgrading to the latest version?"},
  };
  // The debug form is printed on failure to show which row went wrong.
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text) << c.e.debug();
  EXPECT_EQ(AgeDecryptError::excessive_work(22, 18).debug(), "ExcessiveWork { required: 22, target: 18 }");
  // A copied I/O error keeps kind and text, not the payload object.
  auto died = AgeDecryptError::from_io(IoError(IoErrorKind::ConnectionAborted, std::make_shared<PluginDiedError>("age-plugin-z")));
  auto copy = died.clone();
  EXPECT_EQ(copy.io->kind(), IoErrorKind::ConnectionAborted);
  // The text survives although the payload does not, so code that needs the PluginDiedError object
  // has to look at the original and not at a clone.
  EXPECT_EQ(copy.to_string(), died.to_string());
  EXPECT_EQ(copy.io->payload(), nullptr);
}

TEST(Errors, EveryEncryptAndPluginText) {
  using K = AgeEncryptError::Kind;
  struct Case { AgeEncryptError e; std::string text; };
  // The labelled side is named first whichever argument it came from, so {"x"} with {} and {} with
  // {"y"} give the same sentence. Several labels are joined by a comma and a space inside one pair
  // of marks. An error that wraps another, such as encrypted_identities, shows the inner text
  // unchanged.
  const Case cases[] = {
      {AgeEncryptError::encrypted_identities(AgeDecryptError::Kind::KeyDecryptionFailed), "Failed to decrypt an encrypted key"},
      {AgeEncryptError::incompatible({"x"}, {}),
       "Cannot encrypt to a recipient with labels '" + iso("x") + "' alongside a recipient with no labels"},
      {AgeEncryptError::incompatible({}, {"y"}),
       "Cannot encrypt to a recipient with labels '" + iso("y") + "' alongside a recipient with no labels"},
      {AgeEncryptError::incompatible({"a", "b"}, {"c"}),
       "Cannot encrypt to a recipient with labels '" + iso("a, b") + "' alongside a recipient with labels '" + iso("c") + "'"},
      {AgeEncryptError::invalid_labels({"p q"}), "The first recipient requires one or more invalid labels: '" + iso("p q") + "'"},
      {AgeEncryptError::from_io(IoError(IoErrorKind::BrokenPipe, "Broken pipe")), "Broken pipe"},
      {K::MissingRecipients, "Missing recipients."},
      {K::MixedRecipientAndPassphrase, "scrypt::Recipient can't be used with other recipients."},
      {AgeEncryptError::plugin_errors({AgePluginError::recipient_error("age-plugin-x", "age1x1...", "nope")}),
       "'" + iso("age-plugin-x") + "' couldn't use recipient " + iso("age1x1...") + ": " + iso("nope")},
      {AgeEncryptError::plugin_resolve(PluginResolveError::missing("age-plugin-q")),
       "Could not find '" + iso("age-plugin-q") + "' on the PATH.\nHave you installed the plugin?"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text) << c.e.debug();
  // The kind and the metadata share the parentheses, separated by spaces. The message follows
  // after a space, and with an empty message that space is dropped too, as the next check shows.
  EXPECT_EQ(AgePluginError::other("internal", {"a", "b"}, "boom").to_string(), "(internal a b) boom");
  EXPECT_EQ(AgePluginError::other("internal", {}, "").to_string(), "(internal)");
  EXPECT_EQ(PluginDiedError("age-plugin-x").text(),
            "'" + iso("age-plugin-x") + "' unexpectedly died.\nIf you are developing a plugin, run with " +
                iso("AGEDEBUG=plugin") + " for more information.\nWarning: this prints private encryption key material to standard error.");
  EXPECT_EQ(PluginDiedError("p").debug(), "PluginDiedError { binary_name: \"p\" }");
  // Debug renderings: every variant with its named fields.
  for (const auto& [shown, expected] : std::vector<std::pair<std::string, std::string>>{
           {PluginResolveError::invalid_name("a b").debug(), "InvalidPluginName { name: \"a b\" }"},
           {PluginResolveError::missing("age-plugin-q").debug(), "MissingPlugin { binary_name: \"age-plugin-q\" }"},
           {AgePluginError::identity("age-plugin-x", "m").debug(), "Identity { binary_name: \"age-plugin-x\", message: \"m\" }"},
           {AgePluginError::recipient_error("age-plugin-x", "age1x", "m").debug(),
            "Recipient { binary_name: \"age-plugin-x\", recipient: \"age1x\", message: \"m\" }"},
           {AgePluginError::other("internal", {"a"}, "m").debug(),
            "Other { kind: \"internal\", metadata: [\"a\"], message: \"m\" }"}})
    EXPECT_EQ(shown, expected);
  // From an error stanza: no arguments gives kind "unknown"; a bad UTF-8 body is replaced.
  auto e = AgePluginError::from_error_stanza({"error", {}, {'a', 0xff, 'b'}});
  // The first stanza argument becomes the kind and the rest become metadata, as the e2 case below
  // shows with "internal" and "m1".
  EXPECT_EQ(e.other_kind, "unknown");
  // The byte 0xff never occurs in valid UTF-8. It alone is replaced by U+FFFD, and the letters on
  // both sides are kept.
  EXPECT_EQ(e.message, "a\uFFFDb");
  auto e2 = AgePluginError::from_error_stanza({"error", {"internal", "m1"}, {'x'}});
  EXPECT_EQ(e2.to_string(), "(internal m1) x");
}

TEST(Errors, EveryKeyFileText) {
  using K = KeyFileError::Kind;
  // Fills every field whatever the kind, each with a different value, so a message that reads the
  // wrong field shows a text that does not match.
  auto make = [](K k) {
    KeyFileError e;
    e.kind = k;
    e.filename = "f.txt";
    e.recipient = "age1bad";
    e.line_number = 7;
    e.io = IoError(IoErrorKind::NotFound, "No such file or directory (os error 2)");
    e.decrypt = AgeDecryptError(AgeDecryptError::Kind::KeyDecryptionFailed);
    e.resolve = PluginResolveError::invalid_name("x y");
    return e;
  };
  // EncryptedIdentities, Io and PluginResolve add no words of their own; they print the nested
  // decrypt, io and resolve errors. Those members must therefore be set whenever one of these
  // kinds is used.
  const std::pair<K, std::string> cases[] = {
      {K::EncryptedIdentities, "Failed to decrypt an encrypted key"},
      {K::IdentityEncryptedWithoutPassphrase, "Identity file '" + iso("f.txt") + "' is encrypted with age but not with a passphrase."},
      {K::IdentityNotFound, "Identity file not found: " + iso("f.txt")},
      {K::InvalidRecipient, "Invalid recipient '" + iso("age1bad") + "'."},
      {K::InvalidRecipientsFile, "Recipients file '" + iso("f.txt") + "' contains non-recipient data on line " + iso("7") + "."},
      {K::Io, "No such file or directory (os error 2)"},
      {K::MissingRecipientsFile, "Recipients file not found: " + iso("f.txt")},
      {K::MultipleStdin, "Standard input can't be used for multiple purposes."},
      {K::PluginResolve, "Invalid plugin name '" + iso("x y") + "'."},
  };
  for (const auto& [k, text] : cases) EXPECT_EQ(make(k).to_string(), text);
  AgeIdentityFileConvertError w;
  w.kind = AgeIdentityFileConvertError::Kind::FailedToWriteOutput;
  w.io = IoError(IoErrorKind::BrokenPipe, "Broken pipe");
  // Here the I/O text is a value inserted into a sentence, so it gets the marks, unlike the bare
  // Io case above.
  EXPECT_EQ(w.to_string(), "Failed to write to output: " + iso("Broken pipe"));
  w.kind = AgeIdentityFileConvertError::Kind::NoIdentities;
  w.filename = "keys.txt";
  // With a file name the message names the file; FileAndConvertTexts covers the same kind without
  // one.
  EXPECT_EQ(w.to_string(), "No identities found in file '" + iso("keys.txt") + "'.");
}

// Reuses one error object and switches only its kind, so fields left from the previous kind must
// not leak into the next text: MultipleStdin shows neither the file name nor the line number still
// stored in k.
TEST(Errors, FileAndConvertTexts) {
  KeyFileError k;
  k.kind = KeyFileError::Kind::InvalidRecipientsFile;
  k.filename = "r.txt";
  k.line_number = 3;
  EXPECT_EQ(k.to_string(), "Recipients file '" + iso("r.txt") + "' contains non-recipient data on line " + iso("3") + ".");
  k.kind = KeyFileError::Kind::IdentityEncryptedWithoutPassphrase;
  EXPECT_EQ(k.to_string(), "Identity file '" + iso("r.txt") + "' is encrypted with age but not with a passphrase.");
  k.kind = KeyFileError::Kind::MultipleStdin;
  EXPECT_EQ(k.to_string(), "Standard input can't be used for multiple purposes.");
  AgeIdentityFileConvertError c;
  c.kind = AgeIdentityFileConvertError::Kind::IdentityFileContainsPlugin;
  c.plugin_name = "yubikey";
  // No file name has been set, so the quotes hold just an empty pair of marks. The "age-plugin-"
  // prefix is part of the sentence and stays outside the marks; plugin_name holds only the part
  // after it.
  EXPECT_EQ(c.to_string(), "Identity file '" + iso("") + "' contains identities for 'age-plugin-" + iso("yubikey") +
                               "'.\nTry using 'age-plugin-" + iso("yubikey") + "' to convert this identity to a recipient.");
  c.kind = AgeIdentityFileConvertError::Kind::NoIdentities;
  c.filename.reset();
  // For this kind a missing file name means that the input came from standard input, and the
  // sentence changes accordingly.
  EXPECT_EQ(c.to_string(), "No identities found in standard input.");
  AgeReadError r;
  r.recipient = "#x";
  EXPECT_EQ(r.to_string(), "Invalid recipient '" + iso("#x") + "'.");
}

TEST(Messages, CatalogueLookupRules) {
  EXPECT_EQ(fl("cli-passphrase-prompt"), "Passphrase");
  // An empty argument still gets its marks, so the result is not the same as a sentence with plain
  // empty quotes.
  EXPECT_EQ(fl("encrypted-passphrase-prompt", {{"filename", ""}}), "Type passphrase for encrypted identity '" + iso("") + "'");
  EXPECT_EQ(fl("err-stream-last-chunk-empty"), "Last STREAM chunk is empty. Please report this, and/or try an older age version.");
  {
    // A missing id is an error event of the age catalogue, naming the id.
    auto capture = platform::test_support::LogCapture::install();
    // An unknown id does not throw; the caller gets this readable text, which can end up on the
    // user's screen.
    EXPECT_EQ(fl("no-such-message"), "No localization for id: \"no-such-message\"");
    // Removing the subscriber before reading the events ends the capture, so the lookups further
    // down are not recorded in it.
    platform::log::set_subscriber(nullptr);
    const auto events = capture->events();
    // Has to be fatal, because front() on an empty list is undefined behaviour.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().level, platform::log::Level::Error);
    EXPECT_EQ(events.front().target, "age::i18n");
    EXPECT_NE(events.front().message.find("no-such-message"), std::string::npos) << events.front().message;
  }
  // A backslash works as a separator in the file name, so paths written in the Windows style find
  // the same entry. A language that is not in the catalogue gives an empty result.
  EXPECT_TRUE(age_message_file("en-US\\age.ftl").has_value());
  EXPECT_FALSE(age_message_file("de/age.ftl").has_value());
  // First use from several threads builds one catalogue.
  std::vector<std::thread> ts;
  // Sized in advance so that each thread assigns to its own element and the vector never
  // reallocates, which is why no lock is needed.
  std::vector<std::string> out(4);
  // i is captured by value, since the loop goes on changing it while the threads run; out is
  // captured by reference and has to outlive them.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { out[i] = fl("err-header-invalid"); });
  // Joining must come before the strings are read, and also before ts is destroyed, as destroying
  // a joinable thread ends the program.
  for (auto& t : ts) t.join();
  for (auto& s : out) EXPECT_EQ(s, "Header is invalid");
}
