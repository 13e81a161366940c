// Loading the node configuration: sections, shared value readers, environment overrides, errors,
// and the written default configuration read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"

using norlad::config::NorladConfig;
using Env = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

namespace {

// Turns a load into one comparable string: the error text, or "<ok>" when it loads, so a table can
// check both outcomes alike. The text is passed in directly; the path is just the source name that
// some messages end with.
std::string load_error(std::string_view toml, const Env& env = {}) {
  auto r = NorladConfig::from_toml(toml, "/etc/norlad.toml", "NORLA", env);
  if (r.ok()) return "<ok>";
  return r.error().to_string();
}

// A failed load records a non-fatal failure and yields the default configuration, so the caller's
// later expectations still run and may fail as well. Look at the first failure in the log.
NorladConfig load_ok(std::string_view toml, const Env& env = {}) {
  auto r = NorladConfig::from_toml(toml, "/etc/norlad.toml", "NORLA", env);
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  return r.ok() ? std::move(r).value() : NorladConfig{};
}

using platform::test_support::TempDir;

}  // namespace

TEST(NorladConfig, DefaultsWithoutFileOrEnvironment) {
  // Neither a path nor variables: the environment is passed in as an empty list, so the variables
  // of the machine running the test play no part.
  auto r = NorladConfig::load_with_env(std::nullopt, "NORLA", {});
  ASSERT_TRUE(r.ok());
  const NorladConfig& c = *r;
  EXPECT_TRUE(c.consensus.checkpoint_sync);
  EXPECT_TRUE(c.network.network.is_production());
  // The default network is the production one, and its listen address is the unspecified IPv6
  // address with port 18233.
  EXPECT_EQ(c.network.listen_addr.to_string(), "[::]:18233");
  EXPECT_EQ(c.network.initial_mainnet_peers.size(), 5u);
  EXPECT_TRUE(c.network.initial_testnet_peers.empty());
  EXPECT_EQ(c.tracing.buffer_limit, 128000u);
  // No log file by default, because no progress bar is set either; setting one fills this in.
  EXPECT_FALSE(c.tracing.log_file);
  EXPECT_EQ(c.rpc.max_response_body_size, 52428800u);
  EXPECT_EQ(c.mempool.max_datacarrier_bytes, 83u);
  EXPECT_EQ(c.health.ready_max_tip_age, std::chrono::seconds(300));
  EXPECT_EQ(c.dravod_compat.restart_backoff_max, std::chrono::seconds(300));
  // Catches a field not listed above whose loaded default differs from its in-memory default.
  EXPECT_EQ(c, NorladConfig{});
}

// The default network is one the start-up profile check accepts, however the section is reached: no
// file, a section without the `network` key, or an environment override of another key.
TEST(NorladConfig, DefaultNetworkIsBrelmProductionWithoutPeers) {
  // Four ways to the same network: no text, an empty section, a section with another key, and the
  // name spelled out.
  const std::string sources[] = {"", "[network]\n", "[network]\ncompact_block_relay = false\n",
                                 "[network]\nnetwork = \"Brelm\"\n"};
  for (const auto& text : sources) {
    SCOPED_TRACE(text);
    const NorladConfig cfg = load_ok(text);
    EXPECT_TRUE(cfg.network.network.is_production());
    EXPECT_TRUE(cfg.network.initial_testnet_peers.empty());
    EXPECT_EQ(cfg.network.listen_addr.to_string(), "[::]:18233");
    // Compares the whole section with the defaults. It also holds for the third text, so
    // compact_block_relay = false is itself the default.
    EXPECT_TRUE(norlad::components::network::same_config(cfg.network, NorladConfig{}.network));
  }
  // An override creates the network section without its network key, which must still give the
  // production default and an empty peer list.
  auto env = NorladConfig::load_with_env(std::nullopt, "NORLA", {{"NORLA_NETWORK__LISTEN_ADDR", "127.0.0.1:28233"}});
  ASSERT_TRUE(env.ok()) << env.error().to_string();
  EXPECT_TRUE(env->network.network.is_production());
  EXPECT_TRUE(env->network.initial_testnet_peers.empty());
  // The family's test network keeps its seeders; the family's seeders stay refused on Brelm.
  EXPECT_EQ(load_ok("[network]\nnetwork = \"Testnet\"\n").network.initial_testnet_peers.size(), 3u);
  // The seed is taken from the live default list and not typed in, so the test follows changes to
  // that list.
  auto seeded = NorladConfig::from_toml(
      "[network]\nnetwork = \"Brelm\"\ninitial_peers = [\"" +
          std::string(norla_network::default_testnet_peers().entries()[0]) + "\"]\n",
      "seeded");
  ASSERT_FALSE(seeded.ok());
  EXPECT_NE(seeded.error().to_string().find("Dravo seeds are not bRelm peers"), std::string::npos)
      << seeded.error().to_string();
}

TEST(NorladConfig, DefaultWrittenAndReadBackIsIdentical) {
  const NorladConfig def;
  auto text = def.to_toml();
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  // One contiguous match checks three things: the order of the keys, their written form, and that
  // unset options such as filter leave no line between them.
  EXPECT_NE(text->find("[tracing]\nuse_color = true\nforce_use_color = false\nbuffer_limit = 128000\n"
                       "log_format = \"text\"\nuse_journald = false\n"),
            std::string::npos)
      << *text;
  // An unset option is left out entirely and not written as an empty value.
  EXPECT_EQ(text->find("progress_bar"), std::string::npos);
  // A section with nothing to write keeps its heading, so the section list in the file stays
  // complete.
  EXPECT_NE(text->find("[notify]\n\n"), std::string::npos);
  // Durations are written in units and not as a count of seconds: 300 seconds becomes "5m", and
  // the 61-second crawl interval below becomes "1m 1s".
  EXPECT_NE(text->find("ready_max_tip_age = \"5m\""), std::string::npos);
  EXPECT_NE(text->find("eviction_memory_time = \"1h\""), std::string::npos);
  EXPECT_NE(text->find("crawl_new_peer_interval = \"1m 1s\""), std::string::npos);
  EXPECT_NE(text->find("reject_shielded_pools = []"), std::string::npos);
  // Section order is the record's.
  EXPECT_LT(text->find("[consensus]"), text->find("[metrics]"));
  EXPECT_LT(text->find("[health]"), text->find("[dravod_compat]"));
  // Read with an empty environment, so the comparison depends on the written text alone.
  auto back = NorladConfig::from_toml(*text, "written", "NORLA", {});
  ASSERT_TRUE(back.ok()) << back.error().to_string() << "\n" << *text;
  EXPECT_EQ(*back, def);
}

