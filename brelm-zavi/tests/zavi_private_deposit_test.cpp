// Private deposits end to end: a Bitcoin payment to the receiver's derived reserve script, proven in
// the header chain, credited as a deposit right and assigned a reserve index.
#include <gtest/gtest.h>

#include <algorithm>

#include "brelm_zavi/deposit_right.hpp"
#include "brelm_zavi/service_operations.hpp"
#include "platform/sha256.hpp"
#include "bitcoin_test_support.hpp"

using namespace brelm_zavi;
using namespace brelm_zavi::test_bytes;
using K = BtcSpvError::Kind;

namespace {

// A legacy-form transaction with one input.
Bytes tx(const Hash32& prev, std::uint32_t index, const Bytes& script_sig,
         const std::vector<std::pair<std::uint64_t, Bytes>>& outs) {
  // Legacy form means no witness marker or witness data, so the txid covers all of these bytes.
  // The input and output counts are single bytes, which matches Bitcoin's compact size up to 252
  // outputs.
  Bytes b;
  put32(b, 2);
  b.push_back(1);
  b.insert(b.end(), prev.begin(), prev.end());
  put32(b, index);
  put_bytes(b, script_sig);
  put32(b, 0xFFFF'FFFF);
  b.push_back(static_cast<std::uint8_t>(outs.size()));
  for (const auto& [value, script] : outs) {
    put64(b, value);
    put_bytes(b, script);
  }
  put32(b, 0);
  return b;
}

Bytes short_coinbase(std::uint32_t height) {
  // The script opens with a two-byte push of the height, low byte first: 1000 becomes 0xE8, 0x03.
  // That is the minimal encoding for heights from 128 to 32'767. The zero previous hash with index
  // 0xFFFFFFFF is what marks a coinbase.
  Bytes script = {0x02, static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0x00, 0x51};
  return tx(Hash32{}, 0xFFFF'FFFF, script, {{625'000'000, Bytes(25, 0x76)}});
}

const Hash32 kGenesis{7};
// Block hashes are plain labels, not hashes of real headers; the tests depend on how the entries
// link to each other.
const Hash32 kH999{9, 9, 9}, kH1000{1, 0, 0, 0}, kH1001{1, 0, 0, 1};
const Hash32 kEpoch{0xD1, 0x6E};
constexpr std::uint32_t kTime = 1'300'000'000;

// The last 32 of the 43 bytes form the deposit-right field; the first 11 are not part of it.
std::array<std::uint8_t, 43> receiver(std::uint8_t n) {
  std::array<std::uint8_t, 43> r{};
  r.fill(n);
  r[42] = 0;  // keeps the deposit-right field canonical
  return r;
}

// Bitcoin block 1000 holds the coinbase and one deposit per entry of `deposits` (receiver, amount);
// block 1001 confirms it. The messages prove each deposit (output 1).
struct World {
  ZaviState state;
  std::vector<Bytes> messages;
  std::vector<BitcoinOutpoint> outpoints;
};

// Builds the transactions first, then the header chain that commits to them, then the messages,
// since the Merkle root and branches need the complete list of txids.
World world(const std::vector<std::pair<std::array<std::uint8_t, 43>, std::uint64_t>>& deposits) {
  World w;
  const ReserveDescriptor descriptor = parse_reserve_descriptor(
      "wsh(sortedmulti(2," + kM0h12h + "/4/*,[3442193e/0h/1]" + kM0h1 + "/4/*,[3442193e/0h]" + kM0h + "/4/*))")
                                           .value();
  std::vector<Bytes> txs = {short_coinbase(1000)};
  for (std::size_t i = 0; i < deposits.size(); ++i) {
    const Bytes script = deposit_address_for_receiver(descriptor, kGenesis, deposits[i].first)->script_pub_key;
    Hash32 prev{};
    // A different previous hash gives each deposit its own txid, even when receiver and amount
    // repeat.
    prev[0] = static_cast<std::uint8_t>(i + 1);
    // The payment sits at output 1, behind an unrelated output, so a proof has to name the right
    // output index.
    txs.push_back(tx(prev, 0, {}, {{1000, Bytes(22, 0x00)}, {deposits[i].second, script}}));
  }
  std::vector<Hash32> ids;
  for (const auto& t : txs) ids.push_back(txid(t));
  const Hash32 root = merkle(ids, 0).first;
  Hash32 display;
  // The header entry takes the Merkle root in display order, the reverse of the byte order in
  // which it is computed.
  std::reverse_copy(root.begin(), root.end(), display.begin());

  ZaviState& s = w.state;
  s.first.policy.chain_genesis_hash = kGenesis;
  s.headers.bootstrap_height = 999;
  put_entry(s.headers, 999, kH999, Hash32{}, Hash32{});
  put_entry(s.headers, 1000, kH1000, kH999, display);
  put_entry(s.headers, 1001, kH1001, kH1000, Hash32{});
  // With block 1001 as the tip, block 1000 has one block on top of it, which is deep enough; with
  // 1000 itself as the tip the deposit is refused.
  s.headers.best_hash = kH1001;
  // Deposit rights are active from height 5, so a call at height 4 must be refused.
  s.deposit_right = DepositRightOnPayment{true, 5, kEpoch};
  s.reserve.emplace();
  s.reserve->descriptor = descriptor;
  s.reserve->activation_height = 5;
  s.reserve->first_bitcoin_height = 1000;
  // Pins the block just before the first deposit height; a deposit is refused if the chain holds
  // another hash there.
  s.reserve->previous_bitcoin_hash = kH999;
  s.directory.emplace();
  s.directory->first_index = 2'100'000'000u;
  // Indexes are handed out downwards: the first receiver gets 2'100'000'009 and the next
  // 2'100'000'008. Once this value has come down to first_index, none is left.
  s.directory->next_free_index = 2'100'000'010u;

  for (std::size_t i = 0; i < deposits.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i + 1);
    // The fixed part is 6 + 43 + 4 + 8 + 4 + 32 + 4 + 4 = 105 bytes: header, receiver, output
    // index, amount, block height, block hash, transaction index and transaction count. Branches
    // and transactions follow.
    Bytes m = {'Z', 'A', 'V', 'I', 0x08, 0x02};
    m.insert(m.end(), deposits[i].first.begin(), deposits[i].first.end());
    put32(m, 1);
    put64(m, deposits[i].second);
    put32(m, 1000);
    m.insert(m.end(), kH1000.begin(), kH1000.end());
    put32(m, index);
    put32(m, static_cast<std::uint32_t>(txs.size()));
    // The deposit's branch precedes the coinbase's, and the two transactions below keep that
    // order. Two transactions give one hash per branch, four give two.
    for (const auto& h : merkle(ids, index).second.hashes) m.insert(m.end(), h.begin(), h.end());
    for (const auto& h : merkle(ids, 0).second.hashes) m.insert(m.end(), h.begin(), h.end());
    for (const Bytes* t : {&txs[index], &txs[0]}) {
      put32(m, static_cast<std::uint32_t>(t->size()));
      m.insert(m.end(), t->begin(), t->end());
    }
    w.messages.push_back(m);
    // Outpoints hold the txid in display order, while the Merkle code works on the unreversed one.
    Hash32 display_id = ids[index];
    std::reverse(display_id.begin(), display_id.end());
    w.outpoints.push_back(BitcoinOutpoint{display_id, 1});
  }
  return w;
}

// Compares counts and totals, which shows a partly applied deposit as an added entry or a changed
// sum.
void expect_same_state(const ZaviState& a, const ZaviState& b) {
  EXPECT_EQ(a.first.deposit_rights.size, b.first.deposit_rights.size);
  EXPECT_EQ(a.first.used_reserve_outpoints.size(), b.first.used_reserve_outpoints.size());
  EXPECT_EQ(a.first.reserve_output_values.size(), b.first.reserve_output_values.size());
  EXPECT_EQ(a.first.private_units, b.first.private_units);
  EXPECT_EQ(a.proven_bitcoin_blocks.size(), b.proven_bitcoin_blocks.size());
  EXPECT_EQ(a.directory.has_value(), b.directory.has_value());
  // The check above does not stop the test on failure, so both directories must be present before
  // they are dereferenced.
  if (a.directory && b.directory) {
    EXPECT_EQ(a.directory->receivers.size(), b.directory->receivers.size());
  }
}

}  // namespace

TEST(ZaviPrivateDeposit, ServiceOperationCreditsAProvenDeposit) {
  // Two deposits share a receiver, to tell a credit with a new index from one without; the third
  // pays the smallest amount, 1.
  World w = world({{receiver(1), 50'000}, {receiver(1), 7'000}, {receiver(2), 1}});
  ZaviState& s = w.state;
  ASSERT_TRUE(apply_bitcoin_service_operation(s, 10, kTime, 10, w.messages[0]).ok());
  const CompiledBtcPolicy& f = s.first;
  EXPECT_TRUE(f.used_reserve_outpoints.contains(w.outpoints[0]));
  EXPECT_EQ(f.deposit_rights.size, 1u);
  // Private units and reserve backing rise by the same amount, and the output's value is recorded
  // under its outpoint.
  EXPECT_EQ(f.private_units, 50'000u);
  EXPECT_EQ(f.reserve_backing, 50'000u);
  EXPECT_EQ(*f.reserve_output_values.find(w.outpoints[0]), 50'000u);
  EXPECT_TRUE(f.known_deposit_right_roots.contains(deposit_right_root(f.deposit_rights)));
  EXPECT_EQ(*s.proven_bitcoin_blocks.find(1000), kH1000);
  EXPECT_EQ(s.directory->receivers.find(receiver(1))->index, 2'100'000'009u);

  // The leaf is the commitment to the receiver's field, bound to the epoch and the outpoint.
  CompiledBtcPolicy expected;
  Hash32 field;
  const auto r1 = receiver(1);
  std::copy(r1.end() - 32, r1.end(), field.begin());
  // Crediting the same deposit into an empty policy gives the root independently of the message
  // path, so equal roots mean the leaf was built from the same inputs.
  ASSERT_TRUE(credit_private_deposit(expected, kEpoch, w.outpoints[0].txid, 1, field, 50'000).ok());
  EXPECT_EQ(deposit_right_root(f.deposit_rights), deposit_right_root(expected.deposit_rights));

  // A replay is refused and changes nothing.
  const ZaviState before = s;
  EXPECT_EQ(apply_bitcoin_service_operation(s, 11, kTime, 11, w.messages[0]).error().message(),
            "invalid private Bitcoin deposit proof");
  expect_same_state(s, before);

  // A second deposit to the same receiver is credited without a new assignment.
  ASSERT_TRUE(apply_bitcoin_service_operation(s, 11, kTime, 11, w.messages[1]).ok());
  EXPECT_EQ(s.directory->receivers.size(), 1u);
  // Still the value left by the first deposit: a known receiver uses up no index.
  EXPECT_EQ(s.directory->next_free_index, 2'100'000'009u);
  EXPECT_EQ(s.first.deposit_rights.size, 2u);
  EXPECT_EQ(s.first.private_units, 57'000u);
  ASSERT_TRUE(apply_bitcoin_service_operation(s, 11, kTime, 11, w.messages[2]).ok());
  EXPECT_EQ(s.directory->receivers.find(receiver(2))->index, 2'100'000'008u);
}

TEST(ZaviPrivateDeposit, RefusalsLeaveTheStateUnchanged) {
  World w = world({{receiver(1), 50'000}});
  const DepositMessage m = read_deposit_message(w.messages[0]).value();
  // The state comes in by value, so a run never alters the caller's copy. An empty optional means
  // the deposit was accepted; a refusal is also checked for leftover changes.
  const auto error = [&](ZaviState s, std::uint32_t h, const DepositMessage& msg) {
    const ZaviState before = s;
    auto r = apply_private_deposit(s, h, msg);
    if (!r.ok()) expect_same_state(s, before);
    return r.ok() ? std::optional<K>{} : std::optional<K>{r.error().kind()};
  };
  // The untouched message must succeed, otherwise the cases below could fail for a reason other
  // than their mutation.
  ASSERT_EQ(error(w.state, 10, m), std::nullopt);

  // A case makes one change to a valid setup, or lowers the height, and names the kind of error
  // expected. The kind shows which check refused, so a case cannot pass because of an unrelated
  // failure.
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they reach the state
    // and message through their parameters.
    void (*mutate)(ZaviState&, DepositMessage&);
    std::uint32_t height;
    K kind;
  } cases[] = {
      {"no epoch", [](ZaviState& s, DepositMessage&) { s.deposit_right.installed = false; }, 10, K::Inactive},
      {"before the epoch", [](ZaviState&, DepositMessage&) {}, 4, K::Inactive},
      {"frozen", [](ZaviState& s, DepositMessage&) { s.frozen = true; }, 10, K::Frozen},
      {"no reserve", [](ZaviState& s, DepositMessage&) { s.reserve.reset(); }, 10, K::BitcoinDepth},
      {"before the reserve", [](ZaviState& s, DepositMessage&) { s.reserve->activation_height = 11; }, 10,
       K::BitcoinDepth},
      {"below the first deposit height", [](ZaviState& s, DepositMessage&) { s.reserve->first_bitcoin_height = 1001; },
       10, K::BitcoinDepth},
      {"pinned block replaced", [](ZaviState& s, DepositMessage&) { s.reserve->previous_bitcoin_hash = Hash32{3}; }, 10,
       K::BitcoinDepth},
      {"noncanonical field",
       [](ZaviState&, DepositMessage& m) { std::fill(m.receiver.begin() + 11, m.receiver.end(), 0xFF); }, 10,
       K::Registration},
      {"other receiver's script", [](ZaviState&, DepositMessage& m) { m.receiver[0] ^= 1; }, 10, K::BitcoinProof},
      {"wrong amount", [](ZaviState&, DepositMessage& m) { m.amount += 1; }, 10, K::BitcoinProof},
      {"unconfirmed", [](ZaviState& s, DepositMessage&) { s.headers.best_hash = kH1000; }, 10, K::BitcoinDepth},
      {"totals at the supply bound", [](ZaviState& s, DepositMessage&) { s.first.reserve_backing = kMaxBitcoinSupply; },
       10, K::PrivateCredit},
      {"no directory", [](ZaviState& s, DepositMessage&) { s.directory.reset(); }, 10, K::Inactive},
      {"directory exhausted", [](ZaviState& s, DepositMessage&) { s.directory->next_free_index = 2'100'000'000u; }, 10,
       K::Registration},
  };
  for (const auto& c : cases) {
    // Fresh copies keep one case's mutation out of the next.
    ZaviState s = w.state;
    DepositMessage msg = m;
    c.mutate(s, msg);
    EXPECT_EQ(error(s, c.height, msg), c.kind) << c.name;
  }
  // A credited outpoint cannot be credited again.
  ZaviState s = w.state;
  ASSERT_TRUE(apply_private_deposit(s, 10, m).ok());
  // The state already holds the credit here, so the same valid message now fails as PrivateCredit
  // and not as a bad proof.
  EXPECT_EQ(error(s, 10, m), K::PrivateCredit);
}

TEST(ZaviPrivateDeposit, EveryMutatedOrTruncatedMessageIsRefused) {
  World w = world({{receiver(1), 50'000}});
  const Bytes& good = w.messages[0];
  const ZaviState before = w.state;
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    // Flips one bit per byte, with the position moving along: bit 0 in byte 0, bit 1 in byte 9.
    // Changes inside the transactions must be caught too, since they alter the txid and so break
    // the Merkle proof.
    bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    // Starting from the untouched state means an earlier iteration cannot cause a refusal, for
    // example as a replay.
    ZaviState s = before;
    EXPECT_FALSE(apply_bitcoin_service_operation(s, 10, kTime, 10, bad).ok()) << "byte " << i;
    expect_same_state(s, before);
  }
  for (std::size_t n = 0; n < good.size(); ++n) {
    ZaviState s = before;
    // The span covers the first n bytes without copying them; n = 0 tests an empty message.
    EXPECT_FALSE(apply_bitcoin_service_operation(s, 10, kTime, 10, std::span(good.data(), n)).ok()) << n;
  }
  Bytes longer = good;
  // The message must end exactly after the second transaction, so even a single zero byte more is
  // refused.
  longer.push_back(0);
  ZaviState s = before;
  EXPECT_FALSE(apply_bitcoin_service_operation(s, 10, kTime, 10, longer).ok());
  expect_same_state(s, before);
}
