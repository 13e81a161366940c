// The request and response records of the dialect layer: which bodies read as a record (objects only,
// repeated names, the id's nesting bound, UTF-8) and how a record is written back.
#include <gtest/gtest.h>

#include "kirrow_core/json_rpc/server.hpp"

namespace kirrow_core::json_rpc {
namespace records_test {

using D = RequestDialect;

std::string nested_id(int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(RpcRecords, WhichRequestBodiesRead) {
  struct Case {
    std::string body;
    D dialect;
    std::optional<std::string> upgraded;
  };
  const std::vector<Case> cases = {
      // Only an object is a record: an array of the four values in order is not one.
      {R"(["1.0","getwalletinfo",[],7])", D::Untouched, std::nullopt},
      {R"( [ null , "m" , {"a": 1} , "x" ] )", D::Untouched, std::nullopt},
      // A batch never reads: its first element is an object.
      {R"([{"jsonrpc":"1.0","method":"a","params":[],"id":1},{"jsonrpc":"1.0","method":"b","params":[],"id":2}])",
       D::Untouched, std::nullopt},
      // A version that is a number does not read.
      {R"({"jsonrpc":2.0,"method":"m","params":[],"id":1})", D::Untouched, std::nullopt},
      // One of the four names twice does not read; any other name may repeat.
      {R"({"jsonrpc":"1.0","method":"m","method":"n","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"x":1,"x":[2],"jsonrpc":"1.0","method":"m","params":[],"id":1})", D::Version1,
       R"({"jsonrpc":"2.0","method":"m","params":[],"id":1})"},
      // Raw params keep their text, spaces included.
      {R"({"jsonrpc":"1.0","method":"m","params":{ "a" : [1, 2] },"id":1})", D::Version1,
       R"({"jsonrpc":"2.0","method":"m","params":{ "a" : [1, 2] },"id":1})"},
      // The id nests at most 126 levels below the record.
      {R"({"jsonrpc":"1.0","method":"m","params":[],"id":)" + nested_id(126) + "}", D::Version1,
       R"({"jsonrpc":"2.0","method":"m","params":[],"id":)" + nested_id(126) + "}"},
      {R"({"jsonrpc":"1.0","method":"m","params":[],"id":)" + nested_id(127) + "}", D::Untouched, std::nullopt},
      // Text members are UTF-8 after their escapes; raw members as written.
      {"{\"jsonrpc\":\"1.0\",\"method\":\"m\xff\",\"params\":[],\"id\":1}", D::Untouched, std::nullopt},
      {"{\"jsonrpc\":\"1.0\",\"method\":\"m\",\"params\":[\"\xc3\x28\"],\"id\":1}", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"1.0","method":"\ud800","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"1.0","method":"m"} x)", D::Untouched, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto u = upgrade_request(c.body);
    EXPECT_EQ(u.dialect, c.dialect) << c.body;
    EXPECT_EQ(u.body, c.upgraded) << c.body;
  }
}

TEST(RpcRecords, ResponseRecordsReadAndWriteBack) {
  struct Case {
    std::string body;
    std::string written;  // the body itself when it does not read
  };
  const std::vector<Case> cases = {
      // Null and absent are alike; the id is always written, null included.
      {R"({"result":null,"error":null,"id":1})", R"({"id":1})"},
      {R"({"id":null})", R"({"id":null})"},
      {R"({"result":1})", R"({"result":1})"},
      {R"(["2.0", {"a" : 1}, null, 3])", R"(["2.0", {"a" : 1}, null, 3])"},
      {R"({"id":1,"id":2})", R"({"id":1,"id":2})"},
      {R"({"id":)" + nested_id(127) + "}", R"({"id":)" + nested_id(127) + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(adapt_response(c.body, D::Untouched).body, c.written) << c.body;
}

}  // namespace records_test
}  // namespace kirrow_core::json_rpc
