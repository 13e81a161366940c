#pragma once
// A node assembled in-process as the start command assembles it (ephemeral state behind the buffer, the
// verifier router, the mempool with its queue checker, the RPC method table), and a short chain mined
// through it whose blocks carry shielded outputs and spends with real proofs. Regtest takes only
// transparent and Harvenel components: its shielded transactions are Harvenel actions proved with the
// run-time action keys. Velmont transactions (Groth16 proofs with the committed parameters) need a network
// that is not Brelm's: a configured test network with regtest's genesis, rules and heights but its own
// magic. Proving is the slow part: each chain and its spare transactions are made once per process, before
// anything is timed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/start_mempool.hpp"
#include "commands/state_buffer.hpp"
#include "commands/velmont_keys.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_proofs/brelm_params.hpp"
#include "dravo_proofs/prover.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/cache/caches.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_state/service/state_service.hpp"
#include "norla_chain_test_support/test_keys.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/tree.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "tesmara_test_support/builder_support.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace chain_bench {

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
namespace svc = norla_state::service;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
using norla_rpc::JsonValue;
using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

// ---- keys ----

inline const norla_chain_test_support::TestKeys kKeys{0x5B};

// Brelm regtest: every upgrade up to NU7 at height 1.
inline Network brelm_regtest() {
  norla_chain::parameters::ConfiguredRegtestParameters c;
  c.activation_heights.emplace();
  (*c.activation_heights)[norla_chain::parameters::NetworkUpgrade::Nu7] = 1;
  return norla_chain::parameters::new_regtest(c).value();
}

// Regtest's genesis, difficulty, heights and halving, under a magic of its own: a network the Brelm-only
// pool rule does not cover, so Velmont bundles are taken.
inline Network velmont_test_network() {
  namespace P = norla_chain::parameters;
  const auto step = [](auto r, const char* what) {
    if (!r.ok()) fail(std::string("the Velmont test network's ") + what);
    return std::move(r).value();
  };
  P::ParametersBuilder b;
  b = step(std::move(b).with_network_name("BenchVelmont"), "name");
  b = step(std::move(b).with_network_magic(P::Magic{0xB3, 0x4C, 0x71, 0x0D}), "magic");
  b = step(std::move(b).with_genesis_hash(norla_chain::block::REGTEST_GENESIS_HASH), "genesis hash");
  P::Target256 limit;
  limit.be.fill(0x0F);
  b = step(std::move(b).with_target_difficulty_limit(limit), "difficulty limit");
  b = std::move(b).with_disable_pow(true);
  b = std::move(b).with_slow_start_interval(0);
  b = std::move(b).with_should_allow_unshielded_coinbase_spends(true);
  b = step(std::move(b).with_activation_heights(P::ConfiguredActivationHeights{}.set(P::NetworkUpgrade::Nu7, 1)),
           "heights");
  b = step(std::move(b).with_halving_interval(144), "halving interval");
  b = step(std::move(b).with_funding_streams({}), "funding streams");
  b = std::move(b).with_lockbox_disbursements({});
  b = step(std::move(b).with_checkpoints(P::ConfiguredCheckpoints::use_builtin(false)), "checkpoints");
  return step(std::move(b).to_network(), "parameters");
}

// The wallet library's view of either network (the same heights, so the same branches).
inline dravo_protocol::WalletNetwork wallet_regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu7); ++i) h[i] = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

// A task body on its own thread, as the start command spawns it; stopped and joined on destruction.
struct RunningTask {
  explicit RunningTask(norlad::commands::TaskHandle::Body body) {
    thread = std::jthread([b = std::move(body)](std::stop_token st) mutable { (void)b(st); });
  }
  std::jthread thread;
};

// ---- the verification stack over a fresh state: what a block replay runs against ----

struct VerifiedState {
  Network net;
  std::shared_ptr<norlad::commands::BufferedState> state;
  std::optional<svc::read::ReadStateService> read;
  std::optional<svc::chain_tip::LatestTipWatcher> tip;
  std::optional<svc::chain_tip::ChainTipChange> change;
  norla_consensus::router::Initialized verification;

