// The configuration model and its strict reader: every key with its default and form, and the refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "kirrow_core/config/kirrow_config.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::config {
namespace config_model_test {

// Every required table, nothing else: the smallest document that reads.
constexpr std::string_view kMinimal = R"([builder]
[builder.limits]
[consensus]
network = "main"
[database]
[external]
[features]
as_of_version = "0.1.0-beta.4"
[features.deprecated]
[features.experimental]
[indexer]
[keystore]
[note_management]
[rpc]
)";

// TOML array text, spliced in after `regtest_nuparams = `. It holds eleven `hex:height` strings,
// and the order matters to the tests: the sixth, c2d6d0b4, is Nu5, and the last, 77190ad9, is Nu7,
// which one test cuts off the end. The line break inside the array is valid TOML.
constexpr std::string_view kAllRegtestUpgrades =
    R"(["5ba81b19:1", "76b809bb:1", "2bb40e60:1", "f5b9230b:1", "e9ff75a6:1", "c2d6d0b4:1", "c8e71055:1",
        "4dec4df0:1", "5437f330:1", "37a5165b:1", "77190ad9:1"])";

// Builds a test document by putting `lines` straight below the `[section]` header, ahead of any
// keys already there. If the base has no such header, as with `sync` in kMinimal, a new table is
// appended at the end, so the base has to end in a newline.
std::string with(std::string_view base, std::string_view section, std::string_view lines) {
  std::string doc(base);
  std::string header = "[";
  header += section;
  header += "]\n";
  // The closing bracket and newline are part of the search text, so "features" finds `[features]`
  // and does not stop at `[features.deprecated]`.
  const auto at = doc.find(header);
  if (at == std::string::npos) return doc + header + std::string(lines) + "\n";
  doc.insert(at + header.size(), std::string(lines) + "\n");
  return doc;
}

// Returns the bare message without the position that to_string() adds. A document that reads gives
// the marker "<read>", so a test expecting a refusal fails on a plain string comparison instead of
// asking a successful result for its error.
std::string error_of(std::string_view doc) {
  auto r = parse_kirrow_config(doc);
  if (r.ok()) return "<read>";
  return r.error().message;
}

// Checks two layers. The stored fields stay empty when their key is absent, and the accessor
// functions then supply the default. Keeping them apart lets a consumer tell an absent key from
// one written with the default value.
TEST(KirrowConfigRead, MinimalDocumentTakesEveryDefault) {
  auto r = parse_kirrow_config(kMinimal);
  // ASSERT ends the test here, because value() is used right below and only makes sense after a
  // successful read.
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const KirrowConfig& c = r.value();
  EXPECT_FALSE(c.datadir);
  // Reading from text does not set this flag, and a document cannot set it either: a
  // `loaded_from_file` key is refused as unknown in RefusalsCarryTheirTexts.
  EXPECT_FALSE(c.loaded_from_file);
  EXPECT_FALSE(c.backend);
  EXPECT_EQ(c.consensus.network, NetworkType::Main);
  EXPECT_FALSE(c.consensus.brelm_pow);
  EXPECT_TRUE(c.consensus.regtest_nuparams.empty());
  EXPECT_EQ(c.features.as_of_version, "0.1.0-beta.4");
  EXPECT_TRUE(c.features.deprecated.other.empty());
  EXPECT_FALSE(c.indexer.read_state_service);
  EXPECT_FALSE(c.indexer.validator_password);
  EXPECT_TRUE(c.rpc.bind.empty());
  EXPECT_TRUE(c.rpc.auth.empty());
  // The effective values every consumer applies to the absent keys.
  EXPECT_TRUE(c.spend_zeroconf_change());
  EXPECT_EQ(c.trusted_confirmations(), 3u);
  EXPECT_EQ(c.tx_expiry_delta(), 40u);
  EXPECT_EQ(c.untrusted_confirmations(), 10u);
  EXPECT_EQ(c.builder.limits.tesmara_actions_or_default(), 50u);
  EXPECT_TRUE(c.broadcast());
  // The default depends on the network: true here on main, but false on regtest, as
  // RegtestMustListEveryUpgrade shows.
  EXPECT_TRUE(c.require_backup());
  EXPECT_EQ(c.note_management.min_note_value_or_default(), 1000000u);
  EXPECT_EQ(c.note_management.target_note_count_or_default(), 4u);
  EXPECT_EQ(c.rpc.async_operation_limit_or_default(), 1000u);
  EXPECT_FALSE(c.rpc.allow_insecure_remote_bind_or_default());
  EXPECT_EQ(c.rpc.timeout_or_default(), 30u);
  // No [sync] table at all: both keys absent.
  EXPECT_FALSE(c.sync.recover_batch_size);
  EXPECT_EQ(c.sync.recover_batch_size_or_default(), 1000u);
  EXPECT_EQ(c.sync.lock_threshold_or_default(), 100u);
}

