// Public receipts of a transfer envelope, in process and as a one-shot request of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "engine_process.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/public_receipts.hpp"

namespace zavi_engine {
namespace public_receipts_test {

// The secret is the number n in big-endian form, which gives repeatable signers. n must not be 0,
// as that is no valid secp256k1 secret key.
std::array<std::uint8_t, 33> key_of(std::uint8_t n) {
  std::array<std::uint8_t, 32> secret{};
  secret[31] = n;
  return platform::secp256k1_public_key(secret).value();
}

struct Out {
  KeyHash hash;
  std::uint64_t amount;
};

// "ZAVI" 01, action 1, the inputs (id, key, a signature the receipts never check), the outputs, expiry.
std::vector<std::uint8_t> transfer(const std::vector<std::array<std::uint8_t, 33>>& keys, const std::vector<Out>& outs) {
  // Seven bytes come before the first input: four letters, the version at index 4, the action at
  // index 5 and the input count at index 6. The refusal cases patch these offsets. The count is
  // one byte, so at most 255 keys can be given.
  std::vector<std::uint8_t> m{'Z', 'A', 'V', 'I', 0x01, 0x01, static_cast<std::uint8_t>(keys.size())};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each input gets an id filled with its own number, so the ids differ. An input is 32 + 33 +
    // 64 = 129 bytes.
    m.insert(m.end(), 32, static_cast<std::uint8_t>(i + 1));
    m.insert(m.end(), keys[i].begin(), keys[i].end());
    m.insert(m.end(), 64, 0x33);
  }
  m.push_back(static_cast<std::uint8_t>(outs.size()));
  for (const auto& o : outs) {
    m.insert(m.end(), o.hash.begin(), o.hash.end());
    // The amount is written as eight bytes, lowest first: 700 is 0x02BC and gives BC 02 and six
    // zeros. With the 20-byte hash an output takes 28 bytes.
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(o.amount >> (8 * i)));
  }
  m.insert(m.end(), {20, 0, 0, 0});
  return m;
}

