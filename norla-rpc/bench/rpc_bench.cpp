/*
 * Times the writing of large getblock answers as JSON and the reading of many small request
 * bodies. The block benchmarks prepare a response object before the timed loop, with transactions
 * given as ids, as finished JSON or as structured objects, and then serialize that same object
 * into a new writer on each pass. The request benchmark sends prepared bodies through the envelope
 * to a dispatcher that decodes parameters and runs no real method. Reported bytes are output
 * bytes, while requests are counted as items.
 */
#include <benchmark/benchmark.h>

#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/params.hpp"
#include "norla_rpc/methods/types/block_results.hpp"
#include "norla_rpc/methods/types/transaction_object.hpp"

using namespace norla_rpc;

namespace {

Hash32 hash_of(std::size_t i) {
  Hash32 h{};
  // The sum is cut to its low 8 bits: hash_of(1) starts 31, 38, 45. Values repeat every 256 steps
  // of i, so hash_of(256) equals hash_of(0) and 1,000 ids hold 256 distinct hashes.
  for (std::size_t k = 0; k < 32; ++k) h[k] = static_cast<std::uint8_t>(i * 31 + k * 7);
  return h;
}

// The header fields are constants, so the output size depends on n and on the form of the
// transactions. With objects false each entry is a bare hash; otherwise it is JSON text already
// written.
std::shared_ptr<GetBlockResponseObject> block_with(std::size_t n, bool objects) {
  auto b = std::make_shared<GetBlockResponseObject>();
  b->hash = hash_of(1);
  b->confirmations = 3;
  b->size = 2'000'000;
  b->height = 1'000'000;
  b->version = 4;
  b->merkle_root = hash_of(2);
  b->time = 1'700'000'000;
  b->nonce = hash_of(3);
  b->solution = std::vector<std::uint8_t>(1344, 0x5a);
  b->bits = 0x1d00ffff;
  b->difficulty = 123456.789;
  b->trees = {10, 20, 30};
  b->previous_block_hash = hash_of(4);
  // A transaction object of about 1 KB each: ids, amounts and a script in hex.
  for (std::size_t i = 0; i < n; ++i) {
    if (!objects) {
      b->tx.emplace_back(hash_of(i));
      continue;
    }
    // The object is written out here, once, and its text is stored. The timed write_get_block call
    // therefore does not rebuild it field by field from a transaction.
    JsonWriter w;
    w.begin_object();
    w.key("hex");
    // 400 bytes become 800 hex digits, the bulk of each object.
    write_hex(w, std::vector<std::uint8_t>(400, static_cast<std::uint8_t>(i)));
    w.key("vin");
    w.begin_array();
    w.end_array();
    w.key("vout");
    w.begin_array();
    w.begin_object();
    w.key("value");
    // The same amount in two units: i = 250 gives 250 / 1e8 = 0.0000025 here and 250 in valueDrib.
    w.real(static_cast<double>(i) / 1e8);
    w.key("valueDrib");
    w.sint(static_cast<std::int64_t>(i));
    w.end_object();
    w.end_array();
    w.key("txid");
    write_hex(w, hash_of(i), true);
    w.end_object();
    b->tx.emplace_back(std::move(w).take());
  }
  return b;
}

void BM_GetBlockVerbose1000Ids(benchmark::State& state) {
  GetBlock b(block_with(1000, false));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new writer on each pass keeps w.size() the length of one answer and puts buffer growth
    // inside the measured time.
    JsonWriter w;
    write_get_block(w, b);
    bytes = w.size();
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GetBlockVerbose1000Ids);

void BM_GetBlockVerbose1000Objects(benchmark::State& state) {
  GetBlock b(block_with(1000, true));
  std::size_t bytes = 0;
  for (auto _ : state) {
    JsonWriter w;
    write_get_block(w, b);
    bytes = w.size();
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GetBlockVerbose1000Objects);

// Verbosity 2: 1,000 transaction objects of two-input, two-output transparent transactions.
void BM_GetBlockVerbose1000TransactionObjects(benchmark::State& state) {
  namespace tx = norla_chain::transaction;
  // Each TransactionObject keeps a plain pointer to this network, so it must outlive them all;
  // static storage ensures that.
  static const auto network = norla_chain::parameters::Network::mainnet();
  // Starts with no transactions; the loop below adds them as structured objects, whose fields are
  // turned into JSON only when the block is written.
  auto b = block_with(0, false);
  for (std::size_t i = 0; i < 1000; ++i) {
    tx::TransactionData d;
    d.version = tx::TxVersion::v5();
    tx::TransparentBundle t;
    for (int k = 0; k < 2; ++k) {
      tx::TxIn in;
      // Neighbouring transactions share a previous hash: number 5 uses hash_of(5) with index 0 and
      // hash_of(6) with index 1.
      in.prevout.hash = hash_of(i + k);
      in.prevout.index = static_cast<std::uint32_t>(k);
      in.script_sig.assign(107, static_cast<std::uint8_t>(i));
      t.vin.push_back(in);
      tx::TxOut out;
      out.value = 1000 + i;
      // Builds the 25-byte pay-to-public-key-hash script: three opening bytes, a 20-byte hash and
      // two closing bytes.
      out.script_pubkey = {0x76, 0xa9, 0x14};
      for (int j = 0; j < 20; ++j) out.script_pubkey.push_back(static_cast<std::uint8_t>(i + j));
      out.script_pubkey.push_back(0x88);
      out.script_pubkey.push_back(0xac);
      t.vout.push_back(out);
    }
    d.transparent_bundle = t;
    auto o = std::make_shared<TransactionObject>();
    o->tx = std::make_shared<const tx::Transaction>(tx::Transaction::from_data(d));
    o->network = &network;
    // A fixed string stands for the script's assembly text, so the time spent disassembling
    // scripts is left out of the figure.
    o->assembly = [](std::span<const std::uint8_t>, bool) { return std::string("OP_DUP OP_HASH160"); };
    b->tx.emplace_back(std::shared_ptr<const TransactionObject>(std::move(o)));
  }
  GetBlock block(b);
  std::size_t bytes = 0;
  for (auto _ : state) {
    JsonWriter w;
    write_get_block(w, block);
    bytes = w.size();
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GetBlockVerbose1000TransactionObjects);

// 1,000 request bodies through the envelope, each decoding its parameters by position or by name.
void BM_Parse1000Requests(benchmark::State& state) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 1000; ++i) {
    // Odd i gives a numeric id with positional parameters, even i a string id with named ones, so
    // each route gets 500 bodies.
    if (i % 2)
      bodies.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                       R"(,"method":"getblock","params":["00000000000000000123456789abcdef0123456789abcdef0123456789abcdef",2]})");
    else
      bodies.push_back(R"({"jsonrpc":"2.0","id":")" + std::to_string(i) +
                       R"(","method":"gettxout","params":{"txid":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","n":3,"includeMempool":true}})");
  }
  // Returns nullopt for a method without a parameter record and an invalid-params error when
  // decoding fails. Success yields an empty ResultWriter, which leaves parsing and decoding as the
  // main work.
  Dispatch dispatch = [](const Call& c) -> std::optional<MethodOutcome> {
    const auto* rec = method_params(c.method);
    if (!rec) return std::nullopt;
    std::optional<std::string_view> p;
    if (c.params) p = *c.params;
    auto d = decode_params(*rec, p);
    if (!d.ok()) return MethodOutcome(ErrorObject::invalid_params(d.error().message()));
    return MethodOutcome(ResultWriter{});
  };
  for (auto _ : state) {
    for (const auto& b : bodies) {
      auto r = handle_body(b, dispatch, {});
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bodies.size()));
}
BENCHMARK(BM_Parse1000Requests);

}  // namespace
