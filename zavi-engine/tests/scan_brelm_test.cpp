// The block step's private Brelm notes: notes to the wallet's Harvenel receiver become fee notes with
// their witnesses in the wallet's commitment tree, spends of them show as activity, and the carrier
// builder sees the scanned tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "brelm_token_primitives/token_keys.hpp"
#include "dravo_note_encryption/note_encryption.hpp"
#include "reddsa/random.hpp"
#include "scan_chain.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {
namespace {

namespace dne = dravo_note_encryption;
namespace tx = norla_chain::transaction;

const std::vector<std::uint8_t> kSeed(64, 1);

tesmara::TesmaraAddress wallet_address(const std::vector<std::uint8_t>& seed) {
  const auto raw = brelm_token_primitives::token_receiver_from_secret(seed).value();
  return tesmara::TesmaraAddress::from_raw_bytes(raw).value();
}

struct Made {
  tx::Action action;
  tesmara::Note note;
};

// One Harvenel action creating a note of `value` for `to`; `rho` is the nullifier the action reveals.
Made action_to(const tesmara::TesmaraAddress& to, std::uint64_t value, const tesmara::Rho& rho, tx_fixtures::Rng& r) {
  auto& rng = reddsa::os_random();
  const dne::TesmaraDomain domain{rho, tesmara::NoteVersion::V2};
  Made m{tx_fixtures::action(r), dne::new_tesmara_note(to, tesmara::NoteValue{value}, rho, tesmara::NoteVersion::V2, rng)};
  tesmara::Memo memo{};
  const Bytes32 cmx = tesmara::tesmara_note_cmx(m.note).to_bytes();
  const tesmara::ValueCommitment cv(tesmara::tesmara_ka_derive_public(tesmara::Fq::from_u64(value + 3), to.g_d()));
  const tesmara::Fq esk = tesmara::tesmara_note_esk(m.note);
  const dne::EphemeralKeyBytes epk(tesmara::tesmara_point_to_bytes(tesmara::tesmara_ka_derive_public(esk, to.g_d())));
  m.action.nf = rho.to_bytes();
  m.action.cmx = cmx;
  m.action.cv_net = cv.to_bytes();
  m.action.ephemeral_key = epk.bytes;
  m.action.enc_ciphertext = dne::encrypt_note(domain, m.note, esk, epk, memo);
  m.action.out_ciphertext = dne::encrypt_outgoing(domain, std::nullopt, cv, cmx, epk, to.pk_d(), esk, rng);
  return m;
}

std::vector<std::uint8_t> harvenel_tx(const std::vector<tx::Action>& actions, std::int64_t balance, bool shielding) {
  tx_fixtures::Rng r{5};
  tx::TransactionData d;
  d.version = tx::TxVersion::v6();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu7;
  d.expiry_height = 40;
  if (shielding) {
    tx::TransparentBundle t;
    t.vin.push_back(tx::TxIn{tx::RawOutPoint{Bytes32{7}, 0}, {0x51}, 0xFFFFFFFF});
    d.transparent_bundle = t;
  }
  std::vector<std::uint8_t> proof(300, 0x42);
  d.harvenel_bundle = *tx::ActionBundle::from_parts(actions, tx::Flags{true, true, true}, balance,
                                                     tx_fixtures::field(r), proof, r.bytes<64>(),
                                                     tx::ActionPool::Harvenel, 3);
  return tx_fixtures::bytes_of(d);
}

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

  auto s = open_btc_wallet_state(kSeed).value();
  ASSERT_TRUE(apply_block(s, chain.blocks()[0].bytes, 1, chain.tip(0), true));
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
  ASSERT_TRUE(apply_block(s, chain.blocks()[1].bytes, 2, chain.tip(1), true));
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
  auto fresh = open_btc_wallet_state(kSeed).value();
  ASSERT_EQ(fresh.brelm_tree->size(), 0u);
  ASSERT_TRUE(scan_to_tip(fresh, in, {0, genesis_tip_text()}, {2, chain.tip(2)}, true));
  close(fds[0]);
  ASSERT_EQ(fresh.brelm_tree->size(), 3u);
  EXPECT_EQ(fresh.fee_notes.size(), 1u);
  const auto path = fresh.brelm_tree->witness(2);
  ASSERT_TRUE(path) << path.error();
  const auto leaf = tesmara::Fp::from_bytes(change.action.cmx).unwrap();
  EXPECT_EQ(path->root(leaf).to_bytes(), fresh.brelm_tree->root()->to_bytes());
  EXPECT_FALSE(fresh.brelm_tree->witness(0));  // the spent note's path is gone
}

}  // namespace
}  // namespace zavi_engine
