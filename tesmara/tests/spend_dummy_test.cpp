/*
 * Tests how dummy keys, notes, paths and spends are drawn from a random source, and which spends a
 * builder admits. A replayed byte source makes the draws predictable, so the tests can check both
 * the values and how many bytes were consumed. The admission tests start from one note whose
 * anchor is computed from its own path, then change one thing at a time and expect a particular
 * error, with the builder left without spends. The last checks cover the net value of an action.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tesmara_test_support/support.hpp"
#include "tesmara/builder.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara/spend.hpp"

namespace tesmara {
namespace {

// Replays fixed bytes, then a counter stream; counts what was drawn.
class ReplayRng final : public RandomSource {
 public:
  explicit ReplayRng(std::vector<std::uint8_t> fixed = {}) : fixed_(std::move(fixed)) {}
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      // The fixed bytes and the counter stream share one position, so the stream starts at
      // fixed_.size() and not at zero. Without fixed bytes, position 1 gives 2654435761 >> 13 =
      // 324027, whose low byte is 187. Equal fixed bytes thus always give equal draws.
      b = pos_ < fixed_.size() ? fixed_[pos_] : static_cast<std::uint8_t>((pos_ * 2654435761u) >> 13);
      ++pos_;
    }
  }
  std::size_t drawn() const { return pos_; }

 private:
  std::vector<std::uint8_t> fixed_;
  std::size_t pos_ = 0;
};

TEST(TesmaraDummy, RandomPiecesReadTheSourceInOrder) {
  // Four bytes for the position and 64 for each of the 32 siblings make 2052 bytes, and the path
  // must consume exactly that many.
  std::vector<std::uint8_t> bytes(4 + 64 * 32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  // Four equal bytes give the same position in either byte order.
  bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0xFF;
  ReplayRng rng(bytes);
  const MerklePath p = tesmara_merkle_path_dummy(rng);
  EXPECT_EQ(rng.drawn(), bytes.size());
  EXPECT_EQ(p.position, 0xFFFFFFFFu);
  for (std::size_t i = 0; i < 32; ++i) {
    Bytes64 w;
    // Sibling i starts at offset 4 + 64 * i, so sibling 1 takes bytes 68 to 131, reduced as one
    // 512-bit number.
    std::copy(bytes.begin() + 4 + 64 * i, bytes.begin() + 4 + 64 * (i + 1), w.begin());
    EXPECT_EQ(p.auth_path[i].inner, tesmara_to_base(w)) << i;
  }
  std::vector<std::uint8_t> ff(64, 0xFF);
  ReplayRng all_ff(ff);
  Bytes64 w;
  w.fill(0xFF);
  EXPECT_EQ(tesmara_base_random(all_ff), tesmara_to_base(w));
}

TEST(TesmaraDummy, RandomPointsAndRhos) {
  ReplayRng rng;
  for (int i = 0; i < 8; ++i) {
    const MoraviPoint p = moravi_point_random(rng);
    EXPECT_FALSE(p.is_identity_vartime());
    // The affine curve equation is applied to x and y as stored, so it also expects the point to
    // come back normalised.
    EXPECT_EQ(p.y.square(), p.x.square() * p.x + Fp::from_u64(5));
    const Rho rho = tesmara_rho_dummy(rng);
    // A dummy rho must itself be the x of a curve point, which holds when rho^3 + 5 has a square
    // root.
    EXPECT_TRUE((rho.inner.square() * rho.inner + Fp::from_u64(5)).sqrt().has_value_vartime());
  }
  // The parity of y follows bit 0 of the word drawn after x.
  for (std::uint8_t bit : {0, 1}) {
    // Tries fill bytes until one gives an x that is accepted at once. Then 64 bytes for x and 4
    // for the sign word make 68 drawn; any other count means the sign came from a later part of
    // the stream and says nothing about bit.
    for (std::uint8_t first = 0;; ++first) {
      std::vector<std::uint8_t> b(64, first);
      b.insert(b.end(), {bit, 0, 0, 0});
      ReplayRng r(b);
      const MoraviPoint p = moravi_point_random(r);
      if (r.drawn() != 68) continue;  // x had no square root: drawn again
      EXPECT_EQ(p.y.is_odd().unwrap_u8(), bit);
      break;
    }
  }
}

TEST(TesmaraDummy, KeysAndNotesAreValid) {
  ReplayRng rng;
  const SpendingKey sk = tesmara_spending_key_random(rng);
  EXPECT_TRUE(SpendingKey::from_bytes(sk.to_bytes()));
  const SpendInfo d = tesmara_dummy_spend(rng, std::nullopt, NoteVersion::V2);
  EXPECT_EQ(d.note.value.inner(), 0u);
  ASSERT_TRUE(d.dummy_sk && d.witness);
  EXPECT_EQ(FullViewingKey::from_spending_key(*d.dummy_sk), d.fvk);
  EXPECT_EQ(d.fvk.scope_for_address(d.note.recipient), TesmaraKeyScope::External);
  // The ephemeral key and the commitment are both derived from the note's random parts, and a
  // finished note must allow both.
  EXPECT_NO_THROW((void)tesmara_note_esk(d.note));
  EXPECT_NO_THROW((void)tesmara_note_commitment(d.note));
  // Whatever its random path, a dummy spend matches any anchor.
  EXPECT_TRUE(tesmara_spend_has_matching_anchor(d, tesmara_empty_root_32()));
  // A rho passed in must be used as it is, not replaced by a drawn one.
  const Rho given{Fp::from_u64(12345)};
  EXPECT_EQ(tesmara_dummy_spend(rng, given, NoteVersion::V1).note.rho, given);
  const TesmaraAddress out = tesmara_dummy_output_recipient(rng);
  EXPECT_FALSE(out.pk_d().is_identity_vartime());
  const SpendInfo z = tesmara_zero_value_spend(out, d.fvk, TesmaraKeyScope::Internal, NoteVersion::V2, rng);
  // This spend uses a viewing key supplied by the caller, so no dummy spending key goes with it.
  EXPECT_FALSE(z.dummy_sk);
  EXPECT_EQ(z.scope, TesmaraKeyScope::Internal);
  EXPECT_TRUE(tesmara_address_eq(z.note.recipient, out));
}

// ---- Spend admission ----
struct DummyFixture {
  // Members are initialised in the order they are declared, and each step uses earlier ones: the
  // source feeds the key, the key the note, and note and path the anchor. Reordering them would
  // read members before they are set.
  ReplayRng rng;
  SpendingKey sk = tesmara_spending_key_random(rng);
  FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  Note note = tesmara_note_new(fvk.address_at(DiversifierIndex::from_u64(2), TesmaraKeyScope::Internal), NoteValue{500},
                               tesmara_rho_dummy(rng), NoteVersion::V2, rng);
  MerklePath path = tesmara_merkle_path_dummy(rng);
  // Taking the root from the note's own path makes the pair consistent without building a tree.
  Anchor anchor = path.root(tesmara_note_cmx(note).inner);
  TesmaraBuilder builder() const { return TesmaraBuilder{false, {true, true, false}, anchor, {}}; }
};

TEST(TesmaraSpend, AdmissionOrderAndTexts) {
  DummyFixture f;
  auto b = f.builder();
  ASSERT_TRUE(tesmara_builder_add_spend(b, f.fvk, f.note, f.path).ok());
  ASSERT_EQ(b.spends.size(), 1u);
  EXPECT_EQ(b.spends[0].scope, TesmaraKeyScope::Internal);

  const FullViewingKey other = FullViewingKey::from_spending_key(tesmara_spending_key_random(f.rng));
  MerklePath flipped = f.path;
  // Flipping bit 7 swaps the node and its sibling at level 7, so the path leads to another root.
  flipped.position ^= 1u << 7;
  Note zero = f.note;
  zero.value = NoteValue{0};
  // Each row gives the builder, the inputs and the expected error, or none when the spend is
  // admitted. The first row has both a deferred anchor and disabled spends, which fixes the order:
  // the deferred anchor is reported first.
  struct Case {
    TesmaraBuilder b;
    const FullViewingKey* fvk;
    const Note* note;
    const MerklePath* path;
    std::optional<SpendError> e;
  } cases[] = {
      {TesmaraBuilder{true, {false, true, false}, f.anchor, {}}, &f.fvk, &f.note, &f.path, SpendError::AnchorDeferred},
      {TesmaraBuilder{false, {false, true, false}, f.anchor, {}}, &f.fvk, &f.note, &f.path, SpendError::SpendsDisabled},
      {f.builder(), &other, &f.note, &f.path, SpendError::FvkMismatch},
      {f.builder(), &f.fvk, &f.note, &flipped, SpendError::AnchorMismatch},
      {f.builder(), &f.fvk, &zero, &flipped, std::nullopt},  // zero value: any path
  };
  for (auto& c : cases) {
    const auto r = tesmara_builder_add_spend(c.b, *c.fvk, *c.note, *c.path);
    EXPECT_EQ(r.ok(), !c.e.has_value());
    if (c.e) {
      EXPECT_EQ(r.error(), *c.e);
      EXPECT_TRUE(c.b.spends.empty());
    }
  }
  EXPECT_EQ(to_string(SpendError::AnchorDeferred), "The anchor is deferred to proving time; add spends without witnesses");
  EXPECT_EQ(to_string(SpendError::SpendsDisabled), "Spends are not enabled for this builder");
  EXPECT_EQ(to_string(SpendError::FvkMismatch), "FullViewingKey does not correspond to the given note");
  EXPECT_EQ(to_string(SpendError::AnchorMismatch), "All anchors must be equal.");
  EXPECT_EQ(to_string(SpendError::AnchorFixed), "The anchor is fixed at build time; add spends with a witness");

  auto fixed = f.builder();
  EXPECT_EQ(tesmara_builder_add_spend_unwitnessed(fixed, f.fvk, f.note).error(), SpendError::AnchorFixed);
  TesmaraBuilder deferred{true, {true, true, false}, {}, {}};
  ASSERT_TRUE(tesmara_builder_add_spend_unwitnessed(deferred, f.fvk, f.note).ok());
  EXPECT_FALSE(deferred.spends[0].witness);
  EXPECT_TRUE(tesmara_spend_has_matching_anchor(deferred.spends[0], Anchor{}));

  // An action's value is its spent note's value minus its output's, in the full signed 128-bit range.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // Spending 3 and paying out 10 nets -7. The extremes of plus and minus 2^64 - 1 do not fit a
  // signed 64-bit integer, hence the i128.
  struct ValueCase {
    std::uint64_t spent, output;
    i128 net;
  } value_cases[] = {{3, 10, -7}, {500, 500, 0}, {kMax, 0, static_cast<i128>(kMax)}, {0, kMax, -static_cast<i128>(kMax)}};
  for (const auto& c : value_cases) {
    Note spent = f.note;
    spent.value = NoteValue{c.spent};
    const PendingOutput output{Memo{}, f.note.recipient, NoteValue{c.output}, std::nullopt, NoteVersion::V1, false};
    const ActionPlan action{SpendInfo{f.path, spent, f.fvk, TesmaraKeyScope::Internal, std::nullopt}, output,
                            ValueCommitTrapdoor::zero()};
    EXPECT_EQ(tesmara_action_info_value_sum(action).inner(), c.net) << c.spent << " - " << c.output;
  }
  EXPECT_EQ(tesmara_bundle_metadata_empty(), BundleMetadata{});
}

}  // namespace
}  // namespace tesmara
