// Shielded coinbase outputs and shielded transactions through the real `norlad` program on regtest, with
// real proofs and the node's real verifiers. A unified miner address with an action receiver is paid in
// the Harvenel pool; the coinbase notes open with the all-zero outgoing viewing key and with the miner's
// incoming viewing key, and are spent with transactions built here from the blocks' commitments, sent with
// `sendrawtransaction`, seen in `getrawmempool`, mined with `generate` and read back. A Velmont miner
// address is paid too, in a block the network's pool rule refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/key_strings.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_proofs/brelm_params.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/tree.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note_encryption.hpp"

namespace {

using namespace norlad_process;
using platform::json::JsonValue;

// The block at `height`, read back through `getblock` in its serialized form.
norla_chain::block::Block block_at(const RunPlace& place, std::uint32_t height) {
  const auto hex = rpc_result(place, "getblock", "[\"" + std::to_string(height) + "\",0]");
  auto bytes = platform::hex_decode(hex.string);
  if (!bytes.ok()) throw std::runtime_error("getblock did not answer hex");
  auto block = norla_chain::block::block_from_bytes(*bytes);
  if (!block.ok()) throw std::runtime_error("getblock answered a block that does not parse");
  return std::move(block).value();
}

// The node's regtest: every upgrade from height 1 (the example configuration activates NU7 there, and each
// upgrade is in force from the lowest height of itself or a later one).
dravo_protocol::WalletNetwork regtest_wallet_network() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}
const dravo_protocol::WalletNetwork kRegtest = regtest_wallet_network();

velmont_crypto::ExtendedSpendingKey velmont_miner_key() {
  const std::array<std::uint8_t, 32> seed{'v', 'e', 'l', 'm', 'o', 'n', 't', ' ', 'm', 'i', 'n', 'e', 'r'};
  return *velmont_crypto::velmont_extsk_master(seed);
}

tesmara::SpendingKey action_miner_key() {
  for (std::uint8_t b = 1;; ++b) {
    tesmara::Bytes32 bytes{};
    bytes.fill(b);
    if (auto sk = tesmara::SpendingKey::from_bytes(bytes)) return *sk;
  }
}

std::string hex(std::span<const std::uint8_t> bytes) { return platform::hex_encode(bytes); }
std::string display_hex(std::array<std::uint8_t, 32> bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return platform::hex_encode(bytes);
}

// The node's Harvenel tree root after the block at `height`, from `z_gettreestate`.
std::string harvenel_root_at(const RunPlace& place, std::uint32_t height) {
  const auto state = rpc_result(place, "z_gettreestate", "[\"" + std::to_string(height) + "\"]");
  const auto* pool = state.find("harvenel");
  const auto* commitments = pool != nullptr ? pool->find("commitments") : nullptr;
  const auto* root = commitments != nullptr ? commitments->find("finalRoot") : nullptr;
  return root != nullptr ? root->string : std::string();
}

// The root of an action tree holding `leaves` from position 0, and the path of the leaf at `position`.
std::pair<tesmara::MerkleHashTesmara, tesmara::MerklePath> action_tree(std::vector<tesmara::MerkleHashTesmara> level,
                                                                      std::uint32_t position) {
  std::vector<tesmara::MerkleHashTesmara> siblings;
  std::uint32_t at = position;
  for (std::uint8_t depth = 0; depth < tesmara::kMerkleDepth; ++depth) {
    if (level.size() % 2 == 1) level.push_back(tesmara::tesmara_empty_root(depth));
    siblings.push_back(level[at ^ 1u]);
    std::vector<tesmara::MerkleHashTesmara> up;
    for (std::size_t i = 0; i < level.size(); i += 2)
      up.push_back(tesmara::tesmara_merkle_combine(depth, level[i], level[i + 1]));
    level = std::move(up);
    at >>= 1;
  }
  return {level.front(), tesmara::tesmara_merkle_path_from_parts(position, siblings)};
}

tesmara::MerkleHashTesmara leaf_of(const norla_chain::transaction::Action& a) {
  return *tesmara::MerkleHashTesmara::from_bytes(a.cmx).to_optional();
}

