// z_sendfromaccount's registered handler over a real wallet file: the parameters in their order (no sync
// guard), each refusal before anything is proposed or any key is asked for.
#include "pcdt_support.hpp"

namespace kirrow_core::json_rpc::pcdt_testing {
namespace z_send_from_account_method_test {

TEST(ZSendFromAccountMethod, RefusalsBeforeAnythingIsMade) {
  int asked = 0;
  PcdtWallet t(fixture_seeds(&asked));
  const std::string to = "{\"address\":" + jstr(dravo_address::encode_parsed_address(foreign_tesmara_receiver())) +
                         ",\"amount\":0.0001}";
  const std::string account = jstr(account_uuid_text(t.w.uuid()));
  AccountUuid nobody{};
  nobody.fill(0xEE);
  struct Case {
    const char* name;
    std::string params;
    int code;
    std::string message;  // empty: only the code is checked
  };
  const Case cases[] = {
      {"no recipients", "[" + account + ",\"tesmara\",[],null,\"FullPrivacy\"]", -8, ""},
      // The account parse's own invalid-params error, passed on as it is.
      {"not an account", "[\"abc\",\"tesmara\",[" + to + "],null,\"FullPrivacy\"]", -32602, "Invalid params"},
      {"unknown fund source", "[" + account + ",\"mulvec\",[" + to + "],null,\"FullPrivacy\"]", -8,
       "Invalid fund_source: expected \"tesmara\", \"velmont\", \"any_transparent\", or\nan array of transparent addresses, "
       "got \"mulvec\"."},
      // The account is loaded before the fund source is read.
      {"no such account, unknown fund source",
       "[" + jstr(account_uuid_text(nobody)) + ",\"mulvec\",[" + to + "],null,\"FullPrivacy\"]", -8,
       "Account does not exist"},
      {"unknown policy", "[" + account + ",\"tesmara\",[" + to + "],null,\"Whatever\"]", -8,
       "Unknown privacy policy Whatever"},
      // The policy is required: the parameter binding refuses the call.
      {"no policy", "[" + account + ",\"tesmara\",[" + to + "]]", -32602, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = t.call("z_sendfromaccount", c.params);
    EXPECT_EQ(code_of(e), c.code) << message_of(e);
    if (!c.message.empty()) {
      EXPECT_EQ(message_of(e), c.message);
    }
  }
  EXPECT_EQ(asked, 0);

  // No sync guard: a wallet behind the chain or recovering still reads the parameters and answers
  // with their own refusals, not the guard's.
  const std::string unknown_source = "[" + account + ",\"mulvec\",[" + to + "],null,\"FullPrivacy\"]";
  t.sync.publish({std::nullopt, WalletFixture::kTarget - 15, WalletFixture::kTarget, true});
  EXPECT_EQ(code_of(t.call("z_sendfromaccount", unknown_source)), -8);
  t.sync.publish({5, WalletFixture::kTarget, WalletFixture::kTarget, true});
  EXPECT_EQ(code_of(t.call("z_sendfromaccount", unknown_source)), -8);
  EXPECT_EQ(asked, 0);
}

}  // namespace z_send_from_account_method_test
}  // namespace kirrow_core::json_rpc::pcdt_testing
