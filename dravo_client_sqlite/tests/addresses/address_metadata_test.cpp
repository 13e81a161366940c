// Reading the metadata of a transparent address row, and the next-check draw.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "../accounts/store_fixture.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_metadata.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::testing {
namespace address_metadata_test {

// One synthetic address row for read(). The fields keep the raw column types instead of the parsed
// ones, so a case can hold values the wallet would not normally write, such as a scope code of 7
// or a two-byte index. An unset optional is bound as SQL NULL.
struct MetaRow {
  std::int64_t key_scope = 0;
  std::optional<sql::Blob> index_be;
  std::optional<std::int64_t> exposed;
  std::optional<std::int64_t> next_check;
  std::optional<sql::Blob> pubkey;
  std::optional<sql::Blob> script;
};

// Feeds the row to the reader without storing it: a SELECT of bound constants gives one row whose
// aliases are the column names. The account id must still be that of a stored account, because the
// reader also gets the connection and works out the gap from the outputs received there.
StoreResult<wallet::TransparentAddressMetadata> read(AccountStoreFixture& f, std::int64_t account_id, const MetaRow& m) {
  auto st = f.conn().prepare(
      "SELECT :account_id AS account_id, :d AS diversifier_index_be, :s AS key_scope, "
      ":p AS imported_transparent_receiver_pubkey, :e AS exposed_at_height, "
      ":n AS transparent_receiver_next_check_time, :x AS imported_transparent_receiver_script");
  // EXPECT and not ASSERT, since gtest's fatal assertions need a function that returns void.
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(st->bind_named({{":account_id", account_id},
                              {":d", m.index_be},
                              {":s", m.key_scope},
                              {":p", m.pubkey},
                              {":e", m.exposed},
                              {":n", m.next_check},
                              {":x", m.script}})
                  .ok());
  // The statement has to be stepped onto its row before st->row() can be read.
  auto more = st->step();
  EXPECT_TRUE(more.ok() && *more);
  return wallet::read_address_metadata_row(st->row(), TransparentGapLimits{}, f.conn());
}

MetaRow meta(std::int64_t scope, std::optional<sql::Blob> index_be, std::optional<std::int64_t> exposed,
             std::optional<std::int64_t> next_check = std::nullopt, std::optional<sql::Blob> pubkey = std::nullopt,
             std::optional<sql::Blob> script = std::nullopt) {
  // Aggregate initialization goes by position, so this order must follow the field order of
  // MetaRow.
  return MetaRow{scope, std::move(index_be), exposed, next_check, std::move(pubkey), std::move(script)};
}

// The stored big-endian form of a transparent child index, for the index_be column.
sql::Blob be(std::uint32_t child) { return wallet::diversifier_index_be(drp32::diversifier_index_from_u32(child)); }

TEST(AddressMetadata, RowsToMetadataOrCorruptedData) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(80, 10);
  // Used external 0..9: the external gap starts at 10. Nothing ephemeral is used.
  for (std::uint32_t i = 0; i < 10; ++i) f.receive_at(f.address_row(a.id, 0, i), 20);
  const std::string standalone_missing =
      "Data DB is corrupted: imported_transparent_receiver_pubkey or imported_transparent_receiver_script must be set "
      "for \"standalone\" transparent addresses";
  const std::string standalone_unsupported =
      "Data DB is corrupted: standalone imported transparent addresses are not supported by this build of "
      "`dravo_client_sqlite`";
  struct Case {
    const char* name;
    MetaRow row;
    std::optional<wallet::AddressExposure> exposure;  // none: fails with `error`
    std::string error;
  };
  // The second number of ExposedInGap is the distance from the start of the gap: 12 - 10 = 2 for
  // the external scope and 7 - 0 = 7 for the ephemeral one. The last number is 10 in both although
  // the gaps start at different places. Index 4 lies below the external start of 10 and so counts
  // as exposed before the gap.
  const std::vector<Case> cases = {
      {"exposed inside the gap", meta(0, be(12), 30), wallet::AddressExposure(wallet::ExposedInGap{30, 2, 10}), ""},
      {"exposed before the gap", meta(0, be(4), 30), wallet::AddressExposure(wallet::ExposedBeforeGap{30, 10}), ""},
      {"not exposed", meta(0, be(12), std::nullopt), wallet::AddressExposure(wallet::NotExposed{}), ""},
      {"ephemeral with nothing used", meta(2, be(7), 30), wallet::AddressExposure(wallet::ExposedInGap{30, 7, 10}), ""},
      {"unknown key scope", meta(7, be(1), 30), std::nullopt, "Data DB is corrupted: Invalid key scope code: 7"},
      {"short index", meta(0, sql::Blob{1, 2}, 30), std::nullopt,
       "Data DB is corrupted: Diversifier index is not an 11-byte value"},
      {"hardened index", meta(0, be(0x80000000u), 30), std::nullopt,
       "Data DB is corrupted: Unexpected hardened index for transparent address."},
      {"standalone without key material", meta(-1, std::nullopt, 30), std::nullopt, standalone_missing},
      {"standalone with a script", meta(-1, std::nullopt, 30, std::nullopt, std::nullopt, sql::Blob{0x51}), std::nullopt,
       standalone_unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read(f, a.id, c.row);
    if (c.exposure) {
      ASSERT_TRUE(m.ok()) << m.error().text();
      EXPECT_EQ(m->exposure, *c.exposure);
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error().text(), c.error);
    }
  }
  // Pins the length of the text after the prefix, so a slip where the literal is split over two
  // lines shows up here.
  EXPECT_EQ(standalone_missing.size() - std::string("Data DB is corrupted: ").size(), 127u);