  explicit VerifiedState(
      const Network& network,
      std::shared_ptr<norla_consensus::Handover<norla_consensus::SharedMempoolService>> mempool_setup = nullptr)
      : net(network) {
    // An ephemeral state lives in a temporary directory of its own, removed when the state goes.
    norla_state::Config config;
    config.ephemeral = true;
    config.should_backup_non_finalized_state = false;
    auto [s, r, w, c] = svc::StateService::init(config, net, Height(0), 0);
    state = std::make_shared<norlad::commands::BufferedState>(std::make_unique<svc::StateService>(std::move(s)), 500);
    read.emplace(std::move(r));
    tip.emplace(std::move(w));
    change.emplace(std::move(c));
    if (!mempool_setup) {
      mempool_setup = std::make_shared<norla_consensus::Handover<norla_consensus::SharedMempoolService>>();
      mempool_setup->close();
    }
    norla_consensus::router::InitOptions options;
    options.warm_tables = false;
    verification = norla_consensus::router::init({}, net, state, mempool_setup, options);
    verification.checkpoint_validation.get();
    commit(norla_chain::block::regtest_genesis_block());
  }
  // The verifiers go before the state they call.
  ~VerifiedState() { verification = {}; }

  void commit(const SharedBlock& block) {
    auto r = verification.router->verify(norla_consensus::router::Request::commit(block));
    if (!r.ok()) fail("block " + block->hash().to_string() + " refused: " + r.error().message());
  }
  SharedBlock block_at(std::uint32_t height) {
    auto answer = read->call(norla_state::ReadRequest::Block{Height(height)});
    const auto* found = answer.ok() ? answer->get_if<norla_state::response::ReadResponse::Block>() : nullptr;
    if (!found || !found->block) fail("no block at height " + std::to_string(height));
    return found->block;
  }
};

// ---- the node: the verified state plus the mempool and the RPC methods ----

struct ChainNode {
  static constexpr std::uint32_t kMinerKey = 1;
  std::shared_ptr<norla_consensus::Handover<norla_consensus::SharedMempoolService>> setup =
      std::make_shared<norla_consensus::Handover<norla_consensus::SharedMempoolService>>();
  VerifiedState chain;
  std::optional<std::pair<norlad::components::sync::SyncStatus, norlad::components::sync::RecentSyncLengths>> sync;
  std::optional<norlad::commands::MempoolAssembly> mempool;
  std::optional<norla_network::peer_set::MisbehaviorReceiver> misbehavior;
  std::optional<norla_rpc::MinedBlockReceiver> mined;  // kept open: generated blocks go there
  std::optional<norla_rpc::MethodTable> table;
  std::optional<RunningTask> checker;

  explicit ChainNode(const Network& net) : chain(net, setup) {
    const Network& network = chain.net;
    sync.emplace(norlad::components::sync::SyncStatus::create(network));
    norlad::commands::MempoolAssemblyInputs in{};
    in.config.debug_enable_at_height = 0;  // as the start command forces on regtest
    in.network = network;
    in.state = chain.state;
    in.verifier = chain.verification.mempool_verifier;
    in.sync_status = sync->first;
    in.latest_chain_tip = *chain.tip;
    in.chain_tip_change = *chain.change;
    auto [report_sender, report_receiver] =
        norla_network::bounded_channel<norla_network::peer_set::MisbehaviorReport>(10);
    in.misbehavior = report_sender;
    misbehavior.emplace(std::move(report_receiver));
    mempool.emplace(norlad::commands::assemble_mempool(std::move(in)));
    setup->send(mempool->verifiers);
    checker.emplace(mempool->queue_checker);

    norla_rpc::NodeRpcParts parts;
    parts.network = network;
    parts.build_version = "v1.0.0";
    parts.user_agent = "/Brelm:1.0.0/";
    parts.latest_warning = [] { return std::optional<norla_rpc::node::LatestWarning>(); };
    parts.mempool = mempool->mempool;
    parts.state = chain.state;
    parts.read_state = *chain.read;
    parts.latest_chain_tip = *chain.tip;
    auto& handler = parts.block_template_handler;
    handler.network = network;
    norla_rpc::MinerSetup miner;
    miner.address.kind = tx::MinerAddress::Kind::Transparent;
    miner.address.transparent =
        tp::TransparentAddress{tp::TransparentAddress::Kind::PayToPublicKeyHash, network.kind(), kKeys.key_hash(kMinerKey)};
    miner.coinbase_data = {'B', 'N', 'C'};
    handler.miner_setup = miner;
    handler.router = chain.verification.router;
    auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
    handler.mined_block_sender = mined_sender;
    mined.emplace(std::move(mined_receiver));
    norla_rpc::NodeRpc rpc = norla_rpc::NodeRpc(std::move(parts)).with_mempool_change_sender(mempool->changes);
    table.emplace(norla_rpc::register_rpc_methods(std::make_unique<norla_rpc::NodeRpc>(std::move(rpc))));
  }
  ~ChainNode() {
    checker.reset();
    table.reset();
    mempool.reset();
  }

