// The real program on a damaged or full state disk: a state directory that lost part of its RocksDB
// MANIFEST, or a table file, is refused with status 1 and one line naming the directory, and the
// non-finalized backup stays as it was; a damaged backup block file costs the blocks above it but not their
// files; a damaged block of a table file fails only the calls and peer requests that read it (a peer that
// asks for it among others is sent the others and a "notfound" for it); a disk that
// fills up is reported with the database's path, answered to `generate` and ends the node with status 1,
// and once there is room again the node starts with the blocks backed up before.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/constants.hpp"
#include "norla_network/protocol/external/codec.hpp"
#include "node_process_support.hpp"
#include "wire_peer.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using namespace node_process_support;
using Clock = std::chrono::steady_clock;

// Every file of the directory by name, with its content.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out.emplace(e.path().filename().string(), file_text(e.path()));
  return out;
}

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// The largest RocksDB table file of a database directory.
fs::path largest_table_file(const fs::path& db) {
  fs::path out;
  std::uintmax_t size = 0;
  for (const auto& e : fs::directory_iterator(db))
    if (e.path().extension() == ".sst" && e.file_size() > size) {
      size = e.file_size();
      out = e.path();
    }
  return out;
}

TEST(NorladStateDamage, ATruncatedManifestIsRefusedAndTheBackupKeptAsItWas) {
  // A node with 150 blocks, all of them above the finalized genesis block, so all in the backup.
  RunPlace source;
  {
    Node node(source);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_NE(node.call("generate", "[150]").find("\"result\":["), std::string::npos) << node.process.output();
    ASSERT_TRUE(wait_until(node.process, [&] { return entries_in(backup_dir(source.dir.path() / "state")) >= 150; },
                           std::chrono::seconds(120)))
        << node.process.output();
    ASSERT_EQ(node.process.stop(SIGINT), 0) << node.process.output();
  }

  enum class Damage { CutManifest, RemoveTable, CutTable };
  struct Case {
    Damage damage;
    int percent;         // of the file kept
    const char* reason;  // what the refusal says is wrong
    bool names_file;     // the refusal names the damaged file
  };
  // A short MANIFEST loses column families, a longer one the data of the tip, one between them every
  // block of the finalized state while the backup still holds the chain above it. A table file that is
  // gone or cut short is found when the database opens.
  const Case cases[] = {{Damage::CutManifest, 25, "is damaged: its format version file says", false},
                        {Damage::CutManifest, 50, "has lost finalized blocks", false},
                        {Damage::CutManifest, 90, "is damaged: its finalized tip", false},
                        {Damage::RemoveTable, 0, "is damaged: ", true},
                        {Damage::CutTable, 50, "is damaged: ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.damage)) + " " + std::to_string(c.percent));
    RunPlace place;
    const fs::path state = place.dir.path() / "state";
    fs::copy(source.dir.path() / "state", state, fs::copy_options::recursive);
    fs::path manifest;
    for (const auto& e : fs::directory_iterator(database_dir(state)))
      if (e.path().filename().string().rfind("MANIFEST-", 0) == 0) manifest = e.path();
    ASSERT_FALSE(manifest.empty());
    const fs::path table = largest_table_file(database_dir(state));
    ASSERT_FALSE(table.empty());
    if (c.damage == Damage::CutManifest)
      fs::resize_file(manifest, fs::file_size(manifest) * static_cast<unsigned>(c.percent) / 100);
    else if (c.damage == Damage::RemoveTable)
      fs::remove(table);
    else
      fs::resize_file(table, fs::file_size(table) * static_cast<unsigned>(c.percent) / 100);
    const auto backup_before = files_of(backup_dir(state));
    ASSERT_EQ(backup_before.size(), 150u);

    // Standard error apart from the log, so its last line is the refusal alone.
    const fs::path err = place.dir.path() / "stderr";
    std::vector<std::string> args = start_args();
    std::string command = "exec \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
    command += " 2>\"" + err.string() + "\"";
    args.insert(args.begin(), {"-c", command, kProgram});
    Process node(args, child_environment(place.dir.path(), place.overrides()), "/bin/sh");
    EXPECT_EQ(node.wait(), 1) << node.output();
    const std::string errors = file_text(err);
    EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
    const std::string line = last_line(errors);
    EXPECT_EQ(line.rfind("error: norlad fatal error: ", 0), 0u) << errors;
    EXPECT_NE(line.find(database_dir(state).string()), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    // The accurate text alone, not behind the advice for opens that fail without saying why.
    EXPECT_EQ(line.find("check that the state cache directory is writable"), std::string::npos) << line;
    if (c.names_file) {
      EXPECT_NE(line.find(table.string()), std::string::npos) << line;
      EXPECT_NE(line.find("Hint: restore the directory from a copy"), std::string::npos) << line;
    }
    EXPECT_EQ(files_of(backup_dir(state)), backup_before);
  }
}

// The backup files by height of a node with `blocks` mined blocks above the finalized genesis block.
struct BackedUpChain {
  RunPlace place;
  std::vector<std::string> hashes;  // by height, genesis first
  explicit BackedUpChain(int blocks) {
    Node node(place);
    if (!node.process.wait_for(kStarted, kStartTimeout)) throw std::runtime_error(node.process.output());
    if (node.call("generate", "[" + std::to_string(blocks) + "]").find("\"result\":[") == std::string::npos)
      throw std::runtime_error(node.process.output());
    for (int h = 0; h <= blocks; ++h) hashes.push_back(hash_result(node.call("getblockhash", "[" + std::to_string(h) + "]")));
    const fs::path dir = backup_dir(place.dir.path() / "state");
    if (!wait_until(node.process, [&] { return entries_in(dir) >= static_cast<std::size_t>(blocks); },
                    std::chrono::seconds(120)))
      throw std::runtime_error(node.process.output());
    if (node.process.stop(SIGINT) != 0) throw std::runtime_error(node.process.output());
  }
};

TEST(NorladStateDamage, ADamagedBackupFileCostsTheBlocksAboveItButNotTheirFiles) {
  constexpr int kBlocks = 8;
  BackedUpChain source(kBlocks);
  enum class Damage { Zero, Half, Remove, Empty };
  struct Case {
    const char* name;
    int height;  // of the damaged file
    Damage damage;
    bool backup_task;  // the paced backup task writes the backup, else the block write task itself
  };
  const Case cases[] = {{"zeroed", 4, Damage::Zero, true},
                        {"cut to half", 4, Damage::Half, false},
                        {"removed", 4, Damage::Remove, false},
                        {"the first one emptied", 1, Damage::Empty, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlace place;
    const fs::path state = place.dir.path() / "state";
    fs::copy(source.place.dir.path() / "state", state, fs::copy_options::recursive);
    const fs::path dir = backup_dir(state);
    const fs::path damaged = dir / source.hashes[static_cast<std::size_t>(c.height)];
    const std::string original = file_text(damaged);
    ASSERT_FALSE(original.empty());
    switch (c.damage) {
      case Damage::Zero: std::ofstream(damaged, std::ios::binary) << std::string(original.size(), '\0'); break;
      case Damage::Half: fs::resize_file(damaged, original.size() / 2); break;
      case Damage::Remove: fs::remove(damaged); break;
      case Damage::Empty: fs::resize_file(damaged, 0); break;
    }
    std::map<std::string, std::string> above;  // the intact files of the blocks above the damaged one
    for (int h = c.height + 1; h <= kBlocks; ++h) {
      const fs::path p = dir / source.hashes[static_cast<std::size_t>(h)];
      above.emplace(p.filename().string(), file_text(p));
    }

    Env env = place.overrides();
    if (!c.backup_task) env.push_back({"NORLA_STATE__DEBUG_SKIP_NON_FINALIZED_STATE_BACKUP_TASK", "true"});
    {
      Process node(start_args(), child_environment(place.dir.path(), env));
      ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
      const auto call = [&](const std::string& method, const std::string& params) {
        return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params, kMiningTimeout);
      };
      EXPECT_EQ(integer_result(call("getblockcount", "[]")), c.height - 1) << node.output();
      const std::string output = node.output();
      const std::string reported = line_with(output, "the non-finalized backup has damaged or missing block files");
      EXPECT_NE(reported.find(" ERROR "), std::string::npos) << output;
      EXPECT_NE(reported.find(damaged.string()), std::string::npos) << reported;
      EXPECT_NE(reported.find("not_restored_blocks=" + std::to_string(kBlocks - c.height)), std::string::npos)
          << reported;
      EXPECT_NE(reported.find("not_restored_heights=Height(" + std::to_string(c.height + 1) + ") to Height(" +
                              std::to_string(kBlocks) + ")"),
                std::string::npos)
          << reported;
      // One report, not a warning per block above the damage.
      EXPECT_EQ(output.find("failed to commit non-finalized block from backup directory"), std::string::npos) << output;

      // A new block makes the next backup pass, which writes it and keeps the files above the damage.
      const std::string mined = call("generate", "[1]");
      const auto hash_at = mined.find("\"result\":[\"");
      ASSERT_NE(hash_at, std::string::npos) << mined;
      const std::string new_block = mined.substr(hash_at + 11, 64);
      ASSERT_TRUE(wait_until(node, [&] { return fs::exists(dir / new_block); }, std::chrono::seconds(60)))
          << node.output();
      for (const auto& [name, content] : above) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
        if (fs::exists(dir / name)) {
          EXPECT_EQ(file_text(dir / name), content) << name;
        }
      }
      ASSERT_EQ(node.stop(SIGINT), 0) << node.output();
    }

    // With the damaged file put back, the kept blocks come back: the longer chain is the best one again.
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << original;
    Process again(start_args(), child_environment(place.dir.path(), env));
    ASSERT_TRUE(again.wait_for(kStarted, kStartTimeout)) << again.output();
    EXPECT_EQ(integer_result(rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "getblockcount")), kBlocks)
        << again.output();
    EXPECT_EQ(again.stop(SIGINT), 0) << again.output();
  }
}

