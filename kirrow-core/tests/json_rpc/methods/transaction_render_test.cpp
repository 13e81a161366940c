// decoderawtransaction and the verbose transaction form: which members each version carries, the
// transparent and shielded sub-records, signature-hash decoding of scriptSigs and the decode failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/build_paths/build_paths.hpp"
#include "../../../../dravo_primitives/tests/fixtures.hpp"
#include "../../database/wallet_ops_fixture.hpp"
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "platform/hex.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace transaction_render_test {

using testing::text_of;

using platform::json::JsonValue;
namespace fx = dravo_primitives::test;

// Names come out in the order the object holds them, so an EXPECT_EQ against a Keys list checks
// member order as well as presence. Moving a member in the renderer breaks these comparisons even
// when its value is unchanged.
std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> k;
  for (const auto& [name, _] : v.object) k.push_back(name);
  return k;
}

struct Render : database::testing::WalletOpsFixture {
  // Goes through the RPC's own hex entry point, and throws on a refusal instead of returning an
  // empty value. GoogleTest reports the exception as a failure of the running test, so callers can
  // look up members without checking a result first.
  JsonValue decode(const fx::Bytes& bytes) {
    auto r = decoderawtransaction(c.network(), platform::hex_encode(bytes));
    if (!r.ok()) throw std::runtime_error(r.error().message);
    return r.value();
  }
};

using Keys = std::vector<std::string>;
// The leading members of each version's object, in output order; the version-specific lists are
// appended after them.
const Keys kBase = {"txid", "authdigest", "size", "cravensoled", "version"};