  JsonValue call(std::string method, std::string params = "[]") const {
    norla_rpc::Call c{norla_rpc::RequestId::of(std::uint64_t{1}), std::move(method), std::move(params)};
    auto text = table->call_blocking(c, 1 << 24);
    if (!text) return {};
    auto v = norla_rpc::parse_json(*text);
    return v.ok() ? std::move(v).value() : JsonValue{};
  }
  static std::string error_message(const JsonValue& response) {
    const auto* e = response.find("error");
    if (e == nullptr) return response.find("result") ? std::string() : std::string("no answer");
    return e->find("message") ? e->find("message")->string : std::string("error without a message");
  }
  // The txid answered, or a failure naming the refusal.
  std::string send(const std::string& hex) const {
    const JsonValue r = call("sendrawtransaction", "[\"" + hex + "\"]");
    if (auto m = error_message(r); !m.empty()) fail("sendrawtransaction refused: " + m);
    return r.find("result")->string;
  }
  void generate(std::uint32_t n) const {
    if (auto m = error_message(call("generate", "[" + std::to_string(n) + "]")); !m.empty()) fail("generate: " + m);
  }
};

// ---- transactions ----

struct Coin {
  tp::OutPoint outpoint;
  std::uint64_t value = 0;
  std::uint32_t key = 0;  // the P2PKH key that locks it
};

enum class Shape : std::uint8_t { Transparent, Harvenel, Velmont };

// The shielded receivers, the source the builder proves and signs with, and the Velmont prover over the
// committed parameters (loaded on first use).
struct BenchWallet {
  tesmara::test::SeededRandom rng{0xB0A7};
  tesmara::test::TestWallet wallet{rng};
  velmont_crypto::ExtendedSpendingKey velmont_key = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x19);
    return *velmont_crypto::velmont_extsk_master(seed);
  }();
  velmont_crypto::PaymentAddress velmont_payee = velmont_crypto::velmont_extsk_default_address(velmont_key).second;
  const velmont_crypto::FullViewingKey& velmont_fvk() const { return velmont_key.expsk().fvk(); }
  const dravo_proofs::LocalProver* velmont = nullptr;
  const velmont_crypto::VelmontProver& velmont_prover() {
    static const velmont_crypto::VelmontProver kNone{};
    return velmont ? velmont->parameters() : kNone;
  }
  void load_velmont() { velmont = &dravo_proofs::brelm_prover(); }
};

// Installs what the node installs at start-up for the shielded pools: the embedded Velmont verifying keys
// of the committed parameters, and the action circuits' verifying keys of every circuit version (the
// proving keys are built once per process, seconds each).
inline void install_verifying_keys() {
  if (auto s = norlad::commands::velmont_keys::install(); !s.ok()) fail(s.error().message());
  for (auto version :
       {tesmara::ProtocolVersion::InsecureV1, tesmara::ProtocolVersion::V2, tesmara::ProtocolVersion::V3}) {
    const auto& keys = tesmara::process_action_proving_keys().keys_for(version);
    norla_consensus::primitives::vird2::install_action_verifying_key(
        std::make_shared<const vird2_proofs::ActionVerifyingKey>(vird2_gadgets::action::action_verifying_key(keys)));
  }
}