// A JSON-RPC request body sent as it is (a batch, say); the whole HTTP answer.
std::string rpc_body(const RunPlace& place, const std::string& body) {
  std::ifstream in(place.cookie_dir() / ".cookie");
  std::string cookie;
  std::getline(in, cookie);
  norlad_test::RawConn conn(place.rpc_port);
  if (!conn.ok()) return {};
  conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
            platform::base64_encode(cookie) + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body);
  return conn.read_all(60'000);
}

// A regtest node that syncs from the node listening on `peer`, and looks for no other.
struct SyncingNode {
  RunPlace place;
  std::unique_ptr<Process> process;
  explicit SyncingNode(std::uint16_t peer) {
    const fs::path config = place.dir.path() / "norlad.toml";
    std::ofstream(config) << "[network]\nnetwork = \"Regtest\"\n"
                          << "initial_testnet_peers = [\"127.0.0.1:" << peer << "\"]\n"
                          << "max_connections_per_ip = 8\npeerset_initial_target_size = 1\n"
                          << "[network.testnet_parameters.activation_heights]\nNU7 = 1\n"
                          << "[rpc]\nenable_cookie_auth = true\n";
    process = std::make_unique<Process>(std::vector<std::string>{"-c", config.string(), "start"},
                                        child_environment(place.dir.path(), place.overrides()));
  }
  ~SyncingNode() { EXPECT_EQ(process->stop(SIGINT), 0) << tail_of(process->output()); }
  long long height() { return integer_result(rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "getblockcount")); }
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(NorladStateDamage, ADamagedTableBlockFailsOnlyTheCallsAndPeerRequestsThatReadIt) {
  // Blocks past the non-finalized state's 1,000 go to the database, so that its table files hold blocks.
  // The start-up reads the blocks just below the finalized tip: the damage is far below it, where only
  // requests for those blocks read.
  constexpr int kBlocks = 1250;
  RunPlace source;
  std::vector<std::string> hashes;  // of heights 1 to kBlocks
  {
    Node node(source);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    hashes = generated_hashes(node.call("generate", "[" + std::to_string(kBlocks) + "]"));
    ASSERT_EQ(hashes.size(), static_cast<std::size_t>(kBlocks)) << tail_of(node.process.output());
    ASSERT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
  }
  RunPlace place;
  const fs::path state = place.dir.path() / "state";
  fs::copy(source.dir.path() / "state", state, fs::copy_options::recursive);
  const fs::path table = largest_table_file(database_dir(state));
  ASSERT_FALSE(table.empty());
  constexpr std::size_t kPage = 4096;
  ASSERT_GE(fs::file_size(table), 3 * kPage) << table;  // the page zeroed is a data block, not the index
  {
    std::fstream f(table, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(kPage));
    f << std::string(kPage, '\0');
  }

  Node node(place);
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  EXPECT_EQ(integer_result(node.call("getblockcount")), kBlocks);

  // Each call that reads the damaged block answers a JSON-RPC error naming the file; the others answer.
  std::vector<int> damaged;
  std::vector<int> readable;
  for (int h = 0; h <= kBlocks - 1000; ++h) {
    const std::string answer = node.call("getblock", "[\"" + std::to_string(h) + "\", 0]");
    if (answer.find("\"result\":\"") != std::string::npos) {
      readable.push_back(h);
      continue;
    }
    damaged.push_back(h);
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"error\":{"), std::string::npos) << answer;
    EXPECT_NE(answer.find("is damaged: "), std::string::npos) << answer;
    EXPECT_NE(answer.find(table.string()), std::string::npos) << answer;
    EXPECT_NE(answer.find("Hint: restore the directory from a copy"), std::string::npos) << answer;
  }
  ASSERT_FALSE(damaged.empty()) << "no block read the zeroed page";
  const int first_damaged = damaged.front();
  // A batch loses only the answer of the damaged call.
  const std::string batch = rpc_body(
      place, R"([{"jsonrpc":"2.0","id":1,"method":"getblock","params":[")" + std::to_string(first_damaged) +
                 R"(",0]},{"jsonrpc":"2.0","id":2,"method":"getblockcount","params":[]}])");
  EXPECT_NE(batch.find("HTTP/1.1 200"), std::string::npos) << batch;
  EXPECT_NE(batch.find("is damaged: "), std::string::npos) << batch;
  EXPECT_NE(batch.find("\"result\":" + std::to_string(kBlocks)), std::string::npos) << batch;

  // A peer asking for blocks beside the damaged one in one request gets each readable block, and hears
  // "notfound" for the damaged one: the damage fails neither the request nor the connection.
  ASSERT_GT(first_damaged, 1);
  const auto above = std::find_if(readable.begin(), readable.end(), [&](int h) { return h > first_damaged; });
  ASSERT_NE(above, readable.end()) << "no readable block above the damaged one to ask for";
  const auto hash_at = [&](int h) { return hashes[static_cast<std::size_t>(h - 1)]; };
  const std::vector<int> asked = {first_damaged - 1, first_damaged, *above};
  {
    WirePeer peer(place.p2p_port);
    const auto until = Clock::now() + std::chrono::seconds(60);
    ASSERT_TRUE(peer.handshake(until)) << tail_of(node.process.output());
    norla_network::msg::GetData request;
    for (int h : asked) {
      auto hash = norla_chain::block::Hash::from_hex(hash_at(h));
      ASSERT_TRUE(hash.ok()) << hash_at(h);
      request.items.push_back(norla_network::InventoryHash::block(hash.value()));
    }
    ASSERT_TRUE(peer.send(request));
    std::vector<std::string> served;
    std::vector<std::string> not_found;
    std::vector<std::string> heard;  // the commands of every message after the request
    bool answered = false;
    while (!answered) {
      auto m = peer.next(until);
      if (!m) break;
      heard.emplace_back(norla_network::command(*m));
      if (const auto* b = std::get_if<norla_network::msg::Block>(&*m)) served.push_back(b->block->hash().to_string());
      if (const auto* nf = std::get_if<norla_network::msg::NotFound>(&*m)) {
        for (const auto& item : nf->items) not_found.push_back(norla_chain::block::Hash{item.hash}.to_string());
        answered = true;  // sent after the blocks it found
      }
    }
    std::string commands;
    for (const auto& c : heard) commands += " " + c;
    EXPECT_TRUE(answered) << "no notfound for the damaged block " << first_damaged << " (" << peer.ended()
                          << "; heard:" << commands << ")" << tail_of(node.process.output());
    EXPECT_EQ(served, (std::vector<std::string>{hash_at(asked[0]), hash_at(asked[2])}))
        << "asked for heights " << asked[0] << ", " << asked[1] << " (damaged), " << asked[2];
    EXPECT_EQ(not_found, std::vector<std::string>{hash_at(first_damaged)});
    // The connection still serves.
    constexpr norla_network::Nonce kNonce = 0x5eed;
    ASSERT_TRUE(peer.send(norla_network::msg::Ping{kNonce}));
    bool pong = false;
    while (!pong) {
      auto m = peer.next(until);
      if (!m) break;
      const auto* p = std::get_if<norla_network::msg::Pong>(&*m);
      pong = p && p->nonce == kNonce;
    }
    EXPECT_TRUE(pong) << peer.ended() << tail_of(node.process.output());
  }

  // A peer syncs up to the damaged block, which it is told this node does not have; a peer that comes
  // after it is served all the same.
  const auto damage_reports = [&] { return count_of(node.process.output(), "a read found the state database damaged"); };
  const std::size_t reports_before = damage_reports();
  const auto stopped = [&] {
    return node.process.output().find("the inbound service stopped") != std::string::npos;
  };
  {
    SyncingNode first(place.p2p_port);
    ASSERT_TRUE(first.process->wait_for(kStarted, kStartTimeout)) << first.process->output();
    EXPECT_TRUE(wait_until(*first.process, [&] { return first.height() == first_damaged - 1; },
                           std::chrono::seconds(180)))
        << first.height() << tail_of(first.process->output());
    EXPECT_TRUE(wait_until(node.process, [&] { return damage_reports() > reports_before || stopped(); },
                           std::chrono::seconds(120)))
        << tail_of(node.process.output());
  }
  SyncingNode second(place.p2p_port);
  ASSERT_TRUE(second.process->wait_for(kStarted, kStartTimeout)) << second.process->output();
  EXPECT_TRUE(wait_until(*second.process, [&] { return second.height() == first_damaged - 1; },
                         std::chrono::seconds(180)))
      << second.height() << tail_of(second.process->output());
  EXPECT_FALSE(stopped()) << tail_of(node.process.output());
  EXPECT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
}