TEST_F(Render, MembersFollowTheVersion) {
  fx::Shape plain;
  plain.vin = 1;
  plain.vout = 1;
  // Takes the first list by value, so kBase and the inner results stay unchanged while the second
  // list is appended. Nested calls therefore read left to right in output order.
  const auto with = [](Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Expected from v4 upwards even when the transaction has no shielded spends or outputs. The
  // binding signature is kept out of this list because it depends on the content, not on the
  // version.
  const Keys velmont = {"valueBalance", "valueBalanceDrib", "vShieldedSpend", "vShieldedOutput"};
  struct Case {
    const char* name;
    fx::Bytes bytes;
    Keys keys;
  };
  // One spend and one output leave the v4 member list as it was except for a trailing bindingSig.
  fx::Shape v4_full = plain;
  v4_full.spends = 1;
  v4_full.outputs = 1;
  // This shape fills both action pools but has no velmont spends or outputs, so no top-level
  // bindingSig is expected; the pools carry their own inside their records.
  fx::Shape v6_full = plain;
  v6_full.tesmara = 1;
  v6_full.harvenel = 2;
  // Each row adds to the one before: v1 has neither version group nor expiry, v3 places them on
  // either side of locktime, v4 appends the velmont members, v5 adds tesmara even without actions,
  // and v6 adds harvenel.
  const Case cases[] = {
      {"v1", fx::mulvec_tx(1, plain), with(kBase, {"locktime", "vin", "vout"})},
      {"v3", fx::v3_tx(plain), with(kBase, {"versiongroupid", "locktime", "expiryheight", "vin", "vout"})},
      {"v4 bare", fx::v4_tx(plain),
       with(with(kBase, {"versiongroupid", "locktime", "expiryheight", "vin", "vout"}), velmont)},
      {"v4 velmont", fx::v4_tx(v4_full),
       with(with(with(kBase, {"versiongroupid", "locktime", "expiryheight", "vin", "vout"}), velmont), {"bindingSig"})},
      {"v5 bare", fx::v5_tx(fx::kNu5, plain),
       with(with(kBase, {"versiongroupid", "locktime", "expiryheight", "vin", "vout"}), with(velmont, {"tesmara"}))},
      {"v6 actions", fx::v6_tx(fx::kNu7, v6_full),
       with(with(kBase, {"versiongroupid", "locktime", "expiryheight", "vin", "vout"}),
            with(velmont, {"tesmara", "harvenel"}))},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const JsonValue v = decode(k.bytes);
    EXPECT_EQ(keys_of(v), k.keys);
    // The reported size counts serialized bytes, not hex digits, so it equals the length of the
    // raw vector and not of the text handed to the method.
    EXPECT_EQ(v.find("size")->uint, k.bytes.size());
  }

  // Header values: the version group id keeps its leading zero; v1 is not cravensoled.
  const JsonValue v3 = decode(fx::v3_tx(plain));
  EXPECT_EQ(text_of(*v3.find("versiongroupid")), "\"03c48270\"");
  // 16909060 is 0x01020304. Its four bytes all differ, so reading the field in the wrong byte
  // order would give 67305985 instead.
  EXPECT_EQ(text_of(*v3.find("locktime")), "16909060");
  EXPECT_EQ(text_of(*v3.find("expiryheight")), "700");
  EXPECT_EQ(text_of(*decode(fx::mulvec_tx(1, plain)).find("cravensoled")), "false");

  // A bare v4: zero balance, empty lists, no binding signature; a bare v5: the empty action record.
  const JsonValue v4 = decode(fx::v4_tx(plain));
  EXPECT_EQ(text_of(*v4.find("valueBalance")), "0.00000000");
  EXPECT_EQ(text_of(*v4.find("vShieldedSpend")), "[]");
  // With no actions the record shrinks to three members: flags, anchor, proof and bindingSig are
  // left out. The two balances differ in form, one with eight decimals and one a plain integer.
  EXPECT_EQ(text_of(*decode(fx::v5_tx(fx::kNu5, plain)).find("tesmara")),
            R"({"actions":[],"valueBalance":0.00000000,"valueBalanceDrib":0})");
}

TEST_F(Render, TransparentRecords) {
  fx::Shape s;
  s.vin = 2;
  s.vout = 1;
  // The two inputs differ in previous id and index, so a swap or a repeated record would show.
  // Their script bytes 51 52 53 are the small-number opcodes, hence the text "1 2 3", and the
  // sequence 4294967294 is 0xfffffffe.
  const JsonValue v = decode(fx::mulvec_tx(1, s));
  // Inputs: the previous id shown byte-reversed; the script described by the wallet's describer.
  EXPECT_EQ(text_of(*v.find("vin")),
            R"([{"txid":")" + platform::hex_encode_reversed(fx::B().fill(32, 0x11).b) +
                R"(","vout":0,"scriptSig":{"asm":"1 2 3","hex":"515253"},"sequence":4294967294},)" +
                R"({"txid":")" + platform::hex_encode_reversed(fx::B().fill(32, 0x12).b) +
                R"(","vout":1,"scriptSig":{"asm":"1 2 3","hex":"515253"},"sequence":4294967294}])");
  const JsonValue& out = v.find("vout")->array.at(0);
  EXPECT_EQ(keys_of(out), (Keys{"value", "valueDrib", "valueSat", "n", "scriptPubKey"}));
  // The same amount in two units: 1000 base units divided by 100000000 is 0.00001000, with
  // trailing zeros kept to eight decimals.
  EXPECT_EQ(text_of(*out.find("value")), "0.00001000");
  EXPECT_EQ(text_of(*out.find("valueSat")), "1000");
  const JsonValue& spk = *out.find("scriptPubKey");
  EXPECT_EQ(keys_of(spk), (Keys{"hex", "asm", "type"}));  // no signatures, no addresses
  EXPECT_EQ(spk.find("type")->string, "nonstandard");
}