// Builds with the value left for the output after the fee the builder asks for: the fee is learnt from
// the builder's own balance refusal, so no fee rule is restated here.
template <class Make>
dravo_primitives::BuiltTransaction build_paying_the_fee(std::uint64_t funds, const Make& make_and_build) {
  std::uint64_t out = funds;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto built = make_and_build(out);
    if (built.ok()) return std::move(built).value();
    const auto& e = built.error();
    if (e.kind == dravo_primitives::BuilderError::Kind::FundsShortfall) out -= static_cast<std::uint64_t>(e.amount);
    else if (e.kind == dravo_primitives::BuilderError::Kind::ChangeNeeded) out += static_cast<std::uint64_t>(e.amount);
    else throw std::runtime_error("the builder refused the transaction: " + e.message());
  }
  throw std::runtime_error("the builder's fee did not settle");
}

// One JSON-RPC answer's error message, or empty.
std::string rpc_error(const RunPlace& place, const std::string& method, const std::string& params) {
  const std::string answer = rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
  const auto body_at = answer.find("\r\n\r\n");
  if (body_at == std::string::npos) return "no answer";
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body_at + 4));
  if (!parsed.ok()) return "not JSON";
  const auto* e = parsed->find("error");
  if (e == nullptr || e->is_null()) return {};
  const auto* m = e->find("message");
  return m != nullptr ? m->string : "error without message";
}

// Sends the transaction, sees it in the mempool, mines it and reads it back; returns the mined height.
std::uint32_t send_and_mine(const RunPlace& place, const dravo_primitives::BuiltTransaction& built) {
  auto bytes = dravo_primitives::transaction_to_bytes(built.transaction.data());
  if (!bytes.ok()) throw std::runtime_error("the built transaction does not serialize");
  const std::string txid = display_hex(built.transaction.txid().bytes);
  const auto sent = rpc_result(place, "sendrawtransaction", "[\"" + hex(*bytes) + "\"]");
  EXPECT_EQ(sent.string, txid);
  const auto pool = rpc_result(place, "getrawmempool");
  EXPECT_TRUE(std::any_of(pool.array.begin(), pool.array.end(), [&](const JsonValue& v) { return v.string == txid; }))
      << txid;
  const auto mined = rpc_result(place, "generate", "[1]");
  EXPECT_EQ(mined.array.size(), 1u);
  EXPECT_TRUE(rpc_result(place, "getrawmempool").array.empty());
  const auto raw = rpc_result(place, "getrawtransaction", "[\"" + txid + "\",0]");
  EXPECT_EQ(raw.string, hex(*bytes));
  const auto verbose = rpc_result(place, "getrawtransaction", "[\"" + txid + "\",1]");
  const auto* height = verbose.find("height");
  EXPECT_NE(height, nullptr);
  const std::uint32_t h = height != nullptr ? static_cast<std::uint32_t>(height->uint) : 0;
  // The block at that height carries it after its coinbase.
  const auto block = block_at(place, h);
  EXPECT_EQ(block.transactions.size(), 2u);
  if (block.transactions.size() == 2) {
    EXPECT_EQ(block.transactions[1]->hash().bytes, built.transaction.txid().bytes);
  }
  return h;
}

// A copy of `bytes` with one byte flipped inside the first occurrence of `part`.
std::vector<std::uint8_t> tampered(std::vector<std::uint8_t> bytes, std::span<const std::uint8_t> part) {
  const auto at = std::search(bytes.begin(), bytes.end(), part.begin(), part.end());
  if (at == bytes.end()) throw std::runtime_error("the part is not in the transaction");
  *(at + static_cast<std::ptrdiff_t>(part.size() / 2)) ^= 0x01;
  return bytes;
}

