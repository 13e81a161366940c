// Malformed configuration from files and the environment gives an error, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "norlad/config/norlad_config.hpp"

using norlad::config::NorladConfig;

// Two sweeps: random edits of a document that loads, then a cross product of odd variable names
// and values. Either result is accepted, but an error must have text.
TEST(NorladConfigRobustness, MutatedDocumentsAndEnvironmentValues) {
  // The default document on the main network, which ignores the test-network parameters below.
  std::string base = *NorladConfig{}.to_toml();
  // 17 is the length of the replaced text: 10 characters up to the opening quote plus 7 for the
  // quoted name.
  base.replace(base.find("network = \"Brelm\""), 17, "network = \"Mainnet\"");
  const std::string doc = base +
                          "\n[network.testnet_parameters]\nnetwork_name = \"A\"\ncheckpoints = [[0, [7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7]]]\n"
                          "[[network.testnet_parameters.funding_streams]]\nrecipients = [{ receiver = \"Deferred\", "
                          "numerator = 1 }]\n";
  // The unedited document must load, or the edits would start from something already refused.
  ASSERT_TRUE(NorladConfig::from_toml(doc, "base").ok()) << NorladConfig::from_toml(doc, "base").error().to_string();
  // The fixed seed gives the same edits on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  const char kBytes[] = "[]{}=\",.:#\n\t\\ 0123456789-+eE_aztrufls\x01\xff\xc3";
  int ok = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string m = doc;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The modulo never sees zero: at most four edits remove at most 8 bytes each, far less than
      // the document holds.
      const std::size_t pos = rng() % m.size();
      switch (rng() % 3) {
        // The size minus one leaves out the literal's terminating NUL.
        case 0: m[pos] = kBytes[rng() % (sizeof kBytes - 1)]; break;
        case 1: m.erase(pos, 1 + rng() % 8); break;
        default: m.insert(pos, 1, kBytes[rng() % (sizeof kBytes - 1)]);
      }
    }
    auto r = NorladConfig::from_toml(m, "mutated");
    if (r.ok()) ++ok;
    else EXPECT_FALSE(r.error().to_string().empty());
  }
  // At least one edited document must still load, so the sweep also reaches the code behind a
  // successful parse.
  EXPECT_GT(ok, 0);

  const char* keys[] = {"NORLA_RPC__LISTEN_ADDR", "NORLA_NETWORK__NETWORK", "NORLA_SYNC__PARALLEL_CPU_THREADS",
                        "NORLA_HEALTH__READY_MAX_TIP_AGE", "NORLA_MEMPOOL__REJECT_SHIELDED_POOLS",
                        "NORLA_NETWORK__TESTNET_PARAMETERS__NETWORK_MAGIC", "NORLA_DRAVOD_COMPAT__DRAVOD_EXTRA_ARGS",
                        "NORLA_", "NORLA_A____B", "NORLA_RPC__LISTEN_ADDR__X", "NORLA_TRACING__BUFFER_LIMIT",
                        "NORLA_NETWORK__LISTEN_ADDR", "NORLA_STATE__DEBUG_STOP_AT_HEIGHT"};
  const char* values[] = {"", "1e308", "-1e308", "nan", "inf", "18446744073709551616", "-9223372036854775809",
                          "[\"a\"", "[::1]:99999", "velmont,,", "1year 1year 1year", "\xff\xfe", "Brelm",
                          "{}", "0x10", "+5", "-0"};
  for (const char* k : keys)
    for (const char* v : values) {
      // One variable at a time over an empty document: 13 names by 17 values gives 221 loads.
      auto r = NorladConfig::from_toml("", "x", "NORLA", {{k, v}});
      if (!r.ok()) {
        EXPECT_FALSE(r.error().to_string().empty()) << k << "=" << v;
      }
    }
}