// The fixture builds ordinary inputs, so the null outpoint is patched into the serialized bytes:
// 32 zero bytes for the previous id, then four 0xff bytes for the index.
TEST_F(Render, CoinbaseFormOnlyForASingleNullInput) {
  std::map<std::string, std::size_t> marks;
  fx::Shape one;
  one.vin = 1;
  auto bytes = fx::mulvec_tx(1, one, &marks);
  // The mark sits on the input count, which takes one byte here, so the first outpoint starts one
  // byte later. A count of 2 also fits in one byte, which is why the same offset serves the
  // two-input transaction below.
  const std::size_t prevout = marks.at("vin") + 1;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(prevout), 32, 0);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(prevout + 32), 4, 0xff);
  // The coinbase form replaces txid, vout and scriptSig with the raw script hex; the sequence
  // stays.
  EXPECT_EQ(text_of(*decode(bytes).find("vin")), R"([{"coinbase":"515253","sequence":4294967294}])");

  // With a second input the null outpoint is rendered as an ordinary one.
  fx::Shape two;
  two.vin = 2;
  bytes = fx::mulvec_tx(1, two, &marks);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(prevout), 32, 0);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(prevout + 32), 4, 0xff);
  // Copied, not bound by reference: decode returns a temporary, and a reference into it would
  // dangle once this statement ends.
  const JsonValue vin = *decode(bytes).find("vin");
  EXPECT_EQ(keys_of(vin.array.at(0)), (Keys{"txid", "vout", "scriptSig", "sequence"}));
  // The index is printed unsigned, so four 0xff bytes read as 4294967295 and not as -1.
  EXPECT_EQ(text_of(*vin.array.at(0).find("vout")), "4294967295");
}

TEST_F(Render, ShieldedRecords) {
  fx::Shape s;
  s.spends = 1;
  s.outputs = 1;
  // A negative balance checks that the sign survives in both forms: -150000000 / 100000000 =
  // -1.50000000.
  s.value_balance = -150000000;
  s.tesmara = 1;
  s.harvenel = 1;
  std::map<std::string, std::size_t> marks;
  const auto bytes = fx::v6_tx(fx::kNu7, s, &marks);
  const JsonValue v = decode(bytes);
  // Cuts n raw bytes at a recorded field offset, so expected values come from the serialized
  // transaction itself. The span points into bytes, which must outlive it, and a mark the fixture
  // did not record makes the map lookup throw.
  const auto at = [&](const std::string& mark, std::size_t n) {
    return std::span<const std::uint8_t>(bytes).subspan(marks.at(mark), n);
  };
  EXPECT_EQ(text_of(*v.find("valueBalance")), "-1.50000000");
  EXPECT_EQ(text_of(*v.find("valueBalanceDrib")), "-150000000");

  // Velmont commitments and keys byte-reversed, proofs and signatures in byte order.
  const JsonValue& spend = v.find("vShieldedSpend")->array.at(0);
  EXPECT_EQ(keys_of(spend), (Keys{"cv", "anchor", "nullifier", "rk", "proof", "spendAuthSig"}));
  EXPECT_EQ(spend.find("cv")->string, platform::hex_encode_reversed(at("spend_cv", 32)));
  EXPECT_EQ(spend.find("anchor")->string, platform::hex_encode_reversed(at("velmont_anchor", 32)));
  // The anchor is 64 hex digits, so position 62 is the last pair. Finding 07 there pins the
  // direction of the reversal independently of the helper used in the comparison above.
  EXPECT_EQ(spend.find("anchor")->string.substr(62), "07");
  EXPECT_EQ(spend.find("proof")->string, platform::hex_encode(at("spend_proof", 192)));
  const JsonValue& output = v.find("vShieldedOutput")->array.at(0);
  EXPECT_EQ(keys_of(output), (Keys{"cv", "cmu", "ephemeralKey", "encCiphertext", "outCiphertext", "proof"}));
  EXPECT_EQ(output.find("encCiphertext")->string, platform::hex_encode(at("enc", 580)));
  EXPECT_EQ(v.find("bindingSig")->string, platform::hex_encode(at("velmont_binding", 64)));

  // Both action pools in one shape, values in byte order.
  for (const char* pool : {"tesmara", "harvenel"}) {
    SCOPED_TRACE(pool);
    // Chooses the mark prefix, so that the same field names reach the bytes of the pool under
    // test.
    const std::string p = std::string(pool) == "tesmara" ? "tes_" : "har_";
    const JsonValue& b = *v.find(pool);
    EXPECT_EQ(keys_of(b), (Keys{"actions", "valueBalance", "valueBalanceDrib", "flags", "anchor", "proof", "bindingSig"}));
    const JsonValue& a = b.find("actions")->array.at(0);
    EXPECT_EQ(keys_of(a),
              (Keys{"cv", "nullifier", "rk", "cmx", "ephemeralKey", "encCiphertext", "outCiphertext", "spendAuthSig"}));
    EXPECT_EQ(a.find("nullifier")->string, platform::hex_encode(at(p + "nf", 32)));
    // The counterpart of the velmont anchor check: with no reversal, the fixed byte 28 must stay
    // at the front of the text.
    EXPECT_EQ(a.find("nullifier")->string.substr(0, 2), "28");
    EXPECT_EQ(a.find("spendAuthSig")->string, platform::hex_encode(at(p + "sig", 64)));
    EXPECT_EQ(text_of(*b.find("valueBalance")), "0.00012345");
    EXPECT_EQ(b.find("anchor")->string, platform::hex_encode(at(p + "anchor", 32)));
    // One action gives a proof of 2720 + 2272 = 4992 bytes, which is 9984 hex digits.
    EXPECT_EQ(b.find("proof")->string.size(), 2 * (2720 + 2272));
  }
  EXPECT_EQ(text_of(*v.find("tesmara")->find("flags")), R"({"enableSpends":true,"enableOutputs":true})");
}

