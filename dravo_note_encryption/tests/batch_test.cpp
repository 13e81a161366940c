/*
 * Checks that trial_decrypt_batch gives each output the same result as trying the keys on it one
 * at a time. The random tests build outputs for listed and unlisted wallets, spoil some ephemeral
 * keys, run the batch and compare every slot with reference(). What opens is also compared with
 * the case it was built from, so an error common to both paths can still show. The last test
 * covers empty key lists and empty batches.
 */
#include "dravo_note_encryption/batch.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/outputs.hpp"

namespace {

using namespace note_encryption_test;
using namespace dravo_note_encryption::batch;
using tesmara::NoteVersion;

std::uint64_t test_seed() {
  // Base 0 lets the variable hold decimal, 0x hex or leading-zero octal. Without it the clock
  // varies the batches from run to run, and the tests' traces print the seed so that it can be set
  // again.
  if (const char* s = std::getenv("NOTE_ENCRYPTION_SEED")) return std::strtoull(s, nullptr, 0);
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The reference: single-output trial decryption with each key in order, the first success winning.
template <class Item, class Ivk>
auto reference(std::span<const Ivk> ivks, const Item& item) {
  using Entry = typename decltype(trial_decrypt_batch(ivks, std::span<const Item>(&item, 1)))::value_type;
  Entry e;
  for (std::size_t j = 0; j < ivks.size() && !e; ++j) {
    if (auto d = trial_decrypt_full_output(item.domain, ivks[j], item.output))
      e.emplace(typename Entry::value_type{std::move(*d), j});
  }
  return e;
}

TEST(TrialDecryptBatch, VelmontEqualsSingleDecryptionOnRandomBatches) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(testing::Message() << "NOTE_ENCRYPTION_SEED=" << seed);
  SeededRandom rng(seed);
  std::vector<VelmontWallet> wallets;
  // wallets[3], tag 4, stays out of the key list below, so its outputs must remain closed like the
  // stranger's.
  for (std::uint8_t t = 1; t <= 4; ++t) wallets.push_back(VelmontWallet::from_tag(t));
  const VelmontWallet stranger = VelmontWallet::from_tag(9);
  // The key list repeats wallet 1 after wallet 2: its outputs must name index 0, never 3.
  std::vector<VelmontPreparedIvk> ivks = {wallets[0].ivk, wallets[1].ivk, wallets[2].ivk, wallets[0].ivk};
  const Drp212Enforcement rules[] = {Drp212Enforcement::Off, Drp212Enforcement::GracePeriod, Drp212Enforcement::On};
  for (int round = 0; round < 4; ++round) {
    std::vector<VelmontCase> cases;
    std::vector<VelmontBatchItem> items;
    const std::size_t n = 1 + rng.next() % 24;
    for (std::size_t i = 0; i < n; ++i) {
      // One draw settles the whole case. For r = 0x10203 (66051), r % 5 is 1 and r % 4 is 3, so
      // wallets[3] receives value 51; r >> 8 is 258, even, which makes an rcm note; r >> 16 is 1,
      // so the ephemeral key stays intact.
      const std::uint64_t r = rng.next();
      const VelmontWallet& to = r % 5 == 4 ? stranger : wallets[r % 4];
      VelmontCase c = velmont_output(to, r % 1000, (r >> 8) % 2 == 0, rng, to.ovk);
      if ((r >> 16) % 7 == 0) c.epk.bytes.fill(0xff);  // no ephemeral key
      cases.push_back(std::move(c));
    }
    // Views are taken only after cases has stopped growing: a push_back may move the cases, and a
    // view that refers into one would be left dangling. The random enforcement also closes some
    // outputs sent to listed wallets.
    for (std::size_t i = 0; i < n; ++i) items.push_back({VelmontDomain{rules[rng.next() % 3]}, cases[i].view()});
    const auto got = trial_decrypt_batch(ivks, items);
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const auto want = reference<VelmontBatchItem>(std::span<const VelmontPreparedIvk>(ivks), items[i]);
      ASSERT_EQ(got[i].has_value(), want.has_value());
      if (!want) continue;
      EXPECT_EQ(got[i]->key_index, want->key_index);
      EXPECT_NE(got[i]->key_index, 3u);
      EXPECT_TRUE(got[i]->output.note == want->output.note);
      EXPECT_EQ(got[i]->output.memo, cases[i].memo);
    }
  }
}

