// The peer cache file: its exact text, atomic replacement that never loses the previous file, the updater's
// pacing, and a round trip through the cache reader's line rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "address_book_fixture.hpp"
#include "norla_network/peer_cache_updater.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace norla_network {
namespace {

using namespace addrbook_test;
namespace fs = std::filesystem;

using platform::test_support::TempDir;

Config config_in(const fs::path& dir) {
  Config c;
  c.cache_dir = CacheDir::custom(dir);
  return c;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AddressBookPeerCache, FileText) {
  struct Case {
    const char* name;
    PeerAddrSet peers;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one address, no line feed", {v4(192, 0, 2, 1)}, "192.0.2.1:8233"},
      {"bytewise order, IPv6 last",
       {v4(9, 9, 9, 9), v6(0, 0, 1, 18233), v4(10, 0, 0, 1)},
       "10.0.0.1:8233\n9.9.9.9:8233\n[2001:db8::1]:18233"},
  };
  for (const Case& c : cases) EXPECT_EQ(peer_cache_text(c.peers), c.text) << c.name;

  PeerAddrSet many;
  for (int i = 0; i < 100; ++i) many.insert(v4(10, 0, 0, static_cast<std::uint8_t>(i)));
  const std::string text = peer_cache_text(many);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  EXPECT_EQ(lines.size(), MAX_PEER_CACHE_SIZE);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), MAX_PEER_CACHE_SIZE);
  EXPECT_NE(text.back(), '\n');
}

TEST(AddressBookPeerCache, WritesAndKeepsThePreviousFile) {
  TempDir dir;
  const Config config = config_in(dir.path());
  const fs::path file = *peer_cache_file_path(config);
  EXPECT_EQ(file.parent_path(), dir.path() / "network");

  // The directory is created; the file is complete.
  ASSERT_TRUE(update_peer_cache(config, {v4(192, 0, 2, 1), v4(192, 0, 2, 2)}).ok());
  EXPECT_EQ(slurp(file), "192.0.2.1:8233\n192.0.2.2:8233");

  // An empty list keeps the old file byte for byte.
  ASSERT_TRUE(update_peer_cache(config, {}).ok());
  EXPECT_EQ(slurp(file), "192.0.2.1:8233\n192.0.2.2:8233");

  // A directory that cannot be written: an error, the previous file intact, no temporary left behind.
  if (geteuid() != 0) {
    fs::permissions(dir.path() / "network", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(update_peer_cache(config, {v4(198, 51, 100, 7)}).ok());
    fs::permissions(dir.path() / "network", fs::perms::owner_all);
    EXPECT_EQ(slurp(file), "192.0.2.1:8233\n192.0.2.2:8233");
  }
  // A directory in the file's place: the write fails and nothing is lost.
  {
    Config other = config_in(dir.path() / "blocked");
    const fs::path target = *peer_cache_file_path(other);
    fs::create_directories(target / "keep");
    std::ofstream(target / "keep" / "x") << "data";
    EXPECT_FALSE(update_peer_cache(other, {v4(198, 51, 100, 7)}).ok());
    EXPECT_EQ(slurp(target / "keep" / "x"), "data");
  }
  std::size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "network"))
    leftovers += e.path().filename().string().rfind(".tmp.", 0) == 0 ? 1 : 0;
  EXPECT_EQ(leftovers, 0u);

  // Off: nothing is written.
  Config off;
  off.cache_dir = CacheDir::enabled(false);
  EXPECT_TRUE(update_peer_cache(off, {v4(192, 0, 2, 1)}).ok());
}

TEST(AddressBookPeerCache, RoundTripThroughTheReader) {
  TempDir dir;
  const Config config = config_in(dir.path());
  PeerAddrSet peers = {v4(192, 0, 2, 1), v6(0, 0, 1, 18233), v4(10, 0, 0, 1, 9999)};
  ASSERT_TRUE(update_peer_cache(config, peers).ok());
  EXPECT_EQ(load_peer_cache(config), peers);

  // Files the updater never writes are still read without harm: CRLF ends and a trailing line feed are
  // accepted; comments, blank lines, spaces and an over-long line are skipped line by line; a file that is
  // not UTF-8 is not read at all.
  const fs::path file = *peer_cache_file_path(config);
  const std::vector<std::pair<std::string, PeerAddrSet>> cases = {
      {"192.0.2.1:8233\r\n[2001:db8::1]:18233\r\n", {v4(192, 0, 2, 1), v6(0, 0, 1, 18233)}},
      {"# peers\n\n 192.0.2.1:8233\n192.0.2.2:8233\n", {v4(192, 0, 2, 2)}},
      {std::string("\xff\xfe\x00garbage\n", 12) + "192.0.2.3:8233", {}},
      {"garbage\n192.0.2.3:8233", {v4(192, 0, 2, 3)}},
      {std::string(100000, '9') + "\n192.0.2.4:8233\n999.1.1.1:8233\n192.0.2.5:99999", {v4(192, 0, 2, 4)}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(load_peer_cache(config), want) << text.substr(0, 40);
  }
  // A directory where the file should be: no peers, no crash.
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_TRUE(load_peer_cache(config).empty());
}

TEST(AddressBookPeerCache, UpdaterPacing) {
  TempDir dir;
  Config config = config_in(dir.path());
  config.crawl_new_peer_interval = std::chrono::seconds(5);
  EXPECT_EQ(peer_cache_first_delay(config), std::chrono::seconds(5));  // no file yet

  auto clock = fake_clock();
  Config book_config = config;
  UpdaterBundle u = spawn_address_book_updater(book_config, v4(203, 0, 113, 9), clock);

  // Sleeps are recorded; the script decides what the book holds before each pass.
  std::vector<std::chrono::nanoseconds> sleeps;
  int pass = 0;
  run_peer_cache_updater(config, u.service, [&](std::chrono::nanoseconds s) {
    sleeps.push_back(s);
    ++pass;
    if (pass == 2) (void)u.service.call(request::Change{connected(v4(192, 0, 2, 1))});
    if (pass == 3) clock->advance(std::chrono::hours(4));  // nothing cacheable any more
    return pass < 5;
  });
  // first delay; empty book -> 20 s; one peer written -> 300 s from then on, even after an empty pass.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5), std::chrono::seconds(20),
                                                       std::chrono::seconds(300), std::chrono::seconds(300),
                                                       std::chrono::seconds(300)}));
  EXPECT_EQ(slurp(*peer_cache_file_path(config)), "192.0.2.1:8233");
  EXPECT_EQ(peer_cache_first_delay(config), PEER_CACHE_FIRST_DELAY);  // the file exists now

  // A failing service: the pass fails quietly.
  u.service.shutdown();
  EXPECT_FALSE(peer_cache_pass(config, u.service));
}

}  // namespace
}  // namespace norla_network