// A standard-fee spend of `coin` at `height`: into `fan_out` P2PKH outputs of key 2 (transparent), into
// one Harvenel output (a bundle of two actions, the second a dummy), or into one Velmont output to the
// wallet's own address under its outgoing viewing key (two output proofs, the second a dummy). The fee is
// found by asking the builder: its balance error names the difference to the standard fee, checked before
// anything is proved.
inline std::string build_spend(BenchWallet& w, const Coin& coin, std::uint32_t height, Shape shape,
                               std::size_t fan_out = 1) {
  std::int64_t fee = 10'000;
  for (int attempt = 0; attempt < 4; ++attempt) {
    dravo_primitives::BuildMode::Standard mode;
    // Outputs only: any anchor the chain has held will do, and every chain held the empty tree's.
    if (shape == Shape::Harvenel) mode.harvenel_anchor = tesmara::tesmara_empty_root_32().to_bytes();
    if (shape == Shape::Velmont) mode.velmont_anchor = velmont_crypto::velmont_empty_root(velmont_crypto::kTreeDepth);
    dravo_primitives::TransactionBuilder b(wallet_regtest(), height, dravo_primitives::BuildMode::standard(mode));
    dravo_transparent::TxOut prev{coin.value, dravo_transparent::Script{kKeys.p2pkh(coin.key)}};
    if (auto s = b.add_transparent_input(kKeys.public_key(coin.key), {coin.outpoint.hash.bytes, coin.outpoint.index}, prev);
        !s.ok())
      fail("transparent input: " + s.error().message());
    const auto out = static_cast<std::uint64_t>(static_cast<std::int64_t>(coin.value) - fee);
    if (shape == Shape::Transparent) {
      const auto to = dravo_transparent::TransparentAddress::public_key_hash(kKeys.key_hash(2));
      const std::uint64_t each = out / fan_out;
      for (std::size_t i = 0; i + 1 < fan_out; ++i) b.add_transparent_output(to, each);
      b.add_transparent_output(to, out - each * (fan_out - 1));
    } else if (shape == Shape::Harvenel) {
      if (auto s = b.add_harvenel_output(std::nullopt, w.wallet.address, out, tesmara::Memo{}); !s.ok())
        fail("Harvenel output: " + s.error().message());
    } else {
      velmont_crypto::Memo memo{};
      memo[0] = 0xF6;  // the empty memo
      if (auto s = b.add_velmont_output(w.velmont_fvk().ovk, w.velmont_payee, out, memo); !s.ok())
        fail("Velmont output: " + s.error().message());
    }
    dravo_transparent::TransparentSigningSet keys;
    if (!keys.add_key(kKeys.secret(coin.key))) fail("signing key");
    auto built = std::move(b).build(keys, {}, w.rng, w.velmont_prover(), {}, &tesmara::process_action_proving_keys());
    if (!built.ok()) {
      const auto& e = built.error();
      using K = dravo_primitives::BuilderError::Kind;
      if (e.kind == K::ChangeNeeded)
        fee -= e.amount;
      else if (e.kind == K::FundsShortfall)
        fee += e.amount;
      else
        fail("build: " + e.message());
      continue;
    }
    auto bytes = dravo_primitives::transaction_to_bytes(built->transaction.data());
    if (!bytes.ok()) fail("serialize: " + bytes.error().message);
    return platform::hex_encode(*bytes);
  }
  fail("no fee balanced the build");
}

// A wallet note on the chain, with its position in the Velmont note commitment tree.
struct VelmontNote {
  velmont_crypto::Note note;
  std::uint64_t position = 0;
};

// The Velmont tree over `leaves` (every output's cmu, in chain order): its root and the path of `position`.
inline std::pair<velmont_crypto::Node, velmont_crypto::AuthPath> velmont_path(std::vector<velmont_crypto::Node> level,
                                                                              std::uint64_t position) {
  std::vector<velmont_crypto::Node> siblings;
  std::uint64_t index = position;
  for (std::uint8_t h = 0; h < velmont_crypto::kTreeDepth; ++h) {
    const velmont_crypto::Node& empty = velmont_crypto::velmont_empty_root(h);
    siblings.push_back((index ^ 1) < level.size() ? level[index ^ 1] : empty);
    std::vector<velmont_crypto::Node> up;
    for (std::size_t i = 0; i < level.size(); i += 2)
      up.push_back(velmont_crypto::velmont_merkle_hash(h, level[i], i + 1 < level.size() ? level[i + 1] : empty));
    level = std::move(up);
    index >>= 1;
  }
  auto path = velmont_crypto::AuthPath::from_parts(std::move(siblings), position);
  if (!path || level.size() != 1) fail("Velmont path");
  return {level.front(), *path};
}

