// The PCDT pipeline through the registered methods over one wallet file: prove, sign and extract in
// turn; proofs and two signers working on copies in parallel, merged by the combiner; extraction records
// a wallet-created transaction and leaves a foreign one unrecorded.
#include "../../creation/consensus_check.hpp"
#include "dravo_primitives/serialize.hpp"
#include "kirrow_core/json_rpc/proving_cache.hpp"
#include "vird2_proofs/action_verifier.hpp"
#include "pcdt/effects.hpp"
#include "pcdt/signer.hpp"
#include "pcdt_support.hpp"
#include "platform/hex.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "vird2_gadgets/action/circuit.hpp"

namespace kirrow_core::json_rpc::pcdt_testing {
namespace pcdt_pipeline_test {

std::string sent_fees(WalletFixture& w) {
  auto c = w.column("SELECT fee FROM transactions WHERE fee IS NOT NULL");
  return c.empty() ? std::string() : c.front();
}

void expect_transaction(const platform::json::JsonValue& r, const dravo_protocol::WalletNetwork& network) {
  auto bytes = platform::hex_decode(text_of(r, "hex"));
  ASSERT_TRUE(bytes.ok());
  auto tx = dravo_primitives::read_transaction(bytes.value(), dravo_primitives::BranchId::Nu7);
  ASSERT_TRUE(tx.ok()) << tx.error().message;
  EXPECT_EQ(tx.value().txid().to_string(), text_of(r, "txid"));
  (void)network;
}

TEST(PcdtPipeline, ProveSignExtractRecordsTheTransaction) {
  PcdtWallet t;
  const std::string created = b64(t.created());
  auto proven = t.call("pcdt_prove", "[" + jstr(created) + "]");
  ASSERT_TRUE(proven.find("pcdt")) << message_of(proven);
  EXPECT_FALSE(proven.find("velmont_proven")->boolean);
  EXPECT_FALSE(proven.find("tesmara_proven")->boolean);
  EXPECT_TRUE(proven.find("harvenel_proven")->boolean);
  // Proving again makes nothing.
  auto twice = t.call("pcdt_prove", "[" + jstr(text_of(proven, "pcdt")) + "]");
  EXPECT_FALSE(twice.find("harvenel_proven")->boolean);
  EXPECT_EQ(text_of(twice, "pcdt"), text_of(proven, "pcdt"));

  // Unsigned, it does not extract, and nothing is recorded.
  auto early = t.call("pcdt_extract", "[" + jstr(text_of(proven, "pcdt")) + "]");
  EXPECT_EQ(code_of(early), -25);
  EXPECT_EQ(message_of(early).rfind("Failed to extract and store transaction: ", 0), 0u) << message_of(early);
  EXPECT_EQ(sent_fees(t.w), "");

  auto signed_ = t.call("pcdt_sign", "[" + jstr(text_of(proven, "pcdt")) + ",\"AllowFullyTransparent\",true]");
  ASSERT_TRUE(signed_.find("pcdt")) << message_of(signed_);
  auto inspected = t.call("pcdt_inspect", "[" + jstr(text_of(signed_, "pcdt")) + "]");
  EXPECT_TRUE(inspected.find("harvenel")->find("proof_complete")->boolean);

  auto extracted = t.call("pcdt_extract", "[" + jstr(text_of(signed_, "pcdt")) + "]");
  ASSERT_TRUE(extracted.find("hex")) << message_of(extracted);
  EXPECT_TRUE(extracted.find("stored")->boolean);
  expect_transaction(extracted, t.w.network());
  EXPECT_EQ(sent_fees(t.w), std::to_string(OneStep::kFee));
  // The id a send announces before it records comes from the signed PCDT's effects: it is the final one.
  {
    auto pcdt = pcdt_methods::pcdt_from_base64(text_of(signed_, "pcdt"));
    ASSERT_TRUE(pcdt.ok());
    auto effects = pcdt::into_effects(std::move(pcdt).value());
    ASSERT_TRUE(effects.ok());
    auto unsigned_tx = dravo_primitives::compute_txid(std::move(effects).value());
    ASSERT_TRUE(unsigned_tx.ok());
    EXPECT_EQ(unsigned_tx.value().txid().to_string(), text_of(extracted, "txid"));
  }

  // The node's consensus checks accept it: the transparent signature and the Harvenel spend signature
  // over their hashes, and the proof.
  creation_testing::install_verifiers();
  // The proof was made with the wallet's own cached key of the branch's circuit generation.
  norla_consensus::primitives::vird2::install_action_verifying_key(
      std::make_shared<const vird2_proofs::ActionVerifyingKey>(proving::action_verifying_key(2)));
  norla_consensus::cache::clear_verification_caches();
  auto bytes = platform::hex_decode(text_of(extracted, "hex")).value();
  auto tx = dravo_primitives::read_transaction(bytes, dravo_primitives::BranchId::Nu7).value();
  const auto coin = t.w.coin(0x21, 20'000);
  auto failures = creation_testing::consensus_failures(tx, {{20'000, coin.script}}, 0);
  std::erase_if(failures, [](const std::string& f) { return f.rfind("checks made", 0) == 0; });
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(PcdtPipeline, AProverAndTwoSignersInParallelThenTheCombiner) {
  PcdtWallet t;
  pcdt::Pcdt base = t.created();
  // The transparent input is signed by a second party holding its key; the wallet signs the rest.
  for (auto& in : base.transparent.inputs) {
    in.proprietary.erase("kirrow.v1.scope");
    in.proprietary.erase("kirrow.v1.address_index");
  }
  const std::string shared = b64(base);

  auto proven = t.call("pcdt_prove", "[" + jstr(shared) + "]");
  ASSERT_TRUE(proven.find("pcdt")) << message_of(proven);
  auto wallet_signed = t.call("pcdt_sign", "[" + jstr(shared) + ",\"AllowFullyTransparent\"]");
  ASSERT_TRUE(wallet_signed.find("pcdt")) << message_of(wallet_signed);
  EXPECT_EQ(wallet_signed.find("unsigned_transparent")->array.size(), 1u);

  const auto& pub = std::get<dravo_transparent::TransparentAccountPubKey>(t.w.ufvk().transparent);
  const auto index =
      dravo_transparent::transparent_default_address(*dravo_transparent::derive_transparent_external_ivk(pub)).second;
  auto key = dravo_transparent::derive_address_secret_key(t.w.usk().transparent, dravo_transparent::TransparentKeyScope::EXTERNAL,
                                                          index);
  ASSERT_TRUE(key.ok());
  auto second = pcdt::PcdtSigner::create(base);
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_TRUE(second.value().sign_transparent(0, key.value().secret_key()).ok());
  const std::string second_signed = b64(std::move(second).value().finish());

  auto combined = t.call("pcdt_combine", "[[" + jstr(text_of(proven, "pcdt")) + "," + jstr(text_of(wallet_signed, "pcdt")) +
                                             "," + jstr(second_signed) + "]]");
  ASSERT_TRUE(combined.find("pcdt")) << message_of(combined);
  auto extracted = t.call("pcdt_extract", "[" + jstr(text_of(combined, "pcdt")) + "]");
  ASSERT_TRUE(extracted.find("hex")) << message_of(extracted);
  EXPECT_TRUE(extracted.find("stored")->boolean);
  expect_transaction(extracted, t.w.network());
}

TEST(PcdtPipeline, AForeignPcdtIsExtractedButNotRecorded) {
  PcdtWallet t;
  pcdt::Pcdt p = t.created();
  p.global.proprietary.erase("dravo_client_backend:proposal_info");
  auto proven = t.call("pcdt_prove", "[" + jstr(b64(p)) + "]");
  auto signed_ = t.call("pcdt_sign", "[" + jstr(text_of(proven, "pcdt")) + ",\"AllowFullyTransparent\"]");
  ASSERT_TRUE(signed_.find("pcdt")) << message_of(signed_);
  auto extracted = t.call("pcdt_extract", "[" + jstr(text_of(signed_, "pcdt")) + "]");
  ASSERT_TRUE(extracted.find("hex")) << message_of(extracted);
  EXPECT_FALSE(extracted.find("stored")->boolean);
  expect_transaction(extracted, t.w.network());
  EXPECT_EQ(sent_fees(t.w), "");
  // Unproven, a foreign PCDT fails in the extractor.
  auto unproven = t.call("pcdt_extract", "[" + jstr(b64(p)) + "]");
  EXPECT_EQ(code_of(unproven), -25);
  EXPECT_EQ(message_of(unproven).rfind("Failed to ", 0), 0u) << message_of(unproven);
}

TEST(PcdtPipeline, ProvingRefusals) {
  PcdtWallet t;
  pcdt::Pcdt old_branch = t.created();
  old_branch.global.consensus_branch_id = 0x76b809bb;  // before the action pools
  auto e = t.call("pcdt_prove", "[" + jstr(b64(old_branch)) + "]");
  EXPECT_EQ(code_of(e), -25);
  EXPECT_EQ(message_of(e), "Failed to create Tesmara proof: UnsupportedConsensusBranchId");
  EXPECT_EQ(code_of(t.call("pcdt_prove", "[\"!!!!\"]")), -22);
  // A PCDT with only transparent parts needs no proof: re-encoded with every flag false.
  pcdt::Pcdt bare;
  bare.global.tx_version = 5;
  auto r = t.call("pcdt_prove", "[" + jstr(b64(bare)) + "]");
  EXPECT_EQ(text_of(r, "pcdt"), b64(bare));
  for (auto m : {"velmont_proven", "tesmara_proven", "harvenel_proven"}) EXPECT_FALSE(r.find(m)->boolean) << m;
}

// The Harvenel section is always of the newest circuit: it is proven with that key even when the PCDT's
// branch would pick an older one for Tesmara, and the proof verifies under the Harvenel key.
TEST(PcdtPipeline, HarvenelIsProvenWithItsOwnCircuitKey) {
  PcdtWallet t;
  pcdt::Pcdt p = t.created();
  ASSERT_FALSE(p.harvenel.actions.empty());
  p.global.consensus_branch_id = 0x5437F330;  // Nu6_2: circuit generation 1
  auto proven = t.call("pcdt_prove", "[" + jstr(b64(p)) + "]");
  ASSERT_TRUE(proven.find("pcdt")) << message_of(proven);
  EXPECT_TRUE(proven.find("harvenel_proven")->boolean);
  auto back = pcdt_methods::pcdt_from_base64(text_of(proven, "pcdt"));
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back.value().harvenel.zkproof.has_value());
  auto parsed = pcdt::parse_action_section(back.value().harvenel, 1, 2, true);
  ASSERT_TRUE(parsed.ok());
  const auto& bundle = parsed.value().bundle;
  std::vector<vird2_gadgets::action::ActionInstance> instances;
  for (const auto& a : bundle.actions) {
    auto i = tesmara::pcdt_action_instance(a, bundle.flags, bundle.anchor);
    ASSERT_TRUE(i.ok()) << i.error().debug();
    instances.push_back(tesmara::vird2_action_instance(i.value()));
  }
  EXPECT_TRUE(vird2_gadgets::action::verify_action_proof(
      proving::action_proving_key(proving::kHarvenelCircuitGeneration), *back.value().harvenel.zkproof, instances));
}

TEST(PcdtPipeline, ExtractionRefusesWhatDoesNotDecode) {
  PcdtWallet t;
  const std::pair<std::string, std::pair<int, std::string>> cases[] = {
      {"!!!!", {-22, "Invalid base64 encoding: invalid Base64 encoding"}},
      {platform::base64_encode(std::string_view("PCDT")), {-22, "Invalid PCDT: TooShort"}},
      {std::string(pm::kMaxPcdtParameterLength + 1, 'A'), {-8, "PCDT exceeds maximum size limit"}},
  };
  for (const auto& [text, expected] : cases) {
    auto e = t.call("pcdt_extract", "[" + jstr(text) + "]");
    EXPECT_EQ(code_of(e), expected.first);
    EXPECT_EQ(message_of(e), expected.second);
  }
  EXPECT_EQ(sent_fees(t.w), "");
}

TEST(PcdtPipeline, ExtractionWaitsForTheSyncGuard) {
  PcdtWallet t;
  t.sync.publish({3, WalletFixture::kTarget, WalletFixture::kTarget, true});
  auto e = t.call("pcdt_extract", "[" + jstr(b64(t.created())) + "]");
  EXPECT_EQ(code_of(e), -2);
  // Proving, signing, combining and inspecting still answer.
  EXPECT_TRUE(t.call("pcdt_inspect", "[" + jstr(b64(t.created())) + "]").find("tx_version"));
}

}  // namespace pcdt_pipeline_test
}  // namespace kirrow_core::json_rpc::pcdt_testing
