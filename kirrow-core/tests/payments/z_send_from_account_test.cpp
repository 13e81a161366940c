// z_sendfromaccount's body over a real wallet file and its connection pool: one transaction created,
// proven, signed, extracted, recorded and checked, at most one connection lent at any step and none
// while proving, the seed zero after success and after every failure.
#include <gtest/gtest.h>

#include <cctype>

#include "components/database/creation_store.hpp"
#include "components/database/input_holds.hpp"
#include "components/json_rpc/methods/sending/z_send_from_account/z_send_from_account.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/keystore/keystore.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/extract.hpp"
#include "pcdt_fixture.hpp"
#include "pcdt_test_support/prove_sign.hpp"

namespace kirrow_core::payments_testing {
namespace z_send_from_account_test {

namespace zs = kirrow_core::z_send_from_account;

// Runs the whole send with scripted steps in place of the RPC's own, and checks what each step
// sees and leaves behind. The fixture fills a wallet file, opens a pool on it, and installs
// callbacks that count connections, seed requests and broadcasts as the send passes through them.
// A test replaces the callbacks it cares about, calls the run helper, then reads the counters and
// the wallet's transactions table. The callbacks capture the fixture's address, so it must stay
// where it was constructed. Each scenario needs a fresh one, because the counters, the spent note
// and any replaced steps carry over.
struct Send {
  WalletFixture w;
  ParsedAddress harvenel_to = foreign_tesmara_receiver();
  ParsedAddress transparent_to = foreign_p2pkh(0x5A);
  // Members initialise in declaration order: this call adds the note to the wallet and reads both
  // addresses, so it must stay below those three members.
  be::Proposal proposal = shielded_to_both(w, harvenel_to, transparent_to);
  database::Database db = database::build_pool(w.file(), w.network(), 3);
  pcdt::test::FixtureKeys keys;
  builder_test::SeededRng rng{41};
  // A high-water mark sampled only where a step calls note_lent, not a continuous measurement.
  std::size_t most_lent = 0;
  int seeds_asked = 0, broadcasts = 0;
  // Stays empty until the send hands its seed back, which keeps a seed that was not released apart
  // from one released as zeros.
  std::optional<std::vector<std::uint8_t>> released;
  zs::SendSteps steps;
  zs::AccountLoader derived;

  // With two connections open and one idle, one is lent. The wallet fixture's own connection is
  // outside this pool and does not count.
  std::size_t lent() const { return db.stats().open - db.stats().idle; }
  void note_lent() { most_lent = std::max(most_lent, lent()); }