// The Velmont leaves of `blocks` in order, and the wallet's notes among them (recovered with its
// outgoing viewing key, as a wallet recovers what it sent).
inline std::pair<std::vector<velmont_crypto::Node>, std::vector<VelmontNote>> scan_velmont(
    const BenchWallet& w, const std::vector<SharedBlock>& blocks) {
  std::vector<velmont_crypto::Node> leaves;
  std::vector<VelmontNote> notes;
  for (const auto& b : blocks)
    for (const auto& t : b->transactions) {
      if (!t->data().velmont_bundle) continue;
      for (const auto& o : t->data().velmont_bundle->shielded_outputs) {
        const velmont_crypto::OutputView view{o.cv, o.cmu, o.ephemeral_key, o.enc_ciphertext, o.out_ciphertext};
        if (auto d = velmont_crypto::velmont_try_output_recovery(velmont_crypto::Drp212Enforcement::On,
                                                                 w.velmont_fvk().ovk, view);
            d && d->recipient == w.velmont_payee)
          notes.push_back(VelmontNote{d->note, leaves.size()});
        leaves.push_back(velmont_crypto::Node{o.cmu});
      }
    }
  return {std::move(leaves), std::move(notes)};
}

// A standard-fee Velmont spend of the wallet's note into one Velmont output to itself, under `anchor`.
inline std::string build_velmont_spend(BenchWallet& w, const VelmontNote& n, const velmont_crypto::AuthPath& path,
                                       const velmont_crypto::Node& anchor, std::uint32_t height) {
  const auto value = static_cast<std::int64_t>(n.note.value().inner());
  std::int64_t fee = 10'000;
  for (int attempt = 0; attempt < 4; ++attempt) {
    dravo_primitives::BuildMode::Standard mode;
    mode.velmont_anchor = anchor;
    dravo_primitives::TransactionBuilder b(wallet_regtest(), height, dravo_primitives::BuildMode::standard(mode));
    if (auto s = b.add_velmont_spend(w.velmont_fvk(), n.note, path); !s.ok())
      fail("Velmont spend: " + s.error().message());
    velmont_crypto::Memo memo{};
    memo[0] = 0xF6;
    if (auto s =
            b.add_velmont_output(w.velmont_fvk().ovk, w.velmont_payee, static_cast<std::uint64_t>(value - fee), memo);
        !s.ok())
      fail("Velmont output: " + s.error().message());
    dravo_transparent::TransparentSigningSet none;
    auto built = std::move(b).build(none, std::span<const velmont_crypto::ExtendedSpendingKey>(&w.velmont_key, 1),
                                    w.rng, w.velmont_prover());
    if (!built.ok()) {
      const auto& e = built.error();
      using K = dravo_primitives::BuilderError::Kind;
      if (e.kind == K::ChangeNeeded)
        fee -= e.amount;
      else if (e.kind == K::FundsShortfall)
        fee += e.amount;
      else
        fail("Velmont spend build: " + e.message());
      continue;
    }
    auto bytes = dravo_primitives::transaction_to_bytes(built->transaction.data());
    if (!bytes.ok()) fail("serialize: " + bytes.error().message);
    return platform::hex_encode(*bytes);
  }
  fail("no fee balanced the Velmont spend");
}

// A wallet Harvenel note on the chain, with its position in the Harvenel note commitment tree.
struct HarvenelNote {
  tesmara::Note note;
  std::uint32_t position = 0;
};

