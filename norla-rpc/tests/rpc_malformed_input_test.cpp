/*
 * Feeds 3000 randomly edited JSON bodies, then some extremely deep nesting, to the envelope, the
 * parameter decoder, the block template parameter reader and the plain JSON parser. In the random
 * rounds the results are mostly discarded: coming back at all is the check. The generator has a
 * fixed seed, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <random>

#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/params.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_rpc/methods/types/get_block_template/parameters.hpp"

using namespace norla_rpc;

// Random and mutated bodies go through the envelope, every parameter record and the record readers: each
// either reads or fails with a text, never crashes or hangs.
TEST(RpcMalformedInput, MutatedBodiesAndParamsNeverCrash) {
  // Four single calls, one batch and a bare string with a surrogate pair and an escaped NUL, so
  // edits start close to valid input.
  const std::vector<std::string> seeds = {
      R"({"jsonrpc":"2.0","id":1,"method":"getblock","params":["1",2]})",
      R"([{"jsonrpc":"2.0","id":"a","method":"gettxout","params":{"txid":"ab","n":1}},{"jsonrpc":"2.0","method":"x"}])",
      R"({"jsonrpc":"2.0","id":2,"method":"getpbtcstate","params":[{"withdrawal_anchor":["ab",1],"addresses":["t"]}]})",
      R"({"jsonrpc":"2.0","id":3,"method":"getblocktemplate","params":[{"mode":"proposal","capabilities":["longpoll"]}]})",
      R"({"jsonrpc":"2.0","id":4,"method":"addnode","params":["[::1]:1",{"add":null}]})",
      "\"\\ud83d\\ude00\\u0000\"",
  };
  // The last two bytes are not valid UTF-8 on their own.
  const char alphabet[] = "{}[]\",:0123456789-.eE+ntrufalsx\\/u \t\n\x80\xff";
  std::mt19937 rng(7);
  Dispatch dispatch = [](const Call& c) -> std::optional<MethodOutcome> {
    const auto* rec = method_params(c.method);
    if (!rec) return std::nullopt;
    std::optional<std::string_view> p;
    if (c.params) p = *c.params;
    // Decoding runs inside the dispatch, so a body that survives its edits also exercises its own
    // method's record.
    auto d = decode_params(*rec, p);
    if (!d.ok()) return MethodOutcome(ErrorObject::invalid_params(d.error().message()));
    return MethodOutcome(ResultWriter{});
  };
  std::size_t answered = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string body = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The emptiness check keeps the modulo below from dividing by zero.
    for (int e = 0; e < edits && !body.empty(); ++e) {
      const std::size_t at = rng() % body.size();
      switch (rng() % 3) {
        // The size less one leaves out the terminating NUL.
        case 0: body[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: body.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        default: body.erase(at, 1);
      }
    }
    auto r = handle_body(body, dispatch, {});
    answered += r.has_value();
    // The whole body is now used as params text for each record. Every name listed must have a
    // record, since the pointer is dereferenced unchecked.
    for (const char* m : {"getblock", "gettxout", "getpbtcstate", "getblocktemplate", "addnode", "submitblock",
                          "getaddressutxos", "getpbtcaddressbalance"})
      (void)decode_params(*method_params(m), std::string_view(body));
    (void)read_get_block_template_parameters(std::string_view(body));
    (void)parse_json(body);
  }
  // Guards against a run in which no body drew a response.
  EXPECT_GT(answered, 0u);
  // Deep nesting stops at the reader's limit instead of exhausting the stack.
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"getblock","params":)" + std::string(100000, '[');
  // The id precedes the nesting, yet the answer has a null id because the body as a whole does not
  // parse.
  EXPECT_EQ(*handle_body(deep, dispatch, {}), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_FALSE(decode_params(*method_params("getblock"), std::string(100000, '[')).ok());
  EXPECT_FALSE(read_get_block_template_parameters(std::string(100000, '[')).ok());
}
