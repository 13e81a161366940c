// The change strategy on the cases that decide its shape: exact cover, dust handling and its 20,000-drib
// edge, the change split, the change pool, receivability, uneconomic inputs and the Harvenel
// single-action exception.
#include <gtest/gtest.h>

#include "dravo_client_backend/fees/change.hpp"
#include "../fixtures.hpp"

namespace change_test {

using namespace dravo_client_backend;
using namespace dravo_client_backend::fees;
using dcb_test::dribs;
using dcb_test::filled;
using EK = ChangeComputationError::Kind;

dravo_protocol::WalletNetwork network(std::optional<std::uint32_t> nu6_3 = 1) {
  dravo_protocol::WalletNetwork::RegtestHeights h;
  h.fill(1u);
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_3)] = nu6_3;
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu7)] = std::nullopt;
  return dravo_protocol::WalletNetwork::regtest(h);
}

dravo_protocol::MemoBytes memo() { return dravo_protocol::memo_bytes_from_slice(std::vector<std::uint8_t>{'c'}).value(); }

// One planned transaction, filled in by each case.
struct Tx {
  ChangeStrategy strategy;
  std::vector<TransparentInput> t_in;
  std::vector<TransparentOutput> t_out;
  std::vector<NoteInput> v_in, o_in, h_in;
  std::vector<Dribs> v_out, o_out, h_out;
  std::optional<EphemeralFlow> ephemeral;
  WalletNoteMeta meta{std::nullopt, std::nullopt, true, true, TransparentChangeAddress::P2pkh};
  AnchorBucketRule rule{0, 0, 144};
  std::uint32_t target = 1000, anchor = 997;
  std::optional<std::uint32_t> nu6_3 = 1;

  Tx& tin(std::uint64_t v) {
    t_in.push_back({dribs(v), {filled<32>(static_cast<std::uint8_t>(t_in.size() + 1)), 0}, TransparentInputSize::known(150)});
    return *this;
  }
  static NoteInput note(ShieldedProtocol p, std::uint64_t v, std::int64_t id) { return {{p, id}, dribs(v)}; }
  platform::Result<BalanceResult, ChangeComputationError> run() const {
    return compute_balance({strategy, network(nu6_3), target, anchor, t_in, t_out,
                            VelmontView{VelmontShape::transactional(), v_in, v_out},
                            ActionView{ActionShape::tesmara(2), o_in, o_out},
                            ActionView{ActionShape::harvenel(), h_in, h_out},
                            ephemeral, meta, rule});
  }
};

std::vector<std::uint64_t> values(const TransferBalance& b) {
  std::vector<std::uint64_t> v;
  for (const auto& c : b.change()) v.push_back(c.value.value());
  return v;
}