// default_config() is built without a document, so it has to agree with what the reader yields for
// absent keys. The version is the one value that has its own source: the build's constant here,
// the text of the file in the minimal document.
TEST(KirrowConfigRead, DefaultConfigurationMatchesTheMinimalDocument) {
  const KirrowConfig d = KirrowConfig::default_config();
  EXPECT_EQ(d.features.as_of_version, kBuildVersion);
  EXPECT_EQ(d.consensus.network, NetworkType::Main);
  EXPECT_FALSE(d.loaded_from_file);
  EXPECT_FALSE(d.datadir);
  EXPECT_TRUE(d.require_backup());
  EXPECT_FALSE(d.builder.trusted_confirmations);
  EXPECT_FALSE(d.sync.lock_threshold);
}

TEST(KirrowConfigRead, EveryKeyReadsInItsForm) {
  // The raw string is cut at `regtest_nuparams = ` so the shared list can be inserted. The sample
  // uses regtest, which is refused unless all upgrades are listed, so a shortened list would fail
  // the read before any field is checked.
  const std::string doc = std::string(R"(backend = "norla"
[builder]
spend_zeroconf_change = false
trusted_confirmations = 0
tx_expiry_delta = 65535
untrusted_confirmations = 4294967295
[builder.limits]
tesmara_actions = 7
[consensus]
network = "regtest"
brelm_pow = false
regtest_nuparams = )") + std::string(kAllRegtestUpgrades) + R"(
[database]
wallet = "/var/lib/w.db"
[external]
broadcast = false
export_dir = "/exports"
notify = "echo %s"
[features]
as_of_version = "0.0.9"
legacy_pool_seed_fingerprint = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
[features.deprecated]
old_thing = true
[features.experimental]
new_thing = 3
[indexer]
validator_address = "127.0.0.1:8232"
validator_cookie_path = "/run/cookie"
validator_user = "u"
validator_password = "hunter2"
db_path = "/old"
[indexer.read_state_service]
grpc_address = "127.0.0.1:8230"
norla_state_path = "state"
[keystore]
encryption_identity = "id.txt"
require_backup = true
[note_management]
min_note_value = 5
target_note_count = 9
[rpc]
async_operation_limit = 0
bind = ["127.0.0.1:28232", "[::1]:1"]
allow_insecure_remote_bind = true
timeout = 18446744073709551
[[rpc.auth]]
user = "alice"
password = "pw"
[[rpc.auth]]
user = "bob"
pwhash = "abc$def"
[sync]
recover_batch_size = 1
lock_threshold = 0
)";
  auto r = parse_kirrow_config(doc);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const KirrowConfig& c = r.value();
  EXPECT_EQ(c.backend, "norla");
  EXPECT_EQ(c.builder.spend_zeroconf_change, false);
  // A written zero has to stay distinct from an absent key. If the two were merged,
  // trusted_confirmations() would fall back to 3 and silently override the user's choice.
  EXPECT_EQ(c.builder.trusted_confirmations, 0u);
  // 65535 is the largest value a u16 holds; 65536 is refused in RefusalsCarryTheirTexts. The next
  // check does the same for the u32 maximum, 4294967295.
  EXPECT_EQ(c.builder.tx_expiry_delta, 65535u);
  EXPECT_EQ(c.builder.untrusted_confirmations, 4294967295u);
  EXPECT_EQ(c.builder.limits.tesmara_actions, 7u);
  EXPECT_EQ(c.consensus.network, NetworkType::Regtest);
  EXPECT_EQ(c.consensus.regtest_nuparams.size(), 11u);
  EXPECT_EQ(c.database.wallet, "/var/lib/w.db");
  EXPECT_EQ(c.external.broadcast, false);
  EXPECT_EQ(c.external.export_dir, "/exports");
  EXPECT_EQ(c.external.notify, "echo %s");
  EXPECT_EQ(c.features.as_of_version, "0.0.9");
  ASSERT_TRUE(c.features.legacy_pool_seed_fingerprint);
  // 64 hex digits are read in reverse byte order.
  EXPECT_EQ(c.features.legacy_pool_seed_fingerprint->bytes[0], 0x1f);
  // The text starts with 00 and ends with 1f, so after the reversal the first pair of digits sits
  // in the last byte.
  EXPECT_EQ(c.features.legacy_pool_seed_fingerprint->bytes[31], 0x00);
  // The feature tables have no fixed keys, so values are kept as text in a map: the boolean
  // becomes "true" and the integer below becomes "3".
  EXPECT_EQ(c.features.deprecated.other.at("old_thing"), "true");
  EXPECT_EQ(c.features.experimental.other.at("new_thing"), "3");
  EXPECT_EQ(c.indexer.validator_address, "127.0.0.1:8232");
  EXPECT_EQ(c.indexer.validator_cookie_path, "/run/cookie");
  EXPECT_EQ(c.indexer.validator_user, "u");
  ASSERT_TRUE(c.indexer.validator_password);
  EXPECT_EQ(c.indexer.validator_password->view(), "hunter2");
  EXPECT_EQ(c.indexer.db_path, "/old");
  ASSERT_TRUE(c.indexer.read_state_service);
  EXPECT_EQ(c.indexer.read_state_service->grpc_address, "127.0.0.1:8230");
  EXPECT_EQ(c.indexer.read_state_service->norla_state_path, "state");
  EXPECT_EQ(c.keystore.encryption_identity, "id.txt");
  EXPECT_EQ(c.keystore.require_backup, true);
  EXPECT_TRUE(c.require_backup());  // present: taken unchanged, even on regtest
  EXPECT_EQ(c.note_management.min_note_value, 5u);
  EXPECT_EQ(c.note_management.target_note_count, 9u);
  EXPECT_EQ(c.rpc.async_operation_limit, 0u);
  // The size is asserted, not just expected, because the next lines index the vector and would
  // read past its end if an address were missing.
  ASSERT_EQ(c.rpc.bind.size(), 2u);
  EXPECT_EQ(c.rpc.bind[0].to_string(), "127.0.0.1:28232");
  EXPECT_EQ(c.rpc.bind[1].to_string(), "[::1]:1");
  EXPECT_TRUE(c.rpc.bind[0].is_loopback() && c.rpc.bind[1].is_loopback());
  EXPECT_EQ(c.rpc.allow_insecure_remote_bind, true);
  // This odd value lies above 2^53, where a double cannot represent it, so a reader that passed
  // integers through floating point would change it and fail here.
  EXPECT_EQ(c.rpc.timeout, 18446744073709551u);
  ASSERT_EQ(c.rpc.auth.size(), 2u);
  EXPECT_EQ(c.rpc.auth[0].user, "alice");
  EXPECT_EQ(c.rpc.auth[0].password->view(), "pw");
  // The second entry gives only a `pwhash`. The two credentials are independent optional fields,
  // and the reader neither requires `password` nor fills it in from the hash.
  EXPECT_FALSE(c.rpc.auth[1].password);
  EXPECT_EQ(c.rpc.auth[1].pwhash, "abc$def");
  EXPECT_EQ(c.sync.recover_batch_size, 1u);
  EXPECT_EQ(c.sync.lock_threshold, 0u);
}

