// The wallet's own script describer: assembly text (no signature suffixes, OP_NOP2/OP_NOP3 by those
// names, reserved bytes end the text), the standard kind, the addresses involved and the signatures
// needed. It never fails: every byte string has a description.
#include <algorithm>
#include "platform/hex.hpp"
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_client_sqlite/wallet/transparent/key_utils.hpp"
#include "dravo_transparent/address.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"

namespace kirrow_core::json_rpc {

namespace {

// One decoded opcode with its pushed bytes. The push and direct flags differ because the address
// templates in describe_script accept only direct pushes, while the assembly text treats both
// forms alike.
struct Instruction {
  std::uint8_t op = 0;
  bool push = false;   // a data push (direct or OP_PUSHDATA1/2/4)
  bool direct = false;  // a push by a length byte 0x01..0x4b
  std::vector<std::uint8_t> data;
};

// Opcodes at which parse gives up. Together with the pushes, the small numbers, 0x4f and the names
// in op_name, this list covers all 256 byte values, so moving an opcode out of it means giving it
// a name there.
bool disabled_or_reserved(std::uint8_t op) {
  return (op >= 0x7e && op <= 0x81) || (op >= 0x83 && op <= 0x86) || op == 0x8d || op == 0x8e ||
         (op >= 0x95 && op <= 0x99) || op == 0xab || op == 0x50 || op == 0x62 || op == 0x65 || op == 0x66 ||
         op == 0x89 || op == 0x8a || op >= 0xba;
}

// The instructions up to the first that cannot be decoded; `complete` tells whether the whole script was.
std::vector<Instruction> parse(std::span<const std::uint8_t> s, bool& complete) {
  std::vector<Instruction> out;
  std::size_t i = 0;
  complete = false;
  while (i < s.size()) {
    Instruction in;
    in.op = s[i++];
    if (in.op >= 0x01 && in.op <= 0x4e) {
      std::size_t len = 0;
      if (in.op <= 0x4b) {
        len = in.op;
        in.direct = true;
      } else {
        // The length field after opcodes 0x4c, 0x4d and 0x4e is 1, 2 or 4 bytes, lowest byte
        // first: 4d 04 01 announces 0x0104, or 260 bytes.
        const std::size_t width = in.op == 0x4c ? 1 : in.op == 0x4d ? 2 : 4;
        // Compares against the bytes left, not i + width against the size, so a huge length cannot
        // overflow the sum. The check on len below works the same way.
        if (s.size() - i < width) return out;
        for (std::size_t k = 0; k < width; ++k) len |= static_cast<std::size_t>(s[i + k]) << (8 * k);
        i += width;
      }
      // A push that runs past the end is dropped whole; the instructions before it are kept and
      // complete stays false.
      if (s.size() - i < len) return out;
      in.push = true;
      in.data.assign(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(i + len));
      i += len;
    } else if (disabled_or_reserved(in.op)) {
      return out;
    }
    out.push_back(std::move(in));
  }
  complete = true;
  return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) { return platform::hex_encode(bytes); }

// A push of up to four bytes as a script number: little-endian magnitude, sign in the top bit.
std::string script_number(const std::vector<std::uint8_t>& d) {
  // An empty push is the number zero, and returning here also keeps the shift below from using a
  // size of minus one.
  if (d.empty()) return "0";
  std::int64_t v = 0;
  for (std::size_t i = 0; i < d.size(); ++i) v |= static_cast<std::int64_t>(d[i]) << (8 * i);
  // The sign is the top bit of the last byte. For 05 80, v is 0x8005 and the sign bit 0x8000, so
  // the result is -5; for e8 03 the bit is clear and the result is 1000. A lone 80 gives 0.
  const std::int64_t sign_bit = std::int64_t{0x80} << (8 * (d.size() - 1));
  if (v & sign_bit) v = -(v & ~sign_bit);
  return std::to_string(v);
}

// Each table starts at the opcode in its name, so 0x76 is entry 11 of k6b, "OP_DUP". A table and
// its range check below must change together, or the index runs past the end. Null is returned for
// opcodes that parse never lets through or that assembly handles first.
const char* op_name(std::uint8_t op) {
  static const char* const k6b[] = {"OP_TOALTSTACK", "OP_FROMALTSTACK", "OP_2DROP", "OP_2DUP", "OP_3DUP",
                                    "OP_2OVER",      "OP_2ROT",         "OP_2SWAP", "OP_IFDUP", "OP_DEPTH",
                                    "OP_DROP",       "OP_DUP",          "OP_NIP",   "OP_OVER", "OP_PICK",
                                    "OP_ROLL",       "OP_ROT",          "OP_SWAP",  "OP_TUCK"};
  static const char* const k90[] = {"OP_ABS", "OP_NOT", "OP_0NOTEQUAL", "OP_ADD", "OP_SUB"};
  static const char* const k9a[] = {"OP_BOOLAND",     "OP_BOOLOR",        "OP_NUMEQUAL",          "OP_NUMEQUALVERIFY",
                                    "OP_NUMNOTEQUAL", "OP_LESSTHAN",      "OP_GREATERTHAN",       "OP_LESSTHANOREQUAL",
                                    "OP_GREATERTHANOREQUAL", "OP_MIN",    "OP_MAX",               "OP_WITHIN",
                                    "OP_RIPEMD160",   "OP_SHA1",          "OP_SHA256",            "OP_HASH160",
                                    "OP_HASH256"};
  static const char* const kac[] = {"OP_CHECKSIG", "OP_CHECKSIGVERIFY", "OP_CHECKMULTISIG", "OP_CHECKMULTISIGVERIFY"};
  static const char* const kb0[] = {"OP_NOP1", "OP_NOP2", "OP_NOP3", "OP_NOP4", "OP_NOP5",
                                    "OP_NOP6", "OP_NOP7", "OP_NOP8", "OP_NOP9", "OP_NOP10"};
  switch (op) {
    case 0x61: return "OP_NOP";
    case 0x63: return "OP_IF";
    case 0x64: return "OP_NOTIF";
    case 0x67: return "OP_ELSE";
    case 0x68: return "OP_ENDIF";
    case 0x69: return "OP_VERIFY";
    case 0x6a: return "OP_RETURN";
    case 0x82: return "OP_SIZE";
    case 0x87: return "OP_EQUAL";
    case 0x88: return "OP_EQUALVERIFY";
    case 0x8b: return "OP_1ADD";
    case 0x8c: return "OP_1SUB";
    case 0x8f: return "OP_NEGATE";
    default: break;
  }
  if (op >= 0x6b && op <= 0x7d) return k6b[op - 0x6b];
  if (op >= 0x90 && op <= 0x94) return k90[op - 0x90];
  if (op >= 0x9a && op <= 0xaa) return k9a[op - 0x9a];
  if (op >= 0xac && op <= 0xaf) return kac[op - 0xac];
  if (op >= 0xb0 && op <= 0xb9) return kb0[op - 0xb0];
  return nullptr;
}

// The value of an opcode that stands for a number: 0x00 is 0, and 0x51 to 0x60 are 1 to 16. Data
// pushes give nullopt even when their bytes encode such a number.
std::optional<int> small_value(const Instruction& in) {
  if (in.op == 0x00) return 0;
  if (in.op >= 0x51 && in.op <= 0x60) return in.op - 0x50;
  return std::nullopt;
}

std::string assembly(const std::vector<Instruction>& ins, bool complete) {
  std::string out;
  const auto add = [&](const std::string& e) {
    if (!out.empty()) out += ' ';
    out += e;
  };
  for (const auto& in : ins) {
    // Pushes of up to four bytes are shown as numbers, longer ones as hex. The order of these
    // cases matters: op_name has no entry for pushes, small numbers or 0x4f.
    if (in.push) add(in.data.size() <= 4 ? script_number(in.data) : hex_of(in.data));
    else if (auto v = small_value(in)) add(std::to_string(*v));
    else if (in.op == 0x4f) add("-1");
    else add(op_name(in.op));
  }
  // Marks where decoding stopped, after the instructions that could be read.
  if (!complete) add("[error]");
  return out;
}

// Checks only the prefix byte and the length: 33 bytes for 02 or 03, 65 for 04, 06 or 07. Whether
// the point lies on the curve is not tested.
bool is_pubkey_push(const Instruction& in) {
  if (!in.push || in.data.empty()) return false;
  const auto p = in.data[0];
  return ((p == 0x02 || p == 0x03) && in.data.size() == 33) || ((p == 0x04 || p == 0x06 || p == 0x07) && in.data.size() == 65);
}

// The input must be no longer than 20 bytes, as the copy is bounded by its length and not by the
// array's; the callers test for exactly 20 first.
std::array<std::uint8_t, 20> hash20(const std::vector<std::uint8_t>& d) {
  std::array<std::uint8_t, 20> h{};
  std::copy(d.begin(), d.end(), h.begin());
  return h;
}

}  // namespace

// Decodes the script, writes its text, then matches the instructions against the standard
// templates. Each template fixes the count or the ends of the script, so extra instructions leave
// it "nonstandard".
config::ScriptDescription describe_script(const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> script) {
  bool complete = false;
  const auto ins = parse(script, complete);
  config::ScriptDescription d;
  d.asm_text = assembly(ins, complete);
  d.type = "nonstandard";
  // A script that was only partly decoded is never matched, since its readable start could look
  // like a template.
  if (!complete) return d;
  using dravo_transparent::TransparentAddress;
  const auto encode = [&](const TransparentAddress& a) { return dravo_transparent::encode_transparent_address(a, network); };
  const auto n = ins.size();
  // The hash must be a direct push: the same 20 bytes pushed through opcode 0x4c leave the script
  // nonstandard.
  if (n == 5 && ins[0].op == 0x76 && ins[1].op == 0xa9 && ins[2].direct && ins[2].data.size() == 20 &&
      ins[3].op == 0x88 && ins[4].op == 0xac) {
    d.type = "pubkeyhash";
    d.addresses.push_back(encode(TransparentAddress::public_key_hash(hash20(ins[2].data))));
    d.req_sigs = 1;
  } else if (n == 3 && ins[0].op == 0xa9 && ins[1].direct && ins[1].data.size() == 20 && ins[2].op == 0x87) {
    d.type = "scripthash";
    d.addresses.push_back(encode(TransparentAddress::script_hash(hash20(ins[1].data))));
    d.req_sigs = 1;
  } else if (n == 2 && ins[0].direct && (ins[0].op == 0x21 || ins[0].op == 0x41) && ins[1].op == 0xac) {
    // The type is settled by the shape alone. If the key yields no address, the type stays
    // "pubkey", with neither addresses nor a signature count.
    d.type = "pubkey";
    if (auto a = dravo_client_sqlite::wallet::transparent::p2pk_script_key_address(ins[0].data, ins[0].op, network)) {
      d.addresses.push_back(std::move(*a));
      d.req_sigs = 1;
    }
  } else if (n >= 1 && ins[0].op == 0x6a &&
             std::all_of(ins.begin() + 1, ins.end(),
                         [](const Instruction& i) { return i.push || small_value(i) || i.op == 0x4f; })) {
    // Reached when all that follows the first opcode is pushes or small numbers, which includes a
    // script of that opcode alone.
    d.type = "nulldata";
  } else if (n >= 4 && ins[n - 1].op == 0xae) {
    const auto m = small_value(ins[0]);
    const auto keys = small_value(ins[n - 2]);
    // For a 2-of-3 script, n is 6: the 2, three keys, the 3 and the final opcode, so n must equal
    // keys + 3. Small numbers stop at 16, which also bounds the keys and keeps m within the cast
    // below.
    if (m && keys && *m >= 1 && *keys >= 1 && *m <= *keys && n == static_cast<std::size_t>(*keys) + 3 &&
        std::all_of(ins.begin() + 1, ins.end() - 2, is_pubkey_push)) {
      d.type = "multisig";
      // Visits the keys alone, 1 to 3 when n is 6. The data size is passed here, not the opcode as
      // for a single key, because these pushes need not be direct. Keys without an address are
      // skipped, so there may be fewer addresses than keys.
      for (std::size_t i = 1; i + 2 < n; ++i)
        if (auto a = dravo_client_sqlite::wallet::transparent::p2pk_script_key_address(ins[i].data, ins[i].data.size(),
                                                                                      network))
          d.addresses.push_back(std::move(*a));
      if (!d.addresses.empty()) d.req_sigs = static_cast<std::uint8_t>(*m);
    }
  }
  return d;
}

// Passes describe_script in as the describer, so decoding the hex and building the reply stay in
// config. Bad input comes back as an error object with one fixed code and the decoder's message.
OperationResult decodescript(const dravo_protocol::WalletNetwork& network, std::string_view hexstring) {
  auto r = config::decode_script_hex(network, hexstring, describe_script);
  if (!r) return platform::err(platform::jsonrpc::ErrorObject{config::DecodeScriptError::kCode, r.error().message, std::nullopt});
  return r->to_json();
}

platform::Status<MethodRegistrationError> add_script_methods(MethodSet& base_rpc,
                                                             std::shared_ptr<const BaseRpcState> state) {
  // The handler shares ownership of the state, which so outlives the registration call. A
  // connection is needed only to learn the network that addresses are encoded for, so the method
  // fails if none can be had.
  return base_rpc.add(*find_declaration("decodescript"), [state](BoundParams& p) -> OperationResult {
    auto conn = state->wallet_connection();
    if (!conn) return platform::err(conn.error());
    return decodescript((*conn)->network(), p.take<std::string>(0).value_or(""));
  });
}

}  // namespace kirrow_core::json_rpc
