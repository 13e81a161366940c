// Semantic verification of a block with 100 signed P2PKH transactions (real script checks), against an
// in-memory state that answers every spent output at once.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_consensus/block/semantic_verifier.hpp"
#include "norla_script/script.hpp"
#include "platform/bip32.hpp"

namespace {

namespace nc = norla_consensus;
namespace tx = norla_chain::transaction;
using Bytes = std::vector<std::uint8_t>;

// Makes a distinct private key for each number. The leading 0x42 keeps the key above zero and
// below the secp256k1 group order, whose first byte is 0xff. The low 24 bits of `n` go big-endian
// into the last three bytes, so 900,001 ends in 0d bb a1, and numbers must stay below 2^24 to
// remain distinct.
std::array<std::uint8_t, 32> secret(std::uint32_t n) {
  std::array<std::uint8_t, 32> s{};
  s[0] = 0x42;
  s[29] = static_cast<std::uint8_t>(n >> 16);
  s[30] = static_cast<std::uint8_t>(n >> 8);
  s[31] = static_cast<std::uint8_t>(n);
  return s;
}
// `p` must not point into `out`, because growing the vector may move its storage during the loop.
void append(Bytes& out, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(p[i]);
}
// Encodes a direct script push, whose opcode is the length itself: 33 bytes of data get the prefix
// 0x21. This form holds for 1 to 75 bytes, which covers a DER signature with its hash type and a
// public key; from 0x4c on, the byte would be read as another opcode.
Bytes push(const Bytes& d) {
  Bytes out;
  out.reserve(d.size() + 1);
  out.push_back(static_cast<std::uint8_t>(d.size()));
  append(out, d.data(), d.size());
  return out;
}
// DUP, HASH160 and a push of 20 bytes, then the key hash, EQUALVERIFY and CHECKSIG: 3 + 20 + 2 =
// 25 bytes.
Bytes p2pkh(const Bytes& key) {
  const auto h = platform::hash160(key);
  Bytes s;
  s.reserve(25);
  for (std::uint8_t b : {0x76, 0xa9, 0x14}) s.push_back(b);
  append(s, h.data(), h.size());
  s.push_back(0x88);
  s.push_back(0xac);
  return s;
}

// Setup fills the map before verification starts, and `call` just reads it. Each answer is a
// future that is already complete, so the timings contain no wait for state.
class BenchState final : public nc::StateService {
 public:
  // Keyed by transaction id without the output index, which is enough because each input made by
  // Setup spends index 0 of its own invented transaction.
  std::map<tx::Hash, norla_chain::transparent::Utxo> utxos;
  std::future<nc::StateResult> call(nc::StateRequest r) override {
    using Rq = nc::StateRequest;
    using Rs = nc::StateResponse;
    // An id that no Setup has entered makes `at` throw here, instead of giving a failed future.
    if (const auto* a = r.get_if<Rq::AwaitUtxo>())
      return nc::ready_future(nc::StateResult(Rs(Rs::Utxo{utxos.at(a->outpoint.hash)})));
    if (r.is<Rq::KnownBlock>()) return nc::ready_future(nc::StateResult(Rs(Rs::KnownBlock{})));
    if (r.is<Rq::MiningCandidate>()) return nc::ready_future(nc::StateResult(Rs(Rs::MiningCandidate{})));
    // The commit is acknowledged with the block's own hash and nothing is stored, so a later
    // request for the same block gets the same answers.
    if (const auto* c = r.get_if<Rq::CommitSemanticallyVerifiedBlock>())
      return nc::ready_future(nc::StateResult(Rs(Rs::Committed{c->block.hash})));
    return nc::ready_future(nc::StateResult(platform::err(nc::BoxError::text("unexpected request"))));
  }
};

// Nu5 to Nu6_3 all activate at height 1, so a block at that height already falls under Nu6_3, the
// branch that Setup's transactions name and sign for.
norla_chain::parameters::Network network() {
  using U = norla_chain::parameters::NetworkUpgrade;
  norla_chain::parameters::ConfiguredRegtestParameters cfg;
  cfg.activation_heights = norla_chain::parameters::ConfiguredActivationHeights{}
                               .set(U::Nu5, 1)
                               .set(U::Nu6, 1)
                               .set(U::Nu6_1, 1)
                               .set(U::Nu6_2, 1)
                               .set(U::Nu6_3, 1);
  return norla_chain::parameters::new_regtest(cfg).value();
}

// A ready block together with the network and state it must be verified against. `net` is
// initialised before the constructor body runs, which needs it for the subsidy.
struct Setup {
  norla_chain::parameters::Network net = network();
  std::shared_ptr<BenchState> state = std::make_shared<BenchState>();
  std::shared_ptr<const norla_chain::block::Block> block;