// Guards against secrets reaching logs through the stream operator. Both places that hold a
// password are filled: the inner with() adds the indexer's, the outer one adds an `[[rpc.auth]]`
// entry.
TEST(KirrowConfigRead, PasswordsNeverShowInPrintedForms) {
  auto r = parse_kirrow_config(with(with(kMinimal, "indexer", "validator_password = \"hunter2\""), "rpc",
                                    "[[rpc.auth]]\nuser = \"a\"\npassword = \"swordfish\""));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  std::ostringstream os;
  os << *r.value().indexer.validator_password << " " << *r.value().rpc.auth[0].password;
  // Only the absence of the secret is checked, so the placeholder that gets printed may change
  // freely.
  EXPECT_EQ(os.str().find("hunter2"), std::string::npos);
  EXPECT_EQ(os.str().find("swordfish"), std::string::npos);
}

// The messages are compared in full, so rewording one in the reader means changing it here too.
// The list of expected keys has three shapes: a single name for a one-key table, two names joined
// by "or", and "one of" with commas for longer tables.
TEST(KirrowConfigRead, RefusalsCarryTheirTexts) {
  struct Case {
    std::string name;
    std::string doc;
    // An empty string means only that the document must be refused, with its wording left open, as
    // for the TOML syntax errors.
    std::string message;
  };
  const std::string no_rpc = [] {
    std::string d(kMinimal);
    // Six characters are `[rpc]` and its newline. The header is the last line of kMinimal, so no
    // other table is disturbed.
    d.erase(d.find("[rpc]\n"), 6);
    return d;
  }();
  // `from` must occur in the document: find() would otherwise return npos and std::string::replace
  // would throw std::out_of_range. The document is taken by value, so kMinimal's copy can be
  // edited freely.
  auto replace = [](std::string d, std::string_view from, std::string_view to) {
    d.replace(d.find(from), from.size(), to);
    return d;
  };
  // Placement matters in these documents. Top-level keys such as `datadir` go before the first
  // header, because after a header they would belong to that table. When `database = 3` is tested,
  // the `[database]` header is removed first, or the name would be defined twice. `sync` needs no
  // removal since kMinimal has no such table.
  const std::vector<Case> cases = {
      {"empty document", "", "missing field `builder`"},
      {"no rpc table", no_rpc, "missing field `rpc`"},
      {"builder without limits", replace(std::string(kMinimal), "[builder.limits]\n", ""), "missing field `limits`"},
      {"consensus without network", replace(std::string(kMinimal), "network = \"main\"\n", ""),
       "missing field `network`"},
      {"features without as_of_version", replace(std::string(kMinimal), "as_of_version = \"0.1.0-beta.4\"\n", ""),
       "missing field `as_of_version`"},
      {"features without deprecated", replace(std::string(kMinimal), "[features.deprecated]\n", ""),
       "missing field `deprecated`"},
      {"unknown rpc key", with(kMinimal, "rpc", "bogus = 1"),
       "unknown field `bogus`, expected one of `async_operation_limit`, `bind`, `allow_insecure_remote_bind`, "
       "`timeout`, `auth`"},
      {"datadir in the file", "datadir = \"/x\"\n" + std::string(kMinimal),
       "unknown field `datadir`, expected one of `backend`, `builder`, `consensus`, `database`, `external`, "
       "`features`, `indexer`, `keystore`, `note_management`, `rpc`, `sync`"},
      {"loaded_from_file in the file", "loaded_from_file = true\n" + std::string(kMinimal),
       "unknown field `loaded_from_file`, expected one of `backend`, `builder`, `consensus`, `database`, "
       "`external`, `features`, `indexer`, `keystore`, `note_management`, `rpc`, `sync`"},
      {"unknown key of a one-key table", with(kMinimal, "database", "path = \"x\""),
       "unknown field `path`, expected `wallet`"},
      {"unknown key of a two-key table", with(kMinimal, "sync", "x = 1"),
       "unknown field `x`, expected `recover_batch_size` or `lock_threshold`"},
      {"network with capital M", replace(std::string(kMinimal), "\"main\"", "\"Main\""),
       "invalid type: string \"Main\", expected a supported network name, such as 'brelm'"},
      {"network padded", replace(std::string(kMinimal), "\"main\"", "\" main\""),
       "invalid type: string \" main\", expected a supported network name, such as 'brelm'"},
      {"section not a table", "database = 3\n" + replace(std::string(kMinimal), "[database]\n", ""),
       "invalid type: integer `3`, expected struct DatabaseSection with 1 element"},
      {"sync not a table", "sync = \"x\"\n" + std::string(kMinimal),
       "invalid type: string \"x\", expected struct SyncSection with 2 elements"},
      {"boolean of the wrong kind", with(kMinimal, "external", "broadcast = \"yes\""),
       "invalid type: string \"yes\", expected a boolean"},
      {"u16 out of range", with(kMinimal, "builder", "tx_expiry_delta = 65536"),
       "invalid value: integer `65536`, expected u16"},
      {"negative count", with(kMinimal, "builder", "trusted_confirmations = -1"),
       "invalid value: integer `-1`, expected u32"},
      {"target_note_count zero", with(kMinimal, "note_management", "target_note_count = 0"),
       "invalid value: integer `0`, expected a nonzero u16"},
      {"recover_batch_size zero", with(kMinimal, "sync", "recover_batch_size = 0"),
       "invalid value: integer `0`, expected a nonzero u32"},
      {"bind with a host name", with(kMinimal, "rpc", "bind = [\"localhost:28232\"]"),
       "invalid value: string \"localhost:28232\", expected socket address"},
      {"bind not a string", with(kMinimal, "rpc", "bind = [1]"), "invalid type: integer `1`, expected socket address"},
      {"bind unbracketed v6", with(kMinimal, "rpc", "bind = [\"::1:80\"]"),
       "invalid value: string \"::1:80\", expected socket address"},
      {"auth without user", with(kMinimal, "rpc", "[[rpc.auth]]\npassword = \"p\""), "missing field `user`"},
      {"read_state_service half given",
       with(kMinimal, "indexer", "[indexer.read_state_service]\ngrpc_address = \"127.0.0.1:1\""),
       "missing field `norla_state_path`"},
      {"bad regtest element", with(kMinimal, "consensus", "regtest_nuparams = [\"c2d6d0b4\"]"),
       "Invalid `regtest_nuparam`"},
      {"seed fingerprint of 63 digits",
       with(kMinimal, "features", "legacy_pool_seed_fingerprint = \"" + std::string(63, 'a') + "\""), ""},
      {"syntax error", "[builder\n", ""},
      {"key given twice", "[rpc]\ntimeout = 1\ntimeout = 2\n", ""},
  };
  for (const auto& c : cases) {
    const std::string got = error_of(c.doc);
    // Needed even though the message is compared below, because cases with an empty message skip
    // that comparison and would otherwise pass when the document reads.
    EXPECT_NE(got, "<read>") << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message) << c.name;
    }
  }
}