TEST(NorladConfig, NonDefaultValuesRoundTrip) {
  // Several values sit on the edge of their type: 255 for an 8-bit field and 4294967295 for 32-bit
  // ones. LoadErrors feeds the next number up and expects a refusal. Lists with repeats and a
  // negative block count are included too.
  const char* doc = R"(
[network]
network = "Regtest"
listen_addr = "127.0.0.1:9999"
external_addr = "[2001:db8::1]:8233"
initial_peers = ["a:1", "b:2", "a:1"]
cache_dir = "/var/cache/peers"
crawl_new_peer_interval = "2m"
[tracing]
filter = "debug"
endpoint_addr = "[::1]:3000"
progress_bar = "summary"
log_file = "/var/log/norlad.log"
log_format = "json"
opentelemetry_sample_percent = 255
[state]
cache_dir = "/srv/norla"
should_backup_non_finalized_state = false
delete_old_database = false
debug_skip_non_finalized_state_backup_task = true
debug_stop_at_height = 4294967295
debug_validity_check_interval = "90s"
[mempool]
debug_enable_at_height = 7
max_datacarrier_bytes = 0
reject_shielded_pools = ["harvenel", "velmont", "harvenel"]
[rpc]
listen_addr = "127.0.0.1:8232"
rpc_user = "u"
rpc_password_file = "/run/pw"
max_response_body_size = 4294967295
[health]
listen_addr = "0.0.0.0:8080"
ready_max_blocks_behind = -3
[mining]
extra_coinbase_data = "hello"
internal_miner = true
[dravod_compat]
enabled = true
dravod_source = "embedded"
dravod_extra_args = ["-debug=net"]
block_gossip_peer_ips = ["10.0.0.5", "::1"]
p2p_connect_addr = "127.0.0.1:18233"
restart_backoff = "0s"
)";
  const NorladConfig c = load_ok(doc);
  EXPECT_TRUE(c.network.network.is_regtest());
  // initial_peers lands in the test-network list even on Regtest. Three entries are given and two
  // remain: the repeated "a:1" is dropped and the order of first appearance is kept.
  EXPECT_EQ(c.network.initial_testnet_peers.entries(), (std::vector<std::string>{"a:1", "b:2"}));
  // Unlike the peer list, this one keeps its repeated entry, so the count stays at three.
  EXPECT_EQ(c.mempool.reject_shielded_pools.size(), 3u);
  // The state section reaches the state service whole.
  const auto state = c.state.state_config();
  // Each state value below differs from what an untouched section would pass on, or is set
  // explicitly above, so a field lost on the way shows up.
  EXPECT_EQ(state.cache_dir, std::filesystem::path("/srv/norla"));
  EXPECT_FALSE(state.should_backup_non_finalized_state);
  EXPECT_FALSE(state.delete_old_database);
  EXPECT_TRUE(state.debug_skip_non_finalized_state_backup_task);
  auto text = c.to_toml();
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  auto back = NorladConfig::from_toml(*text, "written", "NORLA", {});
  ASSERT_TRUE(back.ok()) << back.error().to_string() << "\n" << *text;
  EXPECT_EQ(*back, c) << *text;
}

TEST(NorladConfig, LoadErrors) {
  // A value of no network form (a misspelt name among them) is refused with the reader's own text.
  static constexpr const char* kNoNetworkVariant =
      "data did not match any variant of untagged enum DNetwork for key `network.network`";
  struct Case {
    const char* toml;
    // A null pointer means the load must fail but the wording is left open, as for errors whose
    // text comes from the TOML parser.
    const char* error;
  };
  // The table fixes where each message stops. Wrong types for plain values name the key and end
  // with the source file; errors raised by a field's own reader stop after the key. Older names
  // count as the same field, so lookahead_limit next to checkpoint_verify_concurrency_limit is a
  // duplicate, as is new_peer_interval next to crawl_new_peer_interval.
  const Case cases[] = {
      {"[RPC]\n", "unknown field `RPC`, expected one of `consensus`, `metrics`, `network`, `state`, `tracing`, `sync`, "
                  "`mempool`, `notify`, `rpc`, `mining`, `health`, `dravod_compat`"},
      {"[tracing]\nuse_colour = true\n",
       "unknown field `use_colour`, expected one of `use_color`, `force_use_color`, `filter`, `buffer_limit`, "
       "`endpoint_addr`, `flamegraph`, `progress_bar`, `log_file`, `log_format`, `use_journald`, "
       "`opentelemetry_endpoint`, `opentelemetry_service_name`, `opentelemetry_sample_percent` for key `tracing`"},
      {"[tracing]\nuse_color = \"maybe\"\n",
       "invalid type: string \"maybe\", expected a boolean for key `tracing.use_color` in /etc/norlad.toml"},
      {"[tracing]\nlog_format = \"JSON\"\n",
       "unknown variant `JSON`, expected `text` or `json` for key `tracing.log_format`"},
      {"[tracing]\nopentelemetry_sample_percent = 256\n",
       "invalid type: 64-bit unsigned integer `256`, expected an unsigned 8 bit integer for key "
       "`tracing.opentelemetry_sample_percent` in /etc/norlad.toml"},
      {"[metrics]\nendpoint_addr = \"localhost:9999\"\n", "invalid socket address syntax for key `metrics.endpoint_addr`"},
      {"notify = 5\n", "invalid type: integer `5`, expected struct Config for key `notify`"},
      {"tracing = 5\n", "invalid type: integer `5`, expected struct InnerConfig for key `tracing`"},
      {"[rpc]\nmax_response_body_size = 4294967296\n",
       "invalid type: 64-bit unsigned integer `4294967296`, expected an unsigned 32 bit integer for key "
       "`rpc.max_response_body_size` in /etc/norlad.toml"},
      {"[sync]\ndownload_concurrency_limit = -1\n",
       "invalid type: 64-bit integer `-1`, expected an unsigned 64 bit or less integer for key "
       "`sync.download_concurrency_limit` in /etc/norlad.toml"},
      {"[sync]\nlookahead_limit = 800\ncheckpoint_verify_concurrency_limit = 900\n",
       "duplicate field `checkpoint_verify_concurrency_limit` for key `sync`"},
      {"[sync]\nfoo = 1\n",
       "unknown field `foo`, expected one of `download_concurrency_limit`, `max_concurrent_block_requests`, "
       "`checkpoint_verify_concurrency_limit`, `lookahead_limit`, `full_verify_concurrency_limit`, "
       "`parallel_cpu_threads` for key `sync`"},
      {"[consensus]\ndebug_skip_parameter_preload = {}\n",
       "invalid type: map, expected a boolean for key `consensus.debug_skip_parameter_preload` in /etc/norlad.toml"},
      {"consensus = [\"nope\"]\n",
       "invalid type: string \"nope\", expected a boolean for key `consensus[0]` in /etc/norlad.toml"},
      {"[mempool]\neviction_memory_time = 90\n",
       "invalid value: string \"90\", expected a duration for key `mempool.eviction_memory_time`"},
      {"[mempool]\nreject_shielded_pools = \"harvenel\"\n",
       "invalid type: string \"harvenel\", expected a sequence for key `mempool.reject_shielded_pools`"},
      {"[mempool]\nreject_shielded_pools = [\"Harvenel\"]\n",
       "unknown variant `Harvenel`, expected one of `velmont`, `tesmara`, `harvenel` for key "
       "`mempool.reject_shielded_pools[0]`"},
      {"[state]\nCache_Dir = \"/x\"\n", nullptr},
      {"[state]\ndebug_stop_at_height = 4294967296\n", nullptr},
      {"[health]\nready_max_tip_age = \"300\"\n",
       "invalid value: string \"300\", expected a duration for key `health.ready_max_tip_age`"},
      {"[health]\nready_max_tip_age = 300\n",
       "invalid value: string \"300\", expected a duration for key `health.ready_max_tip_age`"},
      {"[mining]\nminer_address = \"not an address\"\n", nullptr},
      {"[dravod_compat]\ndravod_source = \"managed\"\n",
       "unknown variant `managed`, expected `path` or `embedded` for key `dravod_compat.dravod_source`"},
      {"[dravod_compat]\ndravod_extra_args = \"-debug=net\"\n", nullptr},
      {"[dravod_compat]\nblock_gossip_peer_ips = [\"10.0.0.5:8233\"]\n",
       "data did not match any variant of untagged enum PeerIpsField for key `dravod_compat.block_gossip_peer_ips`"},
      {"[network]\nnetwork = \"mainnet\"\n", kNoNetworkVariant},
      {"[network]\nnetwork = \"regtest\"\n", kNoNetworkVariant},
      {"[network]\nnetwork = 7\n", kNoNetworkVariant},
      {"[network]\ncache_dir = 3\n", "data did not match any variant of untagged enum CacheDir for key `network.cache_dir`"},
      {"[network]\ninitial_peers = []\ninitial_testnet_peers = []\n", "duplicate field `initial_peers` for key `network`"},
      {"[network]\ncrawl_new_peer_interval = \"1m\"\nnew_peer_interval = \"1m\"\n",
       "duplicate field `crawl_new_peer_interval` for key `network`"},
      {"[network]\ncrawl_new_peer_interval = \"61\"\n",
       "invalid value: string \"61\", expected a duration for key `network.crawl_new_peer_interval`"},
      {"[network]\nnetwork = \"Brelm\"\ninitial_peers = [\"dnsseed.testnet.dravo-mainnet.net:18233\"]\n",
       "configure bRelm peers explicitly; Dravo seeds are not bRelm peers for key `network`"},
      {"[network]\nnetwork = \"Brelm\"\ninitial_peers = []\n[network.testnet_parameters]\n",
       "bRelm production consensus parameters are fixed for key `network`"},
      {"[network]\nlisten_addr = \"localhost:8233\"\n",
       "invalid IP address syntax; Hint: addresses can be a IPv4, IPv6 (with brackets), or a DNS name, the port is "
       "optional for key `network`"},
      {"[network]\ninitial_peers = \"a:1\"\n",
       "invalid type: string \"a:1\", expected a sequence for key `network.initial_peers`"},
      {"not toml = = 1\n", nullptr},
  };
  for (const auto& c : cases) {
    if (!c.toml) continue;
    const std::string got = load_error(c.toml);
    if (c.error) {
      // The whole text is compared, so adding, renaming or reordering a field changes the
      // "expected one of" lists here and must be matched in this table.
      EXPECT_EQ(got, c.error) << c.toml;
    } else {
      // load_error returns "<ok>" for a successful load, so anything else is a refusal.
      EXPECT_NE(got, "<ok>") << c.toml;
    }
  }
}

