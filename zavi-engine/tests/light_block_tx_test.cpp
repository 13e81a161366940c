// "block", "match" and "txinventory" through the real program, on blocks and transactions built with
// the chain's own transaction writer.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/build_paths/build_paths.hpp"
#include "engine_process.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"

namespace zavi_engine::testing {
namespace light_block_tx_test {

using Bytes = std::vector<std::uint8_t>;
using namespace norla_chain::transaction;

// The first getline is overwritten by the second, so the file's second line comes back. block_of
// patches this header at byte 36, so the fixture must have that line; a failed read would leave
// the string short or empty.
std::string first_fixture_header() {
  std::ifstream f(platform::build_paths::source_dir() / "zavi-engine/tests/fixtures/light_chain.txt");
  std::string line;
  std::getline(f, line);
  std::getline(f, line);  // height 1
  return line;
}

// Starts the engine anew for one request. Exit status 0 is expected for refusals too: a bad
// request is reported through the reply's "error" member, so callers tell success from failure by
// the JSON. A reply that doesn't parse fails the test here and yields an empty value.
platform::json::JsonValue ask(const std::string& request) {
  EngineRun r = run_engine({"light"}, request + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto v = platform::json::parse_json(r.out);
  EXPECT_TRUE(v.ok()) << r.out;
  return v.ok() ? v.value() : platform::json::JsonValue();
}

// An empty string means the reply had no "error" member, which is why tests compare with "" to
// demand success.
std::string error_of(const platform::json::JsonValue& reply) {
  const auto* e = reply.find("error");
  return e ? e->string : "";
}

// By value: callers pass the temporary reply.
platform::json::JsonValue result_of(const platform::json::JsonValue& reply) {
  // On a missing result the engine's own error text goes into the failure message. The check is
  // non-fatal, so the caller goes on with an empty value.
  const auto* r = reply.find("result");
  EXPECT_NE(r, nullptr) << error_of(reply);
  return r ? *r : platform::json::JsonValue();
}

// The standard 25-byte pay-to-public-key-hash script: three bytes of opcodes and push length, a
// 20-byte hash made of `fill`, and two closing opcodes. In hex it is 50 digits, the length the
// match requests rely on.
Bytes p2pkh(std::uint8_t fill) {
  Bytes s = {0x76, 0xA9, 0x14};
  s.insert(s.end(), 20, fill);
  s.push_back(0x88);
  s.push_back(0xAC);
  return s;
}

// A hash of one repeated byte reads the same in either byte order, so a test can write the
// displayed txid directly: fill 0x33 is a string of 64 threes. The script is a stub, not a
// signature.
TxIn spend_of(std::uint8_t fill, std::uint32_t index) {
  TxIn in;
  in.prevout.hash.fill(fill);
  in.prevout.index = index;
  in.script_sig = {0x51};
  in.sequence = 0xFFFFFFFF;
  return in;
}

TransactionData v5_public(std::vector<TxIn> ins, std::vector<TxOut> outs) {
  TransactionData d;
  d.version = TxVersion::v5();
  d.consensus_branch_id = BranchId::Nu7;
  d.transparent_bundle = TransparentBundle{std::move(ins), std::move(outs)};
  d.expiry_height = 0;
  return d;
}

// The input's index of 0xFFFFFFFF, with its previous hash left at the default, marks a coinbase.
// `fill` goes into both the input script and the output script, so coinbase_tx(7) and
// coinbase_tx(8) are different transactions.
TransactionData coinbase_tx(std::uint8_t fill) {
  TxIn in;
  in.prevout.index = 0xFFFFFFFF;
  in.script_sig = {0x01, fill, 0x51};
  in.sequence = 0xFFFFFFFF;
  return v5_public({in}, {TxOut{5000, p2pkh(fill)}});
}

Bytes bytes_of(const TransactionData& d) { return tx_fixtures::bytes_of(d); }
Bytes32 txid_of(const TransactionData& d) { return Transaction::from_data(d).hash().bytes; }

// Hashes neighbours pairwise until one value is left, pairing an odd last entry with itself: three
// ids a, b, c give H(H(a,b), H(c,c)). A single id is its own root. The list must not be empty,
// since the end reads its first element.
Bytes32 merkle(std::vector<Bytes32> level) {
  while (level.size() > 1) {
    std::vector<Bytes32> up;
    for (std::size_t i = 0; i < level.size(); i += 2) {
      Bytes pair(level[i].begin(), level[i].end());
      const Bytes32& right = i + 1 < level.size() ? level[i + 1] : level[i];
      pair.insert(pair.end(), right.begin(), right.end());
      up.push_back(platform::sha256d(pair));
    }
    level = up;
  }
  return level.front();
}

// A serialized block and the hash the engine should report for it. The hash is kept in reversed
// byte order, the form replies and match requests use.
struct Block {
  std::string hex;
  std::string hash;  // display
};

// The fixture header with the given Merkle root, the count and the transactions, then `extra` bytes.
Block block_of(const std::vector<TransactionData>& txs, std::optional<Bytes32> root = std::nullopt, Bytes extra = {},
               std::optional<std::uint8_t> count = std::nullopt) {
  // The fixture header supplies well-formed fields of the right size. Changing its root afterwards
  // breaks its proof of work, so blocks made here test structure, not mining.
  Bytes header = platform::hex_decode(first_fixture_header()).value();
  std::vector<Bytes32> ids;
  for (const auto& t : txs) ids.push_back(txid_of(t));
  const Bytes32 r = root ? *root : merkle(ids);
  // The Merkle root starts at byte 36, after the 4-byte version and the 32-byte previous block
  // hash. The copy has to come before the hash below, which covers the patched header.
  std::copy(r.begin(), r.end(), header.begin() + 36);
  Block b;
  b.hash = platform::hex_encode_reversed(platform::sha256d(header));
  Bytes all = header;
  // The count is one byte, which is a valid compact size up to 252, enough for these small blocks.
  // Passing `count` makes the stated number disagree with the transactions that follow.
  all.push_back(count ? *count : static_cast<std::uint8_t>(txs.size()));
  for (const auto& t : txs) {
    Bytes tb = bytes_of(t);
    all.insert(all.end(), tb.begin(), tb.end());
  }
  all.insert(all.end(), extra.begin(), extra.end());
  b.hex = platform::hex_encode(all);
  return b;
}

// `compact` is inserted as raw JSON text, so the caller passes "true" without further quoting; a
// null pointer leaves the member out of the request altogether.
std::string block_request(const Block& b, bool details, const char* compact = nullptr) {
  std::string r = "{\"op\":\"block\",\"raw\":\"" + b.hex + "\",\"details\":" + (details ? "true" : "false");
  if (compact) r += std::string(",\"compact_header\":") + compact;
  return r + "}";
}

// Scripts are plain hex and get their quotes and commas here, while `outpoints` must already be a
// JSON array. Nothing is validated, which lets the tests send malformed values through to the
// engine.
std::string match_request(const std::string& hash, const std::string& filter, const std::vector<std::string>& scripts,
                          const std::string& outpoints = "[]") {
  std::string s = "[";
  for (std::size_t i = 0; i < scripts.size(); ++i) s += (i ? ",\"" : "\"") + scripts[i] + "\"";
  return "{\"op\":\"match\",\"hash\":\"" + hash + "\",\"filter\":\"" + filter + "\",\"scripts\":" + s +
         "],\"outpoints\":" + outpoints + "}";
}

TEST(LightBlock, CoinbaseOnlyBlock) {
  const Block b = block_of({coinbase_tx(7)});
  const auto reply = ask(block_request(b, true, "true"));
  const auto result = result_of(reply);
  EXPECT_EQ(result.find("hash")->string, b.hash);
  // Eight hex digits are one 4-byte fingerprint, that of the output script. The coinbase's null
  // outpoint adds none.
  EXPECT_EQ(result.find("filter")->string.size(), 8u);
  // The header's Merkle root was replaced, so its solution no longer holds: no compact form, no error.
  EXPECT_EQ(result.find("packed"), nullptr);
  const auto& txs = result.find("transactions")->array;
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_TRUE(txs[0].find("coinbase")->boolean);
  EXPECT_TRUE(txs[0].find("inputs")->array.empty());
  const auto& outs = txs[0].find("outputs")->array;
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].find("script")->string, platform::hex_encode(p2pkh(7)));
  EXPECT_EQ(outs[0].find("value")->uint, 5000u);
  // Without "details" there is no "transactions" member.
  EXPECT_EQ(result_of(ask(block_request(b, false))).find("transactions"), nullptr);
}

// Builds a filter from a known block, then queries it by script and by outpoint. Misses must
// answer false and malformed requests must answer an error, two outcomes a caller has to be able
// to tell apart.
TEST(LightBlock, FilterAndMatch) {
  // A spend whose two P2PKH outputs pay one script (one fingerprint) around a non-P2PKH output.
  const TransactionData spend =
      v5_public({spend_of(0x33, 4)}, {TxOut{10, p2pkh(9)}, TxOut{11, Bytes{0x51}}, TxOut{12, p2pkh(9)}});
  const Block b = block_of({coinbase_tx(7), spend});
  const auto result = result_of(ask(block_request(b, true)));
  const std::string filter = result.find("filter")->string;
  EXPECT_EQ(filter.size(), 3u * 8);  // coinbase script, the spent outpoint, the repeated script once
  // Strictly less, so this checks both ascending order and the absence of duplicates. Comparing
  // lower-case hex text gives the same order as comparing the bytes.
  for (std::size_t i = 8; i < filter.size(); i += 8) EXPECT_LT(filter.substr(i - 8, 8), filter.substr(i, 8));
  const auto& tx = result.find("transactions")->array[1];
  EXPECT_FALSE(tx.find("coinbase")->boolean);
  const auto& outs = tx.find("outputs")->array;
  // The middle output, script 0x51, is not listed because it isn't P2PKH. The listed outputs are
  // therefore numbers 0 and 2 of the transaction.
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[1].find("vout")->uint, 2u);  // counted over all outputs, listed or not
  EXPECT_EQ(tx.find("inputs")->array[0].find("txid")->string, std::string(64, '3'));

