// The legacy verbose form of one parsed transaction: header values by version, the transparent inputs
// and outputs with the wallet's own script describer, and the shielded parts by version. It cannot
// fail for a transaction the parser accepted.
#include <secp256k1.h>

#include <cstdio>

#include "components/database/ops/raw_tx_entries.hpp"
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "dravo_primitives/txid.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;
using dravo_primitives::TxVersion;

// Zero and positive values take the unsigned form, so the same number has one representation
// whichever function made it: 5 is stored as json_uint(5) would store it, and only negatives such
// as -5 use the signed field.
JsonValue json_int(std::int64_t v) {
  if (v >= 0) return json_uint(static_cast<std::uint64_t>(v));
  JsonValue out;
  out.kind = JsonValue::Kind::Int;
  out.sint = v;
  return out;
}

namespace {

// The start of each instruction's data push (none for an opcode), up to the first undecodable one;
// one entry per token of the describer's assembly text.
std::vector<std::optional<std::span<const std::uint8_t>>> pushes(std::span<const std::uint8_t> s) {
  std::vector<std::optional<std::span<const std::uint8_t>>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t op = s[i++];
    if (op >= 0x01 && op <= 0x4e) {
      std::size_t len = 0;
      if (op <= 0x4b) {
        len = op;
      } else {
        const std::size_t width = op == 0x4c ? 1 : op == 0x4d ? 2 : 4;
        // A length field or push cut short ends the list without an entry, while the describer's
        // text has one more token there, "[error]". The list can therefore be shorter than the
        // text.
        if (s.size() - i < width) return out;
        for (std::size_t k = 0; k < width; ++k) len |= static_cast<std::size_t>(s[i + k]) << (8 * k);
        i += width;
      }
      if (s.size() - i < len) return out;
      out.emplace_back(s.subspan(i, len));
      i += len;
    } else {
      // Opcodes that end the describer's text also get an entry here and the walk goes on, so the
      // list can be longer than the text as well.
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

// A DER signature followed by a hash-type byte, as "<der hex>[ALL|ANYONECANPAY]".
std::optional<std::string> signature_text(std::span<const std::uint8_t> data) {
  if (data.size() < 2) return std::nullopt;
  const std::uint8_t type = data.back();
  const std::uint8_t base = type & 0x7f;
  // Bits 2 to 6 must be clear and the low bits must be 1, 2 or 3. So 0x81 passes with base 1 and
  // the top bit as its flag, while 0x41 and 0x80 are turned down.
  if ((type & 0x7c) != 0 || base < 1 || base > 3) return std::nullopt;
  // Created once and kept for the life of the process; parsing and serialising need no further
  // capabilities from it.
  static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_signature sig;
  // The last byte is the hash type and not part of the signature, so it is left out of the parse.
  if (!secp256k1_ecdsa_signature_parse_der(ctx, &sig, data.data(), data.size() - 1)) return std::nullopt;
  std::array<std::uint8_t, 72> der{};
  // Goes in as the buffer's capacity and comes back as the length written. The 72 bytes are enough
  // for two 33-byte integers with their headers: 2 + 35 + 35.
  std::size_t len = der.size();
  if (!secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &len, &sig)) return std::nullopt;
  static constexpr const char* kNames[] = {"", "ALL", "NONE", "SINGLE"};
  std::string out = platform::hex_encode(std::span<const std::uint8_t>(der.data(), len));
  out += '[';
  out += kNames[base];
  if (type & 0x80) out += "|ANYONECANPAY";
  out += ']';
  return out;
}

// The output entry's script, with what the describer said about it while the entry was made.
JsonValue script_pub_key_value(const database::ops::TransparentOutputEntry& e, const config::ScriptDescription& d) {
  Members m{{"hex", json_string(e.script_hex)}, {"asm", json_string(d.asm_text)}};
  // The signature count and the addresses are left out when the describer found none, not written
  // as zero or as an empty list.
  if (d.req_sigs) m.emplace_back("reqSigs", json_uint(*d.req_sigs));
  m.emplace_back("type", json_string(e.script_type));
  if (!d.addresses.empty()) {
    std::vector<JsonValue> a;
    for (const auto& s : d.addresses) a.push_back(json_string(s));
    m.emplace_back("addresses", json_array(std::move(a)));
  }
  return json_object(std::move(m));
}

// The entry's amount in coins, written as its own text.
JsonValue coins_value(const std::string& coins, std::uint64_t dribs) {
  // Carries the amount twice: the text keeps the digits as the entry wrote them, while the double
  // is only the nearest value. For 150000000 dribs the double is 1.5.
  JsonValue v;
  v.kind = JsonValue::Kind::Float;
  v.string = coins;
  v.real = static_cast<double>(dribs) / 1e8;
  return v;
}

std::string group_id_text(std::uint32_t id) {
  // Eight digits and the terminator. A 32-bit value never needs more than eight, and smaller ones
  // are padded: 0x1a gives "0000001a".
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", id);
  return buf;
}

}  // namespace

// Starts from the describer's text and replaces each token that is a signature with its marked
// form, as in "<der hex>[ALL]". The remaining tokens, public keys among them, are kept as they
// are.
std::string script_sig_assembly(const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> script) {
  const std::string text = describe_script(network, script).asm_text;
  // Scripts over 10000 bytes, or starting with opcode 0x6a, keep the plain text, with no search
  // for signatures.
  if (script.size() > 10000 || (!script.empty() && script[0] == 0x6a)) return text;
  // An empty script has no tokens, so there is nothing to walk.
  if (text.empty()) return text;
  // Walked in step with the words of the text: token counts both. The bounds check and the
  // comparison with the push's hex below cover the places where the two differ, such as a final
  // "[error]".
  const auto items = pushes(script);
  std::string out;
  std::size_t token = 0, start = 0;
  for (;;) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    // Tokens follow the instructions one for one; only the hex token of a long push can be a signature.
    if (token < items.size() && items[token] && items[token]->size() > 4 &&
        piece == platform::hex_encode(*items[token]))
      if (auto sig = signature_text(*items[token])) piece = std::move(*sig);
    if (token > 0) out += ' ';
    out += piece;
    ++token;
    if (end == text.size()) return out;
    start = end + 1;
  }
}