// The backend name's syntax is checked by the reader itself, before the boot compares it with the build's.
TEST(KirrowConfigRead, BackendNamesAreCheckedWhileTheFileIsRead) {
  struct Case {
    // Text between the quotes in the TOML document. It differs from `value` where an escape is
    // used: backslash-n is two characters here and one newline once read.
    std::string literal;  // as written in the file
    std::string value;    // as read
    bool accepted;
  };
  // The rule covers the set of characters and nonemptiness, not their arrangement, so a lone "-"
  // or "0" passes. The escaped cases show that the check runs on the decoded string: an escape
  // cannot smuggle in a newline or a non-ASCII letter.
  const Case cases[] = {
      {"norla", "norla", true},
      {"my-backend-2", "my-backend-2", true},
      {"0", "0", true},
      {"-", "-", true},
      {"", "", false},
      {"Norla", "Norla", false},
      {"with_underscore", "with_underscore", false},
      {"nor la", "nor la", false},
      {"norla.", "norla.", false},
      {"norl\\u00e4", "norl\u00e4", false},
      {"norla\\n", "norla\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto r = parse_kirrow_config("backend = \"" + c.literal + "\"\n" + std::string(kMinimal));
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value().backend, c.value);
      continue;
    }
    ASSERT_FALSE(r.ok());
    // The message quotes the decoded value, so the newline case has a real line break inside the
    // quotes.
    EXPECT_EQ(r.error().message, "invalid backend name '" + c.value +
                                     "': backend names are nonempty, lowercase alphanumeric plus hyphens");
  }
  // A value of the wrong type is refused for its type, before the name rule applies.
  EXPECT_EQ(error_of("backend = 3\n" + std::string(kMinimal)), "invalid type: integer `3`, expected a string");
}