TEST(ShieldedEndToEnd, ActionCoinbaseOpensAndIsSpentActionToAction) {
  const auto sk = action_miner_key();
  const auto fvk = tesmara::FullViewingKey::from_spending_key(sk);
  const auto address = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
  const auto payee = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::Internal);
  dravo_keys::UnifiedAddress unified;
  unified.tesmara = address;
  MiningNode node(dravo_keys::encode_address_string(unified, kRegtest));
  ASSERT_TRUE(node.process->wait_for(kStarted, kStartTimeout)) << node.process->output();

  EXPECT_EQ(rpc_result(node.place, "generate", "[2]").array.size(), 2u);
  ASSERT_EQ(rpc_result(node.place, "getblockchaininfo").find("blocks")->uint, 2u) << node.process->output();

  // Each coinbase pays the reward in one Harvenel action: past the Harvenel upgrade the action receiver
  // is paid there. Anybody opens it with the all-zero outgoing viewing key; the miner's key sees it too.
  std::vector<tesmara::MerkleHashTesmara> leaves;
  std::optional<tesmara::Note> first_note;
  for (std::uint32_t height : {1u, 2u}) {
    const auto block = block_at(node.place, height);
    ASSERT_FALSE(block.transactions.empty());
    const auto& coinbase = block.transactions.front()->data();
    EXPECT_FALSE(coinbase.velmont_bundle.has_value());
    EXPECT_FALSE(coinbase.tesmara_bundle.has_value());
    ASSERT_TRUE(coinbase.harvenel_bundle.has_value());
    const auto& bundle = *coinbase.harvenel_bundle;
    ASSERT_EQ(bundle.actions().size(), 1u);
    const auto& a = bundle.actions()[0];
    const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
    const auto recovered = tesmara::try_output_recovery_with_ovk(tesmara::NoteVersion::V2,
                                                                 tesmara::OutgoingViewingKey(tesmara::Bytes32{}), view);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_GT(recovered->note.value.inner(), 0u);
    EXPECT_EQ(static_cast<std::int64_t>(recovered->note.value.inner()), -bundle.value_balance());
    EXPECT_EQ(recovered->recipient.to_raw_bytes(), address.to_raw_bytes());
    const auto seen = tesmara::try_note_decryption(tesmara::NoteVersion::V2, fvk.ivk(), view);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->note.value.inner(), recovered->note.value.inner());
    if (!first_note) first_note = seen->note;
    leaves.push_back(leaf_of(a));
    // The node's tree after this block holds exactly the coinbase commitments so far.
    EXPECT_EQ(harvenel_root_at(node.place, height), hex(action_tree(leaves, 0).first.to_bytes())) << height;
  }

  // Spend the first coinbase note to another address of the miner, anchored at the tree after block 2.
  const auto [anchor, path] = action_tree(leaves, 0);
  const std::vector<tesmara::SpendAuthorizingKey> asks{tesmara::SpendAuthorizingKey::from_spending_key(sk)};
  const velmont_crypto::VelmontProver no_velmont{};
  tesmara::Memo memo{};
  memo[0] = 0xF6;
  std::uint64_t paid = 0;
  const auto built = build_paying_the_fee(first_note->value.inner(), [&](std::uint64_t out) {
    dravo_primitives::BuildMode::Standard standard;
    standard.harvenel_anchor = anchor.to_bytes();
    dravo_primitives::TransactionBuilder b(kRegtest, 3, dravo_primitives::BuildMode::standard(standard));
    paid = out;
    using R = platform::Result<dravo_primitives::BuiltTransaction, dravo_primitives::BuilderError>;
    if (auto s = b.add_harvenel_spend(fvk, *first_note, path); !s.ok()) return R(platform::err(s.error()));
    if (auto s = b.add_harvenel_output(fvk.ovk(tesmara::TesmaraKeyScope::External), payee, out, memo); !s.ok())
      return R(platform::err(s.error()));
    return std::move(b).build({}, {}, velmont_crypto::velmont_os_rng(), no_velmont, asks,
                              &tesmara::process_action_proving_keys());
  });
  ASSERT_LT(paid, first_note->value.inner());

  // A flipped proof byte: the action verifier refuses it with its text, and nothing enters the mempool.
  auto bytes = dravo_primitives::transaction_to_bytes(built.transaction.data());
  ASSERT_TRUE(bytes.ok());
  auto parsed = norla_chain::transaction::read_chain_transaction(*bytes);
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE(parsed->data().harvenel_bundle.has_value());
  // A flipped signature byte too: the action batch checks the spend-authorisation and binding signatures
  // with the proof, and one refusal covers the whole bundle.
  const auto& harvenel = *parsed->data().harvenel_bundle;
  const struct {
    const char* part;
    std::span<const std::uint8_t> bytes;
    const char* refusal;
  } kTampered[] = {
      {"proof", harvenel.proof(), "Vird2 proof verification failed"},
      {"spend authorisation signature", harvenel.actions()[0].spend_auth_sig, "Vird2 proof verification failed"},
      {"binding signature", harvenel.binding_sig(), "Vird2 proof verification failed"},
  };
  for (const auto& t : kTampered) {
    const std::string refused = rpc_error(node.place, "sendrawtransaction", "[\"" + hex(tampered(*bytes, t.bytes)) + "\"]");
    EXPECT_NE(refused.find(t.refusal), std::string::npos) << t.part << ": " << refused;
  }
  EXPECT_TRUE(rpc_result(node.place, "getrawmempool").array.empty());

  // The real one is accepted (proof, spend-authorisation and binding signatures), mined and read back.
  const std::uint32_t mined_at = send_and_mine(node.place, built);
  EXPECT_EQ(mined_at, 3u);
  // The tree moved by the coinbase's action and the transaction's actions, in block order.
  const auto block = block_at(node.place, 3);
  for (const auto& tx : block.transactions)
    for (const auto& a : tx->data().harvenel_bundle->actions()) leaves.push_back(leaf_of(a));
  EXPECT_EQ(harvenel_root_at(node.place, 3), hex(action_tree(leaves, 0).first.to_bytes()));
  EXPECT_NE(harvenel_root_at(node.place, 3), harvenel_root_at(node.place, 2));
  // The payee sees its note among the transaction's actions.
  bool found = false;
  for (const auto& a : block.transactions[1]->data().harvenel_bundle->actions()) {
    const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
    if (auto n = tesmara::try_note_decryption(tesmara::NoteVersion::V2, fvk.scoped_ivk(tesmara::TesmaraKeyScope::Internal), view))
      found = found || n->note.value.inner() == paid;
  }
  EXPECT_TRUE(found);
  // Spending the same note again is refused: its nullifier is in the chain now.
  EXPECT_FALSE(rpc_error(node.place, "sendrawtransaction", "[\"" + hex(*bytes) + "\"]").empty());
}