TEST_F(Render, SignaturePushesShowTheirHashType) {
  // A DER signature (r = 0x11.., s = 0x22..) with a hash-type byte, then a compressed key.
  const std::string der = "3044" "0220" + std::string(64, '1') + "0220" + std::string(64, '2');
  const std::string key = "02" + std::string(64, 'a');
  // The push lengths are fixed: the signature is 70 bytes and the hash type one more, 71 = 0x47,
  // while the key is 33 = 0x21. A type must therefore be exactly two hex digits, or the pushes no
  // longer line up.
  const auto script = [&](const std::string& type) {
    return *platform::hex_decode("47" + der + type + "21" + key);
  };
  struct Case {
    std::string type, shown;
  };
  // Bit 0x80 adds ANYONECANPAY to the base type, as 83 is 80 plus 03. For 04 and 00 no name
  // exists, so the whole push is shown as plain hex with the type byte still attached.
  const Case cases[] = {{"01", der + "[ALL]"},        {"02", der + "[NONE]"},       {"03", der + "[SINGLE]"},
                        {"81", der + "[ALL|ANYONECANPAY]"}, {"83", der + "[SINGLE|ANYONECANPAY]"},
                        {"04", der + "04"},         {"00", der + "00"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    EXPECT_EQ(script_sig_assembly(c.network(), script(k.type)), k.shown + " " + key);
  }
  // Not DER, and a script beginning with OP_RETURN, keep the describer's text.
  const auto junk = *platform::hex_decode("05" "0102030401");
  EXPECT_EQ(script_sig_assembly(c.network(), junk), "0102030401");
  auto ret = script("01");
  // The opcode goes in front of an otherwise decodable script, so the "01" left undecoded in the
  // result is due to the prefix alone.
  ret.insert(ret.begin(), 0x6a);
  EXPECT_EQ(script_sig_assembly(c.network(), ret), "OP_RETURN " + der + "01 " + key);
  // An empty script yields empty text, not an error.
  EXPECT_EQ(script_sig_assembly(c.network(), {}), "");
}

TEST_F(Render, DecodeFailures) {
  fx::Shape s;
  s.vin = 1;
  const std::string good = platform::hex_encode(fx::mulvec_tx(1, s));
  // Upper-cases the valid text to show that hex input is case-insensitive. The cast to unsigned
  // char is needed because toupper is undefined for negative char values.
  const std::string upper = [&] {
    std::string u = good;
    for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  }();
  struct Case {
    std::string hex;
    bool ok;
  };
  // The refusals cover separate stages: an odd digit count, characters that are not hex, valid hex
  // too short for a transaction, and a good transaction with its last byte cut off. Each must end
  // in the same error text.
  const Case cases[] = {
      {"", false}, {"0", false}, {"zz", false}, {"00", false}, {good.substr(0, good.size() - 2), false},
      {good + "00", false},  // trailing bytes
      {good, true}, {upper, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.hex.substr(0, 20));
    const std::string t = text_of(decoderawtransaction(c.network(), k.hex));
    if (k.ok)
      EXPECT_EQ(t.substr(0, 9), "{\"txid\":\"");
    else
      EXPECT_EQ(t, "error -22 TX decode failed");
  }
}

// The transaction parser's seed corpus (a branch byte, then the bytes): every text either decodes or
// is refused with -22; the rendering of whatever the parser accepts never fails.
TEST_F(Render, TransactionCorpusDecodesOrIsRefused) {
  const auto dir = platform::build_paths::source_dir() / "fuzz" / "corpus" / "transaction";
  std::size_t decoded = 0, files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file has no branch byte to drop, and subspan(1) on an empty span would be out of
    // range.
    if (bytes.empty()) continue;
    ++files;
    const auto r = decoderawtransaction(c.network(), platform::hex_encode(std::span(bytes).subspan(1)));
    if (r.ok()) {
      ++decoded;
      // The size excludes the leading branch byte, which is not part of the transaction.
      EXPECT_EQ(r.value().find("size")->uint, bytes.size() - 1);
    } else {
      EXPECT_EQ(text_of(r), "error -22 TX decode failed") << entry.path();
    }
  }
  // Without these two checks the test would pass on an empty directory, or if the decoder refused
  // every file.
  EXPECT_GT(files, 0u);
  EXPECT_GT(decoded, 0u);
}