TEST(TrialDecryptBatch, TesmaraAndHarvenelEqualSingleDecryptionOnRandomBatches) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(testing::Message() << "NOTE_ENCRYPTION_SEED=" << seed);
  SeededRandom rng(seed);
  std::vector<TesmaraWallet> wallets;
  for (int t = 0; t < 3; ++t) wallets.push_back(TesmaraWallet::random(rng));
  const TesmaraWallet stranger = TesmaraWallet::random(rng);
  // Here the repeated key is wallets[1]'s, at indexes 1 and 3; its outputs must name 1.
  const std::vector<TesmaraPreparedIvk> ivks = {wallets[0].ivk, wallets[1].ivk, wallets[2].ivk, wallets[1].ivk};
  for (NoteVersion pool : {NoteVersion::V1, NoteVersion::V2}) {
    SCOPED_TRACE(pool == NoteVersion::V1 ? "Tesmara batch" : "Harvenel batch");
    std::vector<TesmaraCase> cases;
    std::vector<TesmaraBatchItem> items;
    const std::size_t n = 1 + rng.next() % 24;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t r = rng.next();
      const TesmaraWallet& to = r % 4 == 3 ? stranger : wallets[r % 3];
      // Now and then an action of the other pool, which this batch must not open.
      const NoteVersion kind = (r >> 8) % 5 == 0 ? (pool == NoteVersion::V1 ? NoteVersion::V2 : NoteVersion::V1) : pool;
      TesmaraCase c = tesmara_output(to, r % 1000, kind, rng, to.ovk);
      // TesmaraPool::prepare_epks skips both the identity and bytes that do not decode, leaving
      // their slots empty so that the other outputs keep their places.
      if ((r >> 16) % 7 == 0) c.epk.bytes.fill(0);  // the identity
      if ((r >> 16) % 7 == 1) c.epk.bytes.fill(0xff);
      cases.push_back(std::move(c));
    }
    // The domain takes the batch's pool and not the case's own kind, so a case of the other kind
    // meets a domain that must refuse its lead byte.
    for (std::size_t i = 0; i < n; ++i) items.push_back({TesmaraDomain{cases[i].domain.rho, pool}, cases[i].view()});
    const auto got = trial_decrypt_batch(ivks, items);
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const auto want = reference<TesmaraBatchItem>(std::span<const TesmaraPreparedIvk>(ivks), items[i]);
      ASSERT_EQ(got[i].has_value(), want.has_value());
      // Checked apart from the reference, which would agree with the batch if both wrongly opened
      // the output.
      if (cases[i].note.version != pool) {
        EXPECT_FALSE(got[i]);
      }
      if (!want) continue;
      EXPECT_EQ(got[i]->key_index, want->key_index);
      EXPECT_NE(got[i]->key_index, 3u);
      EXPECT_EQ(tesmara::tesmara_note_cmx(got[i]->output.note).to_bytes(), cases[i].cmx);
      EXPECT_EQ(tesmara::tesmara_point_to_bytes(got[i]->output.cm), tesmara::tesmara_point_to_bytes(want->output.cm));
      EXPECT_EQ(got[i]->output.memo, cases[i].memo);
    }
  }
}

TEST(TrialDecryptBatch, EmptyKeyListsAndEmptyBatches) {
  SeededRandom rng(3);
  const TesmaraWallet w = TesmaraWallet::random(rng);
  const TesmaraCase c = tesmara_output(w, 4, NoteVersion::V1, rng, w.ovk);
  const std::vector<TesmaraBatchItem> items = {{c.domain, c.view()}, {c.domain, c.view()}};
  const auto none = trial_decrypt_batch(std::span<const TesmaraPreparedIvk>{}, items);
  // No keys still means one entry for each output, with nothing in it, whereas no outputs means an
  // empty result.
  ASSERT_EQ(none.size(), 2u);
  EXPECT_FALSE(none[0] || none[1]);
  const std::vector<TesmaraPreparedIvk> ivks = {w.ivk};
  EXPECT_TRUE(trial_decrypt_batch(ivks, std::span<const TesmaraBatchItem>{}).empty());
  const auto both = trial_decrypt_batch(ivks, items);
  // The same output appears twice in the batch, and each slot must be filled on its own.
  ASSERT_TRUE(both[0] && both[1]);

  const VelmontWallet v = VelmontWallet::from_tag(1);
  const VelmontCase vc = velmont_output(v, 4, false, rng, v.ovk);
  const std::vector<VelmontBatchItem> vitems = {{VelmontDomain{Drp212Enforcement::On}, vc.view()}};
  const auto vnone = trial_decrypt_batch(std::span<const VelmontPreparedIvk>{}, vitems);
  ASSERT_EQ(vnone.size(), 1u);
  EXPECT_FALSE(vnone[0]);
  EXPECT_TRUE(trial_decrypt_batch(std::span<const VelmontPreparedIvk>(&v.ivk, 1), std::span<const VelmontBatchItem>{}).empty());
}

}  // namespace
