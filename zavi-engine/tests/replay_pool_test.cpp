// The block scan's replay of confirmed private-pool operations: a real shield built by another wallet
// pays this wallet a private note that its balance counts and that it can unshield again; each refusal
// of the pool rule stops the scan with the rule's text and leaves the state as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "engine_process.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "private_payment_fixture_test.hpp"
#include "scan_chain.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/pool_replay.hpp"

namespace zavi_engine {
namespace replay_pool_test {

namespace pp = private_pool;
using platform::json::JsonValue;

constexpr std::uint32_t kPayHeight = testing::kHeight + 1;  // the block that confirms the shield

std::string member(const JsonValue& v, const char* name) {
  const JsonValue* m = v.find(name);
  if (!m) return "";
  if (m->kind == JsonValue::Kind::String) return m->string;
  platform::json::JsonWriter w;
  w.sorted_value(*m);
  return std::move(w).take();
}

// A payment previewed and built by `w` at the fixture height; the built carrier transaction's bytes.
std::vector<std::uint8_t> built_carrier(const testing::Wallet& w, Request r) {
  auto q = pp::run_private_payment(r, w.state, w.seed, *r.mode, testing::kHeight, testing::kTip, std::nullopt,
                                   w.services());
  EXPECT_TRUE(q.ok()) << q.error().message();
  if (!q) return {};
  const auto review = parse_hex32(member(q.value(), "review_id")).value();
  r.op = RequestOp::Build;
  r.expected_review = member(q.value(), "review_id");
  auto built =
      pp::run_private_payment(r, w.state, w.seed, *r.mode, testing::kHeight, testing::kTip, review, w.services());
  EXPECT_TRUE(built.ok()) << built.error().message();
  if (!built) return {};
  return platform::hex_decode(built->find("raw")->string).value();
}

norla_chain::transaction::Transaction read_tx(const std::vector<std::uint8_t>& bytes) {
  norla_chain::SliceReader r(bytes);
  return norla_chain::transaction::read_transaction(r, norla_chain::parameters::BranchId::Nu7).value();
}

brelm_zavi::PrivatePoolPayload payload_of(const std::vector<std::uint8_t>& tx) {
  const auto t = read_tx(tx);
  for (const auto& out : t.data().transparent_bundle->vout)
    if (auto p = brelm_zavi::find_private_pool_push(out.script_pubkey); p && p->has_value()) return **p;
  ADD_FAILURE() << "no pool payload";
  return {};
}

// The same carrier with another payload in its pool output.
std::vector<std::uint8_t> with_payload(const std::vector<std::uint8_t>& tx, const brelm_zavi::PrivatePoolPayload& p) {
  auto d = read_tx(tx).data();
  for (auto& out : d.transparent_bundle->vout)
    if (!out.script_pubkey.empty() && out.script_pubkey[0] == 0x6A)
      out.script_pubkey = wrap_private_payload_script(p).value();
  return tx_fixtures::bytes_of(d);
}

// The payer's public input and the receiving wallet.
struct Fixture {
  testing::Wallet payer = testing::make_wallet(0x41);
  std::vector<std::uint8_t> seed = testing::byte_seed(0x42);
  std::vector<std::uint8_t> shield;    // pays 9,000 into a note of the receiver
  std::vector<std::uint8_t> unshield;  // the receiver's 4,000 back out, built after the shield is scanned
};

BtcWalletState receiver_state(const Fixture& f, bool with_input = true) {
  auto s = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), f.seed).value();
  if (with_input) s.ledger.utxos.insert(testing::filled(0x61), brelm_zavi::ZaviUtxo{30'000, f.payer.state.owners[0]});
  return s;
}

// What the end of a scan does after the blocks.
void finish_scan(BtcWalletState& s) {
  sync_public_account(s);
  tidy_fee_notes(s);
  order_wallet_holdings(s.private_pool);
}

platform::Status<ScanError> scan(BtcWalletState& s, testing::ScanChain& chain, std::size_t from, std::size_t to) {
  for (std::size_t h = from; h < to; ++h) {
    auto tip = apply_block(s, *s.brelm_keys, chain.blocks()[h].bytes, static_cast<std::uint32_t>(h + 1), chain.tip(h), brelm_zavi::builtin_btc_policy(), true);
    if (!tip) return platform::err(std::move(tip).error());
  }
  finish_scan(s);
  return {};
}

const std::string kTm = tm_address(KeyHash{0x5A});

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    f.payer.add_public(0x61, 30'000);
    f.payer.set_fee_notes({2'000'000});
    const std::string to = fee_provider::token_receiver_from_key(f.seed).value();
    f.shield = built_carrier(f.payer, testing::payment(RequestOp::Preview, RequestMode::Shield, 9'000, to));
    // The receiver after the shield, at the same height, unshields part of its note.
    testing::ScanChain chain;
    for (std::uint32_t h = 1; h < kPayHeight; ++h) chain.add();
    chain.add({f.shield});
    auto s = receiver_state(f);
    if (auto r = scan(s, chain, 0, kPayHeight); !r) ADD_FAILURE() << r.error().message();
    testing::Wallet w{f.seed, s, {}};
    w.set_fee_notes({2'000'000});
    f.unshield = built_carrier(w, testing::payment(RequestOp::Preview, RequestMode::Unshield, 4'000, kTm));
    return f;
  }();
  return f;
}

// Empty blocks up to the shield's, then the shield, then `more` blocks carrying one transaction each.
testing::ScanChain chain_with(const std::vector<std::vector<std::uint8_t>>& more = {}) {
  testing::ScanChain chain;
  for (std::uint32_t h = 1; h < kPayHeight; ++h) chain.add();
  chain.add({fixture().shield});
  for (const auto& tx : more) chain.add({tx});
  return chain;
}

TEST(ReplayPool, AShieldPaysTheWalletThatThenUnshields) {
  const Fixture& f = fixture();
  ASSERT_FALSE(f.shield.empty());
  ASSERT_FALSE(f.unshield.empty());
  auto chain = chain_with();
  auto s = receiver_state(f);
  ASSERT_TRUE(scan(s, chain, 0, kPayHeight).ok());

  // The view moved as the chain's rule does: the input is spent, the pool holds the value and the root.
  const auto& view = s.spv->first;
  EXPECT_FALSE(view.utxos.contains(testing::filled(0x61)));
  std::uint64_t paid_out = 0;
  for (const auto& o : payload_of(f.shield).outputs) paid_out += o.amount;
  EXPECT_EQ(view.private_units, 30'000u - paid_out);
  EXPECT_EQ(view.private_pool_size, s.private_pool.note_tree.size());
  EXPECT_TRUE(view.known_private_pool_roots.contains(s.private_pool.note_tree.root_bytes()));
  // The frontier rebuilds the same tree, as the chain's state keeps it.
  const auto rebuilt =
      brelm_token_primitives::WalletCommitmentTree::from_frontier(view.private_pool_size, view.private_pool_frontier);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt->root_bytes(), *view.private_pool_root);
  // The wallet holds the note with what a spend of it needs.
  ASSERT_EQ(s.private_pool.notes.size(), 1u);
  EXPECT_EQ(s.private_pool.notes[0].value, 9'000u);
  ASSERT_TRUE(s.private_pool.notes[0].plaintext.has_value());
  EXPECT_EQ(s.private_pool.notes[0].plaintext->value.inner(), 9'000u);
  ASSERT_EQ(s.btc_activity.size(), 1u);
  EXPECT_EQ(s.btc_activity.at(0).row.find("pool")->string, "private");
  EXPECT_EQ(s.btc_activity.at(0).row.find("kind")->string, "receive");
  EXPECT_EQ(s.btc_activity.at(0).row.find("units")->string, "9000");

  Request balance;
  balance.op = RequestOp::PrivateBalance;
  balance.wallet = "brelm";
  balance.height = kPayHeight;
  balance.tip = chain.tip(kPayHeight);
  balance.policy_id = platform::hex_encode(production_policy_id());
  balance.pool_policy_id = platform::hex_encode(pp::private_pool_policy_id());
  auto answer = pp::private_balance_answer(balance, s, f.seed);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(member(answer.value(), "private_units"), "9000");
  EXPECT_EQ(member(answer.value(), "commitment_count"), std::to_string(s.private_pool.note_tree.size()));

  // The unshield built from the scanned note (plaintext from the scan, no plaintexts handed in)
  // replays in the next block: the note is spent, the change is the wallet's, the output is public.
  auto next = chain_with({f.unshield});
  ASSERT_TRUE(scan(s, next, kPayHeight, kPayHeight + 1).ok());
  std::uint64_t private_total = 0;
  for (const auto& n : s.private_pool.notes) private_total += n.value;
  EXPECT_EQ(private_total, 5'000u);  // the change of 9,000 less 4,000 (the fee is paid in BRELM)
  const auto op = payload_of(f.unshield);
  ASSERT_EQ(op.outputs.size(), 1u);
  const auto* out = s.spv->first.utxos.find(brelm_zavi::pool_utxo_id(op, pp::private_pool_policy_id(), 0));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->amount, 4'000u);
  ASSERT_EQ(s.btc_activity.size(), 2u);
  EXPECT_EQ(s.btc_activity.at(1).row.find("pool")->string, "private");
  EXPECT_EQ(s.btc_activity.at(1).row.find("kind")->string, "send");
  EXPECT_EQ(s.btc_activity.at(1).row.find("units")->string, "-4000");
  EXPECT_EQ(s.btc_activity.at(1).row.find("height")->uint, kPayHeight + 1);
}

TEST(ReplayPool, RefusalsStopTheScanAndLeaveTheStateAlone) {
  const Fixture& f = fixture();
  // A byte inside the bundle's proof (before the signatures: 64 bytes per action and one more), the
  // input's authorisation made again so only the proof is wrong.
  auto tampered = payload_of(f.shield);
  const auto contents = brelm_token_primitives::read_private_pool_payload(tampered.proof).value();
  tampered.proof[tampered.proof.size() - 64 * (contents.note_commitments.size() + 1) - 100] ^= 0x01;
  {
    const auto keys = derive_owner_keys(f.payer.seed).value();
    BtcUtxo u;
    u.txid = testing::filled(0x61);
    u.value = 30'000;
    const pp::InputRecord rec = pp::public_input_record(u, keys[0].hash);
    const auto auth = pp::sign_public_inputs(std::span(&rec, 1), keys,
                                             brelm_zavi::authorization_hash(tampered, pp::private_pool_policy_id()))
                          .value();
    std::memcpy(tampered.authorizations[0].signature.data(), auth[0].data(), 64);
  }
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> more;  // blocks after the shield's
    bool with_input;
    std::function<void(BtcWalletState&)> change;  // before the last block
    std::string error;
  };
  const auto none = [](BtcWalletState&) {};
  const Case cases[] = {
      {"missing input", {}, false, none, "BTC: MissingInput"},
      {"bad proof", {}, true,
       [](BtcWalletState&) {}, "invalid token Vird2 proof"},
      {"spent nullifier", {f.unshield}, true,
       [&](BtcWalletState& s) {
         // Held in a local: a range over a member of the temporary result would dangle.
         const auto read = brelm_token_primitives::read_private_pool_payload(payload_of(f.unshield).proof);
         for (const auto& nf : read->nullifiers) s.spv->first.spent_private_pool_nullifiers.insert(nf, brelm_zavi::Unit{});
       },
       "BTC private pool nullifier already spent"},
      {"unknown anchor", {f.unshield}, true,
       [](BtcWalletState& s) {
         // A view that never saw the shield's root (the pool's value kept, so the value rules pass).
         s.spv->first.known_private_pool_roots = {};
       },
       "unknown BTC private pool anchor"},
      {"wallet tree not the pool's", {f.unshield}, true,
       // The view counts one commitment the wallet's tree never saw: the grower refuses before any change.
       [](BtcWalletState& s) { s.spv->first.private_pool_size += 1; }, "private BTC commitment tree mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool bad_proof = std::string(c.what) == "bad proof";
    testing::ScanChain chain;
    for (std::uint32_t h = 1; h < kPayHeight; ++h) chain.add();
    chain.add({bad_proof ? with_payload(f.shield, tampered) : f.shield});
    for (const auto& tx : c.more) chain.add({tx});
    auto s = receiver_state(f, c.with_input);
    const std::size_t last = chain.blocks().size() - 1;
    ASSERT_TRUE(scan(s, chain, 0, last).ok());
    c.change(s);
    const auto before = s;
    auto r = apply_block(s, *s.brelm_keys, chain.blocks()[last].bytes, static_cast<std::uint32_t>(last + 1), chain.tip(last), brelm_zavi::builtin_btc_policy(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(r.error().is<scan_error::PrivatePool>());
    EXPECT_TRUE(s.spv->first.utxos.shares_root_with(before.spv->first.utxos));
    EXPECT_TRUE(s.spv->first.spent_private_pool_nullifiers.shares_root_with(before.spv->first.spent_private_pool_nullifiers));
    EXPECT_EQ(s.spv->first.private_pool_size, before.spv->first.private_pool_size);
    EXPECT_EQ(s.spv->first.private_units, before.spv->first.private_units);
    EXPECT_EQ(s.private_pool.note_tree.size(), before.private_pool.note_tree.size());
    EXPECT_EQ(s.private_pool.notes.size(), before.private_pool.notes.size());
  }
}

TEST(ReplayPool, EnvelopesAreCheckedAsTheChainClassifiesThem) {
  const Fixture& f = fixture();
  const auto changed = [&](const std::function<void(norla_chain::transaction::TransactionData&)>& change) {
    auto d = read_tx(f.shield).data();
    change(d);
    return tx_fixtures::bytes_of(d);
  };
  auto other_fee = payload_of(f.shield);
  other_fee.fee += 1;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> tx;
    std::string error;
  };
  const Case cases[] = {
      {"expiry of the carrier differs", changed([](auto& d) { d.expiry_height += 1; }),
       "BTC and BRELM carrier expiry must match"},
      {"payload fee differs from the Harvenel balance", with_payload(f.shield, other_fee),
       "BTC private pool fee must match the native BRELM carrier"},
      {"a second output", changed([](auto& d) { d.transparent_bundle->vout.push_back(d.transparent_bundle->vout[0]); }),
       "expected only one zero-value BTC output and Harvenel funding"},
      {"a valued output", changed([](auto& d) { d.transparent_bundle->vout[0].value = 1; }),
       "expected only one zero-value BTC output and Harvenel funding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScanChain chain;
    for (std::uint32_t h = 1; h < kPayHeight; ++h) chain.add();
    chain.add({c.tx});
    auto s = receiver_state(f);
    ASSERT_TRUE(scan(s, chain, 0, kPayHeight - 1).ok());
    auto r = apply_block(s, *s.brelm_keys, chain.blocks()[kPayHeight - 1].bytes, kPayHeight, chain.tip(kPayHeight - 1), brelm_zavi::builtin_btc_policy(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// The program scans a stream carrying the shield: a fresh wallet's view holds no public output for its
// input, so the chain's rule stops the scan with its text where the scan used to refuse every operation.
TEST(ReplayPoolProcess, TheProgramReplaysTheStreamsPoolOperation) {
  const Fixture& f = fixture();
  const auto chain = chain_with();
  std::string stream;
  for (std::uint32_t h = 0; h + 1 < kPayHeight; ++h) stream += testing::coinbase_frame(chain.blocks()[h]);
  stream += testing::full_frame(chain.blocks()[kPayHeight - 1]);
  const std::string line = "{\"op\":\"private-balance\",\"wallet\":\"brelm\",\"height\":" +
                           std::to_string(kPayHeight) + ",\"tip\":\"" + chain.tip(kPayHeight) +
                           "\",\"policy_id\":\"" + platform::hex_encode(production_policy_id()) +
                           "\",\"pool_policy_id\":\"" + platform::hex_encode(pp::private_pool_policy_id()) + "\"}\n";
  const auto run = testing::run_engine({}, line + std::string(f.seed.begin(), f.seed.end()) + stream);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "BTC: MissingInput\n");
}

}  // namespace replay_pool_test
}  // namespace zavi_engine
