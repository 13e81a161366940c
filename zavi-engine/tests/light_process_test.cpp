// Light mode through the real program: framing, limits, header packing and header chain checks on
// the committed fixture chain (the production genesis and 24 headers mined on it).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/build_paths/build_paths.hpp"
#include "engine_process.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "platform/u256.hpp"

namespace zavi_engine::testing {
namespace light_process_test {

std::vector<std::string> fixture_chain() {
  std::ifstream f(platform::build_paths::source_dir() / "zavi-engine/tests/fixtures/light_chain.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + items[i] + "\"";
  return out + "]";
}

std::string headers_request(std::uint64_t height, const std::vector<std::string>& context,
                            const std::vector<std::string>& headers) {
  return "{\"op\":\"headers\",\"height\":" + std::to_string(height) + ",\"context\":" + string_array(context) +
         ",\"headers\":" + string_array(headers) + "}\n";
}

platform::json::JsonValue parse(const std::string& line) {
  auto v = platform::json::parse_json(line);
  EXPECT_TRUE(v.ok()) << line;
  return v.ok() ? v.value() : platform::json::JsonValue();
}

// The error text of a failure reply, or "" for a success.
std::string error_of(const std::string& line) {
  auto v = parse(line);
  const auto* e = v.find("error");
  return e ? e->string : "";
}

// One request, one reply line.
std::string ask(const std::string& request) {
  EngineRun r = run_engine({"light"}, request);
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  EXPECT_EQ(lines.size(), 1u) << r.out;
  return lines.empty() ? "" : lines[0];
}

// A header with one byte changed (hex digits at byte offset `at`).
std::string with_byte(std::string header, std::size_t at, std::uint8_t value) {
  const char* digits = "0123456789abcdef";
  header[2 * at] = digits[value >> 4];
  header[2 * at + 1] = digits[value & 15];
  return header;
}

std::string with_u32(std::string header, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) header = with_byte(header, at + i, static_cast<std::uint8_t>(v >> (8 * i)));
  return header;
}

std::uint32_t time_of(const std::string& header) {
  auto bytes = platform::hex_decode(header).value();
  return bytes[100] | bytes[101] << 8 | bytes[102] << 16 | static_cast<std::uint32_t>(bytes[103]) << 24;
}

// The header with its last solution byte changed to the first value whose hash still meets the
// production limit, so that only the Equihash check can refuse it.
std::string broken_solution_meeting_target(const std::string& header) {
  const platform::U256 limit = platform::U256(0x0fffff) << 232;
  for (int v = 0; v < 256; ++v) {
    std::string h = with_byte(header, 1486, static_cast<std::uint8_t>(v));
    if (h == header) continue;
    if (platform::U256::from_le_bytes(platform::sha256d(platform::hex_decode(h).value())) <= limit) return h;
  }
  return header;
}

TEST(LightLoop, FramingAndOrder) {
  // Empty input: nothing written, status 0.
  EngineRun empty = run_engine({"light"}, "");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  // An empty line fails and the loop goes on; a last line without newline is served; failure replies
  // put "error" before "ok", success replies "ok" before "result".
  const auto chain = fixture_chain();
  EngineRun r = run_engine({"light", "ignored"}, "\n{\"op\":\"nope\"}\n{\"op\":\"unpackheaders\",\"headers\":[\"" + chain[0] + "\"]}");
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"error\":\"EOF while parsing a value at line 2 column 0\",\"ok\":false}");
  EXPECT_EQ(lines[1].rfind("{\"error\":\"unknown variant `nope`", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "{\"ok\":true,\"result\":[\"" + chain[0] + "\"]}");
}

TEST(LightLoop, EachAnswerArrivesBeforeTheNextRequest) {
  // The next request is written only once the previous answer has been read, so an answer left in a
  // buffer would block this test.
  const auto chain = fixture_chain();
  EngineProcess engine({"light"});
  EXPECT_EQ(error_of(engine.ask("{\"op\":\"nope\"}\n")).rfind("unknown variant", 0), 0u);
  EXPECT_EQ(engine.ask("{\"op\":\"unpackheaders\",\"headers\":[\"" + chain[0] + "\"]}\n"),
            "{\"ok\":true,\"result\":[\"" + chain[0] + "\"]}");
  EXPECT_EQ(error_of(engine.ask("\n")), "EOF while parsing a value at line 2 column 0");
  EXPECT_EQ(engine.finish().status, 0);
}

TEST(LightLoop, FirstArgumentMustBeExactlyLight) {
  EngineRun r = run_engine({"LIGHT"}, "{\"op\":\"nope\"}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(LightLoop, LineBoundIsServedAndOneMoreByteEndsTheRun) {
  // A "txinventory" whose raw text pads the line to the bound exactly (newline included).
  const std::string head = "{\"op\":\"txinventory\",\"raw\":\"";
  const std::string tail = "\"}\n";
  const std::size_t bound = 4'001'024;
  std::string at_bound = head + std::string(bound - head.size() - tail.size(), '0') + tail;
  ASSERT_EQ(at_bound.size(), bound);
  EngineRun ok = run_engine({"light"}, "{\"op\":\"nope\"}\n" + at_bound);
  EXPECT_EQ(ok.status, 0) << ok.err;
  auto lines = lines_of(ok.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(error_of(lines[1]), "invalid transaction size");

  std::string over = head + std::string(bound + 1 - head.size() - tail.size(), '0') + tail;
  EngineRun bad = run_engine({"light"}, "{\"op\":\"nope\"}\n" + over + "{\"op\":\"nope\"}\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(lines_of(bad.out).size(), 1u);  // the earlier line was answered, the long one not
  EXPECT_EQ(bad.err, "light request exceeds size limit\n");

  // No newline anywhere in the first 4,001,025 bytes.
  EngineRun endless = run_engine({"light"}, std::string(bound + 1, ' '));
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "light request exceeds size limit\n");
}

TEST(LightLoop, ClosedStandardOutputExitsOne) {
  EngineRun r = run_engine({"light"}, "{\"op\":\"nope\"}\n", /*close_stdout_early=*/true);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
}

TEST(LightHeaderForms, PackUnpackRoundTripOf32Headers) {
  const auto chain = fixture_chain();
  std::vector<std::string> headers;
  for (std::size_t i = 0; headers.size() < 32; ++i) headers.push_back(chain[i % chain.size()]);
  // Upper-case input, lower-case output.
  std::string upper = headers[3];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  headers[3] = upper;

  auto packed = parse(ask("{\"op\":\"packheaders\",\"headers\":" + string_array(headers) + "}\n"));
  ASSERT_TRUE(packed.find("ok")->boolean);
  const auto& compact = packed.find("result")->array;
  ASSERT_EQ(compact.size(), 32u);
  std::vector<std::string> packed_hex;
  for (const auto& c : compact) {
    EXPECT_LT(c.string.size(), 2974u);  // mined solutions are compactable
    packed_hex.push_back(c.string);
  }
  auto unpacked = parse(ask("{\"op\":\"unpackheaders\",\"headers\":" + string_array(packed_hex) + "}\n"));
  const auto& full = unpacked.find("result")->array;
  ASSERT_EQ(full.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(full[i].string, chain[i % chain.size()]) << i;

  headers.push_back(chain[0]);
  EXPECT_EQ(error_of(ask("{\"op\":\"packheaders\",\"headers\":" + string_array(headers) + "}\n")), "invalid compact range");
}

TEST(LightHeaderForms, ConversionErrors) {
  const auto chain = fixture_chain();
  struct Case {
    std::string op;
    std::string header;
    const char* error;
  };
  const Case cases[] = {
      {"packheaders", chain[0].substr(0, 2972), "invalid header"},
      {"packheaders", chain[0] + "0000", "invalid compact header length"},
      {"packheaders", chain[0].substr(0, 2973), "Odd number of digits"},
      {"packheaders", "zz", "Invalid character 'z' at position 0"},
      {"unpackheaders", "00ff", "invalid compact proof"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(ask("{\"op\":\"" + c.op + "\",\"headers\":[\"" + c.header + "\"]}\n")), c.error) << c.op;
  EXPECT_EQ(error_of(ask("{\"op\":\"packheaders\",\"headers\":[]}\n")), "invalid compact range");
}

TEST(LightHeaders, FixtureChainFromGenesis) {
  const auto chain = fixture_chain();
  ASSERT_EQ(chain.size(), 25u);
  auto reply = parse(ask(headers_request(0, {}, chain)));
  ASSERT_TRUE(reply.find("ok")->boolean);
  const auto& result = reply.find("result")->array;
  ASSERT_EQ(result.size(), chain.size());
  EXPECT_EQ(result[0].find("hash")->string, "014a8ad469ad3830cd915f7031d14dcfaf5d5e8d29f92dae437a1d77a7e7b2b8");
  for (std::size_t i = 0; i < result.size(); ++i) {
    auto bytes = platform::hex_decode(chain[i]).value();
    EXPECT_EQ(result[i].find("hash")->string, platform::hex_encode_reversed(platform::sha256d(bytes))) << i;
    // Height 1 follows the genesis too closely and carries a lower target; the rest sit at the limit.
    if (i != 1) {
      EXPECT_EQ(result[i].find("work")->string, "16") << i;
    }
  }
  // The same run checked from a trusted context gives the same answers for the tail.
  auto tail = parse(ask(headers_request(10, {chain.begin(), chain.begin() + 10}, {chain.begin() + 10, chain.end()})));
  const auto& tail_result = tail.find("result")->array;
  ASSERT_EQ(tail_result.size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(tail_result[i].find("hash")->string, result[10 + i].find("hash")->string);
}

TEST(LightHeaders, RangeRules) {
  const auto chain = fixture_chain();
  const std::vector<std::string> h = {chain[1]};
  std::vector<std::string> fifty(50, chain[0]);
  std::vector<std::string> many(257, chain[1]);
  struct Case {
    std::string request;
    const char* error;
  };
  const Case cases[] = {
      {headers_request(0, {}, {}), "invalid light header range"},
      {headers_request(0, {}, many), "invalid light header range"},
      {headers_request(50, {fifty.begin(), fifty.end() - 1}, h), "invalid light header range"},
      {headers_request(50, std::vector<std::string>(51, chain[0]), h), "invalid light header range"},
      {headers_request(500, std::vector<std::string>(112, chain[0]), h), "invalid light header range"},
      {headers_request(2147483647, std::vector<std::string>(113, "x"), {chain[1], chain[2]}), "invalid light header range"},
      // Nothing is decoded before the range test passes; then the entries are.
      {headers_request(1, {"00"}, h), "invalid raw header length"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(ask(c.request)), c.error) << c.request.substr(0, 80);
}

TEST(LightHeaders, ContextRules) {
  const auto chain = fixture_chain();
  // A context that starts at height 0 must begin with the genesis; one that starts later is not
  // compared with it, only linked.
  EXPECT_EQ(error_of(ask(headers_request(2, {chain[1], chain[2]}, {chain[3]}))), "wrong context genesis");
  EXPECT_EQ(error_of(ask(headers_request(2, {chain[0], chain[2]}, {chain[3]}))), "inconsistent verified header context");
  std::vector<std::string> late(chain.begin() + 1, chain.end());  // 24 linked headers, no genesis
  std::vector<std::string> ctx113;
  while (ctx113.size() < 113) ctx113.push_back(late[ctx113.size() % late.size()]);
  // Linked only within the first 24; the error shows the genesis was not asked for.
  EXPECT_EQ(error_of(ask(headers_request(500, ctx113, {chain[5]}))), "inconsistent verified header context");
  EXPECT_EQ(error_of(ask(headers_request(100, std::vector<std::string>(100, chain[0]), {chain[1]}))),
            "inconsistent verified header context");
  // Height 0 must be the genesis itself.
  EXPECT_EQ(error_of(ask(headers_request(0, {}, {chain[1]}))), "wrong Brelm genesis");
}

TEST(LightHeaders, HeaderRules) {
  const auto chain = fixture_chain();
  const std::vector<std::string> ctx(chain.begin(), chain.begin() + 5);
  const std::string& h5 = chain[5];
  const std::uint32_t parent_median = [&] {
    std::vector<std::uint32_t> t;
    for (const auto& c : ctx) t.push_back(time_of(c));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }();
  struct Case {
    const char* name;
    std::string header;
    const char* error;
  };
  const Case cases[] = {
      {"short", h5.substr(0, 2972), "invalid raw header length"},
      {"marker", with_byte(h5, 142, 0x06), "invalid Brelm Equihash header length"},
      {"version 3", with_u32(h5, 0, 3), "invalid bRelm block version"},
      {"sign bit", with_u32(h5, 104, 0x1d800000), "invalid compact Brelm difficulty"},
      {"big exponent", with_u32(h5, 104, 0x21000001), "invalid compact Brelm difficulty"},
      {"zero mantissa", with_u32(h5, 104, 0x1d000000), "invalid compact Brelm difficulty"},
      {"above limit", with_u32(h5, 104, 0x20100000), "Brelm target outside the production limit"},
      {"time at median", with_u32(h5, 100, parent_median), "invalid Brelm parent or timestamp"},
      {"time median+5401", with_u32(h5, 100, parent_median + 5401), "invalid Brelm parent or timestamp"},
      {"far future", with_u32(h5, 100, 0xFFFFFFF0u), "invalid Brelm parent or timestamp"},
      {"unlinked", with_byte(h5, 4, 0x00), "invalid Brelm parent or timestamp"},
      {"difficulty", with_u32(h5, 104, 0x200ffffe), "incorrect Brelm difficulty for this branch"},
      {"solution", broken_solution_meeting_target(h5), "Invalid solution: "},
  };
  for (const auto& c : cases) {
    const std::string e = error_of(ask(headers_request(5, ctx, {c.header})));
    EXPECT_EQ(e.substr(0, std::string(c.error).size()), c.error) << c.name << ": " << e;
  }
  // A changed nonce fails the proof of work or, when the hash still meets the target, the solution.
  const std::string e = error_of(ask(headers_request(5, ctx, {with_byte(h5, 120, 0x5a)})));
  EXPECT_TRUE(e == "insufficient Brelm proof of work" || e.rfind("Invalid solution: ", 0) == 0) << e;
  // A second header that does not link to the first fails the whole request.
  EXPECT_EQ(error_of(ask(headers_request(5, ctx, {h5, chain[7]}))), "invalid Brelm parent or timestamp");
}

}  // namespace light_process_test
}  // namespace zavi_engine::testing
