/*
 * Builds coinbase templates for miners with transparent, Velmont, unified and Tex addresses, and
 * checks what each one pays. Most cases follow one path: new_coinbase_template produces serialized
 * bytes, read_chain_transaction parses them back, and the outputs or the miner-fee rule are
 * checked on the parsed transaction. The first transparent output pays a transparent miner, and
 * the network's own outputs follow it. Shielded receivers need proving material passed in by
 * pointer; when one cannot be used, the reason goes to the log sink and the next receiver is
 * tried, so the tests read the log together with the result.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_chain/transaction/coinbase_template.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note_encryption.hpp"
// Throw-away Velmont Output parameters from a one-party setup, generated once per process.
#include "velmont_crypto_test_support/builder_support.hpp"
// Seeded random source and Tesmara wallet keys.
#include "tesmara_test_support/builder_support.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "norla_chain_test_support/amount_support.hpp"

namespace {

using namespace norla_chain;
using namespace norla_chain::transaction;
using parameters::Network;
using parameters::NetworkUpgrade;
using transparent::NetworkKind;
using transparent::TransparentAddress;

using chain_test::nn;

// The whole hash is filled with one tag byte, so addresses with different tags give different lock
// scripts.
TransparentAddress p2pkh(NetworkKind net, std::uint8_t tag) {
  TransparentAddress a{TransparentAddress::Kind::PayToPublicKeyHash, net, {}};
  a.hash.fill(tag);
  return a;
}

// The only receiver is transparent, so these templates need neither a prover nor a log sink.
MinerParameters transparent_miner(NetworkKind net) {
  MinerParameters m;
  m.address.kind = MinerAddress::Kind::Transparent;
  m.address.transparent = p2pkh(net, 0x33);
  m.coinbase_data = {'n', 'o', 'r', 'l', 'a'};
  return m;
}

// The height is dereferenced unchecked, so u must have an activation height on n.
std::uint32_t activation(const Network& n, NetworkUpgrade u) { return *parameters::network_upgrade_activation_height(u, n); }

// The template's coinbase parses and pays exactly what the miner-fee rule allows.
void expect_valid_coinbase(const Network& net, std::uint32_t height, const TemplateTransaction& t, std::int64_t fees) {
  auto tx = read_chain_transaction(t.data);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  // The hash stored in the template must be the one that the parsed bytes give.
  EXPECT_EQ(tx->hash(), t.hash);
  EXPECT_TRUE(tx->is_coinbase());
  auto subsidy = subsidy::block_subsidy(height, net, nn(0));
  ASSERT_TRUE(subsidy.ok());
  auto streams = subsidy::funding_stream_outputs_for_height(height, net, *subsidy);
  Amount<NonNegative> deferred = nn(0);
  // The deferred stream is no output of the transaction, so the rule must be told its amount
  // separately. Heights without that stream keep zero, and the count() test is needed because at()
  // throws on a missing key.
  if (streams->count(parameters::FundingStreamReceiver::Deferred)) deferred = streams->at(parameters::FundingStreamReceiver::Deferred);
  auto rule = value_balance::check_miner_fees(*tx, height, nn(fees), *subsidy, deferred, net);
  EXPECT_TRUE(rule.ok()) << rule.error().message();
}

TEST(TxCoinbaseTemplate, TransparentMinerAcrossUpgrades) {
  const Network main = Network::mainnet();
  for (auto u : {NetworkUpgrade::Worsel, NetworkUpgrade::Nu5, NetworkUpgrade::Nu6, NetworkUpgrade::Nu6_1, NetworkUpgrade::Nu6_3, NetworkUpgrade::Nu7}) {
    // Seven blocks past activation keeps the one-time payouts at the NU6.1 activation height out
    // of this loop; they are checked below.
    const std::uint32_t h = activation(main, u) + 7;
    SCOPED_TRACE(h);
    for (std::int64_t fees : {0, 10, 12345}) {
      auto t = new_coinbase_template(main, h, transparent_miner(NetworkKind::Mainnet), nn(fees), false, nn(0));
      ASSERT_TRUE(t.ok()) << t.error().message();
      expect_valid_coinbase(main, h, *t, fees);
      // Part of the fees may be withheld from the miner, depending on the height. The template's
      // fee is the negative of what is left, so without a contribution fees of 10 give -10.
      const std::int64_t contribution = subsidy::fee_contribution(h, main, nn(fees)).value();
      EXPECT_EQ(t->fee.value(), -(fees - contribution));
      EXPECT_TRUE(t->required);
      EXPECT_TRUE(t->depends.empty());
    }
  }
  // At the NU6.1 activation height the lockbox pays out too, from the deferred pool, after the
  // smaller funding-stream outputs.
  const std::uint32_t nu6_1 = activation(main, NetworkUpgrade::Nu6_1);
  auto lockbox = new_coinbase_template(main, nu6_1, transparent_miner(NetworkKind::Mainnet), nn(0), false, nn(0));
  ASSERT_TRUE(lockbox.ok()) << lockbox.error().message();
  // The outputs are copied, because the parsed transaction is a temporary that is gone after this
  // statement.
  const auto outs = read_chain_transaction(lockbox->data)->data().transparent_bundle->vout;
  std::size_t big = 0;
  // Index 0 is the miner's output, which takes no part in the ordering, so the scan starts behind
  // it.
  for (std::size_t i = 1; i < outs.size(); ++i) {
    if (outs[i].value == 787'500'000'000u) ++big;
    // The first output after the miner's has no sorted neighbour before it, so comparisons start
    // at index 2.
    if (i > 1) {
      EXPECT_LE(outs[i - 1].value, outs[i].value);
    }
  }
  // The lockbox accounts for ten equal outputs at this height; a missing or doubled one changes
  // the count.
  EXPECT_EQ(big, 10u);
  const std::uint32_t nu7 = activation(main, NetworkUpgrade::Nu7);
  // Of fees of 10 at NU7, 6 are the contribution and 4 go to the miner, hence -4.
  EXPECT_EQ(new_coinbase_template(main, nu7, transparent_miner(NetworkKind::Mainnet), nn(10), false, nn(0))->fee.value(), -4);
  EXPECT_EQ(new_coinbase_template(main, nu7, transparent_miner(NetworkKind::Mainnet), nn(0), false, nn(0))->fee.value(), 0);
}

TEST(TxCoinbaseTemplate, ReceiverChoiceAndRejectedPools) {
  const Network main = Network::mainnet();
  const std::uint32_t nu5 = activation(main, NetworkUpgrade::Nu5) + 1;
  const std::uint32_t nu6_3 = activation(main, NetworkUpgrade::Nu6_3) + 1;
  MinerParameters unified;
  unified.address.kind = MinerAddress::Kind::Unified;
  unified.address.action = std::array<std::uint8_t, 43>{};
  // The transparent receiver is the fallback in this test: it is paid whenever the action receiver
  // is rejected or fails.
  unified.address.transparent = p2pkh(NetworkKind::Mainnet, 0x44);
  std::vector<std::string> log;
  auto sink = [&](const std::string& s) { log.push_back(s); };

  // The action receiver stands for Tesmara at NU5 but for Harvenel at NU6.3, so the pool to reject
  // depends on the height.
  unified.reject_shielded_pools = {ShieldedPool::Tesmara};
  auto a = new_coinbase_template(main, nu5, unified, nn(0), false, nn(0), sink);
  ASSERT_TRUE(a.ok()) << a.error().message();
  auto tx = read_chain_transaction(a->data);
  // Output 0 is the miner's, so its script shows which receiver was chosen.
  EXPECT_EQ(tx->data().transparent_bundle->vout[0].script_pubkey, transparent::lock_script_for(*unified.address.transparent)->bytes);
  EXPECT_TRUE(log.empty());  // the rejected Tesmara receiver is not even tried

  unified.reject_shielded_pools = {ShieldedPool::Harvenel};
  auto b = new_coinbase_template(main, nu6_3, unified, nn(0), false, nn(0), sink);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_TRUE(log.empty());

  // Without that rejection the action receiver is tried first; this builder logs and falls back.
  unified.reject_shielded_pools = {};
  ASSERT_TRUE(new_coinbase_template(main, nu6_3, unified, nn(0), false, nn(0), sink).ok());
  ASSERT_EQ(log.size(), 1u);
  // Only the start of the message is compared, so the reason after the colon may vary.
  EXPECT_EQ(log[0].rfind("Failed to add Harvenel output: ", 0), 0u);

  MinerParameters velmont;
  velmont.address.kind = MinerAddress::Kind::Velmont;
  velmont.address.velmont = std::array<std::uint8_t, 43>{};
  // Velmont is this address's only receiver, so rejecting it leaves nothing to pay. The message
  // lists the whole set of rejected pools and the height.
  velmont.reject_shielded_pools = {ShieldedPool::Velmont, ShieldedPool::Tesmara};
  EXPECT_EQ(new_coinbase_template(main, nu5, velmont, nn(0), false, nn(0)).error().message(),
            "the miner address has no receiver outside the rejected shielded pools (velmont, tesmara) at height " +
                std::to_string(nu5));
  // The builder is set up before the pools are checked, so its refusal is the one reported.
  velmont.coinbase_data.assign(521, 0x61);  // one byte over the largest script push
  EXPECT_EQ(new_coinbase_template(main, nu5, velmont, nn(0), false, nn(0)).error().message(),
            "coinbase data does not fit the coinbase script");

  MinerParameters action_only;
  action_only.address.kind = MinerAddress::Kind::Unified;
  action_only.address.action = std::array<std::uint8_t, 43>{};
  action_only.reject_shielded_pools = {ShieldedPool::Tesmara};
  const std::uint32_t before_nu5 = activation(main, NetworkUpgrade::Nu5) - 1;
  // One block before NU5 the general message is expected, not the one about rejected pools,
  // although Tesmara is on the reject list and the address has no other receiver.
  EXPECT_EQ(new_coinbase_template(main, before_nu5, action_only, nn(0), false, nn(0)).error().message(),
            "Could not construct output with miner reward");

  MinerParameters tex = transparent_miner(NetworkKind::Mainnet);
  // Only the kind changes and the transparent address stays filled in, so it is the kind that
  // causes the refusal.
  tex.address.kind = MinerAddress::Kind::Tex;
  EXPECT_EQ(new_coinbase_template(main, nu5, tex, nn(0), false, nn(0)).error().message(), "Address not supported for miner rewards");
}

TEST(TxCoinbaseTemplate, BrelmNetworkOutputs) {
  const Network brelm = Network::brelm();
  auto t = new_coinbase_template(brelm, 1, transparent_miner(NetworkKind::Mainnet), nn(0), false, nn(0));
  ASSERT_TRUE(t.ok()) << t.error().message();
  auto tx = read_chain_transaction(t->data);
  ASSERT_TRUE(tx.ok());
  const auto& outs = tx->data().transparent_bundle->vout;
  // The checks below index up to 2, so the test has to stop here if there are fewer outputs.
  ASSERT_GE(outs.size(), 3u);
  // Miner output, genesis commitment (OP_RETURN, push of the stored genesis hash), founders' reward.
  const auto genesis = brelm.genesis_hash();
  // 0x6a is OP_RETURN and 0x20 pushes the 32 bytes of the hash that follow.
  std::vector<std::uint8_t> commitment = {0x6a, 0x20};
  commitment.insert(commitment.end(), genesis.begin(), genesis.end());
  EXPECT_EQ(outs[1].script_pubkey, commitment);
  EXPECT_EQ(outs[1].value, 0u);
  const auto subsidy = *subsidy::block_subsidy(1, brelm, nn(0));
  // The founders' reward is one fifth of the whole subsidy, rounded down by the integer division.
  EXPECT_EQ(outs[2].value, static_cast<std::uint64_t>(subsidy.value() / 5));
  expect_valid_coinbase(brelm, 1, *t, 0);

  const Network main = Network::mainnet();
  auto plain = new_coinbase_template(main, 100, transparent_miner(NetworkKind::Mainnet), nn(0), false, nn(0));
  ASSERT_TRUE(plain.ok());
  auto ptx = read_chain_transaction(plain->data);
  // Mainnet templates carry no genesis commitment, so none of their scripts may start with
  // OP_RETURN.
  for (const auto& o : ptx->data().transparent_bundle->vout) EXPECT_NE(o.script_pubkey.front(), 0x6a);
}

TEST(TxCoinbaseTemplate, FundingOutputsSortByAmountThenKind) {
  parameters::ConfiguredActivationHeights heights;
  for (auto u : {NetworkUpgrade::BeforeCravensole, NetworkUpgrade::Cravensole, NetworkUpgrade::Velmont,
                 NetworkUpgrade::Farrund, NetworkUpgrade::Lunderset, NetworkUpgrade::Worsel})
    heights.set(u, 1);
  // The script-hash address has the lower hash bytes and is configured first. Sorting by hash, or
  // keeping the configured order, would therefore put it first and fail the test.
  TransparentAddress sh{TransparentAddress::Kind::PayToScriptHash, NetworkKind::Testnet, {}};
  sh.hash.fill(0x01);
  TransparentAddress pk{TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Testnet, {}};
  pk.hash.fill(0x02);
  std::vector<parameters::ConfiguredFundingStreamRecipient> recipients(2);
  recipients[0].receiver = parameters::FundingStreamReceiver::Orvane;
  recipients[0].numerator = 5;
  recipients[0].addresses = std::vector<std::string>{sh.to_string()};
  recipients[1].receiver = parameters::FundingStreamReceiver::Tolverin;
  // Equal numerators give equal amounts, which leaves the address kind to decide the order.
  recipients[1].numerator = 5;
  recipients[1].addresses = std::vector<std::string>{pk.to_string()};
  parameters::ConfiguredRegtestParameters config;
  config.activation_heights = heights;
  config.funding_streams = std::vector<parameters::ConfiguredFundingStreams>{
      parameters::ConfiguredFundingStreams{parameters::HeightRange{1, 100}, recipients}};
  config.extend_funding_stream_addresses_as_required = true;
  auto net = parameters::new_regtest(config);
  ASSERT_TRUE(net.ok()) << net.error().message();
  // Height 10 lies inside the configured stream range that starts at 1, so both recipients are
  // paid.
  auto t = new_coinbase_template(*net, 10, transparent_miner(NetworkKind::Testnet), nn(0), false, nn(0));
  ASSERT_TRUE(t.ok()) << t.error().message();
  auto tx = read_chain_transaction(t->data);
  const auto& outs = tx->data().transparent_bundle->vout;
  // One output for the miner and one for each of the two recipients.
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[1].value, outs[2].value);
  EXPECT_EQ(outs[1].script_pubkey, transparent::lock_script_for(pk)->bytes);  // P2PKH before P2SH
  EXPECT_EQ(outs[2].script_pubkey, transparent::lock_script_for(sh)->bytes);
  // The miner's script and the key-hash recipient's each hold one OP_CHECKSIG; the script-hash
  // output has none and adds nothing.
  EXPECT_EQ(t->sigops, 2u);  // two P2PKH scripts
  EXPECT_TRUE(t->required);
}

TEST(TxCoinbaseTemplate, LegacySigopCounting) {
  // OP_CHECKSIG and OP_CHECKSIGVERIFY count 1 each and OP_CHECKMULTISIG a flat 20, which makes 22.
  EXPECT_EQ(script_legacy_sigops(std::vector<std::uint8_t>{0xac, 0xad, 0xae}), 22u);
  // 0x02 pushes the next two bytes, so only the last 0xac is an opcode.
  EXPECT_EQ(script_legacy_sigops(std::vector<std::uint8_t>{0x02, 0xac, 0xac, 0xac}), 1u);  // pushed bytes are data
  // OP_PUSHDATA1 announces five bytes but one follows. Counting ends there, and the 0xac is not
  // taken for an opcode.
  EXPECT_EQ(script_legacy_sigops(std::vector<std::uint8_t>{0x4c, 0x05, 0xac}), 0u);        // truncated push
  EXPECT_EQ(script_legacy_sigops(std::vector<std::uint8_t>{}), 0u);
}

}  // namespace

namespace {

// A Velmont miner is paid one shielded output that anybody can recover with the all-zero outgoing
// viewing key; without proving parameters the Velmont receiver is unusable and the next one is paid.
TEST(TxCoinbaseTemplate, VelmontMinerOutput) {
  const Network main = Network::mainnet();
  const std::uint32_t h = activation(main, NetworkUpgrade::Nu5) + 3;
  const auto key = builder_test::wallet_key(5);
  const auto address = velmont_crypto::velmont_extsk_default_address(key).second;
  MinerParameters miner;
  miner.address.kind = MinerAddress::Kind::Velmont;
  miner.address.velmont = velmont_crypto::velmont_payment_address_to_bytes(address);
  miner.coinbase_data = {'n', 'o', 'r', 'l', 'a'};
  // Only the Output parameters are filled in, which is enough because the bundle has no spends to
  // prove.
  const velmont_crypto::VelmontProver prover{{}, builder_test::output_params()};

  std::vector<std::string> log;
  auto sink = [&](const std::string& s) { log.push_back(s); };
  auto t = new_coinbase_template(main, h, miner, nn(0), false, nn(0), sink, &prover);
  ASSERT_TRUE(t.ok()) << t.error().message();
  // An empty log shows that the shielded receiver worked at the first try, without a fallback.
  EXPECT_TRUE(log.empty());
  expect_valid_coinbase(main, h, *t, 0);
  auto tx = read_chain_transaction(t->data);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(tx->data().velmont_bundle.has_value());
  const auto& bundle = *tx->data().velmont_bundle;
  ASSERT_EQ(bundle.shielded_outputs.size(), 1u);
  EXPECT_TRUE(bundle.shielded_spends.empty());
  const auto& out = bundle.shielded_outputs[0];
  const std::array<std::uint8_t, 32> zero_ovk{};
  // The view gathers the output fields that recovery works on, taken from the parsed transaction
  // and not from the builder.
  const velmont_crypto::OutputView view{out.cv, out.cmu, out.ephemeral_key, out.enc_ciphertext, out.out_ciphertext};
  auto note = velmont_crypto::velmont_output_recovery(zero_ovk, view, velmont_crypto::Drp212Enforcement::On);
  ASSERT_TRUE(note.has_value());
  const auto subsidy = *subsidy::block_subsidy(h, main, nn(0));
  const auto miner_subsidy = *subsidy::miner_subsidy(h, main, subsidy);
  EXPECT_EQ(note->note.value().inner(), static_cast<std::uint64_t>(miner_subsidy.value()));
  // Value entering the pool makes the balance negative, so it is negated before the comparison.
  EXPECT_EQ(-bundle.value_balance, miner_subsidy.value());
  EXPECT_EQ(note->memo[0], 0xF6);  // the empty memo
  EXPECT_EQ(velmont_crypto::velmont_payment_address_to_bytes(note->recipient), *miner.address.velmont);
  // The coinbase script: the height push, then the coinbase data as one push.
  const auto& script = tx->data().transparent_bundle->vin[0].script_sig;
  // The leading 5 is the push opcode for the five bytes of data after it.
  const std::vector<std::uint8_t> tail = {5, 'n', 'o', 'r', 'l', 'a'};
  // Without this guard the iterator arithmetic below could step before the start of a short
  // script.
  ASSERT_GE(script.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), script.end() - static_cast<std::ptrdiff_t>(tail.size())));

  // No parameters: logged, then "no output"; a unified address falls back to its transparent receiver.
  EXPECT_EQ(new_coinbase_template(main, h, miner, nn(0), false, nn(0), sink).error().message(),
            "Could not construct output with miner reward");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Failed to add Velmont output: the Velmont proving parameters are not loaded");
  MinerParameters unified = miner;
  // The Velmont receiver stays set, so the unified address still tries it, fails without
  // parameters and moves on to the transparent one.
  unified.address.kind = MinerAddress::Kind::Unified;
  unified.address.transparent = p2pkh(NetworkKind::Mainnet, 0x55);
  auto fallback = new_coinbase_template(main, h, unified, nn(0), false, nn(0), sink);
  ASSERT_TRUE(fallback.ok()) << fallback.error().message();
  EXPECT_FALSE(read_chain_transaction(fallback->data)->data().velmont_bundle.has_value());

  // An address that is not a valid Velmont address is refused by the builder, not accepted.
  MinerParameters bad = miner;
  // The change is made on a copy, so miner keeps its valid address.
  bad.address.velmont->fill(0xff);
  // Entries of the earlier calls are still in the log and would spoil the count below.
  log.clear();
  EXPECT_EQ(new_coinbase_template(main, h, bad, nn(0), false, nn(0), sink, &prover).error().message(),
            "Could not construct output with miner reward");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Failed to add Velmont output: invalid Velmont payment address");
}

// A unified miner address with a Tesmara receiver: one coinbase action with the miner reward, proved
// with the action key of the height, that anybody opens with the all-zero outgoing viewing key.
TEST(TxCoinbaseTemplate, ActionMinerOutputOpensWithTheZeroOutgoingViewingKey) {
  const Network main = Network::mainnet();
  const std::uint32_t h = activation(main, NetworkUpgrade::Nu5) + 3;
  ::tesmara::test::SeededRandom rng(41);
  // The wallet holds the keys that belong to the paid address, so the test can also open the
  // output from the receiving side.
  const ::tesmara::test::TestWallet miner_key(rng);
  MinerParameters miner;
  miner.address.kind = MinerAddress::Kind::Unified;
  miner.address.action = miner_key.address.to_raw_bytes();
  // This receiver must not be used while the action keys are present; it serves the fallback cases
  // further down.
  miner.address.transparent = p2pkh(NetworkKind::Mainnet, 0x66);
  std::vector<std::string> log;
  auto sink = [&](const std::string& s) { log.push_back(s); };

  // The null pointer is the Velmont prover, which this address does not need; the action proving
  // keys come after it.
  auto t = new_coinbase_template(main, h, miner, nn(0), false, nn(0), sink, nullptr,
                                 &::tesmara::process_action_proving_keys());
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_TRUE(log.empty());
  expect_valid_coinbase(main, h, *t, 0);
  auto tx = read_chain_transaction(t->data);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(tx->data().tesmara_bundle.has_value());
  const auto& bundle = *tx->data().tesmara_bundle;
  // One action is enough for the single miner output, and the indexing below relies on it.
  ASSERT_EQ(bundle.actions().size(), 1u);
  EXPECT_EQ(bundle.flags(), (Flags{false, true, true}));
  const auto miner_subsidy = *subsidy::miner_subsidy(h, main, *subsidy::block_subsidy(h, main, nn(0)));
  // As with Velmont, the reward enters the pool, so the balance is its negative.
  EXPECT_EQ(-bundle.value_balance(), miner_subsidy.value());
  const auto& a = bundle.actions()[0];
  const ::tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
  // The note version has to match the pool: at this height the output is a Tesmara one, opened as
  // V1.
  auto opened = ::tesmara::try_output_recovery_with_ovk(::tesmara::NoteVersion::V1, ::tesmara::OutgoingViewingKey(::tesmara::Bytes32{}), view);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->note.value.inner(), static_cast<std::uint64_t>(miner_subsidy.value()));
  EXPECT_EQ(opened->memo[0], 0xF6);
  EXPECT_EQ(opened->recipient.to_raw_bytes(), miner_key.address.to_raw_bytes());
  // The miner's own key sees it too.
  EXPECT_TRUE(::tesmara::try_note_decryption(::tesmara::NoteVersion::V1, miner_key.fvk.ivk(), view).has_value());

  // Without the action keys the receiver is unusable: logged, then the transparent receiver.
  auto fallback = new_coinbase_template(main, h, miner, nn(0), false, nn(0), sink);
  ASSERT_TRUE(fallback.ok()) << fallback.error().message();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Failed to add Tesmara output: the action proving keys are not loaded");
  EXPECT_FALSE(read_chain_transaction(fallback->data)->data().tesmara_bundle.has_value());
  // A receiver that is not an address is refused, also with the keys.
  log.clear();
  // This overwrites the miner itself, so it has to stay the last case of the test.
  miner.address.action->fill(0xff);
  // The template still succeeds because the transparent receiver is paid instead; the refusal
  // shows only in the log.
  ASSERT_TRUE(new_coinbase_template(main, h, miner, nn(0), false, nn(0), sink, nullptr,
                                    &::tesmara::process_action_proving_keys()).ok());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Failed to add Tesmara output: invalid Tesmara receiver");
}

}  // namespace