TEST_F(Render, RegisteredHandlerTakesAConnection) {
  MethodSet set;
  auto state = std::make_shared<TransactionMethodsState>();
  // The state gets a database handle but no chain, which is enough for the calls below because
  // they fail on their parameters.
  state->base = std::make_shared<BaseRpcState>(BaseRpcState{db, {}});
  ASSERT_TRUE(add_transaction_methods(set, state).ok());
  for (const char* m : {"getrawtransaction", "decoderawtransaction", "z_viewtransaction"}) EXPECT_TRUE(set.contains(m));
  // The set is moved into shared const ownership, so names must be added and checked before this
  // point.
  const auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(set)));
  platform::jsonrpc::Call call;
  call.method = "decoderawtransaction";
  // A single digit is not whole-byte hex, so the call reaches the method and comes back with its
  // decode error inside the JSON-RPC answer.
  call.params = R"(["0"])";
  call.id = platform::jsonrpc::RequestId::of(std::uint64_t{1});
  const auto answer = handler(call, 1 << 20);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("code":-22,"message":"TX decode failed")"), std::string::npos) << *answer;
  // Parameter errors come before any chain access (the state has no chain).
  call.method = "getrawtransaction";
  call.params = R"(["abc"])";
  EXPECT_NE(handler(call, 1 << 20)->find(R"("code":-8,"message":"invalid txid")"), std::string::npos);
  call.method = "z_viewtransaction";
  // Only the method name changed since the previous call, so "abc" is still the parameter and both
  // methods must refuse it alike.
  EXPECT_NE(handler(call, 1 << 20)->find(R"("code":-8,"message":"invalid txid")"), std::string::npos);
}

}  // namespace transaction_render_test
}  // namespace kirrow_core::json_rpc
