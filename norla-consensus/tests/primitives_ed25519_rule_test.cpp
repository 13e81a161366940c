// The Ed25519 rule for JoinSplit signatures is the one of the library the node links (OpenSSL 3.0):
// the cofactorless equation [S]B = R + [k]A with R compared byte for byte, S < l, and A decoded
// permissively (y taken mod p). These edge cases pin that rule, so a library upgrade that moves it
// (to a cofactored equation, a strict key decoding or a small-order key check) fails here first.
//
// The rows come from ed25519_rule_vectors.py beside this file (standard library only):
//   python3 norla-consensus/tests/ed25519_rule_vectors.py
// The last two columns are what the cofactorless and the cofactored equations say of each row.
#include <gtest/gtest.h>

#include "norla_consensus/primitives/ed25519.hpp"
#include "platform/hex.hpp"

namespace norla_consensus::primitives::ed25519 {
namespace {

struct Row {
  const char* name;
  const char* key;
  const char* signature;
  const char* message;
  bool cofactorless;
  bool cofactored;
};

constexpr Row kRows[] = {
    {"identity key, identity R, S = 0", "0100000000000000000000000000000000000000000000000000000000000000",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     "6272656c6d206a6f696e73706c6974", true, true},
    {"non-canonical identity key y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     "6272656c6d206a6f696e73706c6974", true, true},
    {"identity key, R = rB, S = r", "0100000000000000000000000000000000000000000000000000000000000000",
     "d2a38c6538f6c11f3f3ec85754978f25e00c2fbb8698736ac2af3fcdef8f0c96f37d4b81eedd512064cdeebe4209cc5dcc182d3cb5bc4692272a8b277cedc60c",
     "6272656c6d206a6f696e73706c6974", true, true},
    {"prime-order key, identity R", "6b543fb474654ccded5b3d22c9beafa97f5520b984caeba92d1fda919bc3f273",
     "01000000000000000000000000000000000000000000000000000000000000000521bca6d4d99d46483a0a22d9a294c9c1684e23dce2f81d0efe984d358cfe00",
     "6272656c6d206a6f696e73706c6974", true, true},
    {"prime-order key, S = s + l", "6b543fb474654ccded5b3d22c9beafa97f5520b984caeba92d1fda919bc3f273",
     "0100000000000000000000000000000000000000000000000000000000000000f2f4b103ef3cb09e1ed701c5b79c73dec1684e23dce2f81d0efe984d358cfe10",
     "6272656c6d206a6f696e73706c6974", false, false},
    {"identity key, non-canonical identity R", "0100000000000000000000000000000000000000000000000000000000000000",
     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f0000000000000000000000000000000000000000000000000000000000000000",
     "6272656c6d206a6f696e73706c6974", false, true},
    {"mixed-order key", "14969366174fbb9d27edb3c6896eed8cdf2b09b521c93dfa3374ad38a898f23f",
     "d2a38c6538f6c11f3f3ec85754978f25e00c2fbb8698736ac2af3fcdef8f0c964f3e2da0abf5817a6a344164dbfc80030afc2a5f131326b67da9f52959d7e202",
     "6272656c6d206a6f696e73706c697400", false, true},
    {"mixed-order R", "6b543fb474654ccded5b3d22c9beafa97f5520b984caeba92d1fda919bc3f273",
     "a4972d5dfc86d960fe6877af62fc6cf4192890075ccef247f49b1ef8a39db63ba090de01d5778ab493d6a5080e953bfa910452f45af40ef28e4bd8590d9be903",
     "6272656c6d206a6f696e73706c6974", false, true},
    {"ordinary signature", "6b543fb474654ccded5b3d22c9beafa97f5520b984caeba92d1fda919bc3f273",
     "d2a38c6538f6c11f3f3ec85754978f25e00c2fbb8698736ac2af3fcdef8f0c960360443ea0000104282a958850c5c95579f3262fc14d0f69bd288e36661e5c0a",
     "6272656c6d206a6f696e73706c6974", true, true},
};

std::vector<std::uint8_t> hex(std::string_view s) { return platform::hex_decode(s).value(); }

TEST(PrimitivesEd25519Rule, EdgeCasesFollowTheCofactorlessEquation) {
  bool rows_split_the_rules = false;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const auto status = verify_signature(hex(r.key), hex(r.signature), hex(r.message));
    EXPECT_EQ(status.ok(), r.cofactorless);
    if (!status.ok()) {
      EXPECT_EQ(status.error(), Ed25519Error::InvalidSignature);
    }
    rows_split_the_rules |= r.cofactored != r.cofactorless;
  }
  // The mixed-order and non-canonical R rows hold only under the cofactored equation.
  EXPECT_TRUE(rows_split_the_rules);
}

TEST(PrimitivesEd25519Rule, KeysThatDoNotDecodeAreRefused) {
  // y = 2 gives x^2 = 3 / (4d + 1), which is not a square: no point has this encoding.
  const Row& valid = kRows[std::size(kRows) - 1];
  std::vector<std::uint8_t> key(32, 0);
  key[0] = 2;
  const auto status = verify_signature(key, hex(valid.signature), hex(valid.message));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), Ed25519Error::InvalidSignature);
}

}  // namespace
}  // namespace norla_consensus::primitives::ed25519
