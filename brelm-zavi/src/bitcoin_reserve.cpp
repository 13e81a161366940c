/*
 * Turns a 2-of-3 sorted-multisig descriptor of three xpubs into P2WSH scripts and addresses.
 * Parsing validates and sorts the keys and precomputes their children at index 4; deposit,
 * recovery and budget scripts are derived below those branch keys. Deposit paths come from hashing
 * a chain genesis hash with a 43-byte receiver, so the same inputs lead back to the same address.
 * Separately, a registration record is built that commits to one extended key and a checked range
 * of heights and child indices.
 */
#include "brelm_zavi/bitcoin_reserve.hpp"

#include <secp256k1.h>

#include <algorithm>
#include <cstring>

#include "platform/base58.hpp"
#include "platform/bip32.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"
#include "secp_context.hpp"

namespace brelm_zavi {
namespace {

using RE = ReserveError;

constexpr std::string_view kInputCharset =
    "0123456789()[],'/*abcdefgh@:$%{}IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~ijklmnopqrstuvwxyzABCDEFGH`#\"\\ ";
constexpr std::string_view kChecksumCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Remainder over 5-bit symbols in a 40-bit state: the top five bits are shifted out and choose
// which generators are XORed back in.
std::uint64_t descsum_polymod(const std::vector<std::uint8_t>& symbols) {
  static constexpr std::uint64_t kGen[5] = {0xf5dee51989, 0xa9fdca3312, 0x1bab10e32d, 0x3706b1677a, 0x644d626ffd};
  std::uint64_t chk = 1;
  for (auto v : symbols) {
    const std::uint64_t top = chk >> 35;
    chk = ((chk & 0x7ffffffffULL) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

// Parses one origin path step; false on any fault.
bool parse_step(std::string_view s, std::uint32_t& out) {
  bool hardened = false;
  if (!s.empty() && (s.back() == 'h' || s.back() == '\'')) {
    hardened = true;
    s.remove_suffix(1);
  }
  // Ten digits suffice for the largest step, 2147483647, and the cap keeps the 64-bit accumulator
  // from overflowing. A bare "h" is empty by now and is refused.
  if (s.empty() || s.size() > 10) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The top bit is reserved for the hardened flag, so "44h" becomes 0x8000002C while 2147483648 is
  // refused.
  if (v >= 0x8000'0000u) return false;
  out = static_cast<std::uint32_t>(v) | (hardened ? 0x8000'0000u : 0);
  return true;
}

// Checks an origin such as d34db33f/48'/0h against the key it precedes and returns it in one
// spelling, here d34db33f/48h/0h, which is what rendering prints.
ReserveResult<std::string> parse_origin(std::string_view text, const ReserveKey& key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string_view fp = parts[0];
  if (fp.size() != 8 || !std::all_of(fp.begin(), fp.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return platform::err(RE::KeyOrigin);
  std::string normalized;
  for (char c : fp) normalized.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::uint32_t last = 0;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::uint32_t step;
    if (!parse_step(parts[i], step)) return platform::err(RE::KeyOrigin);
    last = step;
    normalized.append("/").append(std::to_string(step & 0x7FFF'FFFFu));
    if (step & 0x8000'0000u) normalized += "h";
  }
  // The path needs as many steps as the xpub's depth, and its final step must equal the child
  // number stored in the xpub, hardened bit included. An empty path leaves last at 0.
  if (parts.size() - 1 != key.depth || last != key.child_number) return platform::err(RE::KeyOrigin);
  return normalized;
}

std::vector<std::uint8_t> concat_key(const ExtendedKey& k) {
  std::vector<std::uint8_t> v(k.public_key.begin(), k.public_key.end());
  v.insert(v.end(), k.chain_code.begin(), k.chain_code.end());
  return v;
}

// Segwit v0 Bech32 (BIP 173).
std::string segwit_v0(std::string_view hrp, const Hash32& program) {
  std::vector<std::uint8_t> data = {0};
  unsigned acc = 0;
  int bits = 0;
  for (auto b : program) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      data.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  // The 256 program bits fill 51 symbols and leave one bit, padded here with four zeros. With the
  // version that makes 53 data symbols, so a "bc" address has 2 + 1 + 53 + 6 = 62 characters.
  if (bits) data.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  std::vector<std::uint8_t> values;
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(c) >> 5);
  values.push_back(0);
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(c) & 31);
  values.insert(values.end(), data.begin(), data.end());
  values.insert(values.end(), 6, 0);
  static constexpr std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (auto v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  chk ^= 1;
  std::string out(hrp);
  out.push_back('1');
  for (auto d : data) out.push_back(kChecksumCharset[d]);
  for (int i = 0; i < 6; ++i) out.push_back(kChecksumCharset[(chk >> (5 * (5 - i))) & 31]);
  return out;
}

}  // namespace

std::string_view name(ReserveError e) {
  static constexpr std::string_view names[] = {"Descriptor",    "Checksum",   "ExtendedPublicKey", "KeyOrigin",
                                               "DuplicatedKey", "ReceiveKey", "HardenedIndex",     "InvalidChild"};
  return names[static_cast<std::size_t>(e)];
}

// Computes the eight-character checksum of text that excludes the '#' part. A character gives the
// low five bits of its alphabet index, and after three characters their upper parts are packed
// base 3: "wsh" has indices 78, 74 and 25, giving 14, 10, 25 and then 2*9 + 2*3 + 0 = 24.
ReserveResult<std::string> descriptor_checksum(std::string_view text) {
  std::vector<std::uint8_t> symbols;
  std::vector<unsigned> groups;
  for (char c : text) {
    const auto v = kInputCharset.find(c);
    if (v == std::string_view::npos) return platform::err(RE::Descriptor);
    symbols.push_back(static_cast<std::uint8_t>(v & 31));
    groups.push_back(static_cast<unsigned>(v >> 5));
    if (groups.size() == 3) {
      symbols.push_back(static_cast<std::uint8_t>(groups[0] * 9 + groups[1] * 3 + groups[2]));
      groups.clear();
    }
  }
  // One or two leftover group numbers still need a symbol, or the upper bits of the final
  // characters would escape the checksum.
  if (groups.size() == 1) symbols.push_back(static_cast<std::uint8_t>(groups[0]));
  if (groups.size() == 2) symbols.push_back(static_cast<std::uint8_t>(groups[0] * 3 + groups[1]));
  symbols.insert(symbols.end(), 8, 0);
  const std::uint64_t chk = descsum_polymod(symbols) ^ 1;
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(kChecksumCharset[(chk >> (5 * (7 - i))) & 31]);
  return out;
}

// Accepts an xpub and splits its 78 bytes: version 0-3, depth 4, parent fingerprint 5-8, child
// number 9-12, chain code 13-44, public key 45-77.
ReserveResult<ReserveKey> parse_extended_public_key(std::string_view text) {
  if (text.size() != 111 || text.substr(0, 4) != "xpub") return platform::err(RE::ExtendedPublicKey);
  auto decoded = platform::base58check_decode(text);
  if (!decoded || decoded->size() != 78) return platform::err(RE::ExtendedPublicKey);
  const std::vector<std::uint8_t>& raw = *decoded;
  if (!(raw[0] == 0x04 && raw[1] == 0x88 && raw[2] == 0xB2 && raw[3] == 0x1E)) return platform::err(RE::ExtendedPublicKey);
  ReserveKey k;
  k.xpub = std::string(text);
  k.depth = raw[4];
  std::copy(raw.begin() + 5, raw.begin() + 9, k.parent_fingerprint.begin());
  k.child_number = std::uint32_t{raw[9]} << 24 | std::uint32_t{raw[10]} << 16 | std::uint32_t{raw[11]} << 8 | raw[12];
  std::copy(raw.begin() + 13, raw.begin() + 45, k.key.chain_code.begin());
  std::copy(raw.begin() + 45, raw.begin() + 78, k.key.public_key.begin());
  if (k.depth > 253) return platform::err(RE::ExtendedPublicKey);
  if (k.depth == 0 && (k.parent_fingerprint != std::array<std::uint8_t, 4>{} || k.child_number != 0))
    return platform::err(RE::ExtendedPublicKey);
  secp256k1_pubkey pk;
  // Parsing proves that the 33 bytes encode a curve point; the parsed form is dropped and
  // derivation works from the bytes.
  if (!secp256k1_ec_pubkey_parse(secp(), &pk, k.key.public_key.data(), 33)) return platform::err(RE::ExtendedPublicKey);
  return k;
}

// Derives one public child. Hardened indices are refused because BIP 32 needs the private key for
// them; other derivation failures become InvalidChild.
ReserveResult<ExtendedKey> ckd_pub(const ExtendedKey& parent, std::uint32_t index) {
  if (index >= platform::kBip32Hardened) return platform::err(RE::HardenedIndex);
  // Only the key and chain code travel here; depth and fingerprints are not part of a derived branch.
  platform::ExtendedPublicKey xpub;
  xpub.public_key = parent.public_key;
  xpub.chain_code = parent.chain_code;
  auto child = platform::bip32_derive_public_child(xpub, index);
  if (!child.ok()) return platform::err(RE::InvalidChild);
  return ExtendedKey{child->public_key, child->chain_code};
}

ReserveResult<ReserveDescriptor> parse_reserve_descriptor(std::string_view text) {
  if (text.size() > 10'000 || !std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return platform::err(RE::Descriptor);
  std::string_view body = text;
  // The first '#' ends the body. Text without one is accepted with no checksum test; with one,
  // exactly eight characters must follow and match.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    body = text.substr(0, hash);
    const std::string_view sum = text.substr(hash + 1);
    if (sum.size() != 8) return platform::err(RE::Checksum);
    auto expected = descriptor_checksum(body);
    if (!expected.ok()) return platform::err(expected.error());
    if (*expected != sum) return platform::err(RE::Checksum);
  }
  constexpr std::string_view kPrefix = "wsh(sortedmulti(2,", kSuffix = "))";
  // The 18-character prefix and 2-character suffix make 20, so the length test keeps them from
  // overlapping and the subtraction below from wrapping.
  if (body.size() < 20 || body.substr(0, kPrefix.size()) != kPrefix || body.substr(body.size() - 2) != kSuffix)
    return platform::err(RE::Descriptor);
  const std::string_view inside = body.substr(kPrefix.size(), body.size() - kPrefix.size() - kSuffix.size());
  std::vector<std::string_view> exprs;
  std::size_t start = 0;
  while (true) {
    const auto comma = inside.find(',', start);
    exprs.push_back(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (exprs.size() != 3) return platform::err(RE::Descriptor);
  std::array<ReserveKey, 3> keys;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view e = exprs[i];
    if (e.size() < 4 || e.substr(e.size() - 4) != "/4/*") return platform::err(RE::Descriptor);
    e.remove_suffix(4);
    std::optional<std::string_view> origin;
    if (!e.empty() && e[0] == '[') {
      const auto close = e.find(']');
      if (close == std::string_view::npos) return platform::err(RE::KeyOrigin);
      origin = e.substr(1, close - 1);
      e = e.substr(close + 1);
    }
    auto key = parse_extended_public_key(e);
    if (!key.ok()) return platform::err(key.error());
    if (origin) {
      auto normalized = parse_origin(*origin, *key);
      if (!normalized.ok()) return platform::err(normalized.error());
      key->origin = *normalized;
    }
    keys[i] = std::move(key).value();
  }
  // Gives rendering and the commitment one key order. Branch keys are filled in afterwards because
  // they share these positions.
  std::sort(keys.begin(), keys.end(), [](const ReserveKey& a, const ReserveKey& b) { return concat_key(a.key) < concat_key(b.key); });
  for (std::size_t i = 0; i + 1 < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j)
      if (keys[i].key.public_key == keys[j].key.public_key) return platform::err(RE::DuplicatedKey);
  ReserveDescriptor d;
  d.keys = std::move(keys);
  for (std::size_t i = 0; i < 3; ++i) {
    auto branch = ckd_pub(d.keys[i].key, 4);
    if (!branch.ok()) return platform::err(branch.error());
    d.branch_keys[i] = *branch;
  }
  // Distinct parents do not by themselves guarantee distinct children, so the branch keys are
  // compared again.
  for (std::size_t i = 0; i + 1 < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j)
      if (d.branch_keys[i].public_key == d.branch_keys[j].public_key) return platform::err(RE::DuplicatedKey);
  return d;
}

// Prints the sorted keys with normalized origins and a fresh checksum, so the text can differ from
// what was parsed yet parses to the same descriptor.
std::string render_reserve_descriptor(const ReserveDescriptor& d) {
  std::string s = "wsh(sortedmulti(2,";
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) s += ",";
    if (d.keys[i].origin) s.append("[").append(*d.keys[i].origin).append("]");
    s.append(d.keys[i].xpub).append("/4/*");
  }
  s += "))";
  auto sum = descriptor_checksum(s);
  if (!sum.ok()) platform::panic("a parsed descriptor renders in the checksum alphabet");
  return s + "#" + *sum;
}

// Covers the sorted public keys and chain codes; origins and xpub metadata such as depth are left
// out, so descriptors differing just there share a commitment.
Hash32 reserve_descriptor_commitment(const ReserveDescriptor& d) {
  const auto a = concat_key(d.keys[0].key), b = concat_key(d.keys[1].key), c = concat_key(d.keys[2].key);
  return zavi_tagged_hash("bitcoin-reserve-2of3-p2wsh-branch4", {a, b, c});
}

std::string p2wsh_address(const Hash32& program) { return segwit_v0("bc", program); }

// Builds OP_2, three 33-byte pushes, OP_3, OP_CHECKMULTISIG: 1 + 3 * 34 + 2 = 105 bytes. The
// output script is version 0 plus a push of the script's SHA-256, 34 bytes.
ReserveResult<DepositAddress> sortedmulti_witness_script(const std::array<PublicKey33, 3>& keys) {
  if (keys[0] == keys[1] || keys[0] == keys[2] || keys[1] == keys[2]) return platform::err(RE::DuplicatedKey);
  std::array<PublicKey33, 3> sorted = keys;
  // Child keys can sort differently from their parents, so the ordering is redone for each
  // address.
  std::sort(sorted.begin(), sorted.end());
  DepositAddress a;
  a.witness_script.reserve(105);
  a.witness_script.push_back(0x52);
  for (const auto& k : sorted) {
    a.witness_script.push_back(0x21);
    for (auto b : k) a.witness_script.push_back(b);
  }
  a.witness_script.push_back(0x53);
  a.witness_script.push_back(0xAE);
  const Hash32 program = platform::sha256(a.witness_script);
  a.script_pub_key.reserve(34);
  a.script_pub_key.push_back(0x00);
  a.script_pub_key.push_back(0x20);
  for (auto b : program) a.script_pub_key.push_back(b);
  a.address = p2wsh_address(program);
  return a;
}

// Maps a receiver on a chain to nine child indices from one SHA-256 digest. The first is byte 0,
// from 0 to 255; the other 31 bytes are 248 bits, exactly eight 31-bit indices, which stay below
// the hardened limit.
std::array<std::uint32_t, 9> deposit_path(const Hash32& chain_genesis_hash, std::span<const std::uint8_t, 43> receiver) {
  platform::Sha256 h;
  static constexpr std::string_view kTag = "BRELM/BTC/deposit-id/v1";
  h.update(kTag.data(), kTag.size());
  const std::uint8_t zero = 0;
  h.update(&zero, 1);
  h.update(chain_genesis_hash);
  h.update(receiver);
  const Hash32 d = h.finalize();
  std::array<std::uint32_t, 9> steps{};
  steps[0] = d[0];
  for (unsigned i = 0; i < 8; ++i) {
    std::uint32_t v = 0;
    for (unsigned bit = 0; bit < 31; ++bit) {
      const unsigned pos = i * 31 + bit;  // over d[1..31], most significant bit first
      const std::uint8_t byte = d[1 + pos / 8];
      v = (v << 1) | ((byte >> (7 - pos % 8)) & 1);
    }
    steps[1 + i] = v;
  }
  return steps;
}

// Walks the same steps below each of the three branch keys, then builds the script from the
// resulting public keys. One failed child fails the whole address, and an empty path uses the
// branch keys themselves.
ReserveResult<DepositAddress> derive_reserve_address(const ReserveDescriptor& d, std::span<const std::uint32_t> steps) {
  std::array<PublicKey33, 3> keys;
  for (std::size_t i = 0; i < 3; ++i) {
    ExtendedKey k = d.branch_keys[i];
    for (auto s : steps) {
      auto child = ckd_pub(k, s);
      if (!child.ok()) return platform::err(child.error());
      k = *child;
    }
    keys[i] = k.public_key;
  }
  return sortedmulti_witness_script(keys);
}

ReserveResult<DepositAddress> deposit_address_for_receiver(const ReserveDescriptor& d, const Hash32& chain_genesis_hash,
                                                          std::span<const std::uint8_t, 43> receiver) {
  const auto steps = deposit_path(chain_genesis_hash, receiver);
  return derive_reserve_address(d, steps);
}

// Derives recovery at 5/x/1 and budget at 3/0, both below branch 4. Deposit paths have nine steps,
// so neither coincides with one. Recovery yields its witness script, budget its output script.
platform::Result<ReserveBranches, ReserveBranchError> reserve_branches(const ReserveDescriptor* d,
                                                                      const Hash32& chain_genesis_hash) {
  namespace rbe = reserve_branch_error;
  if (!d) return platform::err(rbe::MissingReserve{});
  // Takes the first four hash bytes big-endian and clears the top bit to keep the index
  // unhardened: ff 00 00 01 becomes 0x7F000001.
  const std::uint32_t x = (std::uint32_t{chain_genesis_hash[0]} << 24 | std::uint32_t{chain_genesis_hash[1]} << 16 |
                           std::uint32_t{chain_genesis_hash[2]} << 8 | chain_genesis_hash[3]) &
                          0x7FFF'FFFFu;
  const std::array<std::uint32_t, 3> recovery_path = {5, x, 1};
  auto recovery = derive_reserve_address(*d, recovery_path);
  if (!recovery.ok()) return platform::err(rbe::InvalidRecoveryBranch{});
  const std::array<std::uint32_t, 2> budget_path = {3, 0};
  auto budget = derive_reserve_address(*d, budget_path);
  if (!budget.ok()) return platform::err(rbe::InvalidBudgetBranch{});
  return ReserveBranches{recovery->witness_script, budget->script_pub_key};
}

// Commits one key to span consecutive heights, setting aside 16665 child indices for each. The key
// enters by its hash and is not stored in the result; refusals share one Policy error.
platform::Result<ElectrumRegistration, BtcSpvError> electrum_registration(const Hash32& epoch_context,
                                                                          const ExtendedKey& key,
                                                                          std::uint32_t first_height,
                                                                          std::uint32_t span,
                                                                          std::uint32_t first_index) {
  const auto refuse = [] { return platform::err(BtcSpvError::of(BtcSpvError::Kind::Policy)); };
  const std::uint64_t end = std::uint64_t{first_height} + span;
  const std::uint64_t last_index = std::uint64_t{first_index} + std::uint64_t{span} * 16'665;
  if (end > 0xFFFF'FFFFu || span == 0 || span >= 257'724) return refuse();
  // The bound is one past the range, so 0x80000000 itself is allowed. Starting at index 0, at most
  // 128861 heights fit: 128861 * 16665 = 2147468565.
  if (last_index > 0x8000'0000u) return refuse();
  if (epoch_context == Hash32{} || first_height <= 227'930) return refuse();
  const auto key_bytes = concat_key(key);
  const Hash32 key_hash = zavi_tagged_hash("bitcoin-reserve-electrum-p2wpkh-index-v1", {key_bytes});
  // The index count per height and the two other constants are hashed too, so changing one changes
  // the commitment. Narrowing end is lossless after the check above.
  const auto a = le32(first_height), b = le32(static_cast<std::uint32_t>(end)), c = le32(first_index), d1 = le32(16'665),
             d2 = le32(6), d3 = le32(2);
  ElectrumRegistration r;
  r.epoch_context = epoch_context;
  r.commitment = zavi_tagged_hash("bitcoin-anchored-electrum-registration-v1", {epoch_context, key_hash, a, b, c, d1, d2, d3});
  r.first_bitcoin_height = first_height;
  r.end_bitcoin_height = static_cast<std::uint32_t>(end);
  r.first_index = first_index;
  return r;
}

}  // namespace brelm_zavi
