// A view session of the real program scanning fixture blocks sent as a 0xF1 record, a 0xF0 frame and a
// hex line behind its scan requests (opening line, seed, then each request and its blocks): the wallet's
// Brelm notes found on the way are its funds in the status summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.hpp"
#include "scan_chain.hpp"
#include "scan_notes.hpp"
#include "session_process.hpp"
#include "tesmara/dummy.hpp"

namespace zavi_engine {
namespace scan_session_test {

std::uint64_t brelm_of(const std::string& reply) {
  auto v = platform::json::parse_json(reply);
  if (!v || !v->find("brelm")) return ~std::uint64_t{0};
  return v->find("brelm")->uint;
}

TEST(ScanSession, FramesAndLinesBringTheWalletsNotesIntoTheSession) {
  const std::string seed = testing::test_seed('\x01');
  const std::vector<std::uint8_t> seed_bytes(seed.begin(), seed.end());
  tx_fixtures::Rng r{21};
  auto& rng = reddsa::os_random();
  const auto mine = testing::wallet_address(seed_bytes);
  const auto paid = testing::action_to(mine, 5000, tesmara::tesmara_rho_dummy(rng), r);
  const auto fvk = brelm_token_primitives::account_keys_from_secret(seed_bytes).value();
  const tesmara::Rho spent{fvk.nullifier(paid.note).inner};
  const auto change = testing::action_to(mine, 3000, spent, r);

  testing::ScanChain chain;
  chain.add();                                                               // coinbase only
  chain.add({testing::harvenel_tx({paid.action}, -5000, true)});            // 5000 to the wallet
  chain.add({testing::harvenel_tx({change.action}, 2000, false)});          // spent, 3000 back
  const auto& b = chain.blocks();

  testing::EngineSession s;
  ASSERT_EQ(s.open(testing::kViewSession, seed), "{\"opened\":true}");
  const std::string to2 = testing::scan_line(0, chain.tip(0), 2, chain.tip(2), ",\"status\":true");
  const std::string first = s.ask(to2 + testing::coinbase_frame(b[0]) + testing::full_frame(b[1]));
  EXPECT_EQ(brelm_of(first), 5000u) << first;
  const std::string to3 = testing::scan_line(2, chain.tip(2), 3, chain.tip(3), ",\"status\":true");
  const std::string second = s.ask(to3 + testing::hex_item(b[2]));
  EXPECT_EQ(brelm_of(second), 3000u) << second;
  const auto end = s.finish();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");

  // A record whose rebuilt coinbase is not the block's ends the session with the frame's text.
  testing::EngineSession bad;
  ASSERT_EQ(bad.open(testing::kViewSession, seed), "{\"opened\":true}");
  auto record = testing::coinbase_frame(b[0]);
  record[5 + 40] ^= 1;  // the Merkle root
  bad.send(testing::scan_line(0, chain.tip(0), 1, chain.tip(1)) + record);
  const auto failed = bad.finish();
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("private scan coinbase does not match the block commitment"), std::string::npos) << failed.err;
}

}  // namespace scan_session_test
}  // namespace zavi_engine
