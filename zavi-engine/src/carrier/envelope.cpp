// zAVI payload writers and their carrier scripts.
#include "zavi_engine/envelope.hpp"

#include <algorithm>

namespace zavi_engine {

using platform::err;

namespace {

// Least significant byte first: put_le(out, 300, 2) appends 0x2c 0x01. Only the low n bytes of v
// are kept, so the value has to fit before the call.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <class A>
void append(std::vector<std::uint8_t>& out, const A& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// OP_RETURN and the smallest push that holds `len` bytes.
void push_prefix(std::vector<std::uint8_t>& out, std::size_t len) {
  // Worked prefixes: 75 bytes give 6a 4b, 76 give 6a 4c 4c, and 300 give 6a 4d 2c 01. The prefix,
  // with its OP_RETURN byte, is therefore 2, 3, 4 or 6 bytes long.
  out.push_back(0x6a);
  if (len <= 75) {
    out.push_back(static_cast<std::uint8_t>(len));
  } else if (len <= 255) {
    out.push_back(0x4c);
    out.push_back(static_cast<std::uint8_t>(len));
  } else if (len <= 65535) {
    out.push_back(0x4d);
    put_le(out, len, 2);
  } else {
    out.push_back(0x4e);
    put_le(out, len, 4);
  }
}

}  // namespace

TransferRecord transfer_record(const brelm_zavi::UtxoTransferPayload& payload) {
  TransferRecord t;
  // Entry i of spends and entry i of authorizations come from the same input; the encoder pairs
  // them by position, so neither list may be reordered alone.
  for (const auto& in : payload.inputs) {
    t.spends.push_back(in.utxo_id);
    std::array<std::uint8_t, 97> auth{};
    std::copy(in.signature.begin(), in.signature.end(), auth.begin());
    // In memory the signature fills bytes 0 to 63 and the public key bytes 64 to 96.
    // encode_transfer_envelope cuts at the same offset.
    std::copy(in.public_key.begin(), in.public_key.end(), auth.begin() + 64);
    t.authorizations.push_back(auth);
  }
  t.outputs = payload.outputs;
  t.expiry_height = payload.expiry;
  return t;
}

platform::Result<std::vector<std::uint8_t>, TransferWire> encode_transfer_envelope(const TransferRecord& t) {
  const std::size_t n = t.spends.size(), m = t.outputs.size();
  // Equal sizes keep t.authorizations[i] in range in the loop below, and the limits let both
  // counts fit in one byte.
  if (n < 1 || n > 16 || t.authorizations.size() != n || m < 1 || m > 3) return err(TransferWire::Count);
  std::vector<std::uint8_t> out = {'Z', 'A', 'V', 'I', 0x01, 0x01, static_cast<std::uint8_t>(n)};
  // One input and one output take 8 + 129 + 28 + 4 = 169 bytes; the 8 is the seven-byte head plus
  // the output count.
  out.reserve(8 + 129 * n + 28 * m + 4);
  for (std::size_t i = 0; i < n; ++i) {
    append(out, t.spends[i]);
    // On the wire the public key goes before the signature, the reverse of their order in the
    // record.
    out.insert(out.end(), t.authorizations[i].begin() + 64, t.authorizations[i].end());
    out.insert(out.end(), t.authorizations[i].begin(), t.authorizations[i].begin() + 64);
  }
  out.push_back(static_cast<std::uint8_t>(m));
  for (const auto& o : t.outputs) {
    append(out, o.key_hash);
    put_le(out, o.amount, 8);
  }
  put_le(out, t.expiry_height, 4);
  return out;
}

platform::Result<std::vector<std::uint8_t>, TransferWire> wrap_transfer_script(std::span<const std::uint8_t> e) {
  // The lower bound keeps the reads of e[0] to e[4] in range on the next line.
  if (e.size() < 6 || e.size() > kMaxTransferEnvelope) return err(TransferWire::Length);
  if (e[0] != 'Z' || e[1] != 'A' || e[2] != 'V' || e[3] != 'I' || e[4] != 0x01) return err(TransferWire::Version);
  std::vector<std::uint8_t> out;
  out.reserve(e.size() + 4);
  push_prefix(out, e.size());
  out.insert(out.end(), e.begin(), e.end());
  return out;
}

platform::Result<std::vector<std::uint8_t>, TransferWire> transfer_carrier_script(const TransferRecord& t) {
  auto envelope = encode_transfer_envelope(t);
  if (!envelope) return err(envelope.error());
  return wrap_transfer_script(envelope.value());
}

platform::Result<std::vector<std::uint8_t>, PoolWire> encode_private_payload(const brelm_zavi::PrivatePoolPayload& p) {
  // Validation comes before any encoding, so a refused payload returns its own error and no
  // partial bytes.
  if (auto st = brelm_zavi::validate_private_pool_payload(p); !st) return err(st.error());
  std::vector<std::uint8_t> out = brelm_zavi::public_effects_bytes(p);
  put_le(out, p.proof.size(), 2);
  append(out, p.proof);
  for (const auto& a : p.authorizations) {
    append(out, a.public_key);
    append(out, a.signature);
  }
  return out;
}

platform::Result<std::vector<std::uint8_t>, PoolWire> wrap_private_payload_script(const brelm_zavi::PrivatePoolPayload& p) {
  auto payload = encode_private_payload(p);
  if (!payload) return err(payload.error());
  std::vector<std::uint8_t> out;
  // Six is the longest prefix: OP_RETURN, the push opcode and four length bytes.
  out.reserve(payload->size() + 6);
  push_prefix(out, payload->size());
  out.insert(out.end(), payload->begin(), payload->end());
  return out;
}

}  // namespace zavi_engine