  // `salt` makes every block's keys, outputs and signatures its own.
  explicit Setup(std::size_t count, std::uint32_t salt = 0) : Setup(std::make_shared<BenchState>(), count, salt) {}
  // Lets several blocks enter their spent outputs in one state. Blocks sharing a state need
  // different salts and at most 1000 transactions each, or their key numbers overlap.
  Setup(std::shared_ptr<BenchState> shared_state, std::size_t count, std::uint32_t salt) : state(std::move(shared_state)) {
    auto b = std::make_shared<norla_chain::block::Block>();
    const std::uint64_t fee = 1000;
    const std::uint64_t subsidy =
        static_cast<std::uint64_t>(norla_chain::parameters::block_subsidy_before_reissuance(1, net).value());
    // The coinbase.
    tx::TransactionData cb;
    cb.version = tx::TxVersion::v5();
    cb.consensus_branch_id = norla_chain::parameters::BranchId::Nu6_3;
    cb.expiry_height = 1;
    cb.transparent_bundle = tx::TransparentBundle{};
    tx::TxIn cin;
    // An input with this index and the hash left at its default is the mark of a coinbase.
    cin.prevout.index = 0xFFFFFFFF;
    // 0x51 pushes the number 1, the height this block is built for, and the second byte brings the
    // script to two bytes.
    cin.script_sig = {0x51, 0x00};
    cin.sequence = 0xFFFFFFFF;
    cb.transparent_bundle->vin.push_back(cin);
    // The coinbase claims the subsidy plus all fees: 100 transactions at 1000 each add 100,000.
    // Its key is filler, since nothing here spends this output.
    cb.transparent_bundle->vout.push_back({subsidy + fee * count, p2pkh(Bytes(33, 2))});
    b->transactions.push_back(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(cb)));