  const std::string script9 = platform::hex_encode(p2pkh(9));
  const std::string other = platform::hex_encode(p2pkh(1));
  std::string reversed_hash;
  // Prepending two digits at a time reverses the bytes but keeps each byte's digits in order: "ab"
  // then "cd" becomes "cdab".
  for (std::size_t i = 0; i < 64; i += 2) reversed_hash = b.hash.substr(i, 2) + reversed_hash;
  struct Case {
    std::string request;
    bool hit;
  };
  // The outpoint cases differ only in the index: the block spends output 4, so asking for 5 misses
  // although the txid is right. The empty filter is a valid request that matches nothing, not an
  // error.
  const Case cases[] = {
      {match_request(b.hash, filter, {script9}), true},
      {match_request(b.hash, filter, {other}), false},
      {match_request(b.hash, filter, {other}, "[{\"txid\":\"" + std::string(64, '3') + "\",\"vout\":4}]"), true},
      {match_request(b.hash, filter, {}, "[{\"txid\":\"" + std::string(64, '3') + "\",\"vout\":5}]"), false},
      {match_request(reversed_hash, filter, {script9}), false},  // another block's fingerprints
      {match_request(b.hash, "", {script9}), false},
  };
  for (const auto& c : cases) {
    const auto reply = ask(c.request);
    ASSERT_EQ(error_of(reply), "") << c.request;
    EXPECT_EQ(result_of(reply).boolean, c.hit) << c.request;
  }

