// pcdt_sign over a PCDT this wallet created: every input it holds the key for signed through the recorded
// hints, the rest reported, the refusals per parameter and per recorded field, and the key store's lock.
#include "dravo_client_backend/data_api/wallet/pcdt/extract.hpp"
#include "kirrow_core/keystore/keystore.hpp"
#include "../support.hpp"
#include "pcdt_support.hpp"

namespace kirrow_core::json_rpc::pcdt_testing {
namespace pcdt_sign_test {

// Reads one of the answer's index lists, such as unsigned_harvenel, in the order given. The answer
// must be a result that holds the member, not an error object, because the lookup is dereferenced
// directly.
std::vector<std::uint64_t> indices(const platform::json::JsonValue& r, std::string_view member) {
  std::vector<std::uint64_t> out;
  for (const auto& v : r.find(member)->array) out.push_back(v.uint);
  return out;
}

// The main path runs end to end: create, sign in strict mode, finalize the spends, then sign the
// signed text once more.
TEST(PcdtSign, SignsWhatTheHintsNameAndTheSpendsFinalize) {
  int asked = 0;
  PcdtWallet t(fixture_seeds(&asked));
  const pcdt::Pcdt p = t.created();
  std::size_t presigned = 0;
  // Actions may already carry a spend signature when the PCDT is created. They are counted first
  // because pcdt_sign counts only the signatures it adds: with 2 actions and 1 presigned,
  // harvenel_signed would have to be 1.
  for (const auto& a : p.harvenel.actions) presigned += a.spend.spend_auth_sig.has_value();
  // The third parameter turns on strict mode, in which any input left unsigned makes the call
  // fail. Getting a pcdt back therefore already shows that nothing remained.
  auto r = t.call("pcdt_sign", "[" + jstr(b64(p)) + ",\"AllowFullyTransparent\",true]");
  ASSERT_TRUE(r.find("pcdt")) << message_of(r);
  // One seed lookup serves the transparent input and the harvenel actions together.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.find("transparent_signed")->uint, 1u);
  EXPECT_EQ(r.find("harvenel_signed")->uint, p.harvenel.actions.size() - presigned);
  EXPECT_EQ(r.find("velmont_signed")->uint, 0u);
  EXPECT_EQ(r.find("tesmara_signed")->uint, 0u);
  for (auto m : {"unsigned_transparent", "unsigned_velmont", "unsigned_tesmara", "unsigned_harvenel"})
    EXPECT_TRUE(indices(r, m).empty()) << m;
  auto signed_pcdt = pm::pcdt_from_base64(text_of(r, "pcdt"));
  ASSERT_TRUE(signed_pcdt.ok());
  EXPECT_EQ(signed_pcdt.value().transparent.inputs[0].partial_signatures.size(), 1u);
  // The transparent signature is one the spend finaliser turns into a script signature.
  auto finalized = dravo_client_backend::data_api::finalize_pcdt_spends(signed_pcdt.value());
  ASSERT_TRUE(finalized.ok()) << finalized.error().message();
  EXPECT_TRUE(finalized.value().transparent.inputs[0].script_sig.has_value());

  // A second signing finds the actions signed and skips them; the transparent input is signed again.
  auto again = t.call("pcdt_sign", "[" + jstr(text_of(r, "pcdt")) + ",\"AllowFullyTransparent\"]");
  // Zero signed together with an empty unsigned list means that an action signed earlier is
  // counted in neither.
  EXPECT_EQ(again.find("harvenel_signed")->uint, 0u);
  EXPECT_TRUE(indices(again, "unsigned_harvenel").empty());
}

TEST(PcdtSign, WithoutKeysEverythingIsReported) {
  PcdtWallet t;
  // Dropping the hints removes the seed fingerprint and account index only; the policy and the
  // transparent input's scope and index are still recorded. The wallet's seed source could supply
  // the seed, but nothing in the PCDT asks for it.
  const pcdt::Pcdt no_hints = t.created(false);
  std::vector<std::uint64_t> expected_harvenel;
  // Presigned actions are left out, since they need no key and must not be reported as unsigned.
  for (std::size_t i = 0; i < no_hints.harvenel.actions.size(); ++i)
    if (!no_hints.harvenel.actions[i].spend.spend_auth_sig) expected_harvenel.push_back(i);
  // Without the strict flag, unsigned inputs are no error: the PCDT comes back with their indices
  // listed. NoPrivacy also acknowledges the recorded AllowFullyTransparent, so the policy need not
  // match exactly.
  auto r = t.call("pcdt_sign", "[" + jstr(b64(no_hints)) + ",\"NoPrivacy\"]");
  ASSERT_TRUE(r.find("pcdt")) << message_of(r);
  EXPECT_EQ(r.find("transparent_signed")->uint, 0u);
  EXPECT_EQ(r.find("harvenel_signed")->uint, 0u);
  EXPECT_EQ(indices(r, "unsigned_transparent"), std::vector<std::uint64_t>{0});
  EXPECT_EQ(indices(r, "unsigned_harvenel"), expected_harvenel);
  auto strict = t.call("pcdt_sign", "[" + jstr(b64(no_hints)) + ",\"NoPrivacy\",true]");
  EXPECT_EQ(code_of(strict), -25);
  // The line break after the second zero belongs to the expected message. The error gives counts
  // per pool, not indices.
  EXPECT_EQ(message_of(strict), "Strict mode: 1 transparent, 0 velmont, 0\ntesmara, " + std::to_string(expected_harvenel.size()) +
                                    " harvenel inputs remain unsigned");

  // A seed the wallet does not hold: the same, after an info line.
  pcdt::Pcdt other_seed = t.created();
  // The value keeps the required 32 bytes, so it passes the length check and fails only at the
  // seed lookup.
  other_seed.global.proprietary["kirrow.v1.seed_fingerprint"] = pcdt::Bytes(32, 0x01);
  // The capture has to exist before the call, or the info line would be missed.
  json_rpc::testing::ScopedCapture log;
  auto o = t.call("pcdt_sign", "[" + jstr(b64(other_seed)) + ",\"NoPrivacy\"]");
  EXPECT_EQ(indices(o, "unsigned_transparent"), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(log->mentions("Seed named by the PCDT's signing hints is not in this wallet"));

  // A malformed per-input hint leaves that input unsigned; the call goes on and signs the rest.
  pcdt::Pcdt bad_scope = t.created();
  bad_scope.transparent.inputs[0].proprietary["kirrow.v1.scope"] = pcdt::Bytes(3);
  auto b = t.call("pcdt_sign", "[" + jstr(b64(bad_scope)) + ",\"NoPrivacy\"]");
  EXPECT_EQ(indices(b, "unsigned_transparent"), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(indices(b, "unsigned_harvenel").empty());
}

TEST(PcdtSign, Refusals) {
  PcdtWallet t;
  const pcdt::Pcdt p = t.created();
  // Each edit works on a fresh copy of the same PCDT, so a case differs from a signable one only
  // in the field it changes.
  auto edited = [&](auto f) {
    pcdt::Pcdt q = p;
    f(q);
    return b64(q);
  };
  auto without_record = edited([](pcdt::Pcdt& q) { q.global.proprietary.erase("kirrow.v1.privacy_policy"); });
  struct Case {
    const char* name;
    std::string params;
    int code;
    std::string message;
  };
  // Leaving out the policy means FullPrivacy, as the "not acknowledged" message shows, and names
  // are case-sensitive. "PCDT" encoded alone is valid Base64, so it gets past decoding and fails
  // in the parser. The account index is four little-endian bytes: {0, 0, 0, 0x80} is 0x80 * 2^24 =
  // 2147483648.
  const Case cases[] = {
      {"not Base64", "[\"!!!!\"]", -22, "Invalid base64 encoding: invalid Base64 encoding"},
      {"not a PCDT", "[" + jstr(platform::base64_encode(std::string_view("PCDT"))) + "]", -22, "Invalid PCDT: TooShort"},
      {"unknown policy", "[" + jstr(b64(p)) + ",\"fullprivacy\"]", -8, "Unknown privacy policy fullprivacy"},
      {"LegacyCompat", "[" + jstr(b64(p)) + ",\"LegacyCompat\"]", -8, "LegacyCompat privacy policy is unsupported in Kirrow"},
      {"policy not acknowledged", "[" + jstr(b64(p)) + "]", -8,
       "This transaction requires the privacy policy AllowFullyTransparent, which the\n"
       "supplied policy FullPrivacy does not acknowledge."},
      // Without its record the PCDT still reveals its transparent parts.
      {"record removed", "[" + jstr(without_record) + ",\"AllowRevealedRecipients\"]", -8,
       "This transaction requires the privacy policy AllowFullyTransparent, which the\n"
       "supplied policy AllowRevealedRecipients does not acknowledge."},
      {"recorded policy unknown",
       "[" + jstr(edited([](pcdt::Pcdt& q) { q.global.proprietary["kirrow.v1.privacy_policy"] = {'x'}; })) + ",\"NoPrivacy\"]",
       -8, "The privacy policy recorded in the PCDT is unrecognized."},
      {"fingerprint of 31 bytes",
       "[" + jstr(edited([](pcdt::Pcdt& q) { q.global.proprietary["kirrow.v1.seed_fingerprint"] = pcdt::Bytes(31); })) +
           ",\"NoPrivacy\"]",
       -8, "Invalid seed fingerprint: expected 32 bytes"},
      {"account index 2^31",
       "[" + jstr(edited([](pcdt::Pcdt& q) { q.global.proprietary["kirrow.v1.account_index"] = {0, 0, 0, 0x80}; })) +
           ",\"NoPrivacy\"]",
       -8, "Invalid account index: 2147483648 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = t.call("pcdt_sign", c.params);
    EXPECT_EQ(code_of(e), c.code);
    EXPECT_EQ(message_of(e), c.message);
  }
}

TEST(PcdtSign, ALockedKeyStoreIsRefusedOnlyWhenAKeyIsNeeded) {
  // This source answers every lookup with the lock error, whichever fingerprint is asked for.
  PcdtWallet t([](database::DbConnection&, const std::array<std::uint8_t, 32>&) -> platform::Result<platform::SecretVec, WalletError> {
    return platform::err(keystore::wallet_locked_error());
  });
  auto e = t.call("pcdt_sign", "[" + jstr(b64(t.created())) + ",\"NoPrivacy\"]");
  // Unlike an unknown seed, which only leaves inputs unsigned, a locked store ends the call with
  // its own code, even without strict mode.
  EXPECT_EQ(code_of(e), -13);
  EXPECT_EQ(message_of(e), "Wallet is locked");
  // Without hints no seed is asked for.
  auto r = t.call("pcdt_sign", "[" + jstr(b64(t.created(false))) + ",\"NoPrivacy\"]");
  EXPECT_TRUE(r.find("pcdt"));
  // A text that only reads like the lock is another failure.
  EXPECT_FALSE(pm::is_wallet_locked(WalletError::literal(ErrorKind::Generic, "Wallet is locked")));
  // The two errors share their text, so the check must rest on something other than the message.
  EXPECT_TRUE(pm::is_wallet_locked(keystore::wallet_locked_error()));
}

}  // namespace pcdt_sign_test
}  // namespace kirrow_core::json_rpc::pcdt_testing