// A small tmpfs for the state, mounted for the test and detached at its end.
struct SmallDisk {
  fs::path at;
  bool mounted = false;
  std::string error;
  explicit SmallDisk(fs::path where) : at(std::move(where)) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=12m") == 0)
      mounted = true;
    else
      error = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  // Takes all the room left.
  void fill() const {
    std::ofstream out(at / "filler", std::ios::binary);
    const std::string chunk(1 << 16, '\0');
    while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }
  void free() const { fs::remove(at / "filler"); }
};

TEST(NorladStateDamage, AFullDiskIsLoggedAnsweredAndEndsTheNodeWhichStartsAgainWithItsBackedUpBlocks) {
  RunPlace place;
  const fs::path state = place.dir.path() / "state";
  SmallDisk disk(state);
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs for the state here: " << disk.error;

  // The best chain's next block after 1,000 makes the state write its root block to the database.
  constexpr int kBlocks = 1000;
  {
    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_NE(node.call("generate", "[" + std::to_string(kBlocks) + "]").find("\"result\":["), std::string::npos)
        << node.process.output();
    // The backup task has written every answered block.
    ASSERT_TRUE(wait_until(node.process, [&] { return entries_in(backup_dir(state)) >= kBlocks; },
                           std::chrono::seconds(120)))
        << node.process.output();

    disk.fill();
    // Each block is answered with the disk's error: first the backup's (the node goes on, trying again),
    // until the database refuses a write and the node stops.
    std::string answer;
    for (int i = 0; i < 20 && answer.find(database_dir(state).string()) == std::string::npos; ++i) {
      answer = node.call("generate", "[1]");
      EXPECT_EQ(answer.find("\"result\":["), std::string::npos) << answer;
      EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer << tail_of(node.process.output());
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_NE(answer.find(database_dir(state).string()), std::string::npos) << answer;
    EXPECT_EQ(node.process.wait(), 1) << node.process.output();
    const std::string output = node.process.output();
    EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
    const std::string logged = line_with(output, "the state stopped writing blocks");
    EXPECT_NE(logged.find(" ERROR "), std::string::npos) << output;
    EXPECT_NE(logged.find(database_dir(state).string()), std::string::npos) << logged;
    EXPECT_NE(logged.find("No space left on device"), std::string::npos) << logged;
    EXPECT_NE(output.find("norlad fatal error: "), std::string::npos) << output;
  }

  // With room again the node starts, with every block it answered before the disk filled.
  disk.free();
  Node again(place);
  ASSERT_TRUE(again.process.wait_for(kStarted, kStartTimeout)) << again.process.output();
  EXPECT_GE(integer_result(again.call("getblockcount")), kBlocks) << again.process.output();
  EXPECT_EQ(again.process.stop(SIGINT), 0) << again.process.output();
}

}  // namespace