TEST(NorladConfig, BrelmRefusesFamilySeedsInEveryForm) {
  for (const auto& seed : norla_network::default_mainnet_peers()) {
    // Cuts at the last colon, leaving the host without its port.
    std::string host = seed.substr(0, seed.rfind(':'));
    // The cast to unsigned char is required: toupper has undefined behaviour for negative char
    // values.
    for (auto& ch : host) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Four spellings of one seed: upper case with two trailing dots, upper case with another port,
    // upper case without a port, and the entry as listed. The refusal must therefore ignore case,
    // port and trailing dots.
    for (const std::string& entry : {host + "..", host + ":1", host, seed}) {
      EXPECT_EQ(load_error("[network]\nnetwork = \"Brelm\"\ninitial_peers = [\"" + entry + "\"]\n"),
                "configure bRelm peers explicitly; Dravo seeds are not bRelm peers for key `network`")
          << entry;
    }
  }
}

TEST(NorladConfig, SectionValueEdges) {
  // Extra coinbase data is limited in bytes, not characters.
  EXPECT_EQ(load_error("[mining]\nextra_coinbase_data = \"" + std::string(86, 'x') + "\"\n"), "<ok>");
  // One byte over the limit: 86 characters load just above, 87 are refused.
  EXPECT_EQ(load_error("[mining]\nextra_coinbase_data = \"" + std::string(87, 'x') + "\"\n"),
            "extra_coinbase_data is 87 bytes, but the maximum is 86 for key `mining.extra_coinbase_data`");
  std::string two_byte;
  // Each round adds one two-byte character, giving 44 characters in 88 bytes. Dropping the first
  // leaves 43 characters in exactly 86 bytes, which loads. A limit on characters would accept
  // both.
  for (int i = 0; i < 44; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(load_error("[mining]\nextra_coinbase_data = \"" + two_byte.substr(2) + "\"\n"), "<ok>");
  EXPECT_EQ(load_error("[mining]\nextra_coinbase_data = \"" + two_byte + "\"\n"),
            "extra_coinbase_data is 88 bytes, but the maximum is 86 for key `mining.extra_coinbase_data`");

  // The legacy preload key is read and dropped; the legacy sync names fill the current fields.
  auto c = load_ok("[consensus]\ndebug_skip_parameter_preload = true\n[sync]\nlookahead_limit = 800\n"
                   "max_concurrent_block_requests = 0\n");
  EXPECT_TRUE(c.consensus.checkpoint_sync);
  // 800 was given as lookahead_limit and arrives in the current field.
  EXPECT_EQ(c.sync.checkpoint_verify_concurrency_limit, 800u);
  // Zero is taken as written here; the fallback for zero belongs to the network section's peer
  // limits and crawl interval.
  EXPECT_EQ(c.sync.download_concurrency_limit, 0u);

  // Progress bars: "detailed" or anything else (summary); a log file follows unless given.
  c = load_ok("[tracing]\nprogress_bar = \"whatever\"\nlog_file = \"/tmp/x.log\"\n");
  // An unknown progress bar word is not an error, in contrast to log_format, where an unknown word
  // is refused.
  EXPECT_EQ(c.tracing.progress_bar, norlad::components::tracing::ProgressConfig::Summary);
  EXPECT_EQ(c.tracing.log_file, fs::path("/tmp/x.log"));
  // No log file is given this time, so the progress bar brings in the default path. Checking
  // buffer_limit too shows that the section's other keys are still read.
  c = load_ok("[tracing]\nprogress_bar = \"detailed\"\nbuffer_limit = 10\n");
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(c.tracing.log_file);
  EXPECT_EQ(c.tracing.log_file->filename(), "norlad.log");
  EXPECT_EQ(c.tracing.buffer_limit, 10u);

  // Positional sections; missing trailing elements take defaults.
  c = load_ok("consensus = [false]\nsync = [1, 2]\n");
  EXPECT_FALSE(c.consensus.checkpoint_sync);
  // The second array element fills the second field in the section's order, the one the error
  // texts list as checkpoint_verify_concurrency_limit.
  EXPECT_EQ(c.sync.checkpoint_verify_concurrency_limit, 2u);
  // The array has two elements, so the third field was not given and takes its default of 20.
  EXPECT_EQ(c.sync.full_verify_concurrency_limit, 20u);

  // The optional interval: empty text, from the file or the environment, leaves it unset; other text must
  // be a duration.
  EXPECT_FALSE(load_ok("[state]\ndebug_validity_check_interval = \"\"\n").state.debug_validity_check_interval);
  EXPECT_FALSE(load_ok("", {{"NORLA_STATE__DEBUG_VALIDITY_CHECK_INTERVAL", ""}}).state.debug_validity_check_interval);
  // The same variable with text is parsed as a duration, so only the empty string means unset.
  EXPECT_EQ(load_ok("", {{"NORLA_STATE__DEBUG_VALIDITY_CHECK_INTERVAL", "90s"}}).state.debug_validity_check_interval,
            std::chrono::seconds(90));
  EXPECT_NE(load_error("[state]\ndebug_validity_check_interval = \"soon\"\n").find("expected a duration"),
            std::string::npos);

  // Durations in any accepted form.
  c = load_ok("[health]\nready_max_tip_age = \"1h\"\n[mempool]\neviction_memory_time = \"1m 30s\"\n");
  EXPECT_EQ(c.health.ready_max_tip_age, std::chrono::hours(1));
  // Units add up: one minute and 30 seconds make 90 seconds.
  EXPECT_EQ(c.mempool.eviction_memory_time, std::chrono::seconds(90));

  // The JSON-array string form of the legacy node's lists.
  c = load_ok("[dravod_compat]\ndravod_extra_args = '[\"-debug=net\", \"-printtoconsole\"]  '\n");
  // The blanks after the closing bracket are accepted as part of the JSON text, whereas the "x" in
  // the next check is refused. TOML's single quotes keep the inner double quotes as they are.
  EXPECT_EQ(c.dravod_compat.dravod_extra_args, (std::vector<std::string>{"-debug=net", "-printtoconsole"}));
  EXPECT_NE(load_error("[dravod_compat]\ndravod_extra_args = '[\"a\"] x'\n").find(
                "dravod_extra_args must be a sequence or a JSON string array, got: "),
            std::string::npos);
  // The JSON itself is well formed here; the load fails because the entry is an address with a
  // port where a bare IP address is needed.
  EXPECT_NE(load_error("[dravod_compat]\nblock_gossip_peer_ips = '[\"10.0.0.1:1\"]'\n")
                .find("block_gossip_peer_ips must be a sequence or a JSON string array, got: "),
            std::string::npos);
  // A refused JSON list quotes the JSON reader's reason and where it stopped.
  struct JsonCase {
    const char* value;
    const char* reason;
  };
  // Columns count from 1. In the first value the stray x is the seventh character, and in the
  // fifth the second string opens at column 6. Input that ends early reports the last character
  // read, hence column 4 for the unclosed list and column 0 for empty text.
  const JsonCase json_cases[] = {
      {"[\"a\"] x", "trailing characters at line 1 column 7"},
      {"{}", "invalid type: not a sequence, expected a sequence at line 1 column 1"},
      {"[1]", "invalid type: expected a string at line 1 column 2"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : json_cases) {
    // Wrapped in TOML single quotes, so the value reaches the JSON reader unchanged.
    const std::string text = load_error(std::string("[dravod_compat]\ndravod_extra_args = '") + c.value + "'\n");
    // A substring match, since the full message goes on to name the key.
    EXPECT_NE(text.find(std::string("dravod_extra_args must be a sequence or a JSON string array, got: ") + c.reason),
              std::string::npos)
        << c.value << ": " << text;
  }
}

TEST(NorladConfig, NetworkAddressesAndLimits) {
  struct Case {
    const char* network;
    const char* listen;
    const char* want;
  };
  // An address without a port takes the network's own: 8233 on Mainnet, 18233 on Testnet and
  // Regtest. The last two rows show the rewriting of an explicit address: an IPv4-mapped IPv6
  // address becomes plain IPv4, and the scope after the percent sign is dropped.
  const Case cases[] = {
      {"Mainnet", "0.0.0.0", "0.0.0.0:8233"},
      {"Testnet", "0.0.0.0", "0.0.0.0:18233"},
      {"Regtest", "::1", "[::1]:18233"},
      {"Mainnet", "[::ffff:127.0.0.1]:9000", "127.0.0.1:9000"},
      {"Mainnet", "[fe80::1%3]:9000", "[fe80::1]:9000"},
  };
  for (const auto& c : cases) {
    auto cfg = load_ok(std::string("[network]\nnetwork = \"") + c.network + "\"\nlisten_addr = \"" + c.listen + "\"\n");
    EXPECT_EQ(cfg.network.listen_addr.to_string(), c.want) << c.listen;
  }
  // Zero peer limits fall back with a warning each, the per-address limit first, naming the key and
  // carrying the configured value.
  ASSERT_TRUE(platform::log::set_filter("warn"));
  // The fallback is visible only as a log line, so standard error is captured around the load.
  testing::internal::CaptureStderr();
  auto cfg = load_ok("[network]\npeerset_initial_target_size = 0\nmax_connections_per_ip = 0\n");
  // Reading the captured text also ends the capture, which has to happen before the next
  // CaptureStderr.
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cfg.network.peerset_initial_target_size, 25u);
  EXPECT_EQ(cfg.network.max_connections_per_ip, 1u);
  const auto per_ip = logged.find("max_connections_per_ip should be greater than 0, using default value of 1 instead");
  const auto target = logged.find("peerset_initial_target_size should be greater than 0, using default value of 25 instead");
  // Both positions must exist before they are compared; npos is the largest value and would make
  // the order check misleading.
  ASSERT_NE(per_ip, std::string::npos) << logged;
  ASSERT_NE(target, std::string::npos) << logged;
  EXPECT_LT(per_ip, target);
  // The warning shows the configured value in this form, and so tells a written zero from a key
  // that was left out.
  EXPECT_NE(logged.find("Some(0)"), std::string::npos) << logged;
  // The key is named in the message text itself and must not be repeated as a separate field,
  // quoted or bare.
  EXPECT_EQ(logged.find("non_zero_config_field=max_connections_per_ip"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("non_zero_config_field=\"max_connections_per_ip\""), std::string::npos) << logged;
  // A zero crawl interval, which the crawler's timer cannot run with, falls back the same way.
  testing::internal::CaptureStderr();
  cfg = load_ok("[network]\ncrawl_new_peer_interval = \"0s\"\n");
  // The replacement is the same 61 seconds the default configuration uses, and the message writes
  // it as "1m 1s".
  EXPECT_EQ(cfg.network.crawl_new_peer_interval, std::chrono::seconds(61));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "crawl_new_peer_interval should be greater than 0, using default value of 1m 1s instead"),
            std::string::npos);
  testing::internal::CaptureStderr();
  // The counterpart: a non-zero limit is kept and gives no fallback warning.
  cfg = load_ok("[network]\npeerset_initial_target_size = 3\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("should be greater than 0"), std::string::npos);
  ASSERT_TRUE(platform::log::set_filter("info"));  // the process default, for the tests that follow
  // This key was left out, so its default of 1 applies, silently as the check above shows.
  EXPECT_EQ(cfg.network.max_connections_per_ip, 1u);
  EXPECT_EQ(cfg.network.peerset_initial_target_size, 3u);
  // Brelm does accept peers as long as they are not the refused seeds; leaving out listen_addr
  // also shows the production port.
  cfg = load_ok("[network]\nnetwork = \"Brelm\"\ninitial_peers = [\"peer.brelm.example:18233\"]\n");
  EXPECT_TRUE(cfg.network.network.is_production());
  EXPECT_EQ(cfg.network.listen_addr.port, 18233);
  // Mainnet ignores test-network parameters; a table with `params` is regtest whatever `regtest` says.
  cfg = load_ok("[network]\nnetwork = \"Mainnet\"\n[network.testnet_parameters]\nnetwork_name = \"x\"\n");
  EXPECT_TRUE(cfg.network.network.is_mainnet());
  cfg = load_ok("[network.network]\nregtest = false\n[network.network.params]\n");
  EXPECT_TRUE(cfg.network.network.is_regtest());
  // The written forms read back as the same networks.
  for (const char* net : {"\"Testnet\"", "{ params = {} }"}) {
    // One named network and one regtest table with empty parameters. Both go through to_toml and
    // must come back equal.
    auto c = load_ok(std::string("[network]\nnetwork = ") + net + "\n");
    auto text = c.to_toml();
    ASSERT_TRUE(text.ok());
    auto back = NorladConfig::from_toml(*text, "written", "NORLA", {});
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back->network.network, c.network.network) << net;
  }
}