// OP_RETURN and one minimal push of the message.
std::string script_hex(const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> s{0x6A};
  const std::size_t n = message.size();
  // Up to 75 the length byte is itself the push opcode. One input and one output make 7 + 129 + 1
  // + 28 + 4 = 169 bytes, which needs 0x4C.
  if (n <= 75) {
    s.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 255) {
    s.insert(s.end(), {0x4C, static_cast<std::uint8_t>(n)});
  } else {
    // The two length bytes go lowest first. Two inputs and three outputs make 354 bytes, 0x0162,
    // so the script holds 4D 62 01.
    s.insert(s.end(), {0x4D, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
  }
  s.insert(s.end(), message.begin(), message.end());
  return platform::hex_encode(s);
}

// Turns either outcome into one string, JSON on success or the error's kind and message, so a
// table can hold both. The policy is active from height 1 unless a test passes another activation.
std::string answer(std::optional<std::uint32_t> height, std::optional<std::string> payload,
                   std::uint32_t activation = 1) {
  Request r;
  r.op = RequestOp::PublicReceipts;
  r.height = height;
  r.relay_payload = std::move(payload);
  auto v = public_receipts(r, activation);
  if (!v) return "error " + std::string(v.error().name()) + ": " + v.error().message();
  platform::json::JsonWriter w;
  w.sorted_value(v.value());
  return std::move(w).take();
}

// The expected entry is written by hand, with the amount as a bare JSON number, so the test does
// not depend on the JSON writer under test.
std::string receipt(const KeyHash& h, std::uint64_t amount) {
  std::string r("[\"BTC\",\"");
  r.append(tm_address(h)).append("\",").append(std::to_string(amount)).append("]");
  return r;
}

std::string list(const std::vector<std::string>& items) {
  std::string out("[");
  for (std::size_t i = 0; i < items.size(); ++i) out.append(i ? "," : "").append(items[i]);
  return out.append("]");
}

TEST(PublicReceipts, ChangeIsLeftOutAndOthersListedInOrder) {
  const auto signer = key_of(1), other_signer = key_of(2);
  // An output counts as change when its hash is the hash160 of a key that signs an input of the
  // same envelope.
  const KeyHash change = brelm_zavi::hash160(signer), change2 = brelm_zavi::hash160(other_signer);
  const KeyHash a{0xAA}, b{0xBB};
  struct Case {
    const char* name;
    std::uint32_t height;
    std::vector<std::uint8_t> message;
    std::string answer;
  };
  // Every signer's own outputs are dropped, not just the first one's: with two signers, change2
  // disappears while b and a keep the envelope's order. Two payments to the same payee stay two
  // entries and are not added up.
  const Case cases[] = {
      {"one payee and change", 5, transfer({signer}, {{a, 700}, {change, 300}}), list({receipt(a, 700)})},
      {"change of the second signer", 5, transfer({signer, other_signer}, {{change2, 1}, {b, 9}, {a, 8}}),
       list({receipt(b, 9), receipt(a, 8)})},
      {"two outputs to one payee", 5, transfer({signer}, {{a, 1}, {a, 2}}), list({receipt(a, 1), receipt(a, 2)})},
      {"only change", 5, transfer({signer, other_signer}, {{change, 4}, {change2, 5}}), "[]"},
      {"three outputs at height 1", 1, transfer({signer}, {{a, 1}, {b, 2}, {change, 3}}),
       list({receipt(a, 1), receipt(b, 2)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.height, script_hex(c.message)), c.answer);
  }
}

TEST(PublicReceipts, Refusals) {
  const auto signer = key_of(1);
  const KeyHash a{0xAA};
  auto bad_key = transfer({signer}, {{a, 1}});
  // Index 39 is the first byte of the first key: seven head bytes, then the 32-byte id. The wire
  // layout stays intact, so the error comes from the key and not from the framing.
  bad_key[7 + 32] = 0x04;  // not a compressed key prefix
  auto version2 = transfer({signer}, {{a, 1}});
  version2[4] = 0x02;
  auto action2 = transfer({signer}, {{a, 1}});
  action2[5] = 0x02;
  auto short_message = transfer({signer}, {{a, 1}});
  // Drops the last expiry byte. script_hex then pushes 168 bytes correctly, so the push is in
  // order and the message length is at fault.
  short_message.pop_back();
  const std::string good = script_hex(transfer({signer}, {{a, 1}}));
  // The push made with OP_PUSHDATA2 where OP_PUSHDATA1 fits.
  const auto message = transfer({signer}, {{a, 1}});
  // The 169-byte message is pushed as 4D A9 00, while the shortest form is 4C A9.
  std::vector<std::uint8_t> wide{0x6A, 0x4D, static_cast<std::uint8_t>(message.size()), 0x00};
  wide.insert(wide.end(), message.begin(), message.end());
  struct Case {
    const char* name;
    std::optional<std::uint32_t> height;
    std::optional<std::string> payload;
    std::string answer;
  };
  // The cases fix the order of the checks. Bad hex is reported even below activation, yet below
  // activation a malformed message gives an empty list because it is not parsed. A script that is
  // not an envelope also gives an empty list; errors are kept for envelopes that are recognised
  // but wrong.
  const Case cases[] = {
      {"no height", std::nullopt, good, "error MissingHeight: missing next block height"},
      {"no script", 5, std::nullopt, "error MissingScript: missing public token script"},
      {"odd digits before the height check", 0, "abc", "error ScriptHex: Odd number of digits"},
      {"bad digit", 5, "6a0z", "error ScriptHex: Invalid character 'z' at position 3"},
      {"upper-case digits", 5, [&] {
         std::string s = good;
         // toupper needs a value that fits unsigned char, hence the inner cast before the call.
         for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return s;
       }(),
       list({receipt(a, 1)})},
      {"not OP_RETURN", 5, std::string("76a914").append(40, '0').append("88ac"), "[]"},
      {"other push", 5, "6a0401020304", "[]"},
      {"other version", 5, script_hex(version2), "error TransferWire: BTC wire: Version"},
      {"other action", 5, script_hex(action2), "error TransferWire: BTC wire: Action"},
      {"short message", 5, script_hex(short_message), "error TransferWire: BTC wire: Length"},
      {"wide push", 5, platform::hex_encode(wide), "error TransferWire: BTC wire: Framing"},
      {"below activation, even malformed", 0, script_hex(version2), "[]"},
      {"malformed key", 5, script_hex(bad_key), "error PublicKey: malformed public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.height, c.payload), c.answer);
  }
  // Height 0 allows two outputs; only a policy active from height 0 gets that far.
  const std::string three = script_hex(transfer({signer}, {{a, 1}, {a, 2}, {a, 3}}));
  // Three outputs pass at height 1 in the test above, so the refusal depends on the height.
  // Passing activation 0 keeps the early empty answer out of the way.
  EXPECT_EQ(answer(0, three, 0), "error OutputCount: unsupported BTC output count at this height");
  EXPECT_EQ(answer(0, script_hex(transfer({signer}, {{a, 1}, {a, 2}})), 0), list({receipt(a, 1), receipt(a, 2)}));
}

TEST(PublicReceipts, OneShotRequestOfTheProgram) {
  const auto signer = key_of(3);
  const KeyHash a{0x0A};
  // The second output pays the signer itself, so only the 1234 may appear in the program's answer.
  const std::string script = script_hex(transfer({signer}, {{a, 1234}, {brelm_zavi::hash160(signer), 5}}));
  auto run = testing::run_engine(
      {}, "{\"op\":\"public-receipts\",\"height\":7,\"relay_payload\":\"" + script + "\"}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, list({receipt(a, 1234)}) + "\n");
  // The program prints only the message, without the kind that answer() puts before it, and exits
  // with status 1.
  auto missing = testing::run_engine({}, "{\"op\":\"public-receipts\",\"height\":7}\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "missing public token script\n");
}

}  // namespace public_receipts_test
}  // namespace zavi_engine
