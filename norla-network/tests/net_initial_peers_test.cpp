/*
 * Checks how a node gets its first peers: from the cache file, from configured host entries passed
 * through a resolver, and from both under a limit. A fake resolver with a fixed answer table
 * replaces name lookup, and cache tests work in a temporary folder of their own. Control runs from
 * parsing cache text, through loading and renaming the file, to resolving with retries and handing
 * addresses to a callback. The wait between retries is also a callback, so no test has to sleep.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "norla_network/initial_peers.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace norla_network {
namespace {

// Answers from a table; entries not in it fail like an unknown host.
class FakeResolver final : public Resolver {
 public:
  // The transparent comparator std::less<> lets find take the string_view as it is, without
  // building a std::string key.
  std::map<std::string, std::vector<PeerSocketAddr>, std::less<>> answers;
  std::atomic<int> calls{0};
  // The two error kinds lead to different ends. InvalidInput marks a malformed entry, which makes
  // resolve_initial_peers return an error; Other marks a failed lookup, which only drops that
  // entry.
  platform::Result<std::vector<PeerSocketAddr>, ResolveError> resolve(std::string_view entry) override {
    ++calls;
    if (entry.find(':') == std::string_view::npos)
      return platform::err(ResolveError{ResolveError::Kind::InvalidInput, "invalid socket address"});
    auto it = answers.find(entry);
    if (it == answers.end()) return platform::err(ResolveError{ResolveError::Kind::Other, "Name or service not known"});
    return it->second;
  }
};

// A test's own cache folder with its network subfolder, removed with the folder.
struct CacheFolder {
  // The subfolder must exist before a test writes its cache file, because std::ofstream does not
  // create parent folders.
  explicit CacheFolder(const char* name) : tmp(std::string("wire-") + name) {
    std::filesystem::create_directories(tmp.path() / "network");
  }
  platform::test_support::TempDir tmp;
};

// Only the cache folder and the mainnet list are set. The tests rely on the default network being
// mainnet, since the files they write are named for it.
Config config_with_cache(const std::filesystem::path& dir, PeerEntrySet peers) {
  Config c;
  c.cache_dir = CacheDir::custom(dir);
  c.initial_mainnet_peers = std::move(peers);
  return c;
}

TEST(NetPeerCache, LinesAndGarbage) {
  std::size_t skipped = 0;
  auto s = parse_peer_cache("192.0.2.1:8233\r\n[2001:db8::1]:18233\n", &skipped);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(skipped, 0u);
  EXPECT_TRUE(s.contains(PeerSocketAddr::v4(192, 0, 2, 1, 8233)));
  struct Case {
    const char* text;
    std::size_t addrs, skipped;
  } cases[] = {
      {"192.0.2.1:8233", 1, 0},                       // no final line feed
      {"192.0.2.1:8233\n\n192.0.2.2:8233\n", 2, 1},   // the empty line is skipped
      {" 192.0.2.1:8233\nseed.example:8233\n192.0.2.1\n", 0, 3},
      {"192.0.2.1:8233\n192.0.2.1:8233\n", 1, 0},
      {"", 0, 0},
      {"\xff\xfe\x01garbage\n1.2.3.4:99999\n[::1]\n[::1]:1\n", 1, 3},
      {"\r\n", 0, 1},
  };
  for (const auto& k : cases) {
    std::size_t bad = 0;
    EXPECT_EQ(parse_peer_cache(k.text, &bad).size(), k.addrs) << k.text;
    EXPECT_EQ(bad, k.skipped) << k.text;
  }
}

// What the reader makes of the file at the cache path, and what it says about it.
TEST(NetPeerCache, FileStates) {
  const CacheFolder cache_folder("cache");
  const std::filesystem::path& dir = cache_folder.tmp.path();
  const std::filesystem::path file = dir / "network" / "mainnet.peers";
  Config c = config_with_cache(dir, {});
  struct Case {
    const char* name;
    std::function<void()> setup;  // runs on an empty network folder
    std::size_t addrs;
    std::vector<std::string> logged;  // fragments, in order; none means no output at all
  };
  const std::string loaded = "loaded cached peer IP addresses";
  const std::string unreadable = "could not load cached peer list, using default seed peers";
  const std::string skipped = "invalid peer address in cached peer list, skipping";
  // A bad line loses that line, but bytes that are not UTF-8 lose the whole file, including the
  // good first line. A missing file is the normal first start and stays silent, while an empty
  // file is reported as loaded with 0 addresses.
  const std::vector<Case> cases = {
      {"missing file", [] {}, 0, {}},
      {"two lines, CRLF and LF", [&] { std::ofstream(file) << "192.0.2.1:8233\r\n[2001:db8::1]:18233\n"; }, 2,
       {loaded + " cached_ip_count=2"}},
      {"empty file", [&] { std::ofstream{file}; }, 0, {loaded + " cached_ip_count=0"}},
      {"bad line", [&] { std::ofstream(file) << "192.0.2.1:8233\nnot an address\n"; }, 1,
       {skipped + " peer_parse_error=", loaded + " cached_ip_count=1"}},
      {"a directory in its place", [&] { std::filesystem::create_directory(file); }, 0,
       {unreadable + " peer_list_error=Is a directory (os error 21)"}},
      {"not UTF-8", [&] { std::ofstream(file) << "192.0.2.1:8233\n\xff\xfe\n"; }, 0,
       {unreadable + " peer_list_error=stream did not contain valid UTF-8"}},
  };
  for (const auto& k : cases) {
    // The folder is rebuilt for each row, because a file or directory left by one setup would
    // change the next row's state.
    std::filesystem::remove_all(dir / "network");
    std::filesystem::create_directories(dir / "network");
    k.setup();
    ::testing::internal::CaptureStderr();
    const auto got = load_peer_cache(c);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.size(), k.addrs) << k.name;
    if (k.logged.empty()) {
      EXPECT_EQ(out, "") << k.name;
    }
    // The search for a fragment starts where the previous one was found, which enforces their
    // order. After a miss the position is npos and no use as a start, so the loop ends.
    std::size_t at = 0;
    for (const auto& frag : k.logged) {
      at = out.find(frag, at);
      EXPECT_NE(at, std::string::npos) << k.name << ": " << frag << "\n" << out;
      if (at == std::string::npos) break;
    }
  }
  std::filesystem::remove_all(dir / "network");
  std::filesystem::create_directories(dir / "network");
  // The file is valid here, so the empty result below can only come from the cache being disabled.
  std::ofstream(file) << "192.0.2.1:8233\n";
  c.cache_dir = CacheDir::enabled(false);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_peer_cache(c).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(NetPeerCache, ACacheUnderTheEarlierNameMovesToTheCurrentOne) {
  const CacheFolder cache_folder("legacy");
  const std::filesystem::path& dir = cache_folder.tmp.path();
  Config c = config_with_cache(dir, {});
  // The stream is a temporary, closed at the end of this statement, so the lines are on disk
  // before the load. The two file names differ only in the case of one letter, so this test needs
  // a file system that tells them apart.
  std::ofstream(dir / "network" / "Mainnet.peers") << "192.0.2.1:8233\n192.0.2.2:8233\n";
  EXPECT_EQ(load_peer_cache(c).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir / "network" / "Mainnet.peers"));
  EXPECT_EQ(load_peer_cache(c).size(), 2u);  // now read from mainnet.peers

  // With both present the current file wins and the earlier one is left alone.
  std::ofstream(dir / "network" / "Mainnet.peers") << "198.51.100.1:8233\n";
  const auto current = load_peer_cache(c);
  // Size 2 rules out both mistakes: merging the files would give 3 addresses, and preferring the
  // earlier one would give 1.
  EXPECT_EQ(current.size(), 2u);
  EXPECT_FALSE(current.contains(PeerSocketAddr::v4(198, 51, 100, 1, 8233)));
}

TEST(NetInitialPeers, ResolutionRetryAndLimits) {
  FakeResolver r;
  r.answers["seed.example:8233"] = {PeerSocketAddr::v4(192, 0, 2, 1, 8233)};
  r.answers["[::ffff:127.0.0.1]:8233"] = {PeerSocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, 8233)};
  // The dead entry is dropped and the other two remain. The mapped address goes in as IPv6 and is
  // found in the result as plain IPv4.
  auto ok = resolve_initial_peers(r, {"seed.example:8233", "dead.example:8233", "[::ffff:127.0.0.1]:8233"}, true, {});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_TRUE(ok->contains(PeerSocketAddr::v4(127, 0, 0, 1, 8233)));

  // An entry without a port stops the node.
  auto bad = resolve_initial_peers(r, {"noport.example"}, false, {});
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows the
  // line break is left open.
  EXPECT_EQ(bad.error().message.rfind("Invalid peer IP address in Norla config: addresses must have ports:\n", 0), 0u);

  // Empty passes repeat until an address appears, or until the caller stops waiting.
  int waits = 0;
  // The first pass finds nothing and waits; so does the second, and that wait adds the answer. The
  // third pass finds it, which gives two waits of 5 seconds asked for and none spent.
  auto retried = resolve_initial_peers(r, {"later.example:8233"}, true, [&](std::chrono::seconds d) {
    EXPECT_EQ(d, std::chrono::seconds(5));
    if (++waits == 2) r.answers["later.example:8233"] = {PeerSocketAddr::v4(192, 0, 2, 9, 8233)};
    return true;
  });
  ASSERT_TRUE(retried.ok());
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(retried->size(), 1u);
  // Returning false from the wait ends the search. The result is an empty success, not an error.
  auto given_up = resolve_initial_peers(r, {"never.example:8233"}, true, [](std::chrono::seconds) { return false; });
  ASSERT_TRUE(given_up.ok());
  EXPECT_TRUE(given_up->empty());

  // Cached peers present: failing seeders give the cached peers and no retry.
  const CacheFolder cache_folder("limit");
  const std::filesystem::path& dir = cache_folder.tmp.path();
  std::ofstream(dir / "network" / "mainnet.peers") << "198.51.100.7:8233\n";
  Config c = config_with_cache(dir, {"dead.example:8233"});
  // The wait callback records a test failure, so any attempt to retry is caught even if the
  // returned set looks right.
  auto cached = initial_peers(c, r, [](std::chrono::seconds) -> bool { ADD_FAILURE() << "retried"; return false; });
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->size(), 1u);

  // 30 valid addresses and two invalid ones, target 25: all 30 reach the book, 25 are kept.
  std::vector<PeerSocketAddr> many;
  // With these 30, the two unusable ones and the peer still in the cache file, 33 addresses come
  // in. 31 pass the check and reach the callback, and 25 of those are returned.
  for (std::uint8_t i = 1; i <= 30; ++i) many.push_back(PeerSocketAddr::v4(203, 0, 113, i, 8233));
  many.push_back(PeerSocketAddr::v4(0, 0, 0, 0, 8233));
  many.push_back(PeerSocketAddr::v4(192, 0, 2, 1, 0));
  r.answers["many.example:8233"] = many;
  c.initial_mainnet_peers = {"many.example:8233"};
  // Guards the vector in case the callback is run from more than one thread.
  std::mutex m;
  std::vector<PeerSocketAddr> sent;
  auto limited = limit_initial_peers(c, r, [&](const PeerSocketAddr& a) {
    std::lock_guard l(m);
    sent.push_back(a);
    return true;
  }, {});
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->size(), 25u);
  EXPECT_EQ(sent.size(), 31u);  // 30 resolved plus the cached peer
  // The order is check first, then limit: an address with no host or port 0 must not take one of
  // the 25 places.
  for (const auto& a : *limited) EXPECT_FALSE(check_initial_peer(a).has_value());
  EXPECT_EQ(*check_initial_peer(PeerSocketAddr::v4(0, 0, 0, 0, 8233)),
            "invalid peer IP address: unspecified addresses can not be used for outbound connections");
  EXPECT_EQ(*check_initial_peer(PeerSocketAddr::v4(192, 0, 2, 1, 0)),
            "invalid peer port: unspecified ports can not be used for outbound connections");
}

TEST(NetInitialPeers, SystemResolverLiterals) {
  SystemResolver sys;
  auto v4 = sys.resolve("127.0.0.1:8233");
  ASSERT_TRUE(v4.ok()) << v4.error().message;
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ((*v4)[0], PeerSocketAddr::v4(127, 0, 0, 1, 8233));
  auto mapped = sys.resolve("[::ffff:127.0.0.1]:8233");
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ((*mapped)[0], PeerSocketAddr::v4(127, 0, 0, 1, 8233));
  // In turn: no port, an empty port, a port above 65535, an unclosed bracket and a port that is
  // not a number. They share the kind that the fake resolver gives for a missing port, so the fake
  // stands in faithfully for this case.
  for (const char* e : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", "[::1", "host:port"}) {
    auto r = sys.resolve(e);
    ASSERT_FALSE(r.ok()) << e;
    EXPECT_EQ(r.error().kind, ResolveError::Kind::InvalidInput) << e;
  }
}

}  // namespace
}  // namespace norla_network