  struct Bad {
    std::string request;
    const char* error;
  };
  // The script contains the hex letters of a9 and ac, so upper-casing really changes the text and
  // tests the lower-case rule.
  std::string upper = script9;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Order must be strict, so a repeated fingerprint is refused like a descending pair. Twelve
  // digits are one and a half fingerprints. The 48-digit script is one byte short, while 25 bytes
  // of 0x51 have the right length but the wrong form, hence the different error.
  const Bad bad[] = {
      {match_request(b.hash, filter.substr(0, 8) + filter.substr(0, 8), {}), "invalid light filter order"},
      {match_request(b.hash, filter.substr(8, 8) + filter.substr(0, 8), {}), "invalid light filter order"},
      {match_request(b.hash, filter.substr(0, 12), {}), "invalid light filter size"},
      {match_request(b.hash, filter, {upper}), "noncanonical hexadecimal field"},
      {match_request(b.hash, filter, {script9.substr(0, 48)}), "noncanonical hexadecimal field"},
      {match_request(b.hash, filter, {platform::hex_encode(Bytes(25, 0x51))}), "expected public P2PKH script"},
      // A malformed entry after a hit still fails the request.
      {match_request(b.hash, filter, {script9, "00"}), "noncanonical hexadecimal field"},
      {match_request(std::string(64, 'A'), filter, {}), "noncanonical hexadecimal field"},
  };
  for (const auto& c : bad) EXPECT_EQ(error_of(ask(c.request)), c.error) << c.request;
}