// Whatever the node writes, it reads back as the same configuration: every section, and configured
// networks with every parameter they carry.
TEST(NorladConfig, WrittenConfigurationsReadBack) {
  namespace np = norla_chain::parameters;
  // A real address from the public test network's funding streams gives the cases below one that
  // encodes correctly. Each at() throws if the entry is missing, which fails the test at once.
  const std::string address = np::default_testnet_funding_streams()
                                  .at(1)
                                  .recipients.at(np::FundingStreamReceiver::Tolverin)
                                  .addresses.at(0)
                                  .to_string();
  // Builds the hash as TOML array elements. The separator is added only when text is already
  // there, so bytes 1, 2 and 3 would give "1, 2, 3" with no leading comma.
  std::string genesis;
  for (std::uint8_t b : np::Network::default_testnet().parameters()->genesis_hash())
    genesis += (genesis.empty() ? "" : ", ") + std::to_string(b);
  std::string block_hash;
  // Gives "1, 2, ..., 32": 32 distinct values, so a dropped or reordered byte changes the hash.
  for (int i = 0; i < 32; ++i) block_hash += (i ? ", " : "") + std::to_string(i + 1);
  // Regtest gets its own genesis text for the height 0 checkpoint of the last case.
  std::string regtest_genesis;
  for (std::uint8_t b : np::Network::default_regtest().parameters()->genesis_hash())
    regtest_genesis += (regtest_genesis.empty() ? "" : ", ") + std::to_string(b);

  struct Case {
    const char* name;
    std::string toml;
    // Switches on the extra checks on the written form. False for a case that ends on a named
    // network without parameters of its own.
    bool configured;  // the network is neither a named one nor the default of its kind
    // The default lets a case leave this out, and a null pointer skips the check.
    const char* written_part = nullptr;  // a text the written form holds
  };
  // The cases mix the ways of giving a network: by name, by name with testnet_parameters, as its
  // own table, and as a params table. In "configured test network" one address appears in two
  // disbursements, of 5000 and 7, so a writer that merged entries by address would lose one. Its
  // two funding stream entries must likewise both survive.
  const Case cases[] = {
      {"defaults", "", false},
      {"every section changed",
       "[consensus]\ncheckpoint_sync = false\n[network]\nnetwork = \"Mainnet\"\nlisten_addr = \"127.0.0.1:9000\"\n"
       "external_addr = \"192.0.2.1:8233\"\ncompact_block_relay = true\ncache_dir = \"/tmp/peers\"\n"
       "initial_mainnet_peers = [\"a.example:8233\"]\ninitial_peers = [\"b.example:18233\"]\n"
       "peerset_initial_target_size = 7\ncrawl_new_peer_interval = \"1h 1m 40s\"\nmax_connections_per_ip = 3\n"
       "[state]\ncache_dir = \"/tmp/state\"\n[sync]\ndownload_concurrency_limit = 11\n"
       "[mempool]\ntx_cost_limit = 1000000\n[rpc]\nlisten_addr = \"127.0.0.1:8232\"\n",
       false},
      {"public test network", "[network]\nnetwork = \"Testnet\"\n", false},
      {"crawl interval below the second", "[network]\ncrawl_new_peer_interval = \"1s 500ms\"\n", false,
       "crawl_new_peer_interval = \"1s 500ms\""},
      {"configured test network",
       "[network]\nnetwork = \"Testnet\"\ninitial_peers = [\"peer.example:18233\"]\n"
       "[network.testnet_parameters]\nnetwork_name = \"Custom_1\"\nnetwork_magic = [1, 2, 3, 4]\n"
       "slow_start_interval = 0\ndisable_pow = true\npre_farrund_halving_interval = 500\n"
       "nsm_reissuance_height = 400\ntemporary_tesmara_disabling_soft_fork_height = 700\n"
       "initial_nsm_value_balance = 12345\nextend_funding_stream_addresses_as_required = true\n"
       "checkpoints = [[0, [" + genesis + "]], [100, [" + block_hash + "]]]\n"
       "lockbox_disbursements = [{ address = \"" + address + "\", amount = 5000 }, { address = \"" + address +
           "\", amount = 7 }]\n"
       "[network.testnet_parameters.activation_heights]\nBeforeCravensole = 1\nCravensole = 1\nVelmont = 1\n"
       "Farrund = 1\nLunderset = 1\nWorsel = 1\nNU5 = 1\nNU6 = 10\nNU7 = 300\n"
       "[[network.testnet_parameters.funding_streams]]\nheight_range = { start = 10, end = 60 }\n"
       "recipients = [{ receiver = \"Deferred\", numerator = 12 }, { receiver = \"Tolverin\", numerator = 8, "
       "addresses = [\"" + address + "\"] }]\n"
       "[[network.testnet_parameters.funding_streams]]\nheight_range = { start = 60, end = 90 }\n"
       "recipients = [{ receiver = \"Deferred\", numerator = 20 }]\n",
       true},
      {"configured regtest",
       "[network]\nnetwork = \"Regtest\"\n[network.testnet_parameters]\nnsm_reissuance_height = 400\n"
       "initial_nsm_value_balance = 99\nshould_allow_unshielded_coinbase_spends = true\n"
       "extend_funding_stream_addresses_as_required = true\n"
       "lockbox_disbursements = [{ address = \"" + address + "\", amount = 50 }]\n"
       "[network.testnet_parameters.activation_heights]\nNU5 = 1\nNU6 = 5\nNU7 = 300\n"
       "[[network.testnet_parameters.funding_streams]]\nheight_range = { start = 5, end = 30 }\n"
       "recipients = [{ receiver = \"Tolverin\", numerator = 8, addresses = [\"" + address + "\"] }]\n",
       true},
      // The public test network's checkpoint list is written as `true`; the two period keys travel as
      // `funding_streams` entries.
      {"configured test network with the default checkpoints and both period keys",
       "[network]\nnetwork = \"Testnet\"\ninitial_peers = [\"peer.example:18233\"]\n"
       "[network.testnet_parameters]\nnetwork_magic = [9, 8, 7, 6]\nslow_start_interval = 0\ncheckpoints = true\n"
       "lockbox_disbursements = [{ address = \"" + address + "\", amount = 1 }]\n"
       "[network.testnet_parameters.activation_heights]\nBeforeCravensole = 1\nCravensole = 1\nVelmont = 1\nFarrund = 1\n"
       "Lunderset = 1\nWorsel = 1\nNU5 = 1\nNU6 = 20\n"
       "[network.testnet_parameters.pre_nu6_funding_streams]\nheight_range = { start = 2, end = 20 }\n"
       "recipients = [{ receiver = \"Deferred\", numerator = 3 }]\n"
       "[network.testnet_parameters.post_nu6_funding_streams]\n"
       "recipients = [{ receiver = \"Deferred\", numerator = 4 }]\n",
       true, "checkpoints = true\n"},
      // The two table forms of `network` itself: the parameter table, and `params` beside an ignored `regtest`.
      {"test network given as the network's own table",
       "[network]\ninitial_peers = [\"peer.example:18233\"]\n[network.network]\nnetwork_name = \"Table_net\"\n"
       "network_magic = [5, 5, 5, 5]\nslow_start_interval = 0\nlockbox_disbursements = [{ address = \"" + address + "\", amount = 9 }]\n"
       "[network.network.activation_heights]\nNU5 = 1\nNU6 = 2\n",
       true},
      {"regtest given as a params table with its own checkpoints",
       "[network]\n[network.network]\nregtest = false\n[network.network.params]\n"
       "checkpoints = [[0, [" + regtest_genesis + "]]]\n"
       "lockbox_disbursements = [{ address = \"" + address + "\", amount = 70 }]\n"
       "[network.network.params.activation_heights]\nNU5 = 1\nNU7 = 1\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NorladConfig loaded = load_ok(c.toml);
    // Makes sure a case marked as configured really departs from the defaults; otherwise the
    // checks on the written parameters would prove little.
    if (c.configured) {
      EXPECT_FALSE(loaded.network.network.is_default_testnet());
      EXPECT_FALSE(loaded.network.network == np::Network::default_regtest());
    }
    auto written = loaded.to_toml();
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    // A configured network's parameters travel in `network` itself, every parameter key with them.
    if (c.configured) {
      // The case may have been given through testnet_parameters, but the writer uses the other
      // form, so that key name must not appear in the text.
      EXPECT_EQ(written->find("testnet_parameters"), std::string::npos) << *written;
      for (const char* key : {"funding_streams", "lockbox_disbursements", "checkpoints", "activation_heights"})
        EXPECT_NE(written->find(key), std::string::npos) << key << "\n" << *written;
      // This fragment is common to the pre_nu6 and post_nu6 keys, so one search rules out both.
      EXPECT_EQ(written->find("_nu6_funding_streams"), std::string::npos) << *written;
    }
    if (c.written_part) {
      EXPECT_NE(written->find(c.written_part), std::string::npos) << *written;
    }
    // The read-back gets no environment, so the written text alone must restore the configuration.
    auto back = NorladConfig::from_toml(*written, "written", "NORLA", {});
    // Fatal, since the lines below dereference the result.
    ASSERT_TRUE(back.ok()) << back.error().to_string() << "\n" << *written;
    EXPECT_TRUE(*back == loaded) << *written;
    // Part of the comparison above, but checked by itself so a failure shows whether the network
    // is what differs.
    EXPECT_TRUE(back->network.network == loaded.network.network) << *written;
    // Writing is stable: the read-back configuration writes the same text.
    auto again = back->to_toml();
    ASSERT_TRUE(again.ok());
    // Equality of configurations is not enough here: the text must match as well, so repeated
    // saves do not keep changing the file.
    EXPECT_EQ(*again, *written);
  }
}

TEST(NorladConfig, TestnetParameters) {
  struct Case {
    // Placed straight after the section heading, so it may start with plain keys and then open
    // further tables.
    std::string params;  // body of [network.testnet_parameters]
    const char* error;   // nullptr: loads
  };
  // Several values lie one step past a limit: a name of 31 characters against 30, a height of
  // 2147483648, and a balance one above the largest amount. The last case changes an activation
  // height without giving peers, so it is refused because the default peers belong to the public
  // test network.
  const Case cases[] = {
      {"checkpoints = true\n", nullptr},
      {"network_name = \"testnet\"\n", "cannot use reserved network name"},
      {"network_name = \"" + std::string(31, 'a') + "\"\n", "is too long, must be 30 characters or less"},
      {"network_name = \"a-b\"\n", "network name must include only alphanumeric characters or '_'"},
      {"network_magic = [36, 233, 39, 100]\n", "network magic should be distinct from reserved network magics"},
      {"network_magic = [1, 2, 3]\n", "invalid length 3, expected an array of length 4"},
      {"should_allow_unshielded_coinbase_spends = false\n",
       "should_allow_unshielded_coinbase_spends is only supported on Regtest"},
      {"slow_start_interval = 2147483648\n", "heights must be less than or equal to Height::MAX"},
      {"initial_nsm_value_balance = -1\n",
       "input -1 is outside of valid range for drib Amount, valid_range=0..=2100000000000000"},
      {"initial_nsm_value_balance = 2100000000000001\n",
       "input 2100000000000001 is outside of valid range for drib Amount, valid_range=0..=2100000000000000"},
      {"checkpoints = 5\n", "data did not match any variant of untagged enum ConfiguredCheckpoints"},
      {"lockbox_disbursements = [[\"t2x\", -1]]\n",
       "input -1 is outside of valid range for drib Amount, valid_range=0..=2100000000000000"},
      {"lockbox_disbursements = [{ address = \"t2x\", ammount = 5 }]\n",
       "unknown field `ammount`, expected one of `address`, `amount`"},
      {"checkpoints = \"/nonexistent/checkpoints.txt\"\n", "could not read file at configured checkpoints file path"},
      {"funding_streams = []\n[network.testnet_parameters.post_nu6_funding_streams]\n",
       "funding_streams = [] cannot be combined with pre_nu6_funding_streams or post_nu6_funding_streams"},
      {"foo = 1\n", "unknown field `foo`"},
      {"[network.testnet_parameters.activation_heights]\nNU5 = 10\n",
       "cannot use default initial peers with incompatible testnet"},
  };
  for (const auto& c : cases) {
    const std::string doc = "[network]\nnetwork = \"Testnet\"\n[network.testnet_parameters]\n" + c.params;
    const std::string got = load_error(doc);
    if (!c.error) {
      // Only the first case takes this path; the others must fail with their given text.
      EXPECT_EQ(got, "<ok>") << doc;
    } else {
      // A substring is enough here because the key path and further text may surround the reason.
      EXPECT_NE(got.find(c.error), std::string::npos) << doc << "\ngot: " << got;
    }
  }
  auto pub = load_ok("[network]\nnetwork = \"Testnet\"\n[network.testnet_parameters]\ncheckpoints = true\n");
  // Stating the default checkpoints explicitly does not turn the public test network into a
  // configured one.
  EXPECT_TRUE(pub.network.network.is_default_testnet());
  // On regtest, name, magic and genesis hash have no effect and produce no message.
  auto reg = load_ok("[network]\nnetwork = \"Regtest\"\n[network.testnet_parameters]\nnetwork_name = \"Mainnet\"\n"
                     "network_magic = [36, 233, 39, 100]\ngenesis_hash = \"zz\"\n"
                     "should_allow_unshielded_coinbase_spends = true\n");
  EXPECT_TRUE(reg.network.network.is_regtest());
  // The array form needs exactly 18 elements.
  EXPECT_NE(load_error("[network]\nnetwork = \"Testnet\"\ntestnet_parameters = [1]\n")
                .find("invalid length 1, expected struct DTestnetParameters with 18 elements"),
            std::string::npos);
}

TEST(NorladConfig, EnvironmentOverrides) {
  // The environment wins over the file; other keys of the section stay.
  auto c = load_ok("[rpc]\nlisten_addr = \"127.0.0.1:1\"\nparallel_cpu_threads = 4\n",
                   {{"NORLA_RPC__LISTEN_ADDR", "127.0.0.1:8232"}, {"norla_RPC__INDEXER_LISTEN_ADDR", "junk"}});
  // The file's port 1 is gone: the variable replaces this key and nothing else in the section.
  EXPECT_EQ(c.rpc.listen_addr->to_string(), "127.0.0.1:8232");
  EXPECT_EQ(c.rpc.parallel_cpu_threads, 4u);
  // The prefix is matched with its case, so "norla_" in lower case is ignored. Had it been read,
  // "junk" would have failed as an address.
  EXPECT_FALSE(c.rpc.indexer_listen_addr);

  // Case after the prefix does not matter; values are typed, then converted to the key's type.
  c = load_ok("", {{"NORLA_rpc__listen_addr", "[::1]:8232"},
                   {"NORLA_TRACING__USE_COLOR", "off"},
                   {"NORLA_TRACING__FORCE_USE_COLOR", "TRUE"},
                   {"NORLA_TRACING__FILTER", "007"},
                   {"NORLA_TRACING__OPENTELEMETRY_ENDPOINT", "1e3"},
                   {"NORLA_SYNC__PARALLEL_CPU_THREADS", "2.5"},
                   {"NORLA_NOTIFY__BLOCK_NOTIFY_COMMAND", ""},
                   {"NORLA_MEMPOOL__REJECT_SHIELDED_POOLS", "velmont,harvenel"},
                   {"NORLA_DRAVOD_COMPAT__BLOCK_GOSSIP_PEER_IPS", "[\"10.0.0.5\"]"},
                   {"NORLA_NETWORK__NETWORK", "Regtest"},
                   {"NORLA_RPC__RPC_PASSWORD_FILE", "/run/pw"},
                   {"NORLA_RPC__COOKIE_DIR", "/run/cookie"}});
  EXPECT_EQ(c.rpc.listen_addr->to_string(), "[::1]:8232");
  // The word "off" is accepted as false, and "TRUE" below as true whatever its case.
  EXPECT_FALSE(c.tracing.use_color);
  EXPECT_TRUE(c.tracing.force_use_color);
  // A value that looks like a number is typed first and turned into text afterwards, so "007"
  // becomes the integer 7 and then "7". In the same way "1e3" ends up as "1000".
  EXPECT_EQ(c.tracing.filter, "7");
  EXPECT_EQ(c.tracing.opentelemetry_endpoint, "1000");
  // A fraction given for an integer key is rounded and not cut off: 2.5 becomes 3.
  EXPECT_EQ(c.sync.parallel_cpu_threads, 3u);
  // Empty text sets this option to an empty string. The validity check interval treats the same
  // input as unset.
  EXPECT_EQ(c.notify.block_notify_command, "");
  // A comma-separated value is split into a list for this key; initial_peers below does not get
  // that treatment and is refused.
  EXPECT_EQ(c.mempool.reject_shielded_pools.size(), 2u);
  // A value in brackets is read as a list, here with a single address.
  EXPECT_EQ(c.dravod_compat.block_gossip_peer_ips.size(), 1u);
  EXPECT_TRUE(c.network.network.is_regtest());
  // This variable and COOKIE_DIR name paths and not the secrets themselves, so they pass, while
  // RPC_PASSWORD and COOKIE are refused.
  EXPECT_EQ(c.rpc.rpc_password_file, fs::path("/run/pw"));
  EXPECT_EQ(c.rpc.cookie_dir, fs::path("/run/cookie"));

  struct Case {
    Env env;
    // A null pointer asks for a failure without fixing its text.
    const char* error;
  };
  // Starts with the quote that closes the key name, so an expected message is built by adding this
  // to the text ending in the key.
  const std::string sensitive =
      "' which cannot be overridden via environment variables. Use the configuration file instead to prevent process "
      "table exposure.";
  // A sensitive name is refused even with an empty value and in mixed case. A value of the wrong
  // type is reported as coming from the environment and not from a file. Items of a comma list are
  // not trimmed, so the blank after the comma stays in " harvenel" and makes it an unknown variant
  // with index 1.
  const Case cases[] = {
      {{{"NORLA_RPC__RPC_PASSWORD", ""}}, nullptr},
      {{{"NORLA_X__Api_Token", "t"}}, nullptr},
      {{{"NORLA_FOO", "1"}},
       "unknown field `foo`, expected one of `consensus`, `metrics`, `network`, `state`, `tracing`, `sync`, `mempool`, "
       "`notify`, `rpc`, `mining`, `health`, `dravod_compat`"},
      {{{"NORLA_RPC", "5"}}, "invalid type: integer `5`, expected struct Config for key `rpc`"},
      {{{"NORLA_TARGET_STATE__CACHE_DIR", "/x"}}, nullptr},
      {{{"NORLA_TRACING__USE_COLOR", "maybe"}},
       "invalid type: string \"maybe\", expected a boolean for key `tracing.use_color` in the environment"},
      {{{"NORLA_TRACING__USE_COLOR", ""}},
       "invalid type: string \"\", expected a boolean for key `tracing.use_color` in the environment"},
      {{{"NORLA_SYNC__FULL_VERIFY_CONCURRENCY_LIMIT", "-5"}},
       "invalid type: 64-bit integer `-5`, expected an unsigned 64 bit or less integer for key "
       "`sync.full_verify_concurrency_limit` in the environment"},
      {{{"NORLA_MEMPOOL__REJECT_SHIELDED_POOLS", "velmont, harvenel"}},
       "unknown variant ` harvenel`, expected one of `velmont`, `tesmara`, `harvenel` for key "
       "`mempool.reject_shielded_pools[1]`"},
      {{{"NORLA_NETWORK__INITIAL_PEERS", "a:1,b:2"}},
       "invalid type: string \"a:1,b:2\", expected a sequence for key `network.initial_peers`"},
  };
  for (const auto& k : cases) {
    // The file text is empty, so the error can only come from the variables.
    const std::string got = load_error("", k.env);
    if (k.error) {
      EXPECT_EQ(got, k.error) << k.env[0].first;
    } else {
      EXPECT_NE(got, "<ok>") << k.env[0].first;
    }
  }
  // The message quotes both the complete variable name and the last part of it, the part that made
  // it sensitive.
  EXPECT_EQ(load_error("", {{"NORLA_RPC__RPC_PASSWORD", "x"}}),
            "Environment variable 'NORLA_RPC__RPC_PASSWORD' contains sensitive key 'RPC_PASSWORD" + sensitive);
  // The section "a" does not exist, yet the error is about the sensitive key: the name check comes
  // before the fields are looked up.
  EXPECT_EQ(load_error("", {{"NORLA_A__MY_PRIVATE_KEY", "x"}}),
            "Environment variable 'NORLA_A__MY_PRIVATE_KEY' contains sensitive key 'MY_PRIVATE_KEY" + sensitive);
  // The double underscore separates levels, so under the NORLA prefix this variable means a
  // section called target_state. The first 30 characters are exactly the text up to and including
  // the comma and blank.
  EXPECT_EQ(load_error("", {{"NORLA_TARGET_STATE__CACHE_DIR", "/x"}}).substr(0, 30), "unknown field `target_state`, ");
  // The copy target's prefix takes only its own variables.
  auto t = NorladConfig::from_toml("", "x", "NORLA_TARGET", {{"NORLA_TARGET_STATE__CACHE_DIR", "/x"},
                                                               {"NORLA_STATE__CACHE_DIR", "/y"}});
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  // The value "/x" shows which variable was used; NORLA_STATE__CACHE_DIR lacks the longer prefix
  // and has no effect.
  EXPECT_EQ(t->state.cache_dir, fs::path("/x"));
}

TEST(NorladConfig, FileLoading) {
  TempDir dir;
  dir.write("node.toml", "[rpc]\nparallel_cpu_threads = 9\n");
  // The path is given without its extension and still finds node.toml.
  auto c = NorladConfig::load_with_env(dir.path() / "node", "NORLA", {});
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_EQ(c->rpc.parallel_cpu_threads, 9u);

  auto missing = NorladConfig::load_with_env(dir.path() / "absent", "NORLA", {});
  ASSERT_FALSE(missing.ok());
  // When nothing is found, the message shows the path as the caller gave it, without an added
  // extension.
  EXPECT_EQ(missing.error().to_string(), "configuration file \"" + (dir.path() / "absent").string() + "\" not found");
  // Something other than a file is named for what it is.
  const std::vector<std::pair<fs::path, std::string>> not_files{{dir.path(), "is a directory"},
                                                                {"/dev/null", "is not a regular file"}};
  // A directory and a device node both exist, so "not found" would be misleading; each gets its
  // own wording.
  for (const auto& [path, what] : not_files) {
    auto r = NorladConfig::load_with_env(path, "NORLA", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "configuration file \"" + path.string() + "\" " + what);
  }

  // A secret in the environment fails first, even without a file.
  auto secret = NorladConfig::load_with_env(dir.path() / "absent", "NORLA", {{"NORLA_RPC__COOKIE", "x"}});
  ASSERT_FALSE(secret.ok());
  // A match at position 0 means the message starts with this text, so the missing file was not
  // what got reported.
  EXPECT_EQ(secret.error().to_string().rfind("Environment variable 'NORLA_RPC__COOKIE'", 0), 0u);

  // An unclosed section heading fails in the parser, before any field is read.
  const auto bad = dir.write("bad.toml", "[rpc\n");
  auto broken = NorladConfig::load_with_env(bad, "NORLA", {});
  ASSERT_FALSE(broken.ok());
  // The parser's wording is left open, but the message must name the file.
  EXPECT_NE(broken.error().to_string().find(" in " + bad.string()), std::string::npos) << broken.error().to_string();

  const auto typed = dir.write("typed.toml", "[health]\nenforce_on_test_networks = []\n");
  auto wrong = NorladConfig::load_with_env(typed, "NORLA", {});
  ASSERT_FALSE(wrong.ok());
  // A type error found in a real file ends with that file's path, as load_error's cases do with
  // their source name.
  EXPECT_EQ(wrong.error().to_string(), "invalid type: sequence, expected a boolean for key "
                                       "`health.enforce_on_test_networks` in " + typed.string());
}

TEST(RpcCredentials, Check) {
  using norlad::components::rpc::Config;
  using K = norlad::components::rpc::StaticCredentialsError::Kind;
  TempDir dir;
  // Ends in one CRLF and one LF. The password must come out as "secret", so several line endings
  // in a row are removed, not just the last.
  const auto crlf = dir.write("crlf", "secret\r\n\n");
  const auto only_eol = dir.write("eol", "\r\n");
  // The blank before the newline belongs to the password: only line endings are removed.
  const auto spaced = dir.write("space", "secret \n");
  // A password file is its owner's alone; one that another user may read or write is refused.
  for (const auto& f : {crlf, only_eol, spaced}) fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
  const auto group_readable = dir.write("group", "secret\n");
  // Gives mode 0640. A single read bit for the group is enough for a refusal, and the message
  // check at the end relies on this exact mode.
  fs::permissions(group_readable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto world_writable = dir.write("world", "secret\n");
  // Others may write but not read, which shows that write access alone also leads to a refusal.
  fs::permissions(world_writable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
  struct Case {
    std::optional<std::string> user, password;
    std::optional<fs::path> file;
    std::optional<K> error;
    // Null without an error means no credentials are expected at all, as when nothing is
    // configured.
    const char* password_want;
  };
  // The rows also fix which problem is reported first. An empty user with no password gives
  // EmptyUser, so the user is checked before the password. A password file replaces an inline
  // password: "ignored" loses to the file, and an absent file is an error even with "p" present.
  // Without a user, an absent file gives MissingUser.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"u", std::nullopt, std::nullopt, K::MissingPassword, nullptr},
      {std::nullopt, "p", std::nullopt, K::MissingUser, nullptr},
      {std::nullopt, std::nullopt, dir.path() / "absent", K::MissingUser, nullptr},
      {"", std::nullopt, std::nullopt, K::EmptyUser, nullptr},
      {"user:", "p", std::nullopt, K::UserContainsColon, nullptr},
      {"u", "", std::nullopt, K::EmptyPassword, nullptr},
      {"u", "p", std::nullopt, std::nullopt, "p"},
      {"u", "ignored", crlf, std::nullopt, "secret"},
      {"u", std::nullopt, only_eol, K::EmptyPassword, nullptr},
      {"u", std::nullopt, spaced, std::nullopt, "secret "},
      {"u", "p", dir.path() / "absent", K::ReadPasswordFile, nullptr},
      {"u", "p", dir.path(), K::ReadPasswordFile, nullptr},
      {"u", std::nullopt, group_readable, K::ExposedPasswordFile, nullptr},
      {"u", std::nullopt, world_writable, K::ExposedPasswordFile, nullptr},
  };
  for (const auto& c : cases) {
    Config cfg = Config::defaults();
    cfg.rpc_user = c.user;
    // Set only when the case has a password, so a missing one stays distinct from an empty one:
    // MissingPassword against EmptyPassword.
    if (c.password) cfg.rpc_password = platform::SecretString(*c.password);
    cfg.rpc_password_file = c.file;
    auto r = norlad::components::rpc::resolve_static_credentials(cfg);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message();
      if (c.password_want) {
        // The result holds an optional, so success alone does not mean there are credentials; this
        // must be checked before the double dereference.
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->password.view(), c.password_want);
      } else {
        // With neither user nor password the call succeeds with an empty optional: having no
        // static credentials is a valid setup.
        EXPECT_FALSE(*r);
      }
    }
  }
  Config cfg = Config::defaults();
  cfg.rpc_user = "u";
  cfg.rpc_password_file = dir.path() / "absent";
  auto r = norlad::components::rpc::resolve_static_credentials(cfg);
  ASSERT_FALSE(r.ok());
  // The message joins the key name, the path and the operating system's reason.
  EXPECT_EQ(r.error().message(), "reading rpc.rpc_password_file " + (dir.path() / "absent").string() +
                                     ": No such file or directory");
  cfg.rpc_password_file = group_readable;
  auto exposed = norlad::components::rpc::resolve_static_credentials(cfg);
  ASSERT_FALSE(exposed.ok());
  // The mode is printed in octal, 6 for the owner's read and write and 4 for the group's read. The
  // path appears twice, the second time inside the suggested command.
  EXPECT_EQ(exposed.error().message(), "refusing rpc.rpc_password_file: " + group_readable.string() +
                                           " has mode 0640 and other users can read or write it: restrict it to "
                                           "its owner (chmod 600 " + group_readable.string() + ")");
}