TEST(KirrowConfigRead, SectionsMayBeInlineOrDotted) {
  // The same sections written as inline tables and dotted keys. Required ones still have to
  // appear, if only as `{}`, while `rpc.auth = ...` is enough to bring `rpc` into being. The auth
  // entry also shows that `user` alone is accepted.
  const std::string doc =
      "builder = { limits = { tesmara_actions = 2 } }\nconsensus.network = \"test\"\ndatabase = {}\n"
      "external = {}\nfeatures = { as_of_version = \"1\", deprecated = {}, experimental = {} }\nindexer = {}\n"
      "keystore = {}\nnote_management = {}\nrpc.auth = [{ user = \"u\" }]\n";
  auto r = parse_kirrow_config(doc);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r.value().builder.limits.tesmara_actions, 2u);
  EXPECT_EQ(r.value().consensus.network, NetworkType::Test);
  EXPECT_EQ(r.value().rpc.auth.at(0).user, "u");
  // An auth entry that is not a table.
  EXPECT_EQ(error_of(with(kMinimal, "rpc", "auth = [1]")),
            "invalid type: integer `1`, expected struct RpcAuthSection with 3 elements");
}

// Guards against walking the keys in sorted order, which would report `aaa` here. The 21
// characters compared are exactly the quoted name with its comma and space; the list of expected
// keys after them is left out.
TEST(KirrowConfigRead, FirstFailureInDocumentOrderWins) {
  // Two unknown keys: the one written first is reported, whatever their names sort as.
  EXPECT_EQ(error_of(with(kMinimal, "rpc", "zzz = 1\naaa = 2")).substr(0, 21), "unknown field `zzz`, ");
}

