/*
 * Checks how the transparent outputs of a transaction become wallet records. Scripts are first
 * sorted into the standard templates; the collecting step then asks a receiver lookup who owns
 * each address and attaches the owner, the funding account and the mined height. An output to a
 * stranger is recorded only when a wallet account funded the transaction. Scripts without a usable
 * address give no record, and some of them give a warning. The tests share a fixture of three
 * known receivers and build their transactions from lists of scripts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../scanning/log_capture.hpp"
#include "dravo_client_backend/data_api/low_level/transparent_output.hpp"

namespace dravo_client_backend::data_api::ll::wallet {
namespace transparent_output_test {

using dravo_transparent::Script;
using dravo_transparent::TransparentAddress;
using dravo_transparent::TransparentKeyScope;
using dravo_transparent::TxOut;
using platform::log::Level;
using dcb_test::LogCapture;

std::array<std::uint8_t, 20> h20(std::uint8_t b) {
  std::array<std::uint8_t, 20> a{};
  a.fill(b);
  return a;
}
AccountUuid acct(std::uint8_t b) {
  AccountUuid a{};
  a.fill(b);
  return a;
}
Script script_of(const TransparentAddress& a) { return dravo_transparent::transparent_address_script_bytes(a); }
// Wraps the bytes unchecked, so that a test can also build scripts that are cut short or fit no
// template.
Script raw(std::vector<std::uint8_t> b) { return Script{std::move(b)}; }

// Account 1 owns two public key hashes that differ in scope, and account 2 owns a script hash
// without any scope. The txid is filled with a non-zero byte, so an outpoint left at its default
// would be noticed.
struct Fixture {
  dravo_protocol::WalletNetwork network = dravo_protocol::WalletNetwork::regtest({});
  dravo_primitives::TxId txid{};
  TransparentReceivers receivers;
  Fixture() {
    txid.bytes.fill(0x5A);
    receivers[TransparentAddress::public_key_hash(h20(1))] = {acct(1), TransparentKeyScope::EXTERNAL};
    receivers[TransparentAddress::script_hash(h20(2))] = {acct(2), std::nullopt};
    receivers[TransparentAddress::public_key_hash(h20(3))] = {acct(1), TransparentKeyScope::EPHEMERAL};
  }
  // Output i gets the value 1000 + i, so a record's value shows which output it came from. A
  // bundle is set even for an empty list of scripts.
  dravo_primitives::TransactionData tx(std::vector<Script> scripts) const {
    dravo_primitives::TransactionData t;
    dravo_primitives::TransparentBundle b;
    std::uint64_t v = 1000;
    for (auto& s : scripts) b.vout.push_back(TxOut{v++, std::move(s)});
    t.transparent_bundle = std::move(b);
    return t;
  }
};

TEST(TransparentOutputs, ClassifiesEveryStandardTemplate) {
  std::vector<std::uint8_t> pubkey(33, 0x02);
  // The braces make a vector of one byte, 33, which as an opcode pushes the next 33 bytes: the
  // length of a compressed public key.
  std::vector<std::uint8_t> bare_pubkey = {33};
  bare_pubkey.insert(bare_pubkey.end(), pubkey.begin(), pubkey.end());
  bare_pubkey.push_back(0xAC);  // OP_CHECKSIG
  // 0x51 is OP_1. It stands before the key as the number of signatures needed and after it as the
  // number of keys.
  std::vector<std::uint8_t> multisig = {0x51, 33};
  multisig.insert(multisig.end(), pubkey.begin(), pubkey.end());
  multisig.insert(multisig.end(), {0x51, 0xAE});  // 1-of-1 OP_CHECKMULTISIG
  struct Case {
    Script script;
    std::optional<ScriptKind> kind;
    std::optional<std::array<std::uint8_t, 20>> hash;
  };
  // Only the two hash templates yield a hash. In the case cut short, 0x14 announces 20 bytes and
  // none follow, so the script cannot be parsed and has no kind.
  const std::vector<Case> cases = {
      {script_of(TransparentAddress::public_key_hash(h20(7))), ScriptKind::PubKeyHash, h20(7)},
      {script_of(TransparentAddress::script_hash(h20(8))), ScriptKind::ScriptHash, h20(8)},
      {raw({0x6A, 0x02, 0xAB, 0xCD}), ScriptKind::NullData, std::nullopt},
      {raw(bare_pubkey), ScriptKind::PubKey, std::nullopt},
      {raw(multisig), ScriptKind::MultiSig, std::nullopt},
      {raw({0x76, 0xA9, 0x14}), std::nullopt, std::nullopt},  // a push cut short
      {raw({0x51}), std::nullopt, std::nullopt},               // parses, fits no template
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto got = script_kind(cases[i].script);
    // Presence is compared first, so the skip below passes over only those cases that expect no
    // kind.
    ASSERT_EQ(got.has_value(), cases[i].kind.has_value()) << i;
    if (!got) continue;
    EXPECT_EQ(got->kind, *cases[i].kind) << i;
    EXPECT_EQ(got->hash, cases[i].hash) << i;
  }
  EXPECT_STREQ(script_kind_name(ScriptKind::PubKey), "pubkey");
  EXPECT_STREQ(script_kind_name(ScriptKind::NullData), "nulldata");
}

// Outputs to the wallet, to others, OP_RETURN, bare public key and garbage, with and without a funding
// account: which records come out, with which owners and which warnings.
TEST(TransparentOutputs, CollectsWalletOutputsAndSentOutputs) {
  Fixture f;
  std::vector<std::uint8_t> bare_pubkey = {33};
  bare_pubkey.insert(bare_pubkey.end(), 33, 0x03);
  bare_pubkey.push_back(0xAC);
  const auto tx = f.tx({
      script_of(TransparentAddress::public_key_hash(h20(1))),  // 0: wallet, external
      script_of(TransparentAddress::public_key_hash(h20(9))),  // 1: someone else
      raw({0x6A, 0x01, 0x00}),                                 // 2: OP_RETURN
      raw(bare_pubkey),                                        // 3: bare public key
      script_of(TransparentAddress::script_hash(h20(2))),      // 4: wallet P2SH, no scope
      raw({0xFF, 0x4C}),                                       // 5: does not parse
      script_of(TransparentAddress::public_key_hash(h20(3))),  // 6: wallet, ephemeral
  });
  const auto lookup = in_memory_receiver_lookup(f.receivers);

  {
    // The capture lives in this block only, so the second, funded run adds nothing to the warnings
    // counted here.
    LogCapture cap;
    auto r = collect_transparent_outputs(f.network, f.txid, tx, 77u, std::nullopt, lookup);
    ASSERT_TRUE(r);
    const auto& got = r.value();
    // Without a funding account only outputs 0, 4 and 6 are kept. The outpoint index is the place
    // in the transaction, not in this result.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].outpoint.index, 0u);
    EXPECT_EQ(got[0].outpoint.txid, f.txid.bytes);
    EXPECT_EQ(got[0].receiving_account, (ReceivingAccount{acct(1), TransparentKeyScope::EXTERNAL}));
    EXPECT_EQ(got[0].output.value, 1000u);
    EXPECT_EQ(got[0].mined_height, std::optional<BlockHeight>(77));
    EXPECT_FALSE(got[0].funding_account);
    EXPECT_EQ(got[1].outpoint.index, 4u);
    EXPECT_EQ(got[1].recipient, TransparentAddress::script_hash(h20(2)));
    // An owner without a key scope is still a full match; only the scope stays empty.
    EXPECT_EQ(got[1].receiving_account, (ReceivingAccount{acct(2), std::nullopt}));
    EXPECT_EQ(got[2].outpoint.index, 6u);
    EXPECT_EQ(got[2].receiving_account->key_scope, TransparentKeyScope::EPHEMERAL);

    const std::string txt = f.txid.to_string();
    const auto warnings = cap.at(Level::Warn);
    // The payment to someone else and the OP_RETURN output are passed over silently. Only the bare
    // public key and the script that does not parse are reported, in output order.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Ignoring unsupported script kind 'pubkey' for tx " + txt + " output 3");
    EXPECT_EQ(warnings[1], "Unable to determine recipient address for tx " + txt + " output 5");
  }

  // Funded by the wallet: the output to someone else is recorded without a receiving account.
  auto r = collect_transparent_outputs(f.network, f.txid, tx, std::nullopt, acct(4), lookup);
  ASSERT_TRUE(r);
  // Output 1 now joins 0, 4 and 6 in transaction order. Outputs 2, 3 and 5 still give no record,
  // because they have no address to record.
  ASSERT_EQ(r.value().size(), 4u);
  EXPECT_EQ(r.value()[1].outpoint.index, 1u);
  EXPECT_FALSE(r.value()[1].receiving_account);
  // The funding account is set on the wallet's own outputs too, not just on the one that went to
  // someone else.
  for (const auto& d : r.value()) EXPECT_EQ(d.funding_account, acct(4));
}

TEST(TransparentOutputs, NoBundleAndLookupFailure) {
  Fixture f;
  // A transaction without a transparent bundle is a success with no records, even when a funding
  // account is given.
  dravo_primitives::TransactionData shielded_only;
  auto none = collect_transparent_outputs(f.network, f.txid, shielded_only, 1u, acct(1),
                                          in_memory_receiver_lookup(f.receivers));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());

  // A store lookup's error ends the step with that error.
  int calls = 0;
  ReceiverLookup failing = [&](const TransparentAddress&) -> platform::Result<std::optional<ReceivingAccount>, StoreError> {
    ++calls;
    return platform::err(StoreError{"database is locked"});
  };
  // Two of the three outputs have an address to look up. The single call counted below shows that
  // the first error ends the loop before the last output is tried.
  const auto tx = f.tx({raw({0x6A}), script_of(TransparentAddress::public_key_hash(h20(1))),
                        script_of(TransparentAddress::public_key_hash(h20(2)))});
  auto r = collect_transparent_outputs(f.network, f.txid, tx, 1u, std::nullopt, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "database is locked");
  EXPECT_EQ(calls, 1);
}

}  // namespace transparent_output_test
}  // namespace dravo_client_backend::data_api::ll::wallet