// The action tree over `level` (every Harvenel action's cmx, in chain order): its root and the path of
// `position`.
inline std::pair<tesmara::MerkleHashTesmara, tesmara::MerklePath> harvenel_path(
    std::vector<tesmara::MerkleHashTesmara> level, std::uint32_t position) {
  std::vector<tesmara::MerkleHashTesmara> siblings;
  std::uint64_t index = position;
  for (std::uint8_t h = 0; h < tesmara::kMerkleDepth; ++h) {
    const tesmara::MerkleHashTesmara empty = tesmara::tesmara_empty_root(h);
    siblings.push_back((index ^ 1) < level.size() ? level[index ^ 1] : empty);
    std::vector<tesmara::MerkleHashTesmara> up;
    for (std::size_t i = 0; i < level.size(); i += 2)
      up.push_back(tesmara::tesmara_merkle_combine(h, level[i], i + 1 < level.size() ? level[i + 1] : empty));
    level = std::move(up);
    index >>= 1;
  }
  if (level.size() != 1) fail("Harvenel path");
  return {level.front(), tesmara::tesmara_merkle_path_from_parts(position, siblings)};
}

// The Harvenel leaves of `blocks` in order, and the wallet's notes among them (trial-decrypted with its
// incoming viewing key).
inline std::pair<std::vector<tesmara::MerkleHashTesmara>, std::vector<HarvenelNote>> scan_harvenel(
    const BenchWallet& w, const std::vector<SharedBlock>& blocks) {
  std::vector<tesmara::MerkleHashTesmara> leaves;
  std::vector<HarvenelNote> notes;
  const auto ivk = w.wallet.fvk.scoped_ivk(tesmara::TesmaraKeyScope::External);
  for (const auto& b : blocks)
    for (const auto& t : b->transactions) {
      if (!t->data().harvenel_bundle) continue;
      for (const auto& a : t->data().harvenel_bundle->actions()) {
        const tesmara::ActionOutputView view{a.nf,    a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext,
                                             a.cv_net};
        for (auto version : {tesmara::NoteVersion::V1, tesmara::NoteVersion::V2})
          if (auto d = tesmara::try_note_decryption(version, ivk, view)) {
            notes.push_back(HarvenelNote{d->note, static_cast<std::uint32_t>(leaves.size())});
            break;
          }
        const auto leaf = tesmara::MerkleHashTesmara::from_bytes(a.cmx);
        if (!leaf.has_value_vartime()) fail("a non-canonical cmx on the chain");  // public chain data
        leaves.push_back(leaf.value);
      }
    }
  return {std::move(leaves), std::move(notes)};
}

// A standard-fee Harvenel spend of `wallet`'s note into one Harvenel output to itself, under `anchor`, the fee
// searched from `fee` up or down until the builder balances it.
inline std::string harvenel_spend_hex(const tesmara::test::TestWallet& wallet, tesmara::test::SeededRandom& rng,
                                      const velmont_crypto::VelmontProver& velmont, const HarvenelNote& n,
                                      const tesmara::MerklePath& path, const tesmara::MerkleHashTesmara& anchor,
                                      std::uint32_t height, std::int64_t fee) {
  const auto value = static_cast<std::int64_t>(n.note.value.inner());
  const tesmara::SpendAuthorizingKey ask = wallet.ask();
  for (int attempt = 0; attempt < 4; ++attempt) {
    dravo_primitives::BuildMode::Standard mode;
    mode.harvenel_anchor = anchor.to_bytes();
    dravo_primitives::TransactionBuilder b(wallet_regtest(), height, dravo_primitives::BuildMode::standard(mode));
    if (auto s = b.add_harvenel_spend(wallet.fvk, n.note, path); !s.ok())
      fail("Harvenel spend: " + s.error().message());
    if (auto s = b.add_harvenel_output(std::nullopt, wallet.address, static_cast<std::uint64_t>(value - fee),
                                       tesmara::Memo{});
        !s.ok())
      fail("Harvenel output: " + s.error().message());
    dravo_transparent::TransparentSigningSet none;
    auto built = std::move(b).build(none, {}, rng, velmont, std::span<const tesmara::SpendAuthorizingKey>(&ask, 1),
                                    &tesmara::process_action_proving_keys());
    if (!built.ok()) {
      const auto& e = built.error();
      using K = dravo_primitives::BuilderError::Kind;
      if (e.kind == K::ChangeNeeded)
        fee -= e.amount;
      else if (e.kind == K::FundsShortfall)
        fee += e.amount;
      else
        fail("Harvenel spend build: " + e.message());
      continue;
    }
    auto bytes = dravo_primitives::transaction_to_bytes(built->transaction.data());
    if (!bytes.ok()) fail("serialize: " + bytes.error().message);
    return platform::hex_encode(*bytes);
  }
  fail("no fee balanced the Harvenel spend");
}