// The mined fixture block: its header extends the fixture chain and its transactions match the header.
TEST(LightBlock, MinedBlockPacksAndExtendsTheChain) {
  std::ifstream f(platform::build_paths::source_dir() / "zavi-engine/tests/fixtures/light_block.txt");
  std::string block;
  std::getline(f, block);
  std::ifstream c(platform::build_paths::source_dir() / "zavi-engine/tests/fixtures/light_chain.txt");
  std::vector<std::string> chain;
  for (std::string line; std::getline(c, line);)
    if (!line.empty()) chain.push_back(line);
  // The second line is height 1, so 25 lines run from height 0 to 24 and the mined block's header
  // is checked at height 25 below.
  ASSERT_EQ(chain.size(), 25u);

  const auto scanned = result_of(ask("{\"op\":\"block\",\"raw\":\"" + block + "\",\"details\":false,\"compact_header\":true}"));
  // Here the header is untouched and its solution holds, so the compact form must be present,
  // unlike for the blocks from block_of.
  ASSERT_NE(scanned.find("packed"), nullptr);
  // 2974 hex digits are the 1487 bytes of the header; the transaction count comes next. Unpacking
  // the compact form must restore exactly these digits.
  const std::string header = block.substr(0, 2974);
  const auto unpacked = result_of(ask("{\"op\":\"unpackheaders\",\"headers\":[\"" + scanned.find("packed")->string + "\"]}"));
  EXPECT_EQ(unpacked.array.at(0).string, header);

  std::string ctx = "[";
  for (std::size_t i = 0; i < chain.size(); ++i) ctx += (i ? ",\"" : "\"") + chain[i] + "\"";
  ctx += "]";
  // The whole fixture chain is sent as context for the new header. Its hash must then agree with
  // the one the "block" operation computed from the full block.
  const auto checked =
      result_of(ask("{\"op\":\"headers\",\"height\":25,\"context\":" + ctx + ",\"headers\":[\"" + header + "\"]}"));
  EXPECT_EQ(checked.array.at(0).find("hash")->string, scanned.find("hash")->string);
  EXPECT_EQ(checked.array.at(0).find("work")->string, "16");

  // The coinbase's script is in the filter under this block's hash.
  std::string p2pkh42 = "76a914";
  for (int i = 0; i < 20; ++i) p2pkh42 += "42";
  p2pkh42 += "88ac";
  const auto hit = result_of(ask(match_request(scanned.find("hash")->string, scanned.find("filter")->string, {p2pkh42})));
  EXPECT_TRUE(hit.boolean);
}

