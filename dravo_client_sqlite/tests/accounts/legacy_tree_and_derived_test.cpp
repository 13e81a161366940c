// The legacy Velmont tree blob and the look-up of derived accounts.
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/accounts/derived.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/legacy_tree.hpp"

namespace dravo_client_sqlite::testing {
namespace legacy_tree_and_derived_test {

using wallet::LegacyTreeIoError;
using K = LegacyTreeIoError::Kind;

// A present node is 33 bytes: the tag 1, then the 32-byte value with its lowest byte first.
// node(5) is therefore 1, 5 and 31 zeros. An absent node is the single byte 0, which is why the
// cases below write {0} for it.
std::vector<std::uint8_t> node(std::uint8_t v) {
  std::vector<std::uint8_t> out(33, 0);
  out[0] = 1;
  out[1] = v;
  return out;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// n absent parents.
std::vector<std::uint8_t> parents(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

TEST(LegacyTree, DecodesOrRefusesWithTheReaderErrors) {
  const std::vector<std::uint8_t> modulus_node = [] {
    // The Ternak base-field modulus itself, little-endian: not canonical.
    std::vector<std::uint8_t> v{1, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x5b, 0xfe, 0xff, 0x02, 0xa4,
                                0xbd, 0x53, 0x05, 0xd8, 0xa1, 0x09, 0x08, 0xd8, 0x39, 0x33, 0x48, 0x7d, 0x9d, 0x29,
                                0x53, 0xa7, 0xed, 0x73};
    return v;
  }();
  // A case with a size must decode to that many leaves. A case without one must fail with an error
  // equal to the given one, so the message is checked as well as the kind; on success the error
  // field is not looked at.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::optional<std::uint64_t> size;  // none: fails
    LegacyTreeIoError error;
  };
  // A blob is the left leaf, the right leaf, a CompactSize count and that many optional parents.
  // Each leaf present adds 1 to the size, and a parent at place i adds 2^(i+1), so two leaves and
  // two parents give 2 + 2 + 4 = 8, while an absent first parent leaves 1 + 4 = 5. The entries are
  // read before their number is held against the depth: a count of 253 with nothing behind it ends
  // as UnexpectedEof, and 32 entries that are all there end as InvalidData.
  const std::vector<Case> cases = {
      {"empty tree", {0, 0, 0}, 0, {}},
      {"left leaf only", cat({node(5), {0}, {0}}), 1, {}},
      {"both leaves and two parents", cat({node(1), node(2), {2}, node(3), node(4)}), 2 + 2 + 4, {}},
      {"a missing parent", cat({node(1), {0}, {2, 0}, node(4)}), 1 + 4, {}},
      {"31 parents", cat({{0, 0, 31}, parents(31)}), 0, {}},
      {"extra bytes after the last parent", {0, 0, 0, 0xAB, 0xCD}, 0, {}},
      {"count 253 as FD FD 00 is canonical but the blob is short", {0, 0, 253, 253, 0}, std::nullopt,
       {K::UnexpectedEof, "failed to fill whole buffer"}},
      {"32 parents", cat({{0, 0, 32}, parents(32)}), std::nullopt, {K::InvalidData, "parents vector exceeded tree depth"}},
      {"stops inside a node", {1, 7, 7, 7}, std::nullopt, {K::UnexpectedEof, "failed to fill whole buffer"}},
      {"empty blob", {}, std::nullopt, {K::UnexpectedEof, "failed to fill whole buffer"}},
      {"bad option tag", {2}, std::nullopt, {K::InvalidInput, "non-canonical Option<T>"}},
      {"non-canonical field element", cat({modulus_node, {0, 0}}), std::nullopt,
       {K::InvalidData, "Non-canonical encoding of Ternak base field value."}},
      {"count 252 in the two-byte form", {0, 0, 253, 252, 0}, std::nullopt, {K::InvalidInput, "non-canonical CompactSize"}},
      {"four-byte form below 65536", {0, 0, 254, 0xFF, 0xFF, 0, 0}, std::nullopt,
       {K::InvalidInput, "non-canonical CompactSize"}},
      {"four-byte form above 2^25", {0, 0, 254, 1, 0, 0, 2}, std::nullopt, {K::InvalidInput, "CompactSize too large"}},
      {"eight-byte form with a high half", {0, 0, 255, 0, 0, 0, 0, 1, 0, 0, 0}, std::nullopt,
       {K::InvalidInput, "CompactSize too large"}},
      {"eight-byte form with a small value", {0, 0, 255, 5, 0, 0, 0, 0, 0, 0, 0}, std::nullopt,
       {K::InvalidInput, "non-canonical CompactSize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = wallet::decode_legacy_commitment_tree(c.blob);
    // The ASSERT in each branch ends the test before a result of the wrong sort is opened.
    if (c.size) {
      ASSERT_TRUE(t.ok()) << t.error().message;
      EXPECT_EQ(t->size(), *c.size);
    } else {
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error(), c.error);
    }
  }
}

// The edges between the encoded forms: 252 is the last one-byte value, 253 to 0xFFFF follow the
// byte 253 in two bytes, and 0x10000 starts the four-byte form after 254. The bytes 0, 0, 0, 2
// make 2 * 2^24 = 0x2000000, the largest value accepted; the table above refuses one more.
TEST(LegacyTree, CompactSizeBoundaries) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> value;
  };
  for (const Case& c : {Case{{252}, 252}, Case{{253, 253, 0}, 253}, Case{{253, 0xFF, 0xFF}, 0xFFFF},
                        Case{{254, 0, 0, 1, 0}, 0x10000}, Case{{254, 0, 0, 0, 2}, 0x2000000},
                        Case{{253, 0xFC, 0}, std::nullopt}}) {
    // The reader moves this span past what it read, so an empty span afterwards shows that the
    // whole encoding was used, not just its first byte.
    std::span<const std::uint8_t> in(c.bytes);
    auto v = wallet::read_compact_size(in);
    ASSERT_EQ(v.ok(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(*v, *c.value);
      EXPECT_TRUE(in.empty());
    }
  }
}

// The account has index 3 and its legacy address index is set to 7. Looking up index 3 must still
// find it, so the legacy column plays no part in the match.
TEST(DerivedAccounts, FoundBySeedAndIndexWhateverTheLegacyIndex) {
  AccountStoreFixture f;
  const TestKeys keys = derive_keys(f.network(), test_seed(30), 3);
  AccountRow row = derived_row(keys, 3, 1);
  row.key_source = "mnemonic";
  row.name = "first";
  const std::int64_t first = insert_account(f.conn(), row);
  ASSERT_TRUE(f.conn().execute("UPDATE accounts SET dravod_legacy_address_index = 7 WHERE id = :id", {{":id", first}}).ok());

  const drp32::SeedFingerprint seed{keys.fingerprint};
  auto found = wallet::find_derived_account(f.conn(), f.network(), seed, 3);
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, first);
  EXPECT_EQ((*found)->name, std::optional<std::string>("first"));
  // The origin is rebuilt from the row: seed fingerprint and index 3, along with the key source
  // "mnemonic" stored above.
  EXPECT_EQ((*found)->kind, wallet::AccountOrigin(wallet::DerivedAccount{wallet::Drp32Derivation{seed, 3}, "mnemonic"}));

  // The same seed with an index no account uses is a successful look-up with no account, not an
  // error.
  auto none = wallet::find_derived_account(f.conn(), f.network(), seed, 4);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // A derived row without its full key fails instead of coming back keyless.
  ASSERT_TRUE(f.conn().execute("PRAGMA ignore_check_constraints = ON").ok());
  ASSERT_TRUE(f.conn().execute("UPDATE accounts SET ufvk = NULL").ok());
  auto missing = wallet::find_derived_account(f.conn(), f.network(), seed, 3);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "Data DB is corrupted: Missing unified full viewing key for derived account " + uuid_hyphenated(row.uuid));
}

}  // namespace legacy_tree_and_derived_test
}  // namespace dravo_client_sqlite::testing
