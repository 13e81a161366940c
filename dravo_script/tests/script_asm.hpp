#pragma once
// A tiny assembler for test scripts. Tokens: a decimal number (its minimal push), [hex] (the minimal
// push of those bytes), 0x<hex> (raw bytes, for malformed scripts) or an opcode name with or without
// "OP_" (DUP, OP_CHECKSIG, NOP10).
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "dravo_script/opcode.hpp"
#include "dravo_script/pattern.hpp"
#include "platform/hex.hpp"

namespace dravo_script::test {

inline Bytes hex(const std::string& h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes assemble(const std::string& text) {
  static const std::map<std::string, std::uint8_t> names = [] {
    std::map<std::string, std::uint8_t> m;
    for (int b = 0; b < 256; ++b) {
      const std::string n = opcode_name(static_cast<std::uint8_t>(b));
      if (n.rfind("OP_", 0) == 0) {
        m[n] = static_cast<std::uint8_t>(b);
        m[n.substr(3)] = static_cast<std::uint8_t>(b);
      }
    }
    m["CLTV"] = op::OP_CHECKLOCKTIMEVERIFY;
    return m;
  }();
  Bytes out;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) {
    if (tok.size() > 2 && tok[0] == '0' && tok[1] == 'x') {
      const Bytes raw = hex(tok.substr(2));
      out.insert(out.end(), raw.begin(), raw.end());
    } else if (tok.front() == '[') {
      const Bytes data = hex(tok.substr(1, tok.size() - 2));
      serialize_opcode(*push_value_from_slice(data), out);
    } else if (const auto it = names.find(tok); it != names.end()) {
      out.push_back(it->second);
    } else {
      std::size_t used = 0;
      const long long v = std::stoll(tok, &used);
      if (used != tok.size()) throw std::invalid_argument("unknown token " + tok);
      serialize_opcode(push_value_from_i64(v), out);
    }
  }
  return out;
}

}  // namespace dravo_script::test