// The bench wallet's spend of its note, with its own randomness and Velmont prover.
inline std::string build_harvenel_spend(BenchWallet& w, const HarvenelNote& n, const tesmara::MerklePath& path,
                                        const tesmara::MerkleHashTesmara& anchor, std::uint32_t height) {
  return harvenel_spend_hex(w.wallet, w.rng, w.velmont_prover(), n, path, anchor, height, 10'000);
}

inline tx::SharedTransaction parse_hex(const std::string& hex) {
  auto bytes = platform::hex_decode(hex);
  auto parsed = tx::read_chain_transaction(std::span<const std::uint8_t>(bytes.value()));
  if (!parsed.ok()) fail("reading back: " + parsed.error().message());
  return std::make_shared<const tx::Transaction>(std::move(parsed).value());
}

// The outputs of `t` paying `key`.
inline std::vector<Coin> coins_of(const tx::Transaction& t, std::uint32_t key) {
  std::vector<Coin> out;
  const auto script = kKeys.p2pkh(key);
  if (!t.data().transparent_bundle) return out;
  const auto& vout = t.data().transparent_bundle->vout;
  for (std::uint32_t i = 0; i < vout.size(); ++i)
    if (vout[i].script_pubkey == script) out.push_back(Coin{tp::OutPoint{t.hash(), i}, vout[i].value, key});
  return out;
}

// ---- the chains and the spare transactions ----

inline constexpr std::uint32_t kMaturedPrefix = 130;  // coinbases 1..30 are mature at height 131
inline constexpr std::uint32_t kShieldedBlocks = 4;
inline constexpr std::size_t kShieldedPerBlock = 3;
inline constexpr std::uint32_t kSpendBlocks = 2;  // blocks of spends after the output blocks
inline constexpr std::size_t kFanOut = 150;
inline constexpr std::size_t kSpareShielded = 6;

// Which chain: regtest with Harvenel transactions, or the Velmont test network with Velmont transactions.
enum class Pool : std::uint8_t { Harvenel, Velmont };

struct Fixture {
  Pool pool = Pool::Harvenel;
  Network net;
  std::vector<SharedBlock> prefix;        // heights 1..kMaturedPrefix, coinbase only
  std::vector<SharedBlock> shielded;      // then the blocks with shielded transactions
  std::size_t shielded_transactions = 0;  // coinbases included
  // Independent transactions not yet sent, spending outputs of the chain's tip.
  std::vector<std::string> spare_transparent, spare_shielded;
  std::unique_ptr<ChainNode> node;  // the mined chain's node, for the sendrawtransaction runs
};

inline Coin coinbase_coin(VerifiedState& chain, std::uint32_t height) {
  auto coins = coins_of(*chain.block_at(height)->transactions.front(), ChainNode::kMinerKey);
  if (coins.empty()) fail("the coinbase at " + std::to_string(height) + " does not pay the miner");
  return coins.front();
}

inline bool has_shielded(const tx::Transaction& t, Pool pool) {
  const auto& d = t.data();
  if (pool == Pool::Velmont) return d.velmont_bundle.has_value();
  return d.harvenel_bundle && !d.harvenel_bundle->actions().empty();
}

// Mines a chain: the matured prefix, blocks of shielded-output transactions sent through
// sendrawtransaction and mined by generate, then blocks spending the wallet's notes of those blocks (spend
// proofs under the tree's root, nullifiers, anchors), then one block with the fan-out whose outputs the
// spare transparent transactions spend.
inline Fixture* mine(Pool pool) {
  auto* x = new Fixture;
  x->pool = pool;
  x->net = pool == Pool::Velmont ? velmont_test_network() : brelm_regtest();
  const Shape shape = pool == Pool::Velmont ? Shape::Velmont : Shape::Harvenel;
  BenchWallet w;
  if (pool == Pool::Velmont) w.load_velmont();
  x->node = std::make_unique<ChainNode>(x->net);
  ChainNode& node = *x->node;
  node.generate(kMaturedPrefix);
  std::uint32_t next_coinbase = 1;
  std::uint32_t height = kMaturedPrefix;
  for (std::uint32_t b = 0; b < kShieldedBlocks; ++b) {
    for (std::size_t i = 0; i < kShieldedPerBlock; ++i)
      node.send(build_spend(w, coinbase_coin(node.chain, next_coinbase++), height + 1, shape));
    node.generate(1);
    ++height;
  }
  // Blocks of spends of the wallet's notes from the blocks above, under the tree's root after them.
  std::uint32_t shielded_blocks = kShieldedBlocks;
  {
    std::vector<SharedBlock> mined;
    for (std::uint32_t h = kMaturedPrefix + 1; h <= height; ++h) mined.push_back(node.chain.block_at(h));
    std::vector<std::string> spends;
    if (pool == Pool::Velmont) {
      auto [leaves, notes] = scan_velmont(w, mined);
      for (std::size_t i = 0; i < notes.size() && spends.size() < kSpendBlocks * kShieldedPerBlock; ++i) {
        auto [root, path] = velmont_path(leaves, notes[i].position);
        spends.push_back(build_velmont_spend(w, notes[i], path, root, height + 1));
      }
    } else {
      auto [leaves, notes] = scan_harvenel(w, mined);
      for (std::size_t i = 0; i < notes.size() && spends.size() < kSpendBlocks * kShieldedPerBlock; ++i) {
        auto [root, path] = harvenel_path(leaves, notes[i].position);
        spends.push_back(build_harvenel_spend(w, notes[i], path, root, height + 1));
      }
    }
    if (spends.size() < kSpendBlocks * kShieldedPerBlock)
      fail("the wallet found notes for " + std::to_string(spends.size()) + " spends");
    for (std::uint32_t b = 0; b < kSpendBlocks; ++b) {
      for (std::size_t i = 0; i < kShieldedPerBlock; ++i) node.send(spends[b * kShieldedPerBlock + i]);
      node.generate(1);
      ++height;
      ++shielded_blocks;
    }
  }
  const auto fan = build_spend(w, coinbase_coin(node.chain, next_coinbase++), height + 1, Shape::Transparent, kFanOut);
  node.send(fan);
  node.generate(1);
  ++height;
  for (const auto& c : coins_of(*parse_hex(fan), 2))
    x->spare_transparent.push_back(build_spend(w, c, height + 1, Shape::Transparent));
  for (std::size_t i = 0; i < kSpareShielded; ++i)
    x->spare_shielded.push_back(build_spend(w, coinbase_coin(node.chain, next_coinbase++), height + 1, shape));

  for (std::uint32_t h = 1; h <= kMaturedPrefix; ++h) x->prefix.push_back(node.chain.block_at(h));
  for (std::uint32_t h = kMaturedPrefix + 1; h <= kMaturedPrefix + shielded_blocks; ++h) {
    x->shielded.push_back(node.chain.block_at(h));
    const auto& txs = x->shielded.back()->transactions;
    x->shielded_transactions += txs.size();
    const auto n =
        std::count_if(txs.begin(), txs.end(), [&](const tx::SharedTransaction& t) { return has_shielded(*t, pool); });
    if (static_cast<std::size_t>(n) != kShieldedPerBlock)
      fail("block " + std::to_string(h) + " holds " + std::to_string(n) + " shielded transactions");
  }
  return x;
}

// Each chain once per process. The node's informational log lines are turned off (warnings stay); the
// nodes and their states go at exit, before the process's statics they use.
inline Fixture& fixture(Pool pool) {
  static const bool ready = [] {
    (void)platform::log::set_filter("warn");
    install_verifying_keys();
    return true;
  }();
  (void)ready;
  static Fixture* chains[2] = {nullptr, nullptr};
  static std::string errors[2];
  static std::once_flag once[2];
  const auto i = static_cast<std::size_t>(pool);
  // A chain that could not be mined is not tried again: every benchmark on it reports the first reason.
  std::call_once(once[i], [&] {
    try {
      chains[i] = mine(pool);
    } catch (const std::runtime_error& e) {
      errors[i] = e.what();
      return;
    }
    std::atexit(+[] {
      for (auto* c : chains)
        if (c != nullptr) c->node.reset();
    });
  });
  if (chains[i] == nullptr) fail(errors[i]);
  return *chains[i];
}

}  // namespace chain_bench
