#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/build_paths/build_paths.hpp"
#include "dravo_pool_migration/pcdt_txid.hpp"
#include "pool_migration_fixture.hpp"
#include "wallet/pool_migration/store.hpp"
#include "wallet/pool_migration/stored_pcdt.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {
namespace stored_pcdt_test {

using Bytes = std::vector<std::uint8_t>;

Bytes with_header(const char* magic, std::uint32_t version, Bytes body = {}) {
  Bytes b(magic, magic + 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(version >> (8 * i)));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

pcdt::Pcdt sample(std::uint32_t tx_version) {
  pcdt::Pcdt p;
  p.global.tx_version = tx_version;
  p.global.version_group_id = tx_version == 6 ? pcdt::kV6VersionGroupId : pcdt::kV5VersionGroupId;
  return p;
}

Bytes serialized(std::uint32_t tx_version) {
  auto b = pcdt::serialize(sample(tx_version));
  EXPECT_TRUE(b);
  return b ? *b : Bytes{};
}

TEST(StoredPcdt, MalformedBytesAreParseErrorsWithTheirTexts) {
  const std::string base64 = "UENEVAEAAAA=";  // Base64 text of a header, passed as raw bytes
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "the bytes are too short to contain a PCDT"},
      {"seven bytes", {'P', 'C', 'D', 'T', 1, 0, 0}, "the bytes are too short to contain a PCDT"},
      {"one byte off", with_header("PCDU", 1), "the bytes do not contain a PCDT"},
      {"letter case", with_header("pcdt", 2), "the bytes do not contain a PCDT"},
      {"base64 text", Bytes(base64.begin(), base64.end()), "the bytes do not contain a PCDT"},
      {"version 0", with_header("PCDT", 0), "unknown PCDT version 0"},
      {"version 3", with_header("PCDT", 3), "unknown PCDT version 3"},
      {"version 2^32-1", with_header("PCDT", 0xFFFFFFFFu, {1, 2, 3}), "unknown PCDT version 4294967295"},
  };
  for (const auto& c : cases) {
    auto r = parse_stored_pcdt(c.bytes);
    ASSERT_FALSE(r) << c.name;
    ASSERT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Finalize) << c.name;
    ASSERT_NE(r.error().finalize_error(), nullptr);
    EXPECT_EQ(r.error().finalize_error()->kind(), FinalizeError::Kind::Parse) << c.name;
    EXPECT_EQ(r.error().text(), std::string("pool-migration store: parsing the stored proven PCDT failed: ") + c.text)
        << c.name;
  }
  // A header with an empty body: the decoder runs out of input.
  for (std::uint32_t v : {1u, 2u}) {
    auto r = parse_stored_pcdt(with_header("PCDT", v));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().finalize_error()->parse_error()->kind, pcdt::PcdtParseError::Kind::Invalid) << v;
    EXPECT_EQ(r.error().text().rfind("pool-migration store: parsing the stored proven PCDT failed: invalid PCDT encoding: ", 0), 0u);
  }
}

TEST(StoredPcdt, WriterOutputParsesInBothVersionsAndTrailingBytesAreIgnored) {
  for (std::uint32_t tx_version : {5u, 6u}) {
    Bytes b = serialized(tx_version);
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(b[4], tx_version == 6 ? 2 : 1);
    auto r = parse_stored_pcdt(b);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->global.tx_version, tx_version);
    EXPECT_EQ(r->harvenel, pcdt::PcdtActionBundle::harvenel_empty());
    auto again = pcdt::serialize(*r);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, b);
    b.insert(b.end(), {0xFF, 0x00, 0x7F});
    auto extra = parse_stored_pcdt(b);
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, *r);
  }
}

