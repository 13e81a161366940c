// A PCDT the wallet created, proven and signed, extracted and recorded as sent over a real wallet file;
// and doctored PCDTs, as an RPC caller could hand in, refused with errors before anything is stored.
#include <gtest/gtest.h>

#include "dravo_client_backend/data_api/wallet/pcdt/extract.hpp"
#include "groth16/params.hpp"
#include "pcdt_fixture.hpp"
#include "pcdt_test_support/prove_sign.hpp"

namespace kirrow_core::payments_testing {
namespace pcdt_extract_test {

using Bytes = std::vector<std::uint8_t>;

// The real store, keeping what each sent-transaction write was handed.
class RecordingStore final : public da::WalletWrite {
 public:
  explicit RecordingStore(WalletFixture& w) : real_(w.connection()) {}
  // One entry per transaction, in step with headers: writes[i] holds the outputs of headers[i].
  std::vector<std::vector<da::RecordedOutput>> writes;
  std::vector<da::OutgoingTransaction> headers;

  platform::Result<std::optional<da::AccountUuid>, be::StoreError> read_wallet_account_by_key(
      const dravo_keys::UnifiedFullViewingKey& k) override {
    // This and the other overrides up to store_sent_transactions() only forward, so what the code
    // under test reads comes from the real wallet file.
    return real_.read_wallet_account_by_key(k);
  }
  platform::Result<std::vector<da::WalletSpendNote<velmont_crypto::Note>>, be::StoreError> velmont_spend_notes(
      const da::AccountUuid& a, std::uint32_t h, std::span<const be::SpendableNote> n) override {
    return real_.velmont_spend_notes(a, h, n);
  }
  platform::Result<std::vector<da::WalletSpendNote<tesmara::Note>>, be::StoreError> action_spend_notes(
      const da::AccountUuid& a, be::ShieldedProtocol p, std::uint32_t h, std::span<const be::SpendableNote> n) override {
    return real_.action_spend_notes(a, p, h, n);
  }
  platform::Result<std::optional<da::AnchorWitnesses<velmont_crypto::Node>>, be::StoreError> velmont_witnesses(
      std::uint32_t h, std::span<const std::uint64_t> p) override {
    return real_.velmont_witnesses(h, p);
  }
  platform::Result<std::optional<da::AnchorWitnesses<tesmara::MerkleHashTesmara>>, be::StoreError> action_witnesses(
      be::ShieldedProtocol pool, std::uint32_t h, std::span<const std::uint64_t> p) override {
    return real_.action_witnesses(pool, h, p);
  }
  platform::Result<std::optional<da::TransparentAddressRef>, be::StoreError> transparent_address_metadata(
      const da::AccountUuid& a, const dravo_transparent::TransparentAddress& t) override {
    return real_.transparent_address_metadata(a, t);
  }
  platform::Result<std::vector<da::ReservedAddress>, be::StoreError> reserve_ephemeral_addresses(
      const da::AccountUuid& a, std::uint32_t n) override {
    return real_.reserve_ephemeral_addresses(a, n);
  }
  platform::Result<std::vector<da::ReservedAddress>, be::StoreError> reserve_internal_addresses(
      const da::AccountUuid& a, std::uint32_t n) override {
    return real_.reserve_internal_addresses(a, n);
  }
  platform::Status<be::StoreError> store_sent_transactions(std::span<const da::OutgoingTransaction> txs) override {
    // Copies are taken before the real store runs, so a write it refuses is still recorded. Empty
    // writes therefore means that no transaction got as far as the store, not just that none was
    // saved.
    for (const auto& t : txs) {
      writes.push_back(t.outputs);
      headers.push_back(t);
    }
    return real_.store_sent_transactions(txs);
  }

