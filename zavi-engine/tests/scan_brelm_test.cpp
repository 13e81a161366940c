// The block step's private Brelm notes: notes to the wallet's Harvenel receiver become fee notes with
// their witnesses in the wallet's commitment tree, spends of them show as activity, and the carrier
// builder sees the scanned tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "reddsa/random.hpp"
#include "scan_chain.hpp"
#include "scan_notes.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_scan.hpp"

namespace zavi_engine {
namespace scan_brelm_test {

const std::vector<std::uint8_t> kSeed(64, 1);

using testing::action_to;
using testing::harvenel_tx;
using testing::Made;
using testing::wallet_address;

TEST(ScanBrelm, NotesToTheWalletBecomeFeeNotesAndTheirSpendsActivity) {
  tx_fixtures::Rng r{3};
  auto& rng = reddsa::os_random();
  const auto mine = wallet_address(kSeed);
  const auto stranger = wallet_address(std::vector<std::uint8_t>(64, 9));
  // Block 1: a shielding of 9000 drib paying the wallet 5000 and someone else 4000.
  const Made a = action_to(mine, 5000, tesmara::tesmara_rho_dummy(rng), r);
  const Made b = action_to(stranger, 4000, tesmara::tesmara_rho_dummy(rng), r);
  testing::ScanChain chain;
  chain.add({harvenel_tx({a.action, b.action}, -9000, true)});

  auto s = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value();
  ASSERT_TRUE(apply_block(s, *s.brelm_keys, chain.blocks()[0].bytes, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true));
  ASSERT_EQ(s.fee_notes.size(), 1u);
  const auto rec = carrier::decode_fee_input_record(s.fee_notes[0]).value();
  EXPECT_EQ(rec.value, 5000u);
  EXPECT_EQ(rec.position, 0u);
  EXPECT_EQ(rec.kind, carrier::kBrelmFeeNoteKind);
  EXPECT_EQ(rec.nullifier, s.brelm_keys->fvk.nullifier(a.note).to_bytes());
  EXPECT_EQ(s.brelm_notes.size(), 2u);
  EXPECT_TRUE(s.brelm_notes.marks().contains(rec.nullifier));
  ASSERT_EQ(s.brelm_activity.size(), 1u);
  const auto& row = s.brelm_activity.at(0).row;
  EXPECT_EQ(row.find("kind")->string, "receive");
  EXPECT_EQ(row.find("units")->string, "5000");
  EXPECT_EQ(row.find("asset")->string, "BRELM");
  // Paid less than the 9000 shielded, from transparent inputs only: an outside shielding.
  ASSERT_NE(row.find("externalShieldOutput"), nullptr);
  EXPECT_TRUE(row.find("externalShieldOutput")->boolean);

  // Block 2: the note is spent and 3000 comes back as change: "send", -2000; the note leaves the list
  // once the scan ends.
  const Made change = action_to(mine, 3000, tesmara::Rho{tesmara::Fp::from_bytes(rec.nullifier).unwrap()}, r);
  chain.add({harvenel_tx({change.action}, 2000, false)});
  ASSERT_TRUE(apply_block(s, *s.brelm_keys, chain.blocks()[1].bytes, 2, chain.tip(1), brelm_zavi::builtin_btc_policy(), true));
  ASSERT_EQ(s.brelm_activity.size(), 2u);
  EXPECT_EQ(s.brelm_activity.at(1).row.find("kind")->string, "send");
  EXPECT_EQ(s.brelm_activity.at(1).row.find("units")->string, "-2000");
  EXPECT_EQ(s.brelm_activity.at(1).row.find("externalShieldOutput"), nullptr);
  EXPECT_FALSE(s.brelm_notes.marks().contains(rec.nullifier));  // the spent note's path is let go
  tidy_fee_notes(s);
  ASSERT_EQ(s.fee_notes.size(), 1u);
  EXPECT_EQ(carrier::decode_fee_input_record(s.fee_notes[0])->value, 3000u);

  // The same two blocks through the stream: the carrier builder's view of the tree holds the change
  // note's witness, which climbs to the view's root.
  const std::string stream = testing::hex_item(chain.blocks()[0]) + testing::hex_item(chain.blocks()[1]);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(fds[1]);
  InputReader in(fds[0]);
  auto fresh = open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value();
  ASSERT_EQ(fresh.brelm_tree->size(), 0u);
  ASSERT_TRUE(scan_to_tip(fresh, *fresh.brelm_keys, in, brelm_zavi::builtin_btc_policy(), {0, genesis_tip_text()},
                          {2, chain.tip(2)}, true));
  close(fds[0]);
  ASSERT_EQ(fresh.brelm_tree->size(), 3u);
  EXPECT_EQ(fresh.fee_notes.size(), 1u);
  const auto path = fresh.brelm_tree->witness(2);
  ASSERT_TRUE(path) << path.error().message();
  const auto leaf = tesmara::Fp::from_bytes(change.action.cmx).unwrap();
  EXPECT_EQ(path->root(leaf).to_bytes(), fresh.brelm_tree->root()->to_bytes());
  EXPECT_FALSE(fresh.brelm_tree->witness(0));  // the spent note's path is gone
}

// The opener takes the policy and the mode flag through to the block step: the flag decides whether the
// wallet's own notes become activity, never what the state holds.
TEST(ScanBrelm, OpenerPassesTheModeFlagToTheBlockStep) {
  tx_fixtures::Rng r{5};
  auto& rng = reddsa::os_random();
  const Made a = action_to(wallet_address(kSeed), 5000, tesmara::tesmara_rho_dummy(rng), r);
  testing::ScanChain chain;
  chain.add({harvenel_tx({a.action}, -5000, true)});
  chain.add();
  const std::string stream = testing::hex_item(chain.blocks()[0]) + testing::full_frame(chain.blocks()[1]);
  Bytes32 tip{};
  const auto tip_bytes = platform::hex_decode(chain.tip(2)).value();
  std::copy(tip_bytes.begin(), tip_bytes.end(), tip.begin());
  const auto& policy = brelm_zavi::builtin_btc_policy();

  for (const bool track : {true, false}) {
    SCOPED_TRACE(track ? "tracked" : "not tracked");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(fds[1]);
    InputReader in(fds[0]);
    auto read = open_wallet_state(kSeed, in, policy, 2, tip, track);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->scan_height, 2u);
    EXPECT_EQ(read->fee_notes.size(), 1u);
    EXPECT_EQ(read->brelm_activity.size(), track ? 1u : 0u);
    auto next = in.peek();  // both items taken, nothing past them
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->has_value());
    close(fds[0]);
  }
}

}  // namespace scan_brelm_test
}  // namespace zavi_engine