  // Next-check times: none, the epoch, and a negative value as a column range error.
  auto none = read(f, a.id, meta(0, be(1), 30, std::nullopt));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->next_check_time.has_value());
  // Zero is a real time and must not be read as an absent one.
  auto epoch = read(f, a.id, meta(0, be(1), 30, 0));
  ASSERT_TRUE(epoch.ok());
  EXPECT_EQ(epoch->next_check_time, std::optional(wallet::SystemTime{}));
  auto negative = read(f, a.id, meta(0, be(1), 30, -5));
  ASSERT_FALSE(negative.ok());
  // The kind is DbError, unlike the corrupted-data texts of the table above.
  EXPECT_EQ(negative.error().kind(), WalletStoreError::Kind::DbError);
  // A damaged value past the clock's range is refused the same way, not wrapped into another time.
  for (std::int64_t damaged : {std::int64_t{10'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
    // If the clock counts nanoseconds in 64 bits, it ends near 9,223,372,036 s. Then
    // 10,000,000,000 s is past the end, while the 9,000,000,000 s read below still fits.
    auto far = read(f, a.id, meta(0, be(1), 30, damaged));
    ASSERT_FALSE(far.ok()) << damaged;
    EXPECT_EQ(far.error().kind(), WalletStoreError::Kind::DbError) << damaged;
  }
  auto latest = read(f, a.id, meta(0, be(1), 30, 9'000'000'000));
  ASSERT_TRUE(latest.ok()) << latest.error().text();
  EXPECT_EQ(latest->next_check_time, std::optional(wallet::SystemTime{} + std::chrono::seconds(9'000'000'000)));
}

TEST(AddressMetadata, NextCheckDrawsHaveTheRequestedMean) {
  // Each run takes a new seed, so the failure messages print it to let a failing run be repeated.
  const unsigned seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  // Captures rng by reference, so successive draws go on through one stream instead of repeating
  // the same bytes.
  const wallet::RandomFill fill = [&](std::span<std::uint8_t> out) {
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  };
  const wallet::SystemTime base = wallet::SystemTime{} + std::chrono::seconds(1'000'000);
  // A mean of zero leaves no room for a delay: the result is the base time itself.
  EXPECT_EQ(wallet::sample_next_check_time(fill, base, 0), base) << "seed " << seed;
  double sum = 0;
  // The tolerance of 5% is 4320 s, about seven standard errors at this number of draws, so an
  // unlucky seed is very unlikely to fail the test.
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    const auto t = wallet::sample_next_check_time(fill, base, 86400);
    ASSERT_GE(t, base);
    sum += std::chrono::duration<double>(t - base).count();
  }
  // The standard error of the mean is 86400 / sqrt(20000), about 611 s; 5% is far outside it.
  EXPECT_NEAR(sum / kDraws, 86400.0, 86400.0 * 0.05) << "seed " << seed;
}

}  // namespace address_metadata_test
}  // namespace dravo_client_sqlite::testing
