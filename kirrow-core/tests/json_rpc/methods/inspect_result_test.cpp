// The PCDT summary record as JSON: member order, omitted optional members, empty output records and
// 128-bit sums beyond 64 bits.
#include <gtest/gtest.h>

#include "components/json_rpc/methods/pcdt/inspect_result.hpp"

namespace kirrow_core::json_rpc {
namespace inspect_result_test {

// Comparing the written text rather than the value tree makes member order and omitted members
// part of each check.
std::string text_of(const platform::json::JsonValue& v) {
  platform::json::JsonWriter w;
  w.exact_value(v);
  return w.str();
}

TEST(InspectResult, MinimalRecordOmitsOptionalMembers) {
  // Fields not set below keep their defaults, and the expected text shows them as zeros, false and
  // empty lists.
  InspectResult r;
  r.tx_version = 6;
  r.consensus_branch_id = "77190ad9";
  r.expiry_height = 140;
  // The empty record must still be written as {}, so that the number of outputs stays right even
  // when nothing is known about one.
  r.velmont.outputs.push_back({});  // neither value nor address
  // The whole text is compared, so privacy_policy and signing_hints must be absent, not null. The
  // pools differ in shape: velmont has spends and proofs_complete, the other two have actions,
  // signed_actions and proof_complete.
  EXPECT_EQ(text_of(inspect_result_value(r)),
            R"({"tx_version":6,"consensus_branch_id":"77190ad9","expiry_height":140,"wallet_created":false,)"
            R"("fee_drib":0,"transparent":{"inputs":[],"outputs":[]},)"
            R"("velmont":{"spends":0,"outputs":[{}],"value_balance_drib":0,"proofs_complete":false},)"
            R"("tesmara":{"actions":0,"signed_actions":0,"outputs":[],"value_balance_drib":0,"proof_complete":false},)"
            R"("harvenel":{"actions":0,"signed_actions":0,"outputs":[],"value_balance_drib":0,"proof_complete":false}})");
}

TEST(InspectResult, FullRecordKeepsDeclarationOrder) {
  InspectResult r;
  r.tx_version = 5;
  r.consensus_branch_id = "c8e71055";
  r.privacy_policy = "FullPrivacy";
  r.signing_hints = SigningHintsInfo{"drp32seedfp1x", 3};
  r.wallet_created = true;
  r.fee_drib = 10'000;
  // The initialisers are positional: txid, index, value, address. All numbers differ, so a swap of
  // two fields would show in the text.
  r.transparent_inputs.push_back({"ab", 1, 5, "tmA"});
  r.transparent_inputs.push_back({"cd", 2, 6, std::nullopt});
  r.transparent_outputs.push_back({7, "tmB", "u1x"});
  r.transparent_outputs.push_back({8, std::nullopt, std::nullopt});
  r.harvenel.actions = 2;
  r.harvenel.signed_actions = 1;
  // One output has only a value and the next only an address, which shows that each member is left
  // out independently of the other.
  r.harvenel.outputs.push_back({9, std::nullopt});
  r.harvenel.outputs.push_back({std::nullopt, "u1y"});
  r.harvenel.proof_complete = true;
  const std::string t = text_of(inspect_result_value(r));
  // The fragment starts at the unset expiry_height and runs on without a gap, so it fixes the
  // place of both optional members between their neighbours.
  EXPECT_NE(t.find(R"("expiry_height":0,"privacy_policy":"FullPrivacy",)"
                   R"("signing_hints":{"seed_fingerprint":"drp32seedfp1x","account_index":3},"wallet_created":true,)"
                   R"("fee_drib":10000,)"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(R"("transparent":{"inputs":[{"prevout_txid":"ab","prevout_index":1,"value_drib":5,"address":"tmA"},)"
                   R"({"prevout_txid":"cd","prevout_index":2,"value_drib":6}],)"
                   R"("outputs":[{"value_drib":7,"address":"tmB","user_address":"u1x"},{"value_drib":8}]})"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(R"("harvenel":{"actions":2,"signed_actions":1,"outputs":[{"value_drib":9},{"user_address":"u1y"}],)"
                   R"("value_balance_drib":0,"proof_complete":true})"),
            std::string::npos)
      << t;
}

TEST(InspectResult, WideSumsKeepAllDigits) {
  // 2^64, one more than the largest unsigned 64-bit value.
  const __int128 big = static_cast<__int128>(1) << 64;
  struct Case {
    __int128 v;
    const char* text;
  };
  // The values sit just outside 64-bit ranges: 2^64, -(2^64) - 1 and INT64_MIN - 1. The last is
  // -2^127, the smallest __int128, whose magnitude has no positive __int128, so a plain negation
  // before printing would overflow. It is built as an unsigned shift because 2^127 does not fit
  // the signed type.
  const Case cases[] = {
      {0, "0"},
      {-1, "-1"},
      {big, "18446744073709551616"},
      {-big - 1, "-18446744073709551617"},
      {static_cast<__int128>(INT64_MIN) - 1, "-9223372036854775809"},
      {static_cast<__int128>(static_cast<unsigned __int128>(1) << 127), "-170141183460469231731687303715884105728"},
  };
  for (const auto& k : cases) EXPECT_EQ(text_of(i128_value(k.v)), k.text);
}

}  // namespace inspect_result_test
}  // namespace kirrow_core::json_rpc