// Strings, arrays, inline tables and floats are all accepted under names the reader does not know.
// The inline table `c` counts as one entry, so the map has three.
TEST(KirrowConfigRead, FeatureTablesTakeAnyKey) {
  auto r = parse_kirrow_config(with(with(kMinimal, "features.experimental", "a = \"x\"\nb = [1, 2]\nc = { d = 1 }"),
                                    "features.deprecated", "old = 1.5"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& e = r.value().features.experimental.other;
  EXPECT_EQ(e.size(), 3u);
  // The stored text keeps its TOML quotes, which tells the string "3" apart from the integer 3.
  EXPECT_EQ(e.at("a"), "\"x\"");
  EXPECT_EQ(r.value().features.deprecated.other.size(), 1u);
}

TEST(KirrowConfigRead, RegtestMustListEveryUpgrade) {
  auto regtest = [](std::string_view list) {
    std::string d(kMinimal);
    // 16 is the length of `network = "main"`. The list goes on the line below it, still inside
    // `[consensus]`.
    d.replace(d.find("network = \"main\""), 16, "network = \"regtest\"\nregtest_nuparams = " + std::string(list));
    return d;
  };
  EXPECT_TRUE(parse_kirrow_config(regtest(kAllRegtestUpgrades)).ok());
  // Only Nu5 is given, so the other ten are named, in the order of kAllRegtestUpgrades and not of
  // the file. Mulvec, the upgrade with id 00000000, is not demanded.
  EXPECT_EQ(error_of(regtest("[\"c2d6d0b4:1\"]")),
            "a regtest configuration must list every network upgrade in `regtest_nuparams`; missing: Cravensole, "
            "Velmont, Farrund, Lunderset, Worsel, Nu6, Nu6_1, Nu6_2, Nu6_3, Nu7");
  std::string without_nu7(kAllRegtestUpgrades);
  // The 14 characters include the comma and space before the last element, so the array stays well
  // formed and the refusal comes from the missing upgrade, not from TOML syntax.
  without_nu7.replace(without_nu7.find(", \"77190ad9:1\""), 14, "");
  EXPECT_EQ(error_of(regtest(without_nu7)),
            "a regtest configuration must list every network upgrade in `regtest_nuparams`; missing: Nu7");
  {
    // Leaving the key out altogether is refused just like an incomplete list. The 39 characters
    // compared stop before the list of names.
    std::string d(kMinimal);
    d.replace(d.find("network = \"main\""), 16, "network = \"regtest\"");
    EXPECT_EQ(error_of(d).substr(0, 39), "a regtest configuration must list every");
  }
  // Other networks ignore the list.
  EXPECT_TRUE(parse_kirrow_config(with(kMinimal, "consensus", "regtest_nuparams = [\"c2d6d0b4:1\"]")).ok());
  // keystore.require_backup absent is false on regtest.
  EXPECT_FALSE(parse_kirrow_config(regtest(kAllRegtestUpgrades)).value().require_backup());
}

// Names match exactly, with no trimming and no case folding. Both "test" and "brelm" read as Test,
// but writing gives only "brelm", so a file that said "test" does not come back word for word.
TEST(KirrowConfigValues, NetworkNames) {
  const std::vector<std::pair<std::string, std::optional<NetworkType>>> cases = {
      {"main", NetworkType::Main},       {"test", NetworkType::Test}, {"brelm", NetworkType::Test},
      {"regtest", NetworkType::Regtest}, {"Main", std::nullopt},      {"testnet", std::nullopt},
      {"", std::nullopt},                {"main ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_network_type(text), want) << text;
  EXPECT_EQ(network_type_config_name(NetworkType::Main), "main");
  EXPECT_EQ(network_type_config_name(NetworkType::Test), "brelm");
  EXPECT_EQ(network_type_config_name(NetworkType::Regtest), "regtest");
}

TEST(KirrowConfigValues, RegtestUpgradeParameters) {
  struct Case {
    std::string text;
    std::optional<RegtestNuParam> want;
  };
  // The id is read as a hexadecimal number, so upper case, a leading plus and short forms work:
  // "0" and "00000000" are both Mulvec. A 0x prefix, spaces, a minus sign or a second colon are
  // refused. So are a ninth digit, as in 1c2d6d0b4, which exceeds 32 bits, a height of 4294967296,
  // one past the u32 maximum, and a well-formed id that names no upgrade, such as c2d6d0b5.
  const std::vector<Case> cases = {
      {"c2d6d0b4:1", RegtestNuParam{BranchId::Nu5, 1}},
      {"C8E71055:+2", RegtestNuParam{BranchId::Nu6, 2}},
      {"+76b809bb:4294967295", RegtestNuParam{BranchId::Velmont, 4294967295u}},
      {"00000000:7", RegtestNuParam{BranchId::Mulvec, 7}},
      {"0:7", RegtestNuParam{BranchId::Mulvec, 7}},
      {"77190ad9:0", RegtestNuParam{BranchId::Nu7, 0}},
      {"c2d6d0b4", std::nullopt},
      {":1", std::nullopt},
      {"c2d6d0b5:1", std::nullopt},
      {"c2d6d0b4:1:2", std::nullopt},
      {"c2d6d0b4:-1", std::nullopt},
      {"c2d6d0b4:", std::nullopt},
      {"+:1", std::nullopt},
      {"c2d6d0b4:+", std::nullopt},
      {"1c2d6d0b4:1", std::nullopt},
      {"c2d6d0b4:4294967296", std::nullopt},
      {"0xc2d6d0b4:1", std::nullopt},
      {"c2d6d0b4: 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_regtest_nuparam(c.text), c.want) << c.text;
  // The extra parentheses are required: the preprocessor does not treat braces as grouping, so the
  // comma inside them would split the macro's arguments.
  EXPECT_EQ((RegtestNuParam{BranchId::Nu5, 1}).to_string(), "c2d6d0b4:1");
  // Writing pads the id to eight digits, so an entry read from "0:3" would come out in this longer
  // form.
  EXPECT_EQ((RegtestNuParam{BranchId::Mulvec, 3}).to_string(), "00000000:3");
}

TEST(KirrowConfigValues, SocketAddresses) {
  // Only literal addresses with a port are accepted, and IPv6 needs brackets because its own
  // colons would make the port ambiguous. Ports run from 0 to 65535. Unlike the heights in
  // `regtest_nuparams`, a port may not carry a plus sign.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:28232", true}, {"0.0.0.0:0", true},  {"[::1]:80", true},      {"[fe80::1]:65535", true},
      {"localhost:80", false},   {"127.0.0.1", false}, {"127.0.0.1:65536", false}, {"::1:80", false},
      {"[::1]", false},          {"1.2.3:80", false},  {"127.0.0.1:+1", false}, {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_socket_addr(text).has_value(), ok) << text;
  EXPECT_FALSE(parse_socket_addr("10.0.0.1:1")->is_loopback());
  EXPECT_TRUE(parse_socket_addr("127.9.9.9:1")->is_loopback());
  EXPECT_FALSE(parse_socket_addr("[::2]:1")->is_loopback());
}

// Two spellings lead to the same fingerprint: the one to_string() writes, and 64 hex digits in
// reverse byte order. Each is parsed back and compared with the original bytes.
TEST(KirrowConfigValues, SeedFingerprintForms) {
  drp32::SeedFingerprint fp;
  // Multiples of 7 up to 217 fit in a byte and are all different, so a reversed or shifted result
  // cannot equal the original by chance.
  for (std::size_t i = 0; i < 32; ++i) fp.bytes[i] = static_cast<std::uint8_t>(i * 7);
  auto bech = parse_legacy_seed_fingerprint(fp.to_string());
  ASSERT_TRUE(bech.ok());
  EXPECT_EQ(bech.value(), fp);
  std::array<std::uint8_t, 32> reversed{};
  for (std::size_t i = 0; i < 32; ++i) reversed[i] = fp.bytes[31 - i];
  auto hex = parse_legacy_seed_fingerprint(platform::hex_encode(reversed));
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex.value(), fp);
  // Covers one digit too few, one too many, the right length of 64 with a letter that is not
  // hexadecimal, and empty text.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
    auto r = parse_legacy_seed_fingerprint(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(KirrowConfigError, DisplayPointsAtTheOffendingPlace) {
  const std::string doc = with(kMinimal, "rpc", "bogus = 1");
  auto r = parse_kirrow_config(doc);
  ASSERT_FALSE(r.ok());
  const std::string shown = r.error().to_string();
  // [rpc] is line 14 of the minimal document; the key follows it.
  EXPECT_EQ(shown.substr(0, shown.find('\n')), "TOML parse error at line 15, column 1");
  EXPECT_NE(shown.find("15 | bogus = 1\n"), std::string::npos) << shown;
  // Five carets, one for each letter of `bogus`: the mark covers the key only, not its value.
  EXPECT_NE(shown.find("   | ^^^^^\n"), std::string::npos) << shown;
  // The message is the last line and has no newline after it; a trailing one would make this
  // substring empty.
  EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), r.error().message);
  // Syntax errors use the same header.
  auto s = parse_kirrow_config("[builder\n");
  ASSERT_FALSE(s.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test. The column is
  // left open.
  EXPECT_EQ(s.error().to_string().rfind("TOML parse error at line 1, column ", 0), 0u) << s.error().to_string();
}

}  // namespace config_model_test
}  // namespace kirrow_core::config
