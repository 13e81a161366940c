/*
 * Exercises the mempool policy for unlocking scripts and the rules for spending coinbase outputs.
 * Small helpers assemble scripts byte by byte, spending puts one unlocking script in each input,
 * and the matching locks are passed as the spent outputs in the same order. The policy looks at
 * the shape of scripts and does not run them, so keys, hashes and signatures are filler of the
 * right length. The maturity tests instead vary heights, the network's setting and the map in
 * which a spent output is found.
 */
#include <gtest/gtest.h>

#include "checks_fixture.hpp"
#include "norla_consensus/checks/transparent.hpp"

namespace norla_consensus::checks {
namespace {

using namespace testing;
namespace tp = norla_chain::transparent;
using Kind = TransactionError::Kind;
using Bytes = std::vector<std::uint8_t>;

// Encodes data as one script push in the shortest length form: a bare length byte up to 75,
// PUSHDATA1 up to 255, and PUSHDATA2 beyond. The last holds two bytes, so data must stay within
// 65535.
Bytes push(const Bytes& data) {
  Bytes out;
  if (data.size() <= 75) {
    out.push_back(static_cast<std::uint8_t>(data.size()));
  } else if (data.size() <= 255) {
    out = {0x4c, static_cast<std::uint8_t>(data.size())};
  } else {
    // The length goes low byte first: 300 bytes give 0x2c, 0x01.
    out = {0x4d, static_cast<std::uint8_t>(data.size() & 0xff), static_cast<std::uint8_t>(data.size() >> 8)};
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes p2pkh() { return cat({{0x76, 0xa9}, push(Bytes(20, 7)), {0x88, 0xac}}); }
// The hash matches none of the redeem scripts used below. That does no harm, because the policy
// reads the redeem script from the last push without comparing hashes.
Bytes p2sh() { return cat({{0xa9}, push(Bytes(20, 7)), {0x87}}); }
// A compressed key by form: 33 bytes starting with 0x02. The argument keeps the keys of one script
// apart.
Bytes key(std::uint8_t b) {
  Bytes k(33, b);
  k[0] = 0x02;
  return k;
}
Bytes multisig_2_of_3() { return cat({{0x52}, push(key(1)), push(key(2)), push(key(3)), {0x53, 0xae}}); }
Bytes sig() { return Bytes(71, 0x30); }

tp::Output out(Bytes script) { return tp::Output{norla_chain::Amount<norla_chain::NonNegative>::zero(), tp::Script{std::move(script)}}; }

// Replaces the fixture's input with one input per script. Their outpoints get hashes 1, 2, 3 and
// so on, so none repeats.
tx::Transaction spending(std::vector<Bytes> script_sigs) {
  tx::TransactionData d = spend_data(early_network(), 10);
  d.transparent_bundle->vin.clear();
  std::uint8_t n = 1;
  for (auto& s : script_sigs) d.transparent_bundle->vin.push_back(tx::TxIn{tx::RawOutPoint{filled(n++), 0}, s, 0xFFFFFFFF});
  return make(d);
}

struct PolicyCase {
  const char* name;
  std::vector<Bytes> script_sigs;
  std::vector<Bytes> locks;
  std::optional<Kind> expected;
  // Read for the script size error alone; other rows can leave it at 0.
  std::size_t index = 0;  // the input named by the error
};

TEST(ChecksMempoolScriptSigs, Table) {
  // Pushes of 75 bytes, then a non-standard redeem script without signature operations, `size` bytes in all.
  auto sized = [](std::size_t size) {
    Bytes s;
    while (size - s.size() > 76) s = cat({s, push(Bytes(75, 9))});
    return cat({s, push(Bytes(size - s.size() - 1, 0x51))});
  };
  // An input must supply exactly the values its lock consumes: two for P2PKH, and three for 2-of-3
  // multisig, whose opcode takes one extra item besides the two signatures. P2SH adds the redeem
  // script on top, so P2SH of P2PKH needs three. A non-standard redeem script is allowed up to 15
  // signature operations, and 1650 bytes is the largest unlocking script. The row with a bad
  // second input shows that a good first one does not end the search.
  const PolicyCase cases[] = {
      {"P2PKH with signature and key", {cat({push(sig()), push(key(1))})}, {p2pkh()}, std::nullopt},
      {"P2PKH with three pushes", {cat({push(sig()), push(key(1)), push({1})})}, {p2pkh()}, Kind::NonStandardInputs},
      {"P2PKH with one push", {push(sig())}, {p2pkh()}, Kind::NonStandardInputs},
      {"2-of-3 multisig with three values", {cat({{0x00}, push(sig()), push(sig())})}, {multisig_2_of_3()}, std::nullopt},
      {"2-of-3 multisig with two values", {cat({push(sig()), push(sig())})}, {multisig_2_of_3()}, Kind::NonStandardInputs},
      {"spending a null-data output", {push({1})}, {{0x6a, 0x01, 0x01}}, Kind::NonStandardInputs},
      {"spending a non-standard script", {push({1})}, {{0x51}}, Kind::NonStandardInputs},
      {"P2SH of P2PKH", {cat({push(sig()), push(key(1)), push(p2pkh())})}, {p2sh()}, std::nullopt},
      {"P2SH of P2PKH missing a value", {cat({push(key(1)), push(p2pkh())})}, {p2sh()}, Kind::NonStandardInputs},
      {"P2SH of null data", {push({0x6a, 0x01, 0x01})}, {p2sh()}, Kind::NonStandardInputs},
      {"P2SH of a non-standard script with 15 sigops, then a bad input",
       {cat({push({1}), push({1}), push(Bytes(15, 0xac))}), push(sig())},
       {p2sh(), p2pkh()},
       Kind::NonStandardInputs},
      {"P2SH of a non-standard script with 15 sigops", {cat({push({1}), push(Bytes(15, 0xac))})}, {p2sh()}, std::nullopt},
      {"P2SH of a non-standard script with 16 sigops", {push(Bytes(16, 0xac))}, {p2sh()}, Kind::NonStandardInputs},
      {"scriptSig of exactly 1650 bytes", {sized(1650)}, {p2sh()}, std::nullopt},
      {"scriptSig of 1651 bytes at input 1",
       {cat({push(sig()), push(key(1))}), sized(1651)},
       {p2pkh(), p2sh()},
       Kind::NonStandardScriptSigSize,
       1},
      {"scriptSig with an operation", {cat({push(sig()), {0x76}})}, {p2pkh()}, Kind::NonStandardScriptSigNotPushOnly},
      {"inputs and spent outputs disagree", {push(sig())}, {p2pkh(), p2pkh()}, Kind::Other},
  };
  // Checks the helper itself, since the size rows mean nothing if it is off by a byte.
  ASSERT_EQ(sized(1650).size(), 1650u);
  for (const auto& c : cases) {
    std::vector<tp::Output> spent;
    for (const auto& l : c.locks) spent.push_back(out(l));
    const auto t = spending(c.script_sigs);
    const auto r = check_mempool_script_sigs(t, spent);
    if (!c.expected) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().debug());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, *c.expected) << c.name;
    // The error must name the offending input and the size found there, not the limit.
    if (*c.expected == Kind::NonStandardScriptSigSize) {
      EXPECT_EQ(r.error().input_index, c.index);
      EXPECT_EQ(r.error().count, 1651u);
    }
    if (*c.expected == Kind::Other) {
      EXPECT_EQ(r.error().text, "spent_outputs must align with transaction inputs for non-coinbase txs: inputs=1, spent_outputs=2");
    }
  }
}

TEST(ChecksMempoolScriptSigs, PolicyAloneAndClassification) {
  EXPECT_EQ(classify_lock_script(p2pkh())->kind, LockScriptTemplate::Kind::PubKeyHash);
  EXPECT_EQ(classify_lock_script(multisig_2_of_3())->required, 2);
  EXPECT_FALSE(classify_lock_script(Bytes{0x4c}).has_value());  // truncated push
  const auto t = spending({cat({push(sig()), push(key(1))})});
  const std::vector<tp::Output> spent = {out(p2pkh())};
  EXPECT_TRUE(inputs_pass_policy(t, spent));
  // One input and no spent outputs: the policy answers false instead of reading past the end of
  // the list.
  EXPECT_FALSE(inputs_pass_policy(t, {}));
}

struct MaturityCase {
  const char* name;
  bool allow_unshielded;  // the network's setting
  bool transparent_outputs;
  bool from_coinbase;
  std::uint32_t created, spend;
  // Looked for anywhere in the message, because the maturity error is wrapped in a more general
  // one.
  std::optional<std::string> error_start;
};

TEST(ChecksCoinbaseSpendMaturity, Table) {
  // Maturity is 100 blocks: an output created at 10 can be spent at 110 but not at 109. The row at
  // height 1000 is long mature, so its transparent output must be what fails. The row at 50 shows
  // that a network allowing such outputs still asks for the 100 blocks.
  const MaturityCase cases[] = {
      {"coinbase output after 100 blocks, shielded only", false, false, true, 10, 110, std::nullopt},
      {"coinbase output after 99 blocks, shielded only", false, false, true, 10, 109, "immature transparent coinbase spend"},
      {"coinbase output with transparent outputs", false, true, true, 10, 1000, "unshielded transparent coinbase spend"},
      {"coinbase output with transparent outputs where allowed", true, true, true, 10, 110, std::nullopt},
      {"coinbase output, allowed but immature", true, true, true, 10, 50, "immature transparent coinbase spend"},
      {"regular output at once", false, true, false, 10, 11, std::nullopt},
  };
  for (const auto& c : cases) {
    const p::Network n = early_network(std::nullopt, c.allow_unshielded);
    tx::TransactionData d = spend_data(n, c.spend);
    // Swaps the transparent output for a Harvenel one, so that the coinbase value goes entirely to
    // a shielded pool.
    if (!c.transparent_outputs) {
      d.transparent_bundle->vout.clear();
      d.harvenel_bundle = action_bundle(tx::ActionPool::Harvenel, 1, outputs_only());
    }
    const auto t = make(d);
    const tp::OutPoint op{tx::Hash{filled(1)}, 0};
    UtxoMap utxos;
    utxos.emplace(op, tp::Utxo{out(p2pkh()), c.created, c.from_coinbase});
    const auto r = check_mempool_coinbase_spend_maturity(t, n, Height(c.spend), utxos);
    if (!c.error_start) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().message());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, Kind::ValidateContextError) << c.name;
    EXPECT_NE(r.error().message().find(*c.error_start), std::string::npos) << c.name << ": " << r.error().message();
  }
}