 private:
  database::WalletCreationStore real_;
};

// A wallet with a finished PCDT that pays one Harvenel and one transparent receiver. The
// constructor runs the whole chain once: proposal, build, proofs and signatures. store() takes its
// PCDT by value, so a test can pass an altered copy and leave the member as it was.
struct Signed {
  WalletFixture w;
  ParsedAddress harvenel_to = foreign_tesmara_receiver();
  ParsedAddress transparent_to = foreign_p2pkh(0x5A);
  std::optional<pcdt::Pcdt> pcdt;
  Signed() {
    auto proposal = shielded_to_both(w, harvenel_to, transparent_to);
    auto built = build_pcdt(w, proposal);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // build throws and gtest reports the exception as a test failure.
    if (!built.ok()) throw std::runtime_error(built.error().message());
    pcdt::test::FixtureKeys keys;
    keys.action = tesmara::SpendAuthorizingKey::from_spending_key(w.usk().tesmara);
    builder_test::SeededRng rng(23);
    auto p = std::move(built).value();
    pcdt::test::prove_and_sign(p, keys, rng);
    pcdt.emplace(std::move(p));
  }
  platform::Result<dravo_primitives::TxId, be::WalletBackendError> store(RecordingStore& s, pcdt::Pcdt p) {
    TestAccounts accounts(w, std::nullopt);
    builder_test::SeededRng rng(29);
    return da::store_transaction_from_pcdt(s, accounts, w.network(), std::move(p), rng);
  }
};

// The wallet's input is divided into 30'000 to the Harvenel receiver, 5'000 to the transparent
// one, 2'000 of change and a fee of 3'000, which adds up to 40'000. The fee has no output, so
// three records are expected.
TEST(PcdtExtract, ProvenAndSignedPcdtIsRecordedInPoolOrder) {
  Signed s;
  RecordingStore store(s.w);
  auto id = s.store(store, *s.pcdt);
  ASSERT_TRUE(id.ok()) << id.error().message();
  ASSERT_EQ(store.writes.size(), 1u);
  const auto& records = store.writes[0];
  ASSERT_EQ(records.size(), 3u);
  // Harvenel before transparent; within Harvenel, index order.
  EXPECT_EQ(records[0].pool, ValuePool::harvenel());
  EXPECT_EQ(records[1].pool, ValuePool::harvenel());
  EXPECT_LT(records[0].output_index, records[1].output_index);
  EXPECT_EQ(records[2].pool, ValuePool::transparent());
  EXPECT_EQ(records[2].output_index, 0u);
  EXPECT_EQ(records[2].value, D(5'000));
  EXPECT_EQ(records[2].recipient, da::RecordedOutput::Recipient::External);
  std::size_t internal = 0;
  // Payment and change may take either Harvenel position, so each record is told by its recipient
  // kind; the count after the loop then pins exactly one of each.
  for (std::size_t i = 0; i < 2; ++i) {
    if (records[i].recipient == da::RecordedOutput::Recipient::InternalNote) {
      ++internal;
      EXPECT_EQ(records[i].value, D(2'000));
      ASSERT_TRUE(records[i].note);
      EXPECT_EQ(std::get<tesmara::Note>(*records[i].note).value.inner(), 2'000u);
      EXPECT_TRUE(records[i].memo);
    } else {
      EXPECT_EQ(records[i].value, D(30'000));
      EXPECT_EQ(dravo_address::encode_parsed_address(*records[i].external_address),
                dravo_address::encode_parsed_address(s.harvenel_to));
      // The sender opens its own ciphertext to the foreign receiver with the note's esk.
      ASSERT_TRUE(records[i].memo);
      EXPECT_EQ(*records[i].memo, thanks_memo());
    }
  }
  EXPECT_EQ(internal, 1u);
  EXPECT_EQ(store.headers[0].fee, D(3'000));
  EXPECT_EQ(store.headers[0].target_height, WalletFixture::kTarget);
  EXPECT_EQ(store.headers[0].account, s.w.uuid());
  EXPECT_TRUE(store.headers[0].spent_transparent_outputs.empty());
  // The store holds it with its fee.
  EXPECT_EQ(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL").size(), 1u);
}

// An action without a recipient record is recorded by nobody, and the later actions keep their own indices.
TEST(PcdtExtract, AnActionWithoutItsRecordLeavesTheOtherIndicesAlone) {
  Signed s;
  auto p = *s.pcdt;
  std::vector<std::uint32_t> annotated;
  for (std::size_t i = 0; i < p.harvenel.actions.size(); ++i)
    if (p.harvenel.actions[i].output.proprietary.count("dravo_client_backend:output_info"))
      annotated.push_back(static_cast<std::uint32_t>(i));
  ASSERT_EQ(annotated.size(), 2u);
  // Only the wallet's annotation goes; the action itself stays with its proof and signature, so
  // extraction still succeeds.
  p.harvenel.actions[annotated[0]].output.proprietary.erase("dravo_client_backend:output_info");
  RecordingStore store(s.w);
  auto id = s.store(store, std::move(p));
  ASSERT_TRUE(id.ok()) << id.error().message();
  ASSERT_EQ(store.writes.size(), 1u);
  const auto& records = store.writes[0];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pool, ValuePool::harvenel());
  // The index is the action's place in the bundle, not in the list of records: if the annotated
  // actions are 0 and 1, the record left over must say 1, not 0.
  EXPECT_EQ(records[0].output_index, annotated[1]);
  EXPECT_EQ(records[1].pool, ValuePool::transparent());
}

// A Velmont payment to a foreign receiver, at heights where DRP 212 is enforced in full: the sender's record
// keeps the memo, opened with the esk of the note's own seed.
TEST(PcdtExtract, ForeignVelmontPaymentIsRecordedWithItsMemo) {
  WalletFixture w(all_upgrades(), 40'000);
  const auto ref = w.add_velmont_note(50'000, 3, 0);
  w.commit_trees();
  // The receiver's keys come from a separate seed, so the wallet has to record the payment as
  // external.
  const auto other = dravo_keys::usk_to_ufvk(*dravo_keys::usk_from_seed(all_upgrades(), seed_of(0x78), 0));
  const auto foreign = velmont_crypto::velmont_payment_address_to_bytes(
      velmont_crypto::velmont_dfvk_default_address(*other.velmont).second);
  auto to = payment(ParsedAddress::velmont(NetworkType::Regtest, foreign), 30'000);
  to.memo = thanks_memo();
  drp321::TransactionRequest request{{0, std::move(to)}};
  const std::map<std::uint32_t, ValuePool> pools{{0, ValuePool::velmont()}};
  const std::vector<be::SpendableNote> notes{{be::ShieldedProtocol::Velmont, D(50'000), txid_of(0x11), 0, ref}};
  // The 50'000 note covers the payment of 30'000, the change of 18'000 and the fee of 2'000
  // exactly.
  auto proposal = be::Proposal::with_single_step(
      request, pools, {}, notes, balance({be::ChangeEntry::shielded(be::ShieldedProtocol::Velmont, D(18'000))}, 2'000),
      w.anchor(), w.target(), be::ConfirmationsPolicy{}, false, true);
  ASSERT_TRUE(proposal.ok()) << proposal.error().message();
  auto built = build_pcdt(w, proposal.value());
  ASSERT_TRUE(built.ok()) << built.error().message();
  pcdt::test::FixtureKeys keys;
  // A Velmont spend needs two things from the expanded spending key: ask for the signature and the
  // proof key for the spend proof.
  keys.velmont = w.usk().velmont.expsk().ask();
  keys.velmont_proof_key = velmont_crypto::velmont_expanded_proof_key(w.usk().velmont.expsk());
  builder_test::SeededRng rng(31);
  auto p = std::move(built).value();
  pcdt::test::prove_and_sign(p, keys, rng);

  RecordingStore store(w);
  TestAccounts accounts(w, std::nullopt);
  // ExtractionKeys is given pointers, so both verifying keys are named locals that live past the
  // call.
  const groth16::Groth16VerifyingKey spend_vk = builder_test::spend_params().params.vk;
  const groth16::Groth16VerifyingKey output_vk = builder_test::output_params().params.vk;
  auto id = da::store_transaction_from_pcdt(store, accounts, w.network(), std::move(p), rng,
                                            da::ExtractionKeys{&spend_vk, &output_vk, nullptr});
  ASSERT_TRUE(id.ok()) << id.error().message();
  ASSERT_EQ(store.writes.size(), 1u);
  std::size_t external = 0;
  for (const auto& r : store.writes[0]) {
    // The change record is passed over; the count below shows that the loop did meet the payment,
    // so the checks cannot pass by being skipped.
    if (r.recipient != da::RecordedOutput::Recipient::External) continue;
    ++external;
    EXPECT_EQ(r.pool, ValuePool::velmont());
    EXPECT_EQ(r.value, D(30'000));
    ASSERT_TRUE(r.memo);
    EXPECT_EQ(*r.memo, thanks_memo());
  }
  EXPECT_EQ(external, 1u);
}

// Every doctored PCDT is an error, and nothing reaches the store.
TEST(PcdtExtract, DoctoredPcdtsAreRefusedBeforeAnythingIsStored) {
  Signed s;
  // Returns a reference into the given PCDT so that a case can edit it in place. Payment or change
  // will do, as the cases that use it replace the whole record.
  auto first_output = [](pcdt::Pcdt& p) -> pcdt::PcdtActionOutput& {
    for (auto& a : p.harvenel.actions)
      if (a.output.proprietary.count("dravo_client_backend:output_info")) return a.output;
    throw std::runtime_error("no annotated action");
  };
  // The payment's output is the one with a user_address, so this finds it wherever its action
  // stands.
  auto external_output = [&](pcdt::Pcdt& p) -> pcdt::PcdtActionOutput& {
    for (auto& a : p.harvenel.actions)
      if (a.output.user_address) return a.output;
    throw std::runtime_error("no external action");
  };
  struct Case {
    std::string name;
    std::function<void(pcdt::Pcdt&)> doctor;
    std::string text;  // part of the error's text
  };
  da::AccountUuid nobody{};
  nobody.fill(0xEE);
  // The first cases damage the proposal info (16 account bytes, then the target height as a
  // varint), the next ones the recipient records and addresses, and the last ones the transaction
  // data itself. The expected text ties a refusal to its cause, so one for an unrelated reason
  // fails the case.
  const std::vector<Case> cases{
      {"no proposal info", [](pcdt::Pcdt& p) { p.global.proprietary.erase("dravo_client_backend:proposal_info"); },
       "PCDT missing proprietary proposal info field"},
      {"short proposal info",
       [](pcdt::Pcdt& p) { p.global.proprietary["dravo_client_backend:proposal_info"].resize(16); },
       "Hit the end of buffer, expected more data"},
      {"over-long varint",
       [](pcdt::Pcdt& p) {
         auto& v = p.global.proprietary["dravo_client_backend:proposal_info"];
         v.resize(16);
         // Cut back to the 16 account bytes, the field now gets a five-byte varint. Its groups of
         // seven bits are 0, 0, 0, 0 and 16, so it stands for 16 × 2^28 = 2^32, one more than 32
         // bits can hold.
         v.insert(v.end(), {0x80, 0x80, 0x80, 0x80, 0x10});
       },
       "did not terminate"},
      {"unknown account",
       [&](pcdt::Pcdt& p) {
         auto& v = p.global.proprietary["dravo_client_backend:proposal_info"];
         // Overwrites the first 16 bytes and leaves the height behind them intact, so the lookup
         // of the account is what fails.
         std::copy(nobody.begin(), nobody.end(), v.begin());
       },
       "account"},
      {"unknown recipient tag",
       [&](pcdt::Pcdt& p) { first_output(p).proprietary["dravo_client_backend:output_info"] = {9}; },
       "invalid condition"},
      {"tag without account",
       [&](pcdt::Pcdt& p) { first_output(p).proprietary["dravo_client_backend:output_info"] = {2, 1}; },
       "invalid condition"},
      {"ephemeral shielded output",
       [&](pcdt::Pcdt& p) {
         // One tag byte and 16 account bytes is the full length of a record with an account, so
         // the refusal is for the tag's kind, not for the size as in the case above.
         Bytes b(17, 0);
         b[0] = 1;
         first_output(p).proprietary["dravo_client_backend:output_info"] = b;
       },
       "shielded output cannot be EphemeralTransparent"},
      {"internal transparent shielded output",
       [&](pcdt::Pcdt& p) {
         Bytes b(17, 0);
         b[0] = 3;
         first_output(p).proprietary["dravo_client_backend:output_info"] = b;
       },
       "shielded output cannot be InternalTransparent"},
      {"external without address", [&](pcdt::Pcdt& p) { external_output(p).user_address.reset(); },
       "external recipient needs to have its user_address field set"},
      {"external with a non-address", [&](pcdt::Pcdt& p) { external_output(p).user_address = "not an address"; },
       "user_address"},
      {"transparent output marked shielded internal",
       [&](pcdt::Pcdt& p) {
         Bytes b(17, 0);
         // The reverse mismatch: tag 2 is right for the shielded change but not for a transparent
         // output.
         b[0] = 2;
         p.transparent.outputs.at(0).proprietary["dravo_client_backend:output_info"] = b;
       },
       "Transparent output cannot be InternalShielded"},
      {"an input worth more than the money supply",
       [](pcdt::Pcdt& p) {
         pcdt::PcdtTransparentInput in;
         // One above 21'000'000 × 100'000'000 = 2'100'000'000'000'000, so the smallest value out
         // of range.
         in.value = 2'100'000'000'000'001ull;
         in.script_pubkey = {0x76, 0xA9, 0x14};
         // The three opening bytes plus 20 of 0x33 make 23; the two closing bytes bring the
         // pay-to-public-key-hash script to 25.
         in.script_pubkey.resize(23, 0x33);
         in.script_pubkey.insert(in.script_pubkey.end(), {0x88, 0xAC});
         in.script_sig = Bytes{0x00};
         p.transparent.inputs.push_back(in);
       },
       "Failed to finalize the PCDT spends: InvalidValue."},  // the section parse refuses it first
      {"an unsigned transparent input",
       [](pcdt::Pcdt& p) {
         pcdt::PcdtTransparentInput in;
         // The amount is in range and script_sig is left unset, so the missing signature is what
         // stops this one.
         in.value = 1'000;
         in.script_pubkey = {0x76, 0xA9, 0x14};
         in.script_pubkey.resize(23, 0x33);
         in.script_pubkey.insert(in.script_pubkey.end(), {0x88, 0xAC});
         p.transparent.inputs.push_back(in);
       },
       "Failed to finalize the PCDT spends: MissingSignature."},
      {"an action removed", [](pcdt::Pcdt& p) { p.harvenel.actions.pop_back(); }, "Failed to extract"},
      {"proof one byte short", [](pcdt::Pcdt& p) { p.harvenel.zkproof->pop_back(); }, "NonCanonicalProofSize"},
      {"missing signature", [](pcdt::Pcdt& p) {
         for (auto& a : p.harvenel.actions) a.spend.spend_auth_sig.reset();
       }, "Failed to extract"},
  };
  for (const auto& c : cases) {
    // A fresh copy and a fresh recorder per case keep one case's damage and writes out of the
    // next.
    auto doctored = *s.pcdt;
    c.doctor(doctored);
    RecordingStore store(s.w);
    auto r = s.store(store, std::move(doctored));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << c.name << ": " << r.error().message();
    EXPECT_TRUE(store.writes.empty()) << c.name;
  }
  // All cases share one wallet file, so this single query after the loop covers them all: no
  // transaction with a fee was left behind by any.
  EXPECT_TRUE(s.w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL").empty());
}

}  // namespace pcdt_extract_test
}  // namespace kirrow_core::payments_testing
