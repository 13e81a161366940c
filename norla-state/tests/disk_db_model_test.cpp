// Random batches of puts, deletes and range deletes against a std::map model, then random ranges read in both
// directions and compared, before and after the database is reopened.
#include <map>
#include <random>

#include "norla_state_test_support/disk_test_support.hpp"
#include "norla_state/service/finalized_state/disk_db.hpp"

namespace {

using namespace norla_state::service::finalized_state;
using disk_test::TempDir;

using Model = std::map<std::uint32_t, std::uint32_t>;

// A bound on or just around the keys in use.
KeyBound random_bound(std::mt19937& rng, std::uint32_t base) {
  // The offset is 0 to 122, so for base 200 the bound lies in 199 to 321 while the keys in use are
  // 200 to 320: one step outside on either side. Base 0 has no lower neighbour, so its bounds
  // start at 0 and the subtraction cannot wrap.
  const std::uint32_t k = (base == 0 ? 0 : base - 1) + rng() % 123;
  switch (rng() % 3) {
    case 0: return KeyBound::included(Height(k));
    case 1: return KeyBound::excluded(Height(k));
    default: return KeyBound::unbounded();
  }
}

// Tests the encoded key, so the expected rows follow the same byte order that the database sorts
// by.
bool inside(const KeyRange& r, std::uint32_t k) { return r.contains(into_disk(Height(k))); }

void compare_ranges(const StateDatabase& db, ColumnFamily cf, const Model& model, std::mt19937& rng,
                    std::uint32_t base) {
  // One above the highest key ever written, base + 120, so the point reads below also cover a key
  // that must be absent.
  const std::uint32_t key_space = base + 121;
  for (int q = 0; q < 60; ++q) {
    const KeyRange range{random_bound(rng, base), random_bound(rng, base)};
    const bool reverse = rng() % 2 == 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    // The map iterates in ascending order, which is the forward order of the database; a start
    // above the end matches no key and leaves the list empty.
    for (const auto& kv : model)
      if (inside(range, kv.first)) expected.push_back(kv);
    if (reverse) std::reverse(expected.begin(), expected.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    auto it = db.iterate_range<Height, Height>(cf, range, reverse);
    while (auto kv = it.next()) got.emplace_back(kv->first.value, kv->second.value);
    ASSERT_EQ(got, expected) << "query " << q << (reverse ? " reverse" : " forward");
  }
  // Point reads of every key of the space.
  for (std::uint32_t k = base; k <= key_space; ++k) {
    auto v = db.get<Height, Height>(cf, Height(k));
    auto m = model.find(k);
    ASSERT_EQ(v.has_value(), m != model.end()) << k;
    if (v) {
      ASSERT_EQ(v->value, m->second);
    }
  }
}

TEST(StateDatabaseModel, RandomBatchesMatchAnOrderedMap) {
  // A fixed seed makes a failing sequence repeat exactly.
  const std::uint32_t seed = 7'2026;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  TempDir dir;
  norla_state::Config config;
  config.cache_dir = dir.path() / "cache";
  auto open = [&] {
    return StateDatabase::open(config, "state", platform::SemVer(29, 0, 0),
                               norla_chain::parameters::Network::default_regtest(), STATE_COLUMN_FAMILIES_IN_CODE, false)
        .value();
  };
  // Keys straddle byte boundaries (255/256, 65535/65536) so that carries in the upper bounds are exercised.
  const std::uint32_t bases[] = {0, 200, 65'500};
  for (std::uint32_t base : bases) {
    SCOPED_TRACE(base);
    Model model;
    {
      auto db = open();
      const ColumnFamily cf = db.column_family("hash_by_height").value();
      StateWriteBatch clear;
      // All bases share one directory, so the previous base's rows must go first. The range
      // excludes its end, which is why the highest height needs the separate delete below.
      clear.delete_range(cf, Height(0), Height(0xffffff));
      clear.delete_key(cf, Height(0xffffff));
      ASSERT_TRUE(db.apply_batch(std::move(clear)).ok());
      for (int round = 0; round < 25; ++round) {
        StateWriteBatch batch;
        for (int op = 0; op < 12; ++op) {
          const std::uint32_t k = base + rng() % 121;
          // Out of six outcomes, three put, one deletes a key and two delete a range. The model
          // repeats each operation in the same order, as later operations in a batch override
          // earlier ones.
          switch (rng() % 6) {
            case 0:
            case 1:
            case 2: {
              const std::uint32_t v = rng() % 1000;
              batch.put(cf, Height(k), Height(v));
              model[k] = v;
              break;
            }
            case 3:
              batch.delete_key(cf, Height(k));
              model.erase(k);
              break;
            default: {
              // The end is excluded and may equal k, in which case neither side removes anything.
              const std::uint32_t until = k + rng() % 10;
              batch.delete_range(cf, Height(k), Height(until));
              model.erase(model.lower_bound(k), model.lower_bound(until));
            }
          }
        }
        ASSERT_TRUE(db.apply_batch(std::move(batch)).ok());
        if (round % 8 == 0) compare_ranges(db, cf, model, rng, base);
      }
      compare_ranges(db, cf, model, rng, base);
    }
    // The first handle went out of scope above, so this reads what was really left on disk.
    auto reopened = open();
    compare_ranges(reopened, reopened.column_family("hash_by_height").value(), model, rng, base);
  }
}

}  // namespace
