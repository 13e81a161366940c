// The coinbase rule that shielded outputs open with the all-zero outgoing viewing key, for Tesmara
// actions built by the template coinbase, and the pool library's verification of the same bundle.
#include <gtest/gtest.h>

#include "tesmara_test_support/builder_support.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/sighash.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/coinbase_template.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/checks/transaction.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "tesmara_prover/action_prover.hpp"

namespace norla_consensus::checks {
namespace {

namespace tx = norla_chain::transaction;

struct ActionCoinbase {
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
  tx::Transaction transaction;
};

// A mainnet template coinbase paying a unified address's Tesmara receiver: into the Tesmara pool at Nu5,
// into the Harvenel pool from Nu6_3 on.
ActionCoinbase make_action_coinbase(NetworkUpgrade upgrade) {
  const Network main = Network::mainnet();
  const std::uint32_t h = *norla_chain::parameters::network_upgrade_activation_height(upgrade, main) + 2;
  tesmara::test::SeededRandom rng(51);
  const tesmara::test::TestWallet miner_key(rng);
  tx::MinerParameters miner;
  miner.address.kind = tx::MinerAddress::Kind::Unified;
  miner.address.action = miner_key.address.to_raw_bytes();
  auto t = tx::new_coinbase_template(main, h, miner, *norla_chain::Amount<norla_chain::NonNegative>::from_i64(0),
                                     false, *norla_chain::Amount<norla_chain::NonNegative>::from_i64(0), {},
                                     nullptr, &tesmara::process_action_proving_keys());
  if (!t.ok()) throw std::runtime_error(t.error().message());
  auto parsed = tx::read_chain_transaction(t->data);
  if (!parsed.ok()) throw std::runtime_error(parsed.error().message());
  return ActionCoinbase{h, t->data, std::move(parsed).value()};
}
const ActionCoinbase& action_coinbase() {
  static const ActionCoinbase cb = make_action_coinbase(NetworkUpgrade::Nu5);
  return cb;
}

// The same transaction with one action byte changed (the action's ciphertexts are not covered by any
// signature check of this rule).
tx::Transaction with_action_byte_flipped(const tx::Transaction& t, bool out_ciphertext) {
  tx::TransactionData d = t.data();
  const auto& b = *d.tesmara_bundle;
  std::vector<tx::Action> actions = b.actions();
  if (out_ciphertext) actions[0].out_ciphertext[3] ^= 1;
  else actions[0].enc_ciphertext[40] ^= 1;
  d.tesmara_bundle = tx::ActionBundle::from_parts(actions, b.flags(), b.value_balance(), b.anchor(), b.proof(),
                                                  b.binding_sig(), b.pool(), b.bundle_version());
  return tx::Transaction::from_data(std::move(d));
}

TEST(CoinbaseActionDecryption, TemplateActionsOpenAndTamperedOnesFail) {
  const auto& cb = action_coinbase();
  const Network main = Network::mainnet();
  ASSERT_TRUE(cb.transaction.data().tesmara_bundle.has_value());
  EXPECT_TRUE(check_coinbase_output_decryption(cb.transaction, main, Height(cb.height)).ok());
  for (bool out : {true, false}) {
    SCOPED_TRACE(out ? "out ciphertext" : "note ciphertext");
    auto s = check_coinbase_output_decryption(with_action_byte_flipped(cb.transaction, out), main, Height(cb.height));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, TransactionError::Kind::CoinbaseOutputsNotDecryptable);
  }
  // A registered test replaces the built-in one; an empty one restores it.
  set_action_outputs_decrypt([](const Transaction&, const Network&, Height) { return false; });
  EXPECT_FALSE(check_coinbase_output_decryption(cb.transaction, main, Height(cb.height)).ok());
  set_action_outputs_decrypt({});
  EXPECT_TRUE(check_coinbase_output_decryption(cb.transaction, main, Height(cb.height)).ok());
}

// The template's bundle passes the consensus checks of its signatures and its proof.
TEST(CoinbaseActionDecryption, TemplateBundleVerifiesUnderTheConsensusBackend) {
  const auto& cb = action_coinbase();
  auto lib = dravo_primitives::read_transaction(cb.bytes, dravo_protocol::BranchId::Nu5);
  ASSERT_TRUE(lib.ok());
  const auto sighash = dravo_primitives::tx_signature_hash(dravo_primitives::prepare_digest_cache(lib->data()),
                                                           dravo_primitives::SighashInput::shielded());
  const auto& keys = tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::InsecureV1);
  primitives::vird2::install_action_verifying_key(
      std::make_shared<const vird2_proofs::ActionVerifyingKey>(vird2_gadgets::action::action_verifying_key(keys)));
  primitives::vird2::Item item;
  item.bundle = std::make_shared<const tx::ActionBundle>(*cb.transaction.data().tesmara_bundle);
  item.library = std::make_shared<const dravo_primitives::ActionBundle>(*lib->data().tesmara_bundle);
  item.sighash = sighash;
  const auto backend = primitives::vird2::pool_library_backend();
  EXPECT_TRUE(backend->validate(std::span(&item, 1), 0));
  // Proofs and signatures of several bundles are checked in one batch; one bad signature fails it.
  primitives::vird2::Item other = item;
  other.sighash[0] ^= 1;
  const primitives::vird2::Item twice[] = {item, item};
  const primitives::vird2::Item with_bad[] = {item, other};
  EXPECT_TRUE(backend->validate(twice, 0));
  EXPECT_FALSE(backend->validate(with_bad, 0));
  EXPECT_FALSE(backend->validate(std::span(&other, 1), 0));
}

// From Nu6_3 the receiver is paid in the Harvenel pool: its note carries the Harvenel lead byte, opens
// with the zero key, and the bundle proves with the V3 key.
TEST(CoinbaseActionDecryption, HarvenelTemplateActionOpensAndVerifies) {
  const ActionCoinbase cb = make_action_coinbase(NetworkUpgrade::Nu6_3);
  const Network main = Network::mainnet();
  ASSERT_FALSE(cb.transaction.data().tesmara_bundle.has_value());
  ASSERT_TRUE(cb.transaction.data().harvenel_bundle.has_value());
  EXPECT_TRUE(check_coinbase_output_decryption(cb.transaction, main, Height(cb.height)).ok());
  const auto& a = cb.transaction.data().harvenel_bundle->actions()[0];
  const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
  EXPECT_FALSE(tesmara::try_output_recovery_with_ovk(tesmara::NoteVersion::V1, tesmara::OutgoingViewingKey(tesmara::Bytes32{}), view));

  auto lib = dravo_primitives::read_transaction(cb.bytes, dravo_protocol::BranchId::Nu6_3);
  ASSERT_TRUE(lib.ok());
  const auto& keys = tesmara::process_action_proving_keys().keys_for(tesmara::ProtocolVersion::V3);
  primitives::vird2::install_action_verifying_key(
      std::make_shared<const vird2_proofs::ActionVerifyingKey>(vird2_gadgets::action::action_verifying_key(keys)));
  primitives::vird2::Item item;
  item.bundle = std::make_shared<const tx::ActionBundle>(*cb.transaction.data().harvenel_bundle);
  item.library = std::make_shared<const dravo_primitives::ActionBundle>(*lib->data().harvenel_bundle);
  item.sighash = dravo_primitives::tx_signature_hash(dravo_primitives::prepare_digest_cache(lib->data()),
                                                     dravo_primitives::SighashInput::shielded());
  EXPECT_TRUE(primitives::vird2::pool_library_backend()->validate(std::span(&item, 1), 2));
}

}  // namespace
}  // namespace norla_consensus::checks