    for (std::uint32_t i = 0; i < count; ++i) {
      // Salt 900 with 100 transactions gives the numbers 900,001 to 900,100. This number
      // determines both the key and the invented previous transaction id.
      const std::uint32_t k = salt * 1000 + i + 1;
      const auto pk = platform::secp256k1_public_key(secret(k)).value();
      const Bytes key(pk.begin(), pk.end());
      tx::Hash prev;
      prev.bytes[0] = static_cast<std::uint8_t>(k);
      prev.bytes[1] = static_cast<std::uint8_t>(k >> 8);
      prev.bytes[2] = static_cast<std::uint8_t>(k >> 16);
      prev.bytes[31] = 0x77;
      norla_chain::transparent::Utxo u;
      u.output.value = norla_chain::Amount<norla_chain::NonNegative>::from_i64(100'000).value();
      u.output.lock_script.bytes = p2pkh(key);
      u.height = 0;
      // Must be stored under the id that goes into `prevout.hash` below, because the state looks
      // the output up by it.
      state->utxos[prev] = u;

      tx::TransactionData d;
      d.version = tx::TxVersion::v5();
      d.consensus_branch_id = norla_chain::parameters::BranchId::Nu6_3;
      d.transparent_bundle = tx::TransparentBundle{};
      tx::TxIn in;
      in.prevout.hash = prev.bytes;
      in.prevout.index = 0;
      in.sequence = 0xFFFFFFFF;
      d.transparent_bundle->vin.push_back(in);
      d.transparent_bundle->vout.push_back({100'000 - fee, p2pkh(Bytes(33, 3))});
      // Version 5 signature hashes do not cover the unlock scripts: sign, then install the script.
      auto unsigned_tx = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(d));
      // One entry per input, in input order. A version 5 signature hash commits to the values and
      // lock scripts of the spent outputs, so these must equal what the state will return.
      auto spent = std::make_shared<const std::vector<norla_chain::transparent::Output>>(
          std::vector<norla_chain::transparent::Output>{u.output});
      auto cached = norla_script::CachedScriptTransaction::create(unsigned_tx, norla_chain::parameters::NetworkUpgrade::Nu6_3, spent).value();
      tx::ParsedHashType t;
      // SIGHASH_ALL. It must agree with the byte appended to the signature below, from which the
      // script check takes the hash type.
      t.raw = 1;
      auto digest = tx::script_sighash_callback(cached->signing(), 0, u.output.lock_script.bytes, t).value();
      Bytes sig = platform::secp256k1_sign_der(secret(k), digest).value();
      sig.push_back(0x01);
      Bytes script_sig = push(sig);
      const Bytes pk_push = push(key);
      // The signature goes first and the key last, since P2PKH expects the key on top of the stack
      // when it duplicates and hashes it.
      append(script_sig, pk_push.data(), pk_push.size());
      d.transparent_bundle->vin[0].script_sig = script_sig;
      // Transactions are shared as const, so the signed one is built anew from `d` and does not
      // alter `unsigned_tx`.
      b->transactions.push_back(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(d)));
    }
    auto header = std::make_shared<norla_chain::block::Header>();
    header->version = 4;
    header->time = norla_chain::datetime_from_unix(1'700'000'000);
    header->difficulty_threshold = norla_chain::work::target_difficulty_limit(net).to_compact();
    header->solution = norla_chain::block::Solution::from_bytes(Bytes(36, 0)).value();
    // Has to come after the loop, because the root covers the coinbase and every signed
    // transaction in their final order.
    header->merkle_root = norla_chain::block::merkle_root(b->transactions);
    b->header = header;
    block = b;
  }
};

// The clock stands at the very time Setup writes into the header, so a check of the block time
// against now does not depend on when the benchmark runs.
nc::block::BlockVerifierOptions options() {
  nc::block::BlockVerifierOptions opts;
  opts.now = [] { return norla_chain::datetime_from_unix(1'700'000'000); };
  return opts;
}

// A block seen for the first time: every signature is checked.
void BM_SemanticVerify100P2pkhCold(benchmark::State& st) {
  // Must be at least the iteration count fixed at registration, now 30, as each iteration uses up
  // one block. The signing of all 40 × 100 transactions happens before the timed loop.
  constexpr std::size_t kBlocks = 40;
  auto state = std::make_shared<BenchState>();
  // Static, so that when the library calls this function again the salts go on from 41 instead of
  // repeating transactions that the verification cache may already hold.
  static std::uint32_t next_salt = 1;
  std::vector<std::shared_ptr<const norla_chain::block::Block>> blocks;
  norla_chain::parameters::Network net = network();
  // Just the block is kept from each Setup. The outputs it spends live on in the shared `state`.
  for (std::size_t b = 0; b < kBlocks; ++b) blocks.push_back(Setup(state, 100, next_salt++).block);
  auto txv = std::make_shared<const nc::transaction::BlockTransactionVerifier>(net, state,
                                                                              nc::transaction::default_transaction_checks());
  nc::block::SemanticBlockVerifier v(net, state, txv, options());
  std::size_t i = 0;
  for (auto _ : st) {
    if (i == blocks.size()) {
      st.SkipWithError("ran out of fresh blocks");
      break;
    }
    auto r = v.verify(nc::block::Request::commit(blocks[i++]));
    if (!r.ok()) {
      st.SkipWithError(r.error().message().c_str());
      break;
    }
  }
  st.SetItemsProcessed(st.iterations() * 100);
}
// The fixed count keeps the library from choosing more iterations than there are fresh blocks.
BENCHMARK(BM_SemanticVerify100P2pkhCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// The same block again (its transactions were verified before, as for the mempool): the script checks are
// answered by the verification cache.
void BM_SemanticVerify100P2pkhCachedScripts(benchmark::State& st) {
  // Salt 900 lies far from the low salts the cold benchmark starts with, so the two use different
  // keys and outputs.
  Setup s(100, 900);
  auto txv = std::make_shared<const nc::transaction::BlockTransactionVerifier>(
      s.net, s.state, nc::transaction::default_transaction_checks());
  nc::block::SemanticBlockVerifier v(s.net, s.state, txv, options());
  // This untimed run fills the cache and also proves the block valid, which the timed loop does
  // not check again.
  if (auto r = v.verify(nc::block::Request::commit(s.block)); !r.ok()) {
    st.SkipWithError(r.error().message().c_str());
    return;
  }
  for (auto _ : st) {
    auto r = v.verify(nc::block::Request::commit(s.block));
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_SemanticVerify100P2pkhCachedScripts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