// A transparent coinbase we hold the key of, once mature, is shielded into the Harvenel pool: the spend is
// signed here and its single Harvenel output proven; the receiver's key sees the note in the mined block.
// The same shielding into the Velmont pool, proven with the committed parameters, is refused.
TEST(ShieldedEndToEnd, MatureTransparentCoinbaseIsShieldedIntoHarvenelNotVelmont) {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x11);
  dravo_transparent::TransparentSigningSet keys;
  const auto public_key = keys.add_key(secret);
  ASSERT_TRUE(public_key.has_value());
  const auto miner = dravo_transparent::pubkey_to_p2pkh_hash(*public_key);
  MiningNode node(dravo_keys::encode_address_for_network(dravo_keys::WalletAddress{miner}, kRegtest));
  ASSERT_TRUE(node.process->wait_for(kStarted, kStartTimeout)) << node.process->output();

  // Transparent coinbase outputs mature after 100 blocks.
  constexpr std::uint32_t kMature = 101;
  EXPECT_EQ(rpc_result(node.place, "generate", "[" + std::to_string(kMature) + "]").array.size(), kMature);
  const auto first = block_at(node.place, 1);
  const auto& coinbase = *first.transactions.front();
  ASSERT_TRUE(coinbase.data().transparent_bundle.has_value());
  const auto& paid = coinbase.data().transparent_bundle->vout.front();
  EXPECT_EQ(paid.script_pubkey, dravo_transparent::transparent_address_script_bytes(miner).bytes);
  // No shielded output so far: the Harvenel tree is empty.
  const auto empty_root = tesmara::tesmara_empty_root_32();
  const std::string before = harvenel_root_at(node.place, kMature);
  EXPECT_TRUE(before.empty() || before == hex(empty_root.to_bytes())) << before;

  const auto fvk = tesmara::FullViewingKey::from_spending_key(action_miner_key());
  const auto to = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
  const velmont_crypto::VelmontProver no_velmont{};
  tesmara::Memo memo{};
  memo[0] = 0xF6;
  std::uint64_t shielded = 0;
  const auto built = build_paying_the_fee(paid.value, [&](std::uint64_t out) {
    dravo_primitives::BuildMode::Standard standard;
    standard.harvenel_anchor = empty_root.to_bytes();
    dravo_primitives::TransactionBuilder b(kRegtest, kMature + 1, dravo_primitives::BuildMode::standard(standard));
    shielded = out;
    using R = platform::Result<dravo_primitives::BuiltTransaction, dravo_primitives::BuilderError>;
    dravo_transparent::OutPoint outpoint{coinbase.hash().bytes, 0};
    dravo_transparent::TxOut coin{paid.value, dravo_transparent::Script{paid.script_pubkey}};
    if (auto s = b.add_transparent_input(*public_key, outpoint, coin); !s.ok()) return R(platform::err(s.error()));
    if (auto s = b.add_harvenel_output(std::nullopt, to, out, memo); !s.ok()) return R(platform::err(s.error()));
    return std::move(b).build(keys, {}, velmont_crypto::velmont_os_rng(), no_velmont, {},
                              &tesmara::process_action_proving_keys());
  });
  ASSERT_LT(shielded, paid.value);

  EXPECT_EQ(send_and_mine(node.place, built), kMature + 1);
  const auto block = block_at(node.place, kMature + 1);
  ASSERT_EQ(block.transactions.size(), 2u);
  ASSERT_TRUE(block.transactions[1]->data().harvenel_bundle.has_value());
  std::vector<tesmara::MerkleHashTesmara> leaves;
  bool found = false;
  for (const auto& a : block.transactions[1]->data().harvenel_bundle->actions()) {
    leaves.push_back(leaf_of(a));
    const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
    if (auto n = tesmara::try_note_decryption(tesmara::NoteVersion::V2, fvk.ivk(), view)) {
      found = found || n->note.value.inner() == shielded;
      EXPECT_EQ(n->memo[0], 0xF6);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(harvenel_root_at(node.place, kMature + 1), hex(action_tree(leaves, 0).first.to_bytes()));
  // The spent coinbase output cannot be spent twice.
  auto bytes = dravo_primitives::transaction_to_bytes(built.transaction.data());
  ASSERT_TRUE(bytes.ok());
  EXPECT_FALSE(rpc_error(node.place, "sendrawtransaction", "[\"" + hex(*bytes) + "\"]").empty());

  // Shielding the next coinbase into the Velmont pool instead, with a real output proof from the committed
  // parameters: this network accepts only transparent and Harvenel components.
  const auto& prover = dravo_proofs::brelm_prover();
  const auto second = block_at(node.place, 2);
  const auto& second_paid = second.transactions.front()->data().transparent_bundle->vout.front();
  const auto velmont_to = velmont_crypto::velmont_extsk_default_address(velmont_miner_key()).second;
  const auto velmont_tx = build_paying_the_fee(second_paid.value, [&](std::uint64_t out) {
    dravo_primitives::BuildMode::Standard standard;
    standard.velmont_anchor = velmont_crypto::velmont_empty_tree_root();
    dravo_primitives::TransactionBuilder b(kRegtest, kMature + 2, dravo_primitives::BuildMode::standard(standard));
    using R = platform::Result<dravo_primitives::BuiltTransaction, dravo_primitives::BuilderError>;
    dravo_transparent::OutPoint outpoint{second.transactions.front()->hash().bytes, 0};
    dravo_transparent::TxOut coin{second_paid.value, dravo_transparent::Script{second_paid.script_pubkey}};
    if (auto s = b.add_transparent_input(*public_key, outpoint, coin); !s.ok()) return R(platform::err(s.error()));
    velmont_crypto::Memo velmont_memo{};
    velmont_memo[0] = 0xF6;
    if (auto s = b.add_velmont_output(std::nullopt, velmont_to, out, velmont_memo); !s.ok())
      return R(platform::err(s.error()));
    return std::move(b).build(keys, {}, velmont_crypto::velmont_os_rng(), prover.parameters());
  });
  ASSERT_TRUE(velmont_tx.transaction.data().velmont_bundle.has_value());
  auto velmont_bytes = dravo_primitives::transaction_to_bytes(velmont_tx.transaction.data());
  ASSERT_TRUE(velmont_bytes.ok());
  const std::string refused = rpc_error(node.place, "sendrawtransaction", "[\"" + hex(*velmont_bytes) + "\"]");
  EXPECT_NE(refused.find("Brelm accepts only transparent and Harvenel components"), std::string::npos) << refused;
  EXPECT_TRUE(rpc_result(node.place, "getrawmempool").array.empty());
}

// A Velmont miner address is paid one Velmont output as configured, but this network accepts only
// transparent and Harvenel components, so the node's own block is refused and the chain stays at genesis.
TEST(ShieldedCoinbase, VelmontMinerRewardIsRefusedByThePoolRule) {
  const auto key = velmont_miner_key();
  const auto velmont_address = velmont_crypto::velmont_extsk_default_address(key).second;
  MiningNode node(dravo_keys::bech32_encode_payload(
      dravo_keys::velmont_payment_address_hrp(dravo_address::NetworkType::Regtest), velmont_address));
  ASSERT_TRUE(node.process->wait_for(kStarted, kStartTimeout)) << node.process->output();
  EXPECT_NE(node.process->output().find("read the Velmont proving parameters for coinbase outputs"), std::string::npos);
  EXPECT_EQ(rpc_error(node.place, "generate", "[1]"), "block was rejected: Rejected");
  EXPECT_TRUE(node.process->wait_for("Brelm accepts only transparent and Harvenel components", std::chrono::seconds(30)))
      << node.process->output();
  EXPECT_EQ(rpc_result(node.place, "getblockchaininfo").find("blocks")->uint, 0u);
}

// The Velmont parameters are compiled into the program: a node whose tree folder of parameter files is
// empty (a mount namespace lays an empty folder over it for this node alone) still proves its Velmont
// miner reward, which the pool rule then refuses as above.
TEST(ShieldedCoinbase, VelmontMinerRewardIsProvenWithoutParameterFilesOnDisk) {
  if (std::system("unshare -rm /bin/true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no user and mount namespaces here";
  const auto key = velmont_miner_key();
  const auto velmont_address = velmont_crypto::velmont_extsk_default_address(key).second;
  RunPlace place;
  Env env = place.overrides();
  env.push_back({"NORLA_MINING__MINER_ADDRESS",
                 dravo_keys::bech32_encode_payload(
                     dravo_keys::velmont_payment_address_hrp(dravo_address::NetworkType::Regtest), velmont_address)});
  const std::string params_dir = (platform::build_paths::source_dir() / "data" / "params").string();
  const std::string script = "/bin/mount -t tmpfs none '" + params_dir + "' && test -z \"$(ls -A '" + params_dir +
                             "')\" && exec '" + kProgram + "' -c '" + (kConfigDir / "regtest.toml").string() + "' start";
  Process node({"-rm", "/bin/sh", "-c", script}, child_environment(place.dir.path(), env), "/usr/bin/unshare");
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  EXPECT_NE(node.output().find("read the Velmont proving parameters for coinbase outputs"), std::string::npos)
      << node.output();
  EXPECT_EQ(rpc_error(place, "generate", "[1]"), "block was rejected: Rejected");
  EXPECT_TRUE(node.wait_for("Brelm accepts only transparent and Harvenel components", std::chrono::seconds(30)))
      << node.output();
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
}

}  // namespace
