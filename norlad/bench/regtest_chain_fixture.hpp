#pragma once
// A regtest node assembled in-process as the start command assembles it (ephemeral state behind the
// buffer, the verifier router, the mempool with its queue checker, the RPC method table), and a short
// chain mined through it whose blocks carry shielded transactions with real proofs: Velmont outputs
// proved with the committed parameters, Tesmara and Harvenel actions proved with the run-time action keys.
// Proving is the slow part, so the chain and the spare transactions are made once per process.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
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
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/cache/caches.hpp"
#include "norla_consensus/primitives/vird2_backend.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_state/service/state_service.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "tesmara/tree.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "tesmara_test_support/builder_support.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace regtest_bench {

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
namespace svc = norla_state::service;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
using norla_rpc::JsonValue;
using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

// ---- keys ----

inline std::array<std::uint8_t, 32> secret(std::uint32_t n) {
  std::array<std::uint8_t, 32> s{};
  s[0] = 0x5B;
  s[30] = static_cast<std::uint8_t>(n >> 8);
  s[31] = static_cast<std::uint8_t>(n);
  return s;
}
inline std::array<std::uint8_t, 33> public_key(std::uint32_t n) { return platform::secp256k1_public_key(secret(n)).value(); }
inline std::array<std::uint8_t, 20> key_hash(std::uint32_t n) {
  const auto k = public_key(n);
  return platform::hash160(std::vector<std::uint8_t>(k.begin(), k.end()));
}
inline std::vector<std::uint8_t> p2pkh(std::uint32_t n) {
  const auto h = key_hash(n);
  std::vector<std::uint8_t> s(25);
  s[0] = 0x76;  // OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY OP_CHECKSIG
  s[1] = 0xa9;
  s[2] = 0x14;
  std::copy(h.begin(), h.end(), s.begin() + 3);
  s[23] = 0x88;
  s[24] = 0xac;
  return s;
}