TEST(ChecksCoinbaseSpendMaturity, MainNetworkNeverAllowsUnshieldedSpends) {
  const p::Network main = p::Network::mainnet();
  // The output is 1,999,990 blocks old, so age cannot be the reason for the refusal; the
  // transparent output is.
  const auto t = make(spend_data(main, 2'000'000));
  UtxoMap utxos;
  utxos.emplace(tp::OutPoint{tx::Hash{filled(1)}, 0}, tp::Utxo{out(p2pkh()), 10, true});
  EXPECT_FALSE(check_mempool_coinbase_spend_maturity(t, main, Height(2'000'000), utxos).ok());
}

TEST(ChecksCoinbaseSpendMaturity, BlockOutputsComeFirstAndAMissingOutputIsABrokenInvariant) {
  const p::Network n = early_network();
  const auto t = make(spend_data(n, 20));
  const tp::OutPoint op{tx::Hash{filled(1)}, 0};
  tp::BlockOutputMap block;
  block.emplace(op, tp::OrderedUtxo{tp::Utxo{out(p2pkh()), 20, false}, 0});
  // The same outpoint in the second map is a coinbase output one block old, which would be
  // refused. The check passes because the block's own outputs are searched first.
  UtxoMap stale;
  stale.emplace(op, tp::Utxo{out(p2pkh()), 19, true});
  EXPECT_TRUE(check_coinbase_spend_maturity(n, t, Height(20), block, stale).ok());
  // With both maps empty the spent output is nowhere to be found. Callers must have looked it up
  // before, so this panics rather than returning a transaction error.
  EXPECT_THROW((void)check_coinbase_spend_maturity(n, t, Height(20), {}, {}), platform::Panic);
}

}  // namespace
}  // namespace norla_consensus::checks