TEST(Durations, ParseAndFormat) {
  using norlad::config::format_duration;
  using norlad::config::parse_duration;
  using namespace std::chrono;
  struct Case {
    const char* text;
    // Empty for text that must be refused; written is then null and the formatting checks are
    // skipped.
    std::optional<nanoseconds> want;
    const char* written;
  };
  // A year counts as 365.25 days, 31557600 seconds, and a month as 30.44 days, 2630016 seconds.
  // Writing uses the larger units first, so 300s comes back as "5m" and 1500ms as "1s 500ms". A
  // number without a unit, a unit without a number and a count too large to hold are refused.
  const Case cases[] = {
      {"5m", minutes(5), "5m"},
      {"300s", seconds(300), "5m"},
      {"1h", hours(1), "1h"},
      {"1m 1s", seconds(61), "1m 1s"},
      {"1m1s", seconds(61), "1m 1s"},
      {"0s", seconds(0), "0s"},
      {"1day 2h", hours(26), "1day 2h"},
      {"1year", seconds(31'557'600), "1year"},
      {"2months", seconds(2 * 2'630'016), "2months"},
      {"1500ms", milliseconds(1500), "1s 500ms"},
      {"300", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
      {"5parsecs", std::nullopt, nullptr},
      {"m", std::nullopt, nullptr},
      {"99999999999999999999s", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_duration(c.text), c.want) << c.text;
    if (c.written) {
      EXPECT_EQ(format_duration(*c.want), c.written) << c.text;
      // The written form may differ from the original text but must mean the same duration: "1m1s"
      // is written as "1m 1s", and both are 61 seconds.
      EXPECT_EQ(parse_duration(format_duration(*c.want)), c.want) << c.text;
    }
  }
}

// With a progress bar, the writer leaves out a log file that is the default one (reading puts it back);
// without one, or for another path, the configured file is written as it is.
TEST(NorladConfig, WriterOmitsTheDefaultLogFileOnlyBesideAProgressBar) {
  using norlad::components::tracing::ProgressConfig;
  TempDir dir;
  const char* saved_raw = std::getenv("XDG_STATE_HOME");
  // Copied into a string at once, because the pointer from getenv may no longer be valid after the
  // setenv below. The optional keeps an unset variable apart from an empty one.
  const std::optional<std::string> saved = saved_raw ? std::optional<std::string>(saved_raw) : std::nullopt;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  const std::string state = dir.path().string();
  // The cases rely on the default path lying in the temporary directory, so the test stops here if
  // the variable is not honoured.
  ASSERT_EQ(norlad::components::tracing::default_log_file_path(), dir.path() / "norlad.log");

  struct Case {
    std::optional<ProgressConfig> progress_bar;
    std::optional<std::string> log_file;
    // Whether the text must contain a log_file line.
    bool written;
  };
  // Doubled slashes, a "." component and a trailing slash still count as the default path, so
  // those rows are left out of the text. A bare "norlad.log" is relative and therefore another
  // path, and is written. In the last row there is no path to write.
  const Case cases[] = {
      {std::nullopt, state + "/norlad.log", true},
      {ProgressConfig::Summary, state + "/norlad.log", false},
      {ProgressConfig::Detailed, state + "//norlad.log", false},
      {ProgressConfig::Summary, state + "/./norlad.log", false},
      {ProgressConfig::Summary, state + "/norlad.log/", false},
      {ProgressConfig::Summary, state + "/other.log", true},
      {ProgressConfig::Summary, "norlad.log", true},
      {ProgressConfig::Summary, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.log_file.value_or("<none>");
    NorladConfig config;
    config.tracing.progress_bar = c.progress_bar;
    if (c.log_file) config.tracing.log_file = fs::path(*c.log_file);
    // The writer drops the path only from the text; this copy shows that the configuration in
    // memory keeps it.
    const NorladConfig before = config;
    auto text = config.to_toml();
    ASSERT_TRUE(text.ok()) << label;
    EXPECT_EQ(config, before) << label << ": the section in memory is not changed";
    // The search includes the equals sign, so it matches the key's own line and not a mention of
    // the name elsewhere.
    EXPECT_EQ(text->find("log_file = ") != std::string::npos, c.written) << label << "\n" << *text;
    // Read back, an omitted default is the default again.
    const NorladConfig back = load_ok(*text);
    if (c.written) {
      // A written path comes back unchanged, also the first row's default path without a progress
      // bar.
      EXPECT_EQ(back.tracing.log_file, config.tracing.log_file) << label;
    }
    if (!c.written && c.progress_bar) {
      // Also covers the last row: its log file was unset in memory, yet reading back fills in the
      // default because a progress bar is set.
      EXPECT_EQ(back.tracing.log_file, dir.path() / "norlad.log") << label;
    }
  }
  // The variable belongs to the process, so later tests would see the temporary directory. It is
  // set back to its old value, or removed if it was not set before.
  if (saved) ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");
}

TEST(NorladConfig, SamePathComparesComponents) {
  using norlad::components::tracing::same_path;
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The comparison works on the text of the components and resolves nothing: ".." stays, so
  // "/a/../b" is not "/b". Repeated slashes, a trailing slash and a "." after the first component
  // do not count, but a leading "." does, so "./a" differs from "a" while "a/." equals it.
  const Case cases[] = {
      {"/a/b", "/a/b", true},       {"/a//b", "/a/b", true},   {"/a/./b", "/a/b", true},
      {"/a/b/", "/a/b", true},      {"/a/b", "a/b", false},    {"./a", "a", false},
      {"a/.", "a", true},           {"/a/../b", "/b", false},  {"/a/b", "/a/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}