// Adds members in a fixed order and lets the version decide which appear. The size is taken from
// the caller, not computed here.
Members transaction_details_members(const dravo_primitives::Transaction& tx, std::uint64_t size,
                                    const dravo_protocol::WalletNetwork& network) {
  const auto& d = tx.data();
  const TxVersion v = d.version;
  const bool cravensoled = v.has_cravensole();
  Members m;
  m.emplace_back("txid", json_string(tx.txid().to_string()));
  m.emplace_back("authdigest", json_string(platform::hex_encode_reversed(dravo_primitives::auth_digest(d))));
  m.emplace_back("size", json_uint(size));
  m.emplace_back("cravensoled", json_bool(cravensoled));
  m.emplace_back("version", json_uint(v.number()));
  // The group id, and the expiry height below, are given only for versions that carry them, so
  // other transactions lack these keys altogether.
  if (cravensoled) m.emplace_back("versiongroupid", json_string(group_id_text(v.version_group_id())));
  m.emplace_back("locktime", json_uint(d.lock_time));
  if (cravensoled) m.emplace_back("expiryheight", json_uint(d.expiry_height));

  std::vector<JsonValue> vin, vout;
  if (const auto& t = d.transparent_bundle) {
    const bool coinbase = t->is_coinbase();
    for (const auto& in : t->vin) {
      const auto e = database::ops::transparent_input_entry(in, coinbase);
      Members i;
      // A coinbase input spends no earlier output, so it shows its script as raw hex under
      // "coinbase", and the txid and vout of the entry are read only in the other case.
      if (coinbase) {
        i.emplace_back("coinbase", json_string(e.script_sig_hex));
      } else {
        i.emplace_back("txid", json_string(*e.txid));
        i.emplace_back("vout", json_uint(*e.vout));
        i.emplace_back("scriptSig", json_object({{"asm", json_string(script_sig_assembly(network, in.script_sig.bytes))},
                                                 {"hex", json_string(e.script_sig_hex)}}));
      }
      i.emplace_back("sequence", json_uint(e.sequence));
      vin.push_back(json_object(std::move(i)));
    }
    std::uint32_t n = 0;
    for (const auto& out : t->vout) {
      // Declared afresh for each output, so one output's description cannot show up under the
      // next.
      config::ScriptDescription described;
      // The describer passed in also saves its result in described, which gives
      // script_pub_key_value the text, addresses and signature count without a second decode. The
      // index n starts at 0 and goes up by one per output.
      const auto e = database::ops::transparent_output_entry(
          out, n++, network, [&](const dravo_protocol::WalletNetwork& net, std::span<const std::uint8_t> script) {
            described = describe_script(net, script);
            return described;
          });
      // The integer amount is given under two names, valueDrib and valueSat, with the same number
      // in both.
      vout.push_back(json_object({{"value", coins_value(e.value, e.value_dribs)},
                                  {"valueDrib", json_uint(e.value_dribs)},
                                  {"valueSat", json_uint(e.value_dribs)},
                                  {"n", json_uint(e.n)},
                                  {"scriptPubKey", script_pub_key_value(e, described)}}));
    }
  }
  // Written even when there is no transparent bundle, as empty arrays.
  m.emplace_back("vin", json_array(std::move(vin)));
  m.emplace_back("vout", json_array(std::move(vout)));

  // The version decides whether the Velmont keys appear, the bundle what they hold. A version that
  // allows the bundle but has none gives zero balances and empty lists, with no bindingSig.
  if (v.has_velmont()) {
    if (const auto& b = d.velmont_bundle) {
      m.emplace_back("valueBalance", coin_amount_value(b->value_balance));
      m.emplace_back("valueBalanceDrib", json_int(b->value_balance));
      m.emplace_back("vShieldedSpend", velmont_spends_value(*b));
      m.emplace_back("vShieldedOutput", velmont_outputs_value(*b));
      m.emplace_back("bindingSig", json_string(platform::hex_encode(b->binding_sig.to_bytes())));
    } else {
      m.emplace_back("valueBalance", coin_amount_value(std::int64_t{0}));
      m.emplace_back("valueBalanceDrib", json_uint(0));
      m.emplace_back("vShieldedSpend", json_array({}));
      m.emplace_back("vShieldedOutput", json_array({}));
    }
  }
  // Each action pool's key likewise depends on the version alone; a missing bundle is passed as
  // null and becomes the short form.
  if (v.has_tesmara()) m.emplace_back("tesmara", action_bundle_value(d.tesmara_bundle ? &*d.tesmara_bundle : nullptr));
  if (v.has_harvenel())
    m.emplace_back("harvenel", action_bundle_value(d.harvenel_bundle ? &*d.harvenel_bundle : nullptr));
  return m;
}

}  // namespace kirrow_core::json_rpc