TEST(ChangeStrategy, TransparentExactCoverAndDust) {
  struct Case {
    const char* name;
    DustAction action;
    std::optional<std::uint64_t> threshold;
    std::uint64_t input;  // one P2PKH input paying one P2PKH output of 10,000 dribs
    bool fails;
    std::vector<std::uint64_t> change;
    std::uint64_t fee;
  };
  // Without change the fee is 2,000 (the grace actions); a Velmont change output makes it 3,000 (one
  // transparent action and a Velmont bundle padded to two outputs).
  const Case cases[] = {
      {"exact cover: no change", DustAction::RejectDust, {}, 12'000, false, {}, 2000},
      {"change at the threshold", DustAction::RejectDust, {}, 14'000, false, {1000}, 3000},
      {"dust change refused", DustAction::RejectDust, {}, 13'999, true, {}, 0},
      {"dust change kept", DustAction::KeepDustChange, {}, 13'999, false, {999}, 3000},
      {"dust to fee, no memo", DustAction::DustToFee, {}, 13'999, false, {}, 3999},
      {"20,000 goes to the fee", DustAction::DustToFee, 50'000, 33'000, false, {}, 23'000},
      {"20,001 stays change", DustAction::DustToFee, 50'000, 33'001, false, {20'001}, 3000},
  };
  for (const auto& c : cases) {
    Tx tx;
    tx.strategy.dust = {c.action, c.threshold ? std::optional(dribs(*c.threshold)) : std::nullopt};
    tx.strategy.fallback_pool = ShieldedProtocol::Velmont;
    tx.tin(c.input);
    tx.t_out.push_back({dribs(10'000), 25});
    auto r = tx.run();
    if (c.fails) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, EK::NotEnoughFunds) << c.name;
      EXPECT_EQ(r.error().available.value(), c.input) << c.name;
      EXPECT_EQ(r.error().required.value(), c.input + 1) << c.name;
      EXPECT_EQ(r.error().message(), "Insufficient funds: required 14000 dribs, but only 13999 dribs were available.");
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(values(r.value().balance), c.change) << c.name;
    EXPECT_EQ(r.value().balance.fee().value(), c.fee) << c.name;
    EXPECT_EQ(r.value().balance.total().value(), c.input - 10'000) << c.name;
  }
}

TEST(ChangeStrategy, DustToFeeWithMemoKeepsOneZeroEntry) {
  Tx tx;
  tx.strategy.dust = {DustAction::DustToFee, dribs(3000)};
  tx.strategy.change_memo = memo();
  tx.v_in.push_back(Tx::note(ShieldedProtocol::Velmont, 14'500, 1));
  tx.v_out.push_back(dribs(10'000));
  // One Velmont spend and two outputs either way: 2,000; the change of 2,500 is below the threshold.
  auto r = tx.run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r.value().balance.change().size(), 1u);
  const auto& entry = r.value().balance.change()[0];
  EXPECT_EQ(entry.value.value(), 0u);
  EXPECT_EQ(entry.pool(), ValuePool::velmont());
  EXPECT_EQ(entry.memo, memo());
  EXPECT_EQ(r.value().balance.fee().value(), 4500u);
}

TEST(ChangeStrategy, SplitCounts) {
  EXPECT_EQ(split_count({3, dribs(1'000'000)}, 0, dribs(0), dribs(2'500'000)), 2u);
  EXPECT_EQ(split_count({3, dribs(1'000'000)}, 0, dribs(0), dribs(3'000'000)), 3u);
  EXPECT_EQ(split_count({3, dribs(1'000'000)}, 0, dribs(0), dribs(10)), 1u);
  EXPECT_EQ(split_count({4, std::nullopt}, 1, dribs(0), dribs(1200)), 3u);  // minimum (0 + 1200) / 16
  EXPECT_EQ(split_count({4, std::nullopt}, 1, std::nullopt, dribs(1200)), 1u);
  EXPECT_EQ(split_count({4, std::nullopt}, 5, dribs(0), dribs(1200)), 1u);

  struct Case {
    const char* name;
    ChangeSplitPolicy split;
    std::optional<std::size_t> existing;
    std::uint64_t input;
    std::vector<std::uint64_t> change;
    std::uint64_t fee;
  };
  // One Velmont payment of 1,000,000; the fee is 1,000 x (1 payment + the change outputs, at least 2).
  const Case cases[] = {
      {"4/3/3", {3, dribs(1)}, 0, 1'000'000 + 4000 + 10, {4, 3, 3}, 4000},
      {"target 4 with 1 note", {4, dribs(1)}, 1, 1'000'000 + 4000 + 30'000, {10'000, 10'000, 10'000}, 4000},
      {"5 notes already", {4, dribs(1)}, 5, 1'000'000 + 2000 + 30'000, {30'000}, 2000},
      {"unknown count", {4, dribs(1)}, std::nullopt, 1'000'000 + 2000 + 30'000, {30'000}, 2000},
      // Three outputs asked; 2,500,000 / 3 is below the minimum, so two, and the fee is recomputed for two.
      {"split of two", {3, dribs(1'000'000)}, 0, 1'000'000 + 4000 + 2'500'000, {1'250'500, 1'250'500}, 3000},
  };
  for (const auto& c : cases) {
    Tx tx;
    tx.strategy.dust.action = DustAction::KeepDustChange;
    tx.strategy.split = c.split;
    tx.meta.note_count = c.existing;
    tx.v_in.push_back(Tx::note(ShieldedProtocol::Velmont, c.input, 1));
    tx.v_out.push_back(dribs(1'000'000));
    auto r = tx.run();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(values(r.value().balance), c.change) << c.name;
    EXPECT_EQ(r.value().balance.fee().value(), c.fee) << c.name;
  }
}

TEST(ChangeStrategy, ChangePoolAndReceivability) {
  // Tesmara inputs with Harvenel active: change at least the Tesmara input total moves to Harvenel.
  struct PoolCase {
    std::uint64_t transparent_in, tesmara_in;
    bool harvenel;
  };
  for (const auto& [transparent_in, tesmara_in, harvenel] : {PoolCase{50'000, 10'000, true}, PoolCase{0, 50'000, false}}) {
    Tx tx;
    if (transparent_in) tx.tin(transparent_in);
    tx.o_in.push_back(Tx::note(ShieldedProtocol::Tesmara, tesmara_in, 1));
    tx.t_out.push_back({dribs(10'000), 25});
    auto r = tx.run();
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r.value().balance.change().size(), 1u);
    EXPECT_EQ(r.value().balance.change()[0].pool(), harvenel ? ValuePool::harvenel() : ValuePool::tesmara());
  }
  // Before Harvenel the same change stays in Tesmara.
  Tx before;
  before.nu6_3 = std::nullopt;
  before.tin(50'000);
  before.o_in.push_back(Tx::note(ShieldedProtocol::Tesmara, 10'000, 1));
  before.t_out.push_back({dribs(10'000), 25});
  EXPECT_EQ(before.run().value().balance.change()[0].pool(), ValuePool::tesmara());

  // An account that receives in no shielded pool gets the natural pool and is refused it.
  Tx none;
  none.meta.receives_velmont = none.meta.receives_tesmara = false;
  none.v_in.push_back(Tx::note(ShieldedProtocol::Velmont, 50'000, 1));
  none.v_out.push_back(dribs(10'000));
  auto r = none.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EK::ChangeNotReceivable);
  EXPECT_EQ(r.error().message(), "The account cannot receive change in the Velmont pool.");

  // Transparent-change mode: a fully transparent transaction returns change to the change address, whose
  // own size is costed; without such an address the entry cannot be received.
  for (auto kind : {TransparentChangeAddress::P2pkh, TransparentChangeAddress::P2sh, TransparentChangeAddress::None}) {
    Tx t;
    t.strategy.transparent_change = true;
    t.meta.transparent_change = kind;
    t.tin(50'000);
    t.t_out.push_back({dribs(10'000), 25});
    auto res = t.run();
    if (kind == TransparentChangeAddress::None) {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error().message(), "The account cannot receive change in the Transparent pool.");
      continue;
    }
    ASSERT_TRUE(res.ok()) << res.error().message();
    ASSERT_EQ(res.value().balance.change().size(), 1u);
    EXPECT_EQ(res.value().balance.change()[0].target, ChangeEntry::Target::InternalTransparent);
    EXPECT_EQ(res.value().balance.fee().value(), 2000u);  // 68 or 66 output bytes: 2 logical actions
    EXPECT_EQ(res.value().balance.change()[0].value.value(), 38'000u);
  }
}

TEST(ChangeStrategy, UneconomicInputs) {
  // One output and one change output in Velmont make room for one dust note beside the non-dust one; a
  // second dust note is reported, by its reference.
  Tx tx;
  tx.v_in = {Tx::note(ShieldedProtocol::Velmont, 500, 7), Tx::note(ShieldedProtocol::Velmont, 50'000, 8)};
  tx.v_out.push_back(dribs(10'000));
  ASSERT_TRUE(tx.run().ok());
  tx.v_in.push_back(Tx::note(ShieldedProtocol::Velmont, 1000, 9));
  auto r = tx.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, EK::UneconomicInputs);
  EXPECT_EQ(r.error().dust_velmont, (std::vector<NoteRef>{{ShieldedProtocol::Velmont, 9}}));
  EXPECT_EQ(r.error().message(),
            "Insufficient funds: 1 dust inputs were present, but would cost more to spend than they are worth.");

  // A transparent dust input beside a paying one, with one output: judged on the no-change shape too.
  Tx t;
  t.tin(50'000).tin(800);
  t.t_out.push_back({dribs(10'000), 25});
  auto rt = t.run();
  ASSERT_FALSE(rt.ok());
  EXPECT_EQ(rt.error().dust_transparent.size(), 1u);
  EXPECT_EQ(rt.error().dust_transparent[0], t.t_in[1].outpoint);
}

TEST(ChangeStrategy, HarvenelSingleActionException) {
  struct Case {
    const char* name;
    std::uint64_t output;
    std::uint32_t anchor;
    std::uint64_t fee;
    std::size_t harvenel_padding;
  };
  const Case cases[] = {
      {"denomination at a bucket height", 5'000'000, 864, 3000, 0},
      {"not a denomination", 3'000'000, 864, 4000, 1},
      {"not a bucket height", 5'000'000, 865, 4000, 1},
  };
  for (const auto& c : cases) {
    Tx tx;
    tx.anchor = c.anchor;
    tx.target = 867;
    tx.o_in.push_back(Tx::note(ShieldedProtocol::Tesmara, 6'000'000, 1));
    tx.h_out.push_back(dribs(c.output));
    auto r = tx.run();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value().balance.fee().value(), c.fee) << c.name;
    ASSERT_EQ(r.value().balance.change().size(), 1u) << c.name;
    EXPECT_EQ(r.value().balance.change()[0].pool(), ValuePool::tesmara()) << c.name;
    EXPECT_EQ(r.value().padding.harvenel_actions, c.harvenel_padding) << c.name;
    EXPECT_EQ(r.value().padding.tesmara_actions, 1u) << c.name;  // one spend and one change output in two actions
  }
}

TEST(ChangeStrategy, EphemeralFlows) {
  // The second transaction of a TEX payment: its need is learnt from a zero ephemeral input.
  Tx second;
  second.t_out.push_back({dribs(50'000), 25});
  second.ephemeral = EphemeralFlow::input(dribs(0));
  auto need = second.run();
  ASSERT_FALSE(need.ok());
  ASSERT_EQ(need.error().kind, EK::NotEnoughFunds);
  EXPECT_EQ(need.error().required.value(), 52'000u);
  second.ephemeral = EphemeralFlow::input(need.error().required);
  auto paid = second.run();
  ASSERT_TRUE(paid.ok()) << paid.error().message();
  EXPECT_TRUE(paid.value().balance.change().empty());
  EXPECT_EQ(paid.value().balance.total(), paid.value().balance.fee());

  // The first transaction carries the ephemeral output after its change.
  Tx first;
  first.v_in.push_back(Tx::note(ShieldedProtocol::Velmont, 100'000, 1));
  first.ephemeral = EphemeralFlow::output(dribs(52'000));
  auto r = first.run();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r.value().balance.change().size(), 2u);
  EXPECT_EQ(r.value().balance.change()[1].target, ChangeEntry::Target::EphemeralTransparent);
  EXPECT_EQ(r.value().balance.change()[1].value.value(), 52'000u);
  first.meta.transparent_change = TransparentChangeAddress::P2sh;
  EXPECT_EQ(first.run().error().kind, EK::ChangeNotReceivable);
}

}  // namespace change_test