  Send() {
    // The signing step uses the wallet's own spending key, since the note being spent belongs to
    // that wallet.
    keys.action = tesmara::SpendAuthorizingKey::from_spending_key(w.usk().tesmara);
    // Answers a copy, so a second run on the same fixture proposes exactly the same inputs. The
    // test of held inputs depends on that collision.
    steps.propose = [this](database::DbConnection&) -> platform::Result<be::Proposal, zs::PaymentRpcError> {
      note_lent();
      return proposal;
    };
    // Deliberately differs from the FullPrivacy that the fund source step answers, so the check in
    // the signing step can tell which of the two policies reached it.
    steps.required_policy = [](const be::Proposal&) { return be::PrivacyPolicy::AllowRevealedRecipients; };
    steps.decrypt_seed = [this](database::DbConnection&,
                                const std::array<std::uint8_t, 32>&) -> platform::Result<zs::Bip39Seed, zs::PaymentRpcError> {
      note_lent();
      ++seeds_asked;
      std::array<std::uint8_t, 64> s{};
      // The bytes must be nonzero, or the later check for a zeroed seed would pass without
      // anything having been cleared.
      s.fill(0x42);
      return zs::Bip39Seed(std::move(s));
    };
    steps.prove = [this](pcdt::Pcdt p) -> platform::Result<pcdt::Pcdt, zs::PaymentRpcError> {
      // Proving must start with every pool connection returned; a caller that kept one across this
      // step would show a count of 1 here.
      EXPECT_EQ(lent(), 0u) << "a connection is held while proving";
      pcdt::test::prove_and_finalize(p, keys, rng);
      return p;
    };
    steps.sign = [this](database::DbConnection&, pcdt::Pcdt p,
                        std::string_view policy) -> platform::Result<pcdt::Pcdt, zs::PaymentRpcError> {
      note_lent();
      EXPECT_EQ(policy, "FullPrivacy");
      pcdt::test::sign_actions(p, keys, rng);
      return p;
    };
    // Broadcasting is off, yet the callback is complete: if it were called by mistake it would
    // succeed, and only the counter would show it.
    steps.broadcast = {false, [this](const dravo_primitives::Transaction& tx) -> payments::BroadcastResult {
                         ++broadcasts;
                         return tx.txid().to_string();
                       }};
    steps.extract = [this](const database::Database& d, pcdt::Pcdt p) { return record(d, std::move(p)); };
    // Copies the bytes at the moment of the call, because the span only views memory that the send
    // owns.
    steps.seed_released = [this](std::span<const std::uint8_t> s) { released.emplace(s.begin(), s.end()); };
    // Lays a derivation over the stored record. Without one the send ends with "Account has no
    // payment source.", as the refusal test shows with the plain loader.
    derived = [](dravo_client_sqlite::WalletDb& db, const da::AccountUuid& a) {
      auto r = dravo_client_sqlite::wallet::PcdtAccounts(db).get_account(a);
      // A lookup that fails or finds nothing passes through untouched, so an unknown account is
      // still reported as such.
      if (r.ok() && r.value()) r.value()->derivation = da::AccountDerivation{txid_of(0xA5), 0};
      return r;
    };
  }
  // Records the transaction as the extraction does and answers its id in display hex.
  platform::Result<std::string, zs::PaymentRpcError> record(const database::Database& d, pcdt::Pcdt p) {
    EXPECT_EQ(lent(), 0u) << "a connection is held while the extraction waits for its own";
    auto conn = database::get_connection(d);
    if (!conn.ok()) return platform::err(zs::PaymentRpcError{-32603, "Internal error"});
    // Sampled after the connection is taken, so this step itself counts as one.
    note_lent();
    database::WalletCreationStore store(*conn.value());
    database::WalletPcdtAccounts accounts(*conn.value(), derived);
    auto id = da::store_transaction_from_pcdt(store, accounts, db.network(), std::move(p), rng);
    if (!id.ok()) return platform::err(zs::PaymentRpcError{-4, id.error().message()});
    return id.value().to_string();
  }
  platform::Result<zs::SendResult, zs::PaymentRpcError> run(const zs::AccountLoader& accounts, da::AccountUuid account) {
    // Set on every run because it captures that run's account; a nested run overwrites it.
    steps.resolve_account = [this, account](database::DbConnection&) -> platform::Result<da::AccountUuid, zs::PaymentRpcError> {
      note_lent();
      return account;
    };
    // Fills in the default only when the test has not installed its own, so an override made
    // before the run survives.
    if (!steps.parse_sources)
      steps.parse_sources = [this](database::DbConnection&) -> platform::Result<be::PrivacyPolicy, zs::PaymentRpcError> {
        note_lent();
        return be::PrivacyPolicy::FullPrivacy;
      };
    return zs::z_send_from_account(db, steps, rng, accounts);
  }
  // What the sends of the wallet's pool hold now.
  database::HeldInputs held() {
    // Borrows a connection of its own just for this call and gives it back on return, so a check
    // for zero lent connections still holds afterwards. It does not touch the high-water mark.
    auto c = database::get_connection(db);
    if (!c.ok()) throw std::runtime_error("connection");
    return c.value()->holds().held();
  }
  bool seed_zero() const {
    // False when no seed was released. An empty seed would count as zero, which is why the
    // end-to-end test also checks for 64 bytes.
    return released && std::all_of(released->begin(), released->end(), [](std::uint8_t b) { return b == 0; });
  }
};

TEST(ZSendFromAccount, OneTransactionEndToEndWithOneConnectionAtATime) {
  Send s;
  auto r = s.run(s.derived, s.w.uuid());
  ASSERT_TRUE(r.ok()) << r.error().code << " " << r.error().message;
  ASSERT_EQ(r.value().txids.size(), 1u);
  EXPECT_EQ(r.value().txid, std::optional<std::string>(r.value().txids[0]));
  EXPECT_FALSE(r.value().broadcast);
  EXPECT_EQ(s.broadcasts, 0);
  // Exactly 1 says two things: the steps did run with a connection, and no sampled step had a
  // second one out.
  EXPECT_EQ(s.most_lent, 1u);
  EXPECT_EQ(s.lent(), 0u);
  ASSERT_TRUE(s.released);
  EXPECT_EQ(s.released->size(), 64u);
  EXPECT_TRUE(s.seed_zero());
  // Recorded as sent, with its fee.
  EXPECT_EQ(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL"), std::vector<std::string>{"3000"});
}

// The proposal's inputs are held from their choice through proving and signing: a second send that chose
// one of them meanwhile is refused before any key is decrypted. However the send ends, nothing stays held.
TEST(ZSendFromAccount, InputsAreHeldFromTheirChoiceUntilTheSendEnds) {
  for (const bool signs : {true, false}) {
    SCOPED_TRACE(signs ? "stored" : "failed at signing");
    Send s;
    const auto chosen = database::inputs_of(s.proposal);
    // With nothing chosen, the comparisons with the held inputs below would prove nothing.
    ASSERT_FALSE(chosen.empty());
    if (!signs)
      s.steps.sign = [](database::DbConnection&, pcdt::Pcdt, std::string_view) -> platform::Result<pcdt::Pcdt, zs::PaymentRpcError> {
        return platform::err(zs::PaymentRpcError{-4, "an input is left unsigned"});
      };
    // Copied before the step is replaced, since the replacement calls the original at its end and
    // would otherwise call itself.
    const auto prove = s.steps.prove;
    std::optional<platform::Result<zs::SendResult, zs::PaymentRpcError>> second;
    // A value no counter can have, so the comparison below fails if the proving step was not
    // reached.
    int seeds_before_second = -1;
    s.steps.prove = [&](pcdt::Pcdt p) -> platform::Result<pcdt::Pcdt, zs::PaymentRpcError> {
      const auto held = s.held();
      EXPECT_EQ(held.notes, chosen.notes);
      EXPECT_EQ(held.outpoints.size(), chosen.outpoints.size());
      seeds_before_second = s.seeds_asked;
      // The second send runs inside the first one's proving, while the inputs are held. It shares
      // these steps, so it would enter this callback again if it were not refused earlier.
      second.emplace(s.run(s.derived, s.w.uuid()));
      return prove(std::move(p));
    };
    auto r = s.run(s.derived, s.w.uuid());
    EXPECT_EQ(r.ok(), signs) << (r.ok() ? "" : r.error().message);
    ASSERT_TRUE(second);
    ASSERT_FALSE(second->ok());
    EXPECT_EQ(second->error(), (zs::PaymentRpcError{-4, "Failed to propose transaction: another send of this wallet is "
                                                        "spending the chosen inputs"}));
    // The count was taken during proving, so equality also shows that the first send had asked for
    // its seed before it began to prove.
    EXPECT_EQ(s.seeds_asked, seeds_before_second);  // the second send decrypted no seed
    // Holds must be dropped on both endings, or a failed send would keep its inputs from every
    // later one.
    EXPECT_TRUE(s.held().empty());
    EXPECT_EQ(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL").size(), signs ? 1u : 0u);
  }
}

TEST(ZSendFromAccount, RefusalsAndTheSeedAfterThem) {
  {
    // No such account: refused before the PCDT and before any key is decrypted.
    Send s;
    da::AccountUuid nobody{};
    nobody.fill(0xEE);
    bool sources_parsed = false;
    s.steps.parse_sources = [&](database::DbConnection&) -> platform::Result<be::PrivacyPolicy, zs::PaymentRpcError> {
      sources_parsed = true;
      return be::PrivacyPolicy::FullPrivacy;
    };
    auto r = s.run(s.derived, nobody);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (zs::PaymentRpcError{-8, "Account does not exist"}));
    EXPECT_FALSE(sources_parsed);  // the account is loaded before the fund source is read
    EXPECT_EQ(s.seeds_asked, 0);
  }
  {
    // An imported key without a derivation: after the PCDT, before the key store.
    Send s;
    // The plain loader returns the record as stored, with no derivation laid over it; that is the
    // only difference from a send that succeeds.
    auto r = s.run(zs::store_accounts(), s.w.uuid());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (zs::PaymentRpcError{-5, "Account has no payment source."}));
    EXPECT_EQ(s.seeds_asked, 0);
  }
  {
    // A failure after the seed was decrypted leaves it zero, and nothing is recorded.
    Send s;
    s.steps.sign = [](database::DbConnection&, pcdt::Pcdt, std::string_view) -> platform::Result<pcdt::Pcdt, zs::PaymentRpcError> {
      return platform::err(zs::PaymentRpcError{-4, "an input is left unsigned"});
    };
    auto r = s.run(s.derived, s.w.uuid());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "an input is left unsigned");
    // Shows that the seed was really decrypted, so the zero check below is about a seed that had
    // been in use.
    EXPECT_EQ(s.seeds_asked, 1);
    EXPECT_TRUE(s.seed_zero());
    EXPECT_TRUE(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL").empty());
  }
  {
    // A broadcast the node refused for good fails the send with the broadcast's own error; the
    // transaction stays recorded.
    Send s;
    s.steps.broadcast = {true, [](const dravo_primitives::Transaction&) -> payments::BroadcastResult {
                           // The flag, not the text, makes this final: the words could equally
                           // describe a node that was not reached.
                           return platform::err(payments::BroadcastFailure{"connection refused", true});
                         }};
    auto r = s.run(s.derived, s.w.uuid());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, -4);
    EXPECT_EQ(r.error().message, "SendTransaction: Transaction commit failed:: chain backend error: connection refused");
    EXPECT_TRUE(s.seed_zero());
    EXPECT_EQ(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL").size(), 1u);
  }
  {
    // A node that did not answer leaves a stored send, which is the send's outcome.
    Send s;
    s.steps.broadcast = {true, [](const dravo_primitives::Transaction&) -> payments::BroadcastResult {
                           // Here the second flag is false and the third is set, which marks a
                           // missing answer instead of a refusal.
                           return platform::err(payments::BroadcastFailure{"connection reset", false, true});
                         }};
    auto r = s.run(s.derived, s.w.uuid());
    ASSERT_TRUE(r.ok()) << r.error().code << " " << r.error().message;
    EXPECT_TRUE(r.value().broadcast);
    EXPECT_TRUE(s.seed_zero());
    EXPECT_EQ(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL").size(), 1u);
  }
}

// The key store's own locked-store error is -13, whatever reads like it is not; both carry the error's
// user-facing text.
TEST(ZSendFromAccount, SeedDecryptionErrors) {
  const WalletError locked = keystore::wallet_locked_error();
  // Same words but a generic error, so a match on the text alone would wrongly give it the locked
  // code.
  const WalletError look_alike = WalletError::literal(ErrorKind::Generic, "Wallet is locked");
  const WalletError other = WalletError::literal(ErrorKind::Generic, "no such seed");
  struct Case {
    const WalletError* error;
    int code;
  };
  for (const Case& c : {Case{&locked, -13}, Case{&look_alike, -20}, Case{&other, -20}}) {
    const auto e = zs::seed_decryption_error(*c.error);
    EXPECT_EQ(e.code, c.code) << c.error->text();
    EXPECT_EQ(e.message, application::format_wallet_error(*c.error));
  }
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(zs::seed_decryption_error(locked).message.rfind("Error: Wallet is locked\n\n[ ", 0), 0u)
      << zs::seed_decryption_error(locked).message;
}

TEST(ZSendFromAccount, TheExtractedIdIsReadBackBeforeAnythingIsChecked) {
  struct Case {
    std::string_view what;
    std::string (*written)(std::string);
    bool readable;
  };
  const Case cases[] = {
      {"as written", [](std::string t) { return t; }, true},
      {"in upper case",
       [](std::string t) {
         for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return t;
       },
       true},
      {"one digit short", [](std::string t) { return t.substr(1); }, false},
      {"one digit long", [](std::string t) { return t + "0"; }, false},
      {"not hex", [](std::string t) { return "g" + t.substr(1); }, false},
      {"empty", [](std::string) { return std::string(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Send s;
    // Broadcasting is on here, so a count of zero shows that an unreadable id stopped the send
    // before the node was called.
    s.steps.broadcast = {true, [&s](const dravo_primitives::Transaction& tx) -> payments::BroadcastResult {
                           ++s.broadcasts;
                           return tx.txid().to_string();
                         }};
    std::string stored_id;
    // Records the transaction as the extraction does, then answers its id in the written form.
    s.steps.extract = [&](const database::Database& d,
                          pcdt::Pcdt p) -> platform::Result<std::string, zs::PaymentRpcError> {
      auto id = s.record(d, std::move(p));
      if (!id.ok()) return id;
      // Kept in its original form before it is rewritten, to compare with what the send answers.
      stored_id = id.value();
      return c.written(stored_id);
    };
    auto r = s.run(s.derived, s.w.uuid());
    // Proves the extraction step ran, so a failure below comes from reading the id and not from an
    // earlier step.
    ASSERT_FALSE(stored_id.empty());
    // Recorded either way: the inputs stay spent by it.
    EXPECT_EQ(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL").size(), 1u);
    if (c.readable) {
      ASSERT_TRUE(r.ok()) << r.error().code << " " << r.error().message;
      // For the upper-case form too, the answer must be the id as first written, not the text the
      // extraction step returned.
      EXPECT_EQ(r.value().txids, std::vector<std::string>{stored_id});
      EXPECT_EQ(s.broadcasts, 1);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), (zs::PaymentRpcError{-1, "Failed to decode txid"}));
      EXPECT_EQ(s.broadcasts, 0);
    }
    EXPECT_TRUE(s.seed_zero());
  }
}

}  // namespace z_send_from_account_test
}  // namespace kirrow_core::payments_testing