// Each case breaks one rule of block structure and expects that rule's error. The blocks are
// otherwise built with a matching root, so a case doesn't fail early on the commitment check by
// accident.
TEST(LightBlock, StructureRules) {
  const TransactionData cb = coinbase_tx(7);
  const TransactionData spend = v5_public({spend_of(0x33, 4)}, {TxOut{10, p2pkh(9)}});
  Bytes32 wrong{};
  wrong[0] = 1;
  struct Case {
    const char* name;
    Block block;
    const char* error;
  };
  // The duplicate pair gives the same root as the list without its last entry: an odd third id is
  // hashed with itself, just as the repeated spend is. The root alone can't tell the two lists
  // apart, so the engine has to refuse the repetition itself.
  const Case cases[] = {
      {"second coinbase", block_of({cb, coinbase_tx(8)}), "invalid coinbase position"},
      {"first not coinbase", block_of({spend, cb}), "invalid coinbase position"},
      {"trailing byte", block_of({cb}, std::nullopt, Bytes{0x00}), "block does not match its transaction commitment"},
      {"wrong root", block_of({cb}, wrong), "block does not match its transaction commitment"},
      {"zero count", block_of({cb}, std::nullopt, {}, 0), "invalid transaction count"},
      {"count past bytes", block_of({cb}, std::nullopt, {}, 250), "invalid transaction count"},
      {"duplicate pair", block_of({cb, v5_public({spend_of(0x34, 0)}, {TxOut{1, p2pkh(1)}}), spend, spend}), "mutated Brelm transaction Merkle tree"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of(ask(block_request(c.block, false)));
    EXPECT_EQ(e, c.error) << c.name;
  }
  // A header alone is too short to be a block.
  EXPECT_EQ(error_of(ask("{\"op\":\"block\",\"raw\":\"" + first_fixture_header() + "\",\"details\":false}")),
            "invalid light block size");
}

// --- transaction inventory -------------------------------------------------------------------------

void put32(Bytes& b, std::uint32_t v) {
  // Least significant byte first: 1000 becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Uses the shortest push for the data's length. The 152-byte pool payload takes 4C 98, the
// 392-byte plain deposit takes 4D 88 01, and the deposit padded with 24 outputs passes 65,535
// bytes and needs the four-byte length.
Bytes op_return(const Bytes& data) {
  Bytes s = {0x6A};
  if (data.size() <= 75) {
    s.push_back(static_cast<std::uint8_t>(data.size()));
  } else if (data.size() <= 255) {
    s.push_back(0x4C);
    s.push_back(static_cast<std::uint8_t>(data.size()));
  } else if (data.size() <= 0xFFFF) {
    s.push_back(0x4D);
    s.push_back(static_cast<std::uint8_t>(data.size()));
    s.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  } else {
    s.push_back(0x4E);
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
  }
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

// A private-pool payload (tag 0x05) with one input and its authorization.
Bytes pool_payload(std::uint64_t fee, std::uint32_t expiry) {
  // Fee and expiry are parameters because the carrier is compared with the transaction around it:
  // a fee of 10 inside a bundle with balance 10 is accepted, and 11 is refused as an unexpected
  // carrier.
  Bytes b = {'Z', 'A', 'V', 'I', 0x05, 1};
  put32(b, expiry);
  put64(b, fee);
  b.push_back(1);
  b.insert(b.end(), 32, 0x01);
  b.push_back(0);
  b.push_back(1);
  b.push_back(0);
  b.push_back(0xEE);
  b.insert(b.end(), 97, 0x02);
  return b;
}

// A Bitcoin transaction in the legacy form: one input, the given outputs.
void put_size(Bytes& b, std::size_t n) {
  // Bitcoin's compact size, up to the two-byte form, so `n` must not exceed 65,535. A 5000-byte
  // script is written as FD 88 13.
  if (n < 253) {
    b.push_back(static_cast<std::uint8_t>(n));
  } else {
    b.push_back(0xFD);
    b.push_back(static_cast<std::uint8_t>(n));
    b.push_back(static_cast<std::uint8_t>(n >> 8));
  }
}

// Without witness data, the double SHA-256 of these bytes is the txid, which deposit_payload
// relies on. The input script length and the output count are single bytes, so both must stay
// below 253.
Bytes btc_tx(const Bytes32& prev, std::uint32_t index, const Bytes& script_sig,
             const std::vector<std::pair<std::uint64_t, Bytes>>& outs) {
  Bytes b;
  put32(b, 2);
  b.push_back(1);
  b.insert(b.end(), prev.begin(), prev.end());
  put32(b, index);
  b.push_back(static_cast<std::uint8_t>(script_sig.size()));
  b.insert(b.end(), script_sig.begin(), script_sig.end());
  put32(b, 0xFFFFFFFF);
  b.push_back(static_cast<std::uint8_t>(outs.size()));
  for (const auto& [value, script] : outs) {
    put64(b, value);
    put_size(b, script.size());
    b.insert(b.end(), script.begin(), script.end());
  }
  put32(b, 0);
  return b;
}

// A deposit message (tag 0x08): a 50,000-unit P2WSH payment at output 1 of the second transaction of
// Bitcoin block 1000, with the coinbase and both Merkle branches.
Bytes deposit_payload(std::size_t padding_outputs = 0) {
  Bytes32 none{};
  // The input script opens with a two-byte push of E8 03, which is 1000 in little-endian order and
  // agrees with the block height written into the body.
  const Bytes cb = btc_tx(none, 0xFFFFFFFF, {0x02, 0xE8, 0x03, 0x00, 0x51}, {{625'000'000, Bytes(25, 0x76)}});
  Bytes wsh(34, 0xAA);
  wsh[0] = 0x00;
  wsh[1] = 0x20;
  Bytes32 prev{};
  prev[0] = 1;
  std::vector<std::pair<std::uint64_t, Bytes>> outs = {{1000, Bytes(22, 0x00)}, {50'000, wsh}};
  // Outputs after the deposit make a message as large as a real multi-output payment.
  for (std::size_t i = 0; i < padding_outputs; ++i) outs.push_back({1, Bytes(5000, 0x51)});
  const Bytes dep = btc_tx(prev, 0, {}, outs);
  const Bytes32 cb_id = platform::sha256d(cb), dep_id = platform::sha256d(dep);
  Bytes body;
  put32(body, 1000);
  body.push_back(1);
  body.insert(body.end(), 31, 0x00);
  put32(body, 1);
  put32(body, 2);
  // With two transactions in the block, a Merkle branch is just the sibling's id. So the deposit's
  // branch holds the coinbase id and the other way round; swapping them would break both proofs.
  body.insert(body.end(), cb_id.begin(), cb_id.end());    // the deposit's branch
  body.insert(body.end(), dep_id.begin(), dep_id.end());  // the coinbase's branch
  put32(body, static_cast<std::uint32_t>(dep.size()));
  body.insert(body.end(), dep.begin(), dep.end());
  put32(body, static_cast<std::uint32_t>(cb.size()));
  body.insert(body.end(), cb.begin(), cb.end());
  Bytes m = {'Z', 'A', 'V', 'I', 0x08, 2};
  Bytes receiver(43, 0x01);
  receiver[42] = 0x00;
  m.insert(m.end(), receiver.begin(), receiver.end());
  put32(m, 1);
  // Repeats the value of the P2WSH output above; the two have to be changed together.
  put64(m, 50'000);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

TransactionData v6_base() {
  TransactionData d;
  d.version = TxVersion::v6();
  d.consensus_branch_id = BranchId::Nu7;
  d.expiry_height = 700;
  return d;
}

// The generator is reseeded on each call, so equal arguments give the same bundle. A positive
// balance is value leaving the pool, for the fee or public outputs; a negative one is value coming
// in.
ActionBundle harvenel(std::int64_t value_balance, std::size_t actions = 1) {
  tx_fixtures::Rng rng(99);
  return tx_fixtures::action_bundle(rng, actions, ActionPool::Harvenel, 3, Flags{true, true, true}, value_balance);
}

std::string inventory_request(const TransactionData& d, const Bytes& extra = {}) {
  Bytes b = bytes_of(d);
  b.insert(b.end(), extra.begin(), extra.end());
  return "{\"op\":\"txinventory\",\"raw\":\"" + platform::hex_encode(b) + "\"}";
}

TEST(LightInventory, FourKinds) {
  const TransactionData pub = v5_public({spend_of(0x44, 1)}, {TxOut{10, p2pkh(2)}});

  TransactionData brelm = v6_base();
  brelm.harvenel_bundle = harvenel(5);
  brelm.transparent_bundle = TransparentBundle{{spend_of(0x55, 1), spend_of(0x55, 0)}, {}};
  brelm.harvenel_bundle = harvenel(-20);  // value enters the pool from the two public inputs

  TransactionData btc = v6_base();
  btc.harvenel_bundle = harvenel(10);
  btc.transparent_bundle = TransparentBundle{{}, {TxOut{0, op_return(pool_payload(10, 700))}}};

  TransactionData deposit = v6_base();
  deposit.transparent_bundle = TransparentBundle{{}, {TxOut{0, op_return(deposit_payload())}}};

  struct Case {
    const char* kind;
    const TransactionData* tx;
  };
  const Case cases[] = {{"public", &pub}, {"brelm", &brelm}, {"btc", &btc}, {"deposit", &deposit}};
  for (const auto& c : cases) {
    const auto reply = ask(inventory_request(*c.tx));
    ASSERT_EQ(error_of(reply), "") << c.kind;
    const auto r = result_of(reply);
    EXPECT_EQ(r.find("kind")->string, c.kind);
    const Transaction tx = Transaction::from_data(*c.tx);
    EXPECT_EQ(r.find("txid")->string, platform::hex_encode_reversed(tx.hash().bytes));
    // The 128 digits are two 32-byte halves. The first is the txid in its internal byte order,
    // whereas the "txid" member shows the same hash reversed.
    const std::string wtxid = r.find("wtxid")->string;
    ASSERT_EQ(wtxid.size(), 128u);
    EXPECT_EQ(wtxid.substr(0, 64), platform::hex_encode(tx.hash().bytes));
    EXPECT_EQ(r.find("public_inputs") != nullptr, std::string(c.kind) == "brelm") << c.kind;
    EXPECT_EQ(r.find("expiry_height") != nullptr, std::string(c.kind) == "brelm") << c.kind;
  }
  const auto brelm_result = result_of(ask(inventory_request(brelm)));
  const auto& inputs = brelm_result.find("public_inputs")->array;
  ASSERT_EQ(inputs.size(), 2u);
  // The inputs were given with index 1 before 0, so this also checks that the reply keeps
  // transaction order and doesn't sort.
  EXPECT_EQ(inputs[0].find("txid")->string, std::string(64, '5'));
  EXPECT_EQ(inputs[0].find("vout")->uint, 1u);
  EXPECT_EQ(inputs[1].find("vout")->uint, 0u);
  EXPECT_EQ(result_of(ask(inventory_request(brelm))).find("expiry_height")->uint, 700u);
}

TEST(LightInventory, RefusedShapes) {
  TransactionData v6_public = v5_public({spend_of(0x44, 1)}, {TxOut{10, p2pkh(2)}});
  v6_public.version = TxVersion::v6();
  TransactionData v5_coinbase = coinbase_tx(3);

  auto only_harvenel = [](std::int64_t v, std::size_t actions = 1) {
    TransactionData d = v6_base();
    d.harvenel_bundle = harvenel(v, actions);
    return d;
  };
  TransactionData locked = only_harvenel(5);
  locked.lock_time = 1;
  // What leaves the pool and isn't paid out is the fee: paying(50, 49) leaves 1 and is accepted,
  // paying(50, 50) leaves nothing and is refused.
  auto paying = [&](std::int64_t v, std::uint64_t out) {
    TransactionData d = only_harvenel(v);
    d.transparent_bundle = TransparentBundle{{}, {TxOut{out, p2pkh(4)}}};
    return d;
  };
  // The outputs total 20 of the 50 leaving the pool, so a fee remains and the second output is
  // what gets this refused.
  TransactionData two_outputs = paying(50, 10);
  two_outputs.transparent_bundle->vout.push_back(TxOut{10, p2pkh(5)});
  TransactionData many_inputs = only_harvenel(-5);
  many_inputs.transparent_bundle = TransparentBundle{std::vector<TxIn>(51, spend_of(0x66, 0)), {}};
  TransactionData carrier_mismatch = only_harvenel(10);
  carrier_mismatch.transparent_bundle = TransparentBundle{{}, {TxOut{0, op_return(pool_payload(11, 700))}}};

  auto deposit_shaped = [](const Bytes& script) {
    TransactionData d = v6_base();
    d.transparent_bundle = TransparentBundle{{}, {TxOut{0, script}}};
    return d;
  };
  // The prefix and tag 0x08 are enough to have this treated as a deposit, so it fails in decoding.
  // The script holding just "AB" never gets that far and is refused as a carrier.
  Bytes garbage_deposit = {'Z', 'A', 'V', 'I', 0x08, 2, 0, 0};

  struct Case {
    const char* name;
    std::string request;
    const char* error;
  };
  // The extra-byte case reuses the v6 public transaction, yet its error differs from the plain
  // one: leftover bytes are refused before the version is looked at. The over-long input has an
  // even number of digits, so its length is the fault and not a half byte.
  const Case cases[] = {
      {"not a carrier", inventory_request(deposit_shaped(Bytes{0x6A, 0x02, 'A', 'B'})), "ineligible service carrier"},
      {"bad deposit", inventory_request(deposit_shaped(op_return(garbage_deposit))), "invalid Bitcoin deposit encoding"},
      {"v6 public", inventory_request(v6_public), "unsupported transaction version"},
      {"v5 coinbase", inventory_request(v5_coinbase), "expected a spending transaction"},
      {"extra byte", inventory_request(v6_public, Bytes{0}), "unsupported Brelm transaction"},
      {"zero fee", inventory_request(only_harvenel(0)), "private BRELM payment is missing its fee"},
      {"8 actions", inventory_request(only_harvenel(5, 8)), "invalid Harvenel payment shape"},
      {"lock time", inventory_request(locked), "invalid Harvenel payment shape"},
      {"51 inputs", inventory_request(many_inputs), "invalid transparent pool payment shape"},
      {"two outputs", inventory_request(two_outputs), "invalid transparent pool payment shape"},
      {"no fee left", inventory_request(paying(50, 50)), "invalid BRELM pool payment"},
      {"carrier fee", inventory_request(carrier_mismatch), "unexpected BTC payment carrier"},
      {"empty raw", "{\"op\":\"txinventory\",\"raw\":\"\"}", "invalid transaction size"},
      {"too long", "{\"op\":\"txinventory\",\"raw\":\"" + std::string(2'002'276, '0') + "\"}", "invalid transaction size"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(ask(c.request)), c.error) << c.name;
  // The payment size bound does not apply to deposits: this one is over 200,000 hex digits.
  const TransactionData big_deposit = deposit_shaped(op_return(deposit_payload(24)));
  const std::string big = inventory_request(big_deposit);
  // The 40 more than covers the 29 characters of JSON around the hex, so the payload itself is
  // over 200,000 digits.
  ASSERT_GT(big.size(), 200'000u + 40);
  EXPECT_EQ(result_of(ask(big)).find("kind")->string, "deposit");
  TransactionData big_payment = paying(50, 49);
  // 101,000 script bytes are 202,000 hex digits. With a normal script the same payment is accepted
  // below, so size is the reason for this refusal.
  big_payment.transparent_bundle->vout[0].script_pubkey = Bytes(101'000, 0x51);
  EXPECT_EQ(error_of(ask(inventory_request(big_payment))), "invalid wallet payment size");
  // One dribble below the value balance leaves a fee: accepted.
  EXPECT_EQ(result_of(ask(inventory_request(paying(50, 49)))).find("kind")->string, "brelm");
  // With no transparent part at all, "public_inputs" is still present as an empty list, and a
  // balance of 1 is enough of a fee.
  EXPECT_EQ(result_of(ask(inventory_request(only_harvenel(1)))).find("public_inputs")->array.size(), 0u);
}

}  // namespace light_block_tx_test
}  // namespace zavi_engine::testing