TEST(StoredPcdt, DamagedStoredBytesNeverCrash) {
  // Every prefix and every single-byte change of valid bytes gives a PCDT or an error; the same for the
  // transaction-id helper that derives ids from stored bytes.
  for (std::uint32_t tx_version : {5u, 6u}) {
    const Bytes good = serialized(tx_version);
    std::size_t failures = 0;
    for (std::size_t n = 0; n < good.size(); ++n) {
      const Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      auto r = parse_stored_pcdt(prefix);
      if (!r) {
        ++failures;
        EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Finalize);
      }
      (void)dravo_pool_migration::pcdt_txid(prefix);
    }
    EXPECT_EQ(failures, good.size()) << "a strict prefix is never a whole PCDT";
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes damaged = good;
        damaged[i] ^= flip;
        auto r = parse_stored_pcdt(damaged);
        if (!r) {
          EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Finalize);
        }
        (void)dravo_pool_migration::pcdt_txid(damaged);
      }
    }
  }
}

Bytes seed_file(const char* name) {
  std::ifstream in(platform::build_paths::source_dir().string() + "/fuzz/corpus/pcdt/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StoredPcdt, BuilderMadePcdtsSurviveEveryPrefixAndByteFlip) {
  // PCDTs of real bundles, written by the builder for the PCDT fuzz corpus, in both container versions.
  for (const char* name : {"builder_v1", "builder_v2"}) {
    const Bytes good = seed_file(name);
    ASSERT_GT(good.size(), 8u) << name;
    auto whole = parse_stored_pcdt(good);
    ASSERT_TRUE(whole) << name << ": " << whole.error().text();
    if (good[4] == 1) {
      EXPECT_EQ(whole->harvenel, pcdt::PcdtActionBundle::harvenel_empty()) << name;
    }
    for (std::size_t n = 0; n < good.size(); ++n) {
      auto r = parse_stored_pcdt(std::span<const std::uint8_t>(good.data(), n));
      ASSERT_FALSE(r) << name << " prefix " << n;
      EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Finalize);
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
      Bytes damaged = good;
      damaged[i] ^= 0xFF;
      auto r = parse_stored_pcdt(damaged);
      if (!r) {
        EXPECT_EQ(r.error().kind(), PoolMigrationStoreError::Kind::Finalize);
      }
      if (i % 64 == 0) (void)dravo_pool_migration::pcdt_txid(damaged);
    }
  }
}

class StoredPcdtRows : public testing::PoolMigrationDb {};

TEST_F(StoredPcdtRows, TheStoreKeepsAnyBytesAndParsingThemLaterIsAnError) {
  PoolMigrationPlan plan;
  plan.status = MigrationStatus::InProgress;
  auto good = testing::transaction(0, TransferKind{0}, MigrationTransactionState::proved());
  good.pcdt = serialized(5);
  auto bad = testing::transaction(1, TransferKind{0}, MigrationTransactionState::proved());
  // A version-2 PCDT with empty sections ends in the four presence bytes; the Velmont one becomes 2.
  bad.pcdt = seed_file("empty_v2");
  ASSERT_TRUE(parse_stored_pcdt(bad.pcdt));
  ASSERT_EQ(bad.pcdt.size() >= 12 ? bad.pcdt[bad.pcdt.size() - 3] : 0xFF, 0);
  bad.pcdt[bad.pcdt.size() - 3] = 2;
  auto short_ = testing::transaction(2, TransferKind{0}, MigrationTransactionState::proved());
  short_.pcdt = {'P', 'C'};
  plan.transactions = {good, bad, short_};
  const std::int64_t id = insert_plan(account_, plan);
  const PoolMigrationPlan back = read_ok(id);
  ASSERT_EQ(back, plan);

  EXPECT_TRUE(parse_stored_pcdt(back.transactions[0]));
  auto r = parse_stored_pcdt(back.transactions[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().finalize_error()->parse_error()->kind, pcdt::PcdtParseError::Kind::Invalid);
  r = parse_stored_pcdt(back.transactions[2]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "pool-migration store: parsing the stored proven PCDT failed: the bytes are too short to contain a PCDT");
  auto txid = dravo_pool_migration::pcdt_txid(back.transactions[2].pcdt);
  ASSERT_FALSE(txid);
  EXPECT_EQ(txid.error(), dravo_pool_migration::PcdtTxidError::Unparseable);
}

}  // namespace stored_pcdt_test
}  // namespace dravo_client_sqlite::wallet::pool_migration