// Brelm regtest: every upgrade up to NU7 at height 1.
inline Network brelm_regtest() {
  norla_chain::parameters::ConfiguredRegtestParameters c;
  c.activation_heights.emplace();
  (*c.activation_heights)[norla_chain::parameters::NetworkUpgrade::Nu7] = 1;
  return norla_chain::parameters::new_regtest(c).value();
}
// The wallet library's view of the same network.
inline dravo_protocol::WalletNetwork wallet_regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights h{};
  for (std::size_t i = 0; i <= static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu7); ++i) h[i] = 1;
  return dravo_protocol::WalletNetwork::regtest(h);
}

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    path = std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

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
  TempDir dir{"brelm-bench-state"};
  std::shared_ptr<norlad::commands::BufferedState> state;
  std::optional<svc::read::ReadStateService> read;
  std::optional<svc::chain_tip::LatestTipWatcher> tip;
  std::optional<svc::chain_tip::ChainTipChange> change;
  norla_consensus::router::Initialized verification;

  explicit VerifiedState(const Network& network,
                         std::shared_ptr<norla_consensus::Handover<norla_consensus::SharedMempoolService>> mempool_setup = nullptr)
      : net(network) {
    norla_state::Config config;
    config.cache_dir = dir.path;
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

struct RegtestNode {
  static constexpr std::uint32_t kMinerKey = 1;
  std::shared_ptr<norla_consensus::Handover<norla_consensus::SharedMempoolService>> setup =
      std::make_shared<norla_consensus::Handover<norla_consensus::SharedMempoolService>>();
  VerifiedState chain{brelm_regtest(), setup};
  std::optional<std::pair<norlad::components::sync::SyncStatus, norlad::components::sync::RecentSyncLengths>> sync;
  std::optional<norlad::commands::MempoolAssembly> mempool;
  std::optional<norla_network::peer_set::MisbehaviorReceiver> misbehavior;
  std::optional<norla_rpc::MinedBlockReceiver> mined;  // kept open: generated blocks go there
  std::optional<norla_rpc::MethodTable> table;
  std::optional<RunningTask> checker;

  RegtestNode() {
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
    auto [report_sender, report_receiver] = norla_network::bounded_channel<norla_network::peer_set::MisbehaviorReport>(10);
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
    miner.address.transparent = tp::TransparentAddress{tp::TransparentAddress::Kind::PayToPublicKeyHash,
                                                       norla_chain::parameters::NetworkKind::Regtest, key_hash(kMinerKey)};
    miner.coinbase_data = {'B', 'N', 'C'};
    handler.miner_setup = miner;
    handler.router = chain.verification.router;
    auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
    handler.mined_block_sender = mined_sender;
    mined.emplace(std::move(mined_receiver));
    norla_rpc::NodeRpc rpc = norla_rpc::NodeRpc(std::move(parts)).with_mempool_change_sender(mempool->changes);
    table.emplace(norla_rpc::register_rpc_methods(std::make_unique<norla_rpc::NodeRpc>(std::move(rpc))));
  }
  ~RegtestNode() {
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

enum class Shape : std::uint8_t { Transparent, Velmont, Tesmara, Harvenel };
inline const char* shape_name(Shape s) {
  switch (s) {
    case Shape::Transparent: return "transparent";
    case Shape::Velmont: return "Velmont";
    case Shape::Tesmara: return "Tesmara";
    case Shape::Harvenel: return "Harvenel";
  }
  return "?";
}

// Shielded receivers and the provers.
struct Provers {
  dravo_proofs::LocalProver velmont;
  velmont_crypto::PaymentAddress velmont_payee;
  tesmara::test::SeededRandom rng{0xB0A7};
  tesmara::test::TestWallet action_wallet{rng};

  static dravo_proofs::LocalProver load_velmont() {
    auto p = dravo_proofs::load_brelm_prover();
    if (!p.ok()) fail("the committed Velmont parameters: " + p.error().message);
    return std::move(p).value();
  }
  static velmont_crypto::PaymentAddress payee() {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x19);
    return velmont_crypto::velmont_extsk_default_address(*velmont_crypto::velmont_extsk_master(seed)).second;
  }
  Provers() : velmont(load_velmont()), velmont_payee(payee()) {}
};

// Installs the verifying keys the node installs at start-up: the embedded Velmont keys of the committed
// parameters and the action circuits' keys of every circuit version (built once, seconds each).
inline void install_verifying_keys() {
  if (auto s = norlad::commands::velmont_keys::install(); !s.ok()) fail(s.error());
  for (auto version : {tesmara::ProtocolVersion::InsecureV1, tesmara::ProtocolVersion::V2, tesmara::ProtocolVersion::V3}) {
    const auto& keys = tesmara::process_action_proving_keys().keys_for(version);
    norla_consensus::primitives::vird2::install_action_verifying_key(
        std::make_shared<const vird2_proofs::ActionVerifyingKey>(vird2_gadgets::action::action_verifying_key(keys)));
  }
}

// A standard-fee spend of `coin` at `height`: into `fan_out` P2PKH outputs of key 2 (transparent), or into
// one output of the shape's pool. The fee is found by asking the builder: its balance error names the
// difference to the standard fee, checked before anything is proved.
inline std::string build_spend(Provers& p, const Coin& coin, std::uint32_t height, Shape shape, std::size_t fan_out = 1) {
  std::int64_t fee = 10'000;
  for (int attempt = 0; attempt < 4; ++attempt) {
    dravo_primitives::BuildMode::Standard mode;
    if (shape == Shape::Velmont) mode.velmont_anchor = velmont_crypto::velmont_empty_root(velmont_crypto::kTreeDepth);
    if (shape == Shape::Tesmara) mode.tesmara_anchor = tesmara::tesmara_empty_root_32().to_bytes();
    if (shape == Shape::Harvenel) mode.harvenel_anchor = tesmara::tesmara_empty_root_32().to_bytes();
    dravo_primitives::TransactionBuilder b(wallet_regtest(), height, dravo_primitives::BuildMode::standard(mode));
    dravo_transparent::TxOut prev{coin.value, dravo_transparent::Script{p2pkh(coin.key)}};
    if (auto s = b.add_transparent_input(public_key(coin.key), {coin.outpoint.hash.bytes, coin.outpoint.index}, prev); !s.ok())
      fail("transparent input: " + s.error().message());
    const auto out = static_cast<std::uint64_t>(static_cast<std::int64_t>(coin.value) - fee);
    platform::Status<dravo_primitives::BuilderError> added;
    switch (shape) {
      case Shape::Transparent: {
        const auto to = dravo_transparent::TransparentAddress::public_key_hash(key_hash(2));
        const std::uint64_t each = out / fan_out;
        for (std::size_t i = 0; i + 1 < fan_out; ++i) b.add_transparent_output(to, each);
        b.add_transparent_output(to, out - each * (fan_out - 1));
        break;
      }
      case Shape::Velmont: {
        velmont_crypto::Memo memo{};
        memo[0] = 0xF6;
        added = b.add_velmont_output(std::nullopt, p.velmont_payee, out, memo);
        break;
      }
      case Shape::Tesmara:
        // Tesmara bundles of this branch take no cross-address payment: the wallet's own change.
        added = b.add_tesmara_change_output(std::nullopt, p.action_wallet.address, out, p.action_wallet.fvk, tesmara::Memo{});
        break;
      case Shape::Harvenel:
        added = b.add_harvenel_output(std::nullopt, p.action_wallet.address, out, tesmara::Memo{});
        break;
    }
    if (!added.ok()) fail(std::string(shape_name(shape)) + " output: " + added.error().message());
    dravo_transparent::TransparentSigningSet keys;
    if (!keys.add_key(secret(coin.key))) fail("signing key");
    auto built = std::move(b).build(keys, {}, velmont_crypto::velmont_os_rng(), p.velmont.parameters(), {},
                                    &tesmara::process_action_proving_keys());
    if (!built.ok()) {
      const auto& e = built.error();
      using K = dravo_primitives::BuilderError::Kind;
      if (e.kind == K::ChangeNeeded) fee -= e.amount;
      else if (e.kind == K::FundsShortfall) fee += e.amount;
      else fail(std::string(shape_name(shape)) + " build: " + e.message());
      continue;
    }
    auto bytes = dravo_primitives::transaction_to_bytes(built->transaction.data());
    if (!bytes.ok()) fail("serialize: " + bytes.error().message);
    return platform::hex_encode(*bytes);
  }
  fail("no fee balanced the build");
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
  const auto script = p2pkh(key);
  if (!t.data().transparent_bundle) return out;
  const auto& vout = t.data().transparent_bundle->vout;
  for (std::uint32_t i = 0; i < vout.size(); ++i)
    if (vout[i].script_pubkey == script) out.push_back(Coin{tp::OutPoint{t.hash(), i}, vout[i].value, key});
  return out;
}

// ---- the chain and the spare transactions ----

inline constexpr std::uint32_t kMaturedPrefix = 130;  // coinbases 1..30 are mature at height 131
inline constexpr std::uint32_t kShieldedBlocks = 4;
inline constexpr std::size_t kFanOut = 150;
inline constexpr std::size_t kSpareVelmont = 6;
inline constexpr std::size_t kSpareActions = 4;

struct Fixture {
  Network net = brelm_regtest();
  std::vector<SharedBlock> prefix;    // heights 1..kMaturedPrefix, coinbase only
  std::vector<SharedBlock> shielded;  // then the blocks with shielded transactions
  std::size_t shielded_transactions = 0;  // coinbases included
  std::vector<Shape> shielded_shapes;     // per block, besides the coinbase
  // Independent transactions not yet sent, spending outputs of the chain's tip.
  std::vector<std::string> spare_transparent, spare_velmont, spare_harvenel;
  std::unique_ptr<RegtestNode> node;  // the mined chain's node, for the sendrawtransaction runs
};

inline Coin coinbase_coin(VerifiedState& chain, std::uint32_t height) {
  auto coins = coins_of(*chain.block_at(height)->transactions.front(), RegtestNode::kMinerKey);
  if (coins.empty()) fail("the coinbase at " + std::to_string(height) + " does not pay the miner");
  return coins.front();
}

// Mines the chain once per process. Each shielded block holds a Velmont, a Tesmara and a Harvenel
// transaction (whichever of the action pools the branch lets a transaction use), and one block holds the
// fan-out whose outputs the spare transparent transactions spend.
inline Fixture& fixture() {
  static Fixture* f = [] {
    auto* x = new Fixture;
    install_verifying_keys();
    Provers p;
    x->node = std::make_unique<RegtestNode>();
    RegtestNode& node = *x->node;
    node.generate(kMaturedPrefix);
    std::uint32_t next_coinbase = 1;
    std::uint32_t height = kMaturedPrefix;
    for (std::uint32_t b = 0; b < kShieldedBlocks; ++b) {
      std::vector<Shape> shapes;
      for (Shape s : {Shape::Velmont, Shape::Tesmara, Shape::Harvenel}) {
        // A pool the branch refuses is left out, once, for the whole run.
        if (b > 0 && std::find(x->shielded_shapes.begin(), x->shielded_shapes.end(), s) == x->shielded_shapes.end()) continue;
        try {
          node.send(build_spend(p, coinbase_coin(node.chain, next_coinbase), height + 1, s));
          ++next_coinbase;
          shapes.push_back(s);
        } catch (const std::exception& e) {
          if (b > 0) throw;
          std::fprintf(stderr, "fixture: no %s transactions: %s\n", shape_name(s), e.what());
        }
      }
      if (b == 0) x->shielded_shapes = shapes;
      node.generate(1);
      ++height;
    }
    // The fan-out for the transparent sends, and the shielded spares from further matured coinbases.
    const auto fan = build_spend(p, coinbase_coin(node.chain, next_coinbase++), height + 1, Shape::Transparent, kFanOut);
    node.send(fan);
    node.generate(1);
    ++height;
    for (const auto& c : coins_of(*parse_hex(fan), 2)) {
      Coin spend = c;
      x->spare_transparent.push_back(build_spend(p, spend, height + 1, Shape::Transparent));
    }
    for (std::size_t i = 0; i < kSpareVelmont; ++i)
      x->spare_velmont.push_back(build_spend(p, coinbase_coin(node.chain, next_coinbase++), height + 1, Shape::Velmont));
    const bool harvenel = std::find(x->shielded_shapes.begin(), x->shielded_shapes.end(), Shape::Harvenel) != x->shielded_shapes.end();
    for (std::size_t i = 0; harvenel && i < kSpareActions; ++i)
      x->spare_harvenel.push_back(build_spend(p, coinbase_coin(node.chain, next_coinbase++), height + 1, Shape::Harvenel));

    for (std::uint32_t h = 1; h <= kMaturedPrefix; ++h) x->prefix.push_back(node.chain.block_at(h));
    for (std::uint32_t h = kMaturedPrefix + 1; h <= kMaturedPrefix + kShieldedBlocks; ++h) {
      x->shielded.push_back(node.chain.block_at(h));
      x->shielded_transactions += x->shielded.back()->transactions.size();
      if (x->shielded.back()->transactions.size() != 1 + x->shielded_shapes.size())
        fail("block " + std::to_string(h) + " left shielded transactions out");
    }
    return x;
  }();
  return *f;
}

}  // namespace regtest_bench
