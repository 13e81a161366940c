/*
 * Turns a deposit message into a checked claim that a Bitcoin output sits in a block with at least
 * two confirmations. read_deposit_message and read_deposit_proof only decode bytes and check their
 * shape, leaving transaction spans that point into the caller's buffer; verify_bitcoin_payment
 * then looks the block up in the header chain, reads the transaction and follows the Merkle
 * branches. The transaction readers share one parser, walk, and differ in the mode, size limit and
 * output callbacks they hand it. Transaction ids stay in hashing byte order inside the readers and
 * are reversed to display order when they go into a BitcoinOutpoint.
 */
#include "brelm_zavi/bitcoin_deposit_proof.hpp"

#include <algorithm>
#include <cstring>

#include "marso_curves/fields.hpp"
#include "platform/sha256.hpp"

namespace brelm_zavi {
namespace {

using TE = TxReadError;
using Status = platform::Status<TxReadError>;

// Does no bounds check, so callers must know that p + 4 bytes exist. Each byte is widened before
// its shift, which keeps a top byte of 0x80 or more out of the sign bit of an int.
std::uint32_t le32_at(std::span<const std::uint8_t> b, std::size_t p) {
  return std::uint32_t{b[p]} | std::uint32_t{b[p + 1]} << 8 | std::uint32_t{b[p + 2]} << 16 | std::uint32_t{b[p + 3]} << 24;
}
std::uint64_t le64_at(std::span<const std::uint8_t> b, std::size_t p) {
  return std::uint64_t{le32_at(b, p)} | std::uint64_t{le32_at(b, p + 4)} << 32;
}

Hash32 reversed(const Hash32& h) {
  Hash32 r;
  std::reverse_copy(h.begin(), h.end(), r.begin());
  return r;
}

Hash32 sha256d_pair(const Hash32& a, const Hash32& b) {
  std::array<std::uint8_t, 64> buf;
  std::copy(a.begin(), a.end(), buf.begin());
  std::copy(b.begin(), b.end(), buf.begin() + 32);
  return platform::sha256d(buf);
}

// Reads 36 bytes from p, so the caller checks the length first. Both halves must match: 32 zero
// bytes and an index of 0xFFFFFFFF.
bool is_null_prevout(std::span<const std::uint8_t> tx, std::size_t p) {
  return std::all_of(tx.begin() + static_cast<std::ptrdiff_t>(p), tx.begin() + static_cast<std::ptrdiff_t>(p + 32),
                     [](std::uint8_t b) { return b == 0; }) &&
         le32_at(tx, p + 32) == 0xFFFF'FFFFu;
}

// The coinbase script must begin with the block height as a minimal script push (BIP 34). Heights
// 1 to 16 are a single opcode, so 16 is 0x60. Larger ones are a length byte and little-endian
// bytes: 500,000 is 0x07A120 and gives 03 20 A1 07.
Status check_bip34(std::span<const std::uint8_t> script, std::uint32_t h) {
  if (script.empty()) return platform::err(TE::Coinbase);
  if (h == 0) return script[0] == 0x00 ? Status{} : platform::err(TE::Coinbase);
  if (h <= 16) return script[0] == 0x50 + h ? Status{} : platform::err(TE::Coinbase);
  std::vector<std::uint8_t> le;
  for (std::uint32_t v = h; v; v >>= 8) le.push_back(static_cast<std::uint8_t>(v));
  // Script numbers keep their sign in the top bit, so a height that sets it needs one more zero
  // byte: 128 becomes 02 80 00, not 01 80.
  if (le.back() & 0x80) le.push_back(0);
  if (script[0] != le.size() || script.size() < 1 + le.size()) return platform::err(TE::Coinbase);
  if (!std::equal(le.begin(), le.end(), script.begin() + 1)) return platform::err(TE::Coinbase);
  return {};
}

// Deposit is the one mode that accepts the segwit serialization, and Coinbase the one that demands
// a null prevout. The parser treats Payout and Funding alike; their differences lie in the
// callbacks.
enum class Mode { Deposit, Coinbase, Payout, Funding };

// Both callbacks are optional. on_output_count runs before the first output is read, and on_output
// runs for each output after its value has passed the supply check; an error from either ends the
// walk. The readers' callbacks capture locals by reference, so a Rules object must not outlive the
// call that built it.
struct Rules {
  Rules(Mode m, std::size_t max, std::uint32_t height = 0) : mode(m), max_len(max), coinbase_height(height) {}
  Mode mode;
  std::size_t max_len;
  std::uint32_t coinbase_height;
  std::function<Status(std::size_t index, std::uint64_t value, std::span<const std::uint8_t> script)> on_output;
  std::function<Status(std::uint64_t count)> on_output_count;
};

TxResult<std::uint64_t> read_cs(ByteCursor& c) { return read_compact_size(c); }

// The length is compared as 64 bits before it is narrowed, so a huge declared length fails here
// instead of wrapping the cursor.
TxResult<std::span<const std::uint8_t>> take(ByteCursor& c, std::uint64_t n) {
  if (n > c.left()) return platform::err(TE::Truncated);
  auto s = c.bytes.subspan(c.pos, static_cast<std::size_t>(n));
  c.pos += static_cast<std::size_t>(n);
  return s;
}

// Parses a whole transaction front to back and returns its id in hashing order. The minimum of 60
// bytes is version 4, input count 1, smallest input 41, output count 1, smallest output 9 and
// locktime 4; it also makes the reads of tx[4] and tx[5] valid.
TxResult<Hash32> walk(std::span<const std::uint8_t> tx, const Rules& rules) {
  if (tx.size() < 60 || tx.size() > rules.max_len) return platform::err(TE::Malformed);
  ByteCursor c{tx, 4};
  bool segwit = false;
  // A zero where the input count belongs is read as the segwit marker, since a transaction without
  // inputs is refused anyway. The flag after it must be 1.
  if (tx[4] == 0) {
    if (rules.mode != Mode::Deposit || tx[5] != 1) return platform::err(TE::Unexpected);
    segwit = true;
    c.pos = 6;
  }
  // The id covers the bytes from here to body_end, which leaves out the marker and flag.
  const std::size_t body_start = c.pos;
  auto n_in = read_cs(c);
  if (!n_in.ok()) return platform::err(n_in.error());
  // An input takes at least 41 bytes (36 outpoint, 1 script length, 4 sequence), so a count that
  // the remaining bytes cannot hold is refused before the loop starts.
  if (*n_in < 1 || *n_in > c.left() / 41) return platform::err(TE::Malformed);
  if (rules.mode == Mode::Coinbase && *n_in != 1) return platform::err(TE::Coinbase);
  for (std::uint64_t i = 0; i < *n_in; ++i) {
    if (c.left() < 36) return platform::err(TE::Truncated);
    const bool null = is_null_prevout(tx, c.pos);
    c.pos += 36;
    // The test works both ways: a coinbase must have the null prevout, and every other mode
    // refuses it, so a coinbase cannot pass as a deposit, payout or funding transaction.
    if (rules.mode == Mode::Coinbase ? !null : null) return platform::err(TE::Coinbase);
    auto len = read_cs(c);
    if (!len.ok()) return platform::err(len.error());
    auto script = take(c, *len);
    if (!script.ok()) return platform::err(script.error());
    if (rules.mode == Mode::Coinbase) {
      if (script->size() < 2 || script->size() > 100) return platform::err(TE::Coinbase);
      if (auto st = check_bip34(*script, rules.coinbase_height); !st.ok()) return platform::err(st.error());
    }
    if (c.left() < 4) return platform::err(TE::Truncated);
    c.pos += 4;
  }
  auto n_out = read_cs(c);
  if (!n_out.ok()) return platform::err(n_out.error());
  // Same bound as for inputs: an output needs at least 9 bytes, 8 for the value and 1 for the
  // script length.
  if (*n_out < 1 || *n_out > c.left() / 9) return platform::err(TE::Malformed);
  if (rules.on_output_count)
    if (auto st = rules.on_output_count(*n_out); !st.ok()) return platform::err(st.error());
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < *n_out; ++i) {
    if (c.left() < 8) return platform::err(TE::Truncated);
    const std::uint64_t value = le64_at(tx, c.pos);
    c.pos += 8;
    auto len = read_cs(c);
    if (!len.ok()) return platform::err(len.error());
    auto script = take(c, *len);
    if (!script.ok()) return platform::err(script.error());
    // The value is tested first, so the subtraction cannot go below zero and the running sum
    // cannot overflow.
    if (value > kMaxBitcoinSupply || sum > kMaxBitcoinSupply - value) return platform::err(TE::Value);
    sum += value;
    if (rules.on_output)
      if (auto st = rules.on_output(static_cast<std::size_t>(i), value, *script); !st.ok()) return platform::err(st.error());
  }
  const std::size_t body_end = c.pos;
  std::size_t witness_bytes = 0;
  if (segwit) {
    bool any = false;
    const std::size_t wstart = c.pos;
    for (std::uint64_t i = 0; i < *n_in; ++i) {
      auto items = read_cs(c);
      if (!items.ok()) return platform::err(items.error());
      // Each witness item takes at least its own length byte, so more items than bytes left is
      // impossible.
      if (*items > c.left()) return platform::err(TE::Malformed);
      any = any || *items > 0;
      for (std::uint64_t k = 0; k < *items; ++k) {
        auto len = read_cs(c);
        if (!len.ok()) return platform::err(len.error());
        auto item = take(c, *len);
        if (!item.ok()) return platform::err(item.error());
      }
    }
    // A segwit serialization whose witnesses are all empty is refused; such a transaction has to
    // use the plain form.
    if (!any) return platform::err(TE::Unexpected);
    witness_bytes = c.pos - wstart;
  }
  // Exactly the four locktime bytes may remain. Fewer means a cut-off transaction, more means
  // trailing data.
  if (c.left() < 4) return platform::err(TE::Truncated);
  if (c.left() != 4) return platform::err(TE::Unexpected);
  // The base size drops the two marker and flag bytes and the witness. A base of 64 bytes or less
  // is refused because a 64-byte transaction could be mistaken for a Merkle node, which hashes two
  // 32-byte children. The second test is the weight limit: a plain transaction of 1,000,000 bytes
  // weighs 3,000,000 + 1,000,000 and just fits.
  const std::size_t base = tx.size() - (segwit ? 2 + witness_bytes : 0);
  if (base <= 64 || 3 * base + tx.size() > 4'000'000) return platform::err(TE::Malformed);
  // Hashes version, body and locktime as one stream, so both serializations of a transaction give
  // the same id.
  platform::Sha256 h;
  h.update(tx.subspan(0, 4));
  h.update(tx.subspan(body_start, body_end - body_start));
  h.update(tx.subspan(tx.size() - 4, 4));
  const Hash32 first = h.finalize();
  return platform::sha256(first);
}

}  // namespace

// The table is indexed by the enumerator's value, so its order has to follow the enum declaration.
// The same holds for the overload below.
std::string_view name(TxReadError e) {
  static constexpr std::string_view n[] = {"Malformed", "Truncated", "Unexpected", "Coinbase", "Value", "Output", "Merkle"};
  return n[static_cast<std::size_t>(e)];
}
std::string_view name(ProofWireError e) {
  static constexpr std::string_view n[] = {"Version", "Tag", "Shape", "Length"};
  return n[static_cast<std::size_t>(e)];
}

// The cursor moves only on success, so a failed read leaves it on the prefix byte.
TxResult<std::uint64_t> read_compact_size(ByteCursor& c) {
  if (c.left() < 1) return platform::err(TE::Truncated);
  const std::uint8_t first = c.bytes[c.pos];
  if (first < 0xFD) {
    ++c.pos;
    return std::uint64_t{first};
  }
  const std::size_t width = first == 0xFD ? 2 : first == 0xFE ? 4 : 8;
  if (c.left() < 1 + width) return platform::err(TE::Truncated);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{c.bytes[c.pos + 1 + i]} << (8 * i);
  // Each width has a smallest value it may carry, so a number has just one encoding: FD FD 00
  // reads as 253, while FD 05 00 is refused because 5 fits in one byte.
  const std::uint64_t min = width == 2 ? 0xFD : width == 4 ? 0x10000 : 0x1'0000'0000ull;
  if (v < min) return platform::err(TE::Unexpected);
  c.pos += 1 + width;
  return v;
}

// Demands that output vout pays exactly amount to exactly script, which must be a version 0
// witness program of 32 bytes (prefix 00 20, 34 bytes in all). The remaining outputs are parsed
// but may pay anyone.
TxResult<Hash32> read_deposit_transaction(std::span<const std::uint8_t> tx, std::uint32_t vout, std::uint64_t amount,
                                         std::span<const std::uint8_t> script) {
  if (amount < 1 || amount > kMaxBitcoinSupply) return platform::err(TE::Value);
  if (script.size() != 34 || script[0] != 0x00 || script[1] != 0x20) return platform::err(TE::Output);
  Rules r{Mode::Deposit, 4'000'000};
  // Needed because on_output accepts every index other than vout; without this check a vout past
  // the last output would match nothing and still succeed.
  r.on_output_count = [&](std::uint64_t n) -> Status {
    if (vout >= n) return platform::err(TE::Output);
    return {};
  };
  r.on_output = [&](std::size_t i, std::uint64_t value, std::span<const std::uint8_t> s) -> Status {
    if (i != vout) return {};
    if (value != amount) return platform::err(TE::Value);
    if (!std::equal(s.begin(), s.end(), script.begin(), script.end())) return platform::err(TE::Output);
    return {};
  };
  return walk(tx, r);
}

// Coinbase transactions fail here, as Deposit mode refuses a null prevout. The id is returned in
// hashing order.
TxResult<Hash32> bitcoin_txid(std::span<const std::uint8_t> tx) {
  // The deposit reader's rules with no output to match: both serializations, the id without witnesses.
  return walk(tx, Rules{Mode::Deposit, 4'000'000});
}

// The coinbase has to come in the plain serialization, without its witness. Its id is the same
// either way.
TxResult<Hash32> read_coinbase_transaction(std::span<const std::uint8_t> tx, std::uint32_t height) {
  Rules r{Mode::Coinbase, 1'000'000, height};
  return walk(tx, r);
}

// Collects the outputs in order for the caller to compare. max_position is the last index allowed,
// so 2 permits three outputs. Outputs are appended while the walk runs and the vector is not
// cleared first, so start with an empty one and use it only when the result is ok.
TxResult<Hash32> read_payout_transaction(std::span<const std::uint8_t> tx, std::size_t max_position,
                                        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& outputs) {
  Rules r{Mode::Payout, 1'000'000};
  r.on_output = [&](std::size_t i, std::uint64_t value, std::span<const std::uint8_t> s) -> Status {
    if (s.size() > 34 || i > max_position) return platform::err(TE::Malformed);
    outputs.emplace_back(value, std::vector<std::uint8_t>(s.begin(), s.end()));
    return {};
  };
  return walk(tx, r);
}

// Output 0 must pay exactly amount to working. Output 1 may be absent, but if present it must pay
// at least 330 to change. A third output matches neither test and fails.
TxResult<Hash32> read_funding_transaction(std::span<const std::uint8_t> tx, std::uint64_t amount,
                                         std::span<const std::uint8_t, 34> working, std::span<const std::uint8_t, 34> change) {
  Rules r{Mode::Funding, 1'000'000};
  r.on_output = [&](std::size_t i, std::uint64_t value, std::span<const std::uint8_t> s) -> Status {
    auto same = [&](std::span<const std::uint8_t, 34> want) { return std::equal(s.begin(), s.end(), want.begin(), want.end()); };
    if (i == 0 && value == amount && same(working)) return {};
    if (i == 1 && value >= 330 && same(change)) return {};
    return platform::err(TE::Output);
  };
  return walk(tx, r);
}

namespace {

// The input list after the version, for the two spent-input readers.
TxResult<std::vector<std::pair<BitcoinOutpoint, std::uint32_t>>> read_inputs(std::span<const std::uint8_t> tx,
                                                                            std::uint64_t required) {
  // Reads only the version and the input list; outputs and locktime are not looked at. In a segwit
  // serialization the marker is read as a count of zero, so it fails whenever inputs are required.
  ByteCursor c{tx, 0};
  if (tx.size() < 4) return platform::err(TE::Truncated);
  c.pos = 4;
  auto n = read_compact_size(c);
  if (!n.ok()) return platform::err(n.error());
  if (*n != required) return platform::err(TE::Malformed);
  std::vector<std::pair<BitcoinOutpoint, std::uint32_t>> out;
  for (std::uint64_t i = 0; i < *n; ++i) {
    if (c.left() < 36) return platform::err(TE::Truncated);
    BitcoinOutpoint o;
    // The wire carries the id in hashing order; it is reversed here so that it compares equal to
    // outpoints kept in display order.
    for (int k = 0; k < 32; ++k) o.txid[k] = tx[c.pos + 31 - k];
    o.vout = le32_at(tx, c.pos + 32);
    c.pos += 36;
    auto len = read_compact_size(c);
    if (!len.ok()) return platform::err(len.error());
    // Input scripts must be empty, as they are in unsigned transactions and native segwit spends.
    if (*len != 0) return platform::err(TE::Unexpected);
    if (c.left() < 4) return platform::err(TE::Truncated);
    const std::uint32_t sequence = le32_at(tx, c.pos);
    c.pos += 4;
    out.emplace_back(o, sequence);
  }
  return out;
}

}  // namespace

TxResult<std::array<BitcoinOutpoint, 2>> read_two_spent_outpoints(std::span<const std::uint8_t> tx) {
  auto inputs = read_inputs(tx, 2);
  if (!inputs.ok()) return platform::err(inputs.error());
  return std::array<BitcoinOutpoint, 2>{(*inputs)[0].first, (*inputs)[1].first};
}

// The comparison is by position: input i must spend expected[i], so the same outpoints in another
// order fail. Sequences 0xFFFFFFFE and 0xFFFFFFFF are refused too, which means each input signals
// replaceability under BIP 125.
platform::Status<TxReadError> match_spent_outpoints(std::span<const std::uint8_t> tx,
                                                   std::span<const BitcoinOutpoint> expected) {
  auto inputs = read_inputs(tx, expected.size());
  if (!inputs.ok()) return platform::err(inputs.error());
  for (std::size_t i = 0; i < expected.size(); ++i)
    if ((*inputs)[i].first != expected[i] || (*inputs)[i].second > 0xFFFF'FFFDu) return platform::err(TE::Unexpected);
  return {};
}

// Climbs from leaf to root while tracking how many nodes each level has, so the branch length must
// fit count exactly. For index 4 of 5, the node is the odd last one at counts 5 and 3 and is
// paired with itself; at count 2 its index is 1, so the sibling goes on the left; then count is 1
// and three hashes were used. All hashes are in hashing order.
platform::Status<TxReadError> verify_merkle_branch(const Hash32& leaf, const MerkleBranch& b, const Hash32& root) {
  std::uint32_t index = b.index, count = b.count;
  if (count < 1 || count > 16'666 || index >= count) return platform::err(TE::Merkle);
  Hash32 node = leaf;
  for (const auto& sibling : b.hashes) {
    if (count == 1) return platform::err(TE::Merkle);
    const bool self_paired = index == count - 1 && count % 2 == 1;
    // An odd last node must be paired with itself, and an equal sibling anywhere else is refused,
    // because duplicated nodes let different transaction lists share one root.
    if (self_paired != (sibling == node)) return platform::err(TE::Merkle);
    node = index % 2 ? sha256d_pair(sibling, node) : sha256d_pair(node, sibling);
    index /= 2;
    count = (count + 1) / 2;
  }
  if (count != 1 || node != root) return platform::err(TE::Merkle);
  return {};
}

// Proves the transaction together with its block's coinbase. The coinbase is a fully parsed
// transaction at index 0, so it shows at which depth real transactions sit; equal counts and
// branch lengths then place txid on that same level instead of at an inner node. The ids and root
// are in hashing order.
platform::Status<TxReadError> verify_anchored_branches(const Hash32& txid, const MerkleBranch& branch,
                                                      std::span<const std::uint8_t> coinbase_tx,
                                                      const MerkleBranch& coinbase_branch, std::uint32_t height,
                                                      const Hash32& root) {
  if (branch.index == 0 || coinbase_branch.index != 0 || branch.count != coinbase_branch.count ||
      branch.hashes.size() != coinbase_branch.hashes.size())
    return platform::err(TE::Merkle);
  auto coinbase_id = read_coinbase_transaction(coinbase_tx, height);
  if (!coinbase_id.ok()) return platform::err(coinbase_id.error());
  if (*coinbase_id == txid) return platform::err(TE::Merkle);
  if (!verify_merkle_branch(*coinbase_id, coinbase_branch, root).ok()) return platform::err(TE::Merkle);
  if (!verify_merkle_branch(txid, branch, root).ok()) return platform::err(TE::Merkle);
  return {};
}

platform::Result<BitcoinOutpoint, BtcSpvError> verify_bitcoin_payment(const BitcoinHeaderChain& chain,
                                                                      const DepositProof& proof, std::uint32_t vout,
                                                                      std::uint64_t amount,
                                                                      std::span<const std::uint8_t> script,
                                                                      std::uint32_t min_height) {
  const auto depth = [] { return platform::err(BtcSpvError::of(BtcSpvError::Kind::BitcoinDepth)); };
  const auto bad = [] { return platform::err(BtcSpvError::of(BtcSpvError::Kind::BitcoinProof)); };
  if (proof.bitcoin_height < min_height) return depth();
  // Confirmations count the block itself, so a block at height 99 has two when the tip is at 100.
  // A block hash that is not on the best chain at that height gives no count and fails in the same
  // way.
  auto confirmations = bitcoin_confirmations(chain, proof.bitcoin_height, proof.block_hash);
  if (!confirmations || *confirmations < 2) return depth();
  auto point = active_bitcoin_header_at(chain, proof.bitcoin_height);
  if (!point) return depth();
  // The header chain stores the root in display order, while the branches are hashed in hashing
  // order.
  const Hash32 root = reversed(point->merkle_root);
  const auto& d = proof.deposit_tx;
  const auto& cb = proof.coinbase_tx;
  // The length tests come first so that index 4 exists. A zero there would be the segwit marker,
  // so proofs carry both transactions without witnesses, although the deposit reader alone would
  // accept them.
  if (d.size() <= 64 || cb.size() <= 64 || d.size() + cb.size() > 1'000'000 || d[4] == 0 || cb[4] == 0) return bad();
  auto txid = read_deposit_transaction(d, vout, amount, script);
  if (!txid.ok()) return bad();
  if (!verify_anchored_branches(*txid, proof.deposit_branch, cb, proof.coinbase_branch, proof.bitcoin_height, root).ok())
    return bad();
  return BitcoinOutpoint{reversed(*txid), vout};
}

// Runs the deposit check with the reserve's first height as the lowest block allowed, then
// compares ids. expected_txid must be in display order, like the outpoint's, and script must be of
// the 34-byte form the deposit reader demands.
platform::Status<SettlementProofError> verify_settlement(const BitcoinHeaderChain& chain,
                                                        std::optional<std::uint32_t> reserve_first_height,
                                                        const DepositProof& proof, const Hash32& expected_txid,
                                                        std::uint32_t vout, std::uint64_t amount,
                                                        std::span<const std::uint8_t> script) {
  namespace spe = settlement_proof_error;
  if (!reserve_first_height) return platform::err(spe::MissingReserve{});
  auto outpoint = verify_bitcoin_payment(chain, proof, vout, amount, script, *reserve_first_height);
  if (!outpoint.ok()) return platform::err(spe::Unverified{});
  if (outpoint->txid != expected_txid) return platform::err(spe::TxidMismatch{});
  return {};
}

// Layout: height (4), block hash (32, display order), index (4), count (4), the deposit branch,
// the coinbase branch, then two transactions, each behind a 4-byte length. Integers are
// little-endian. The transactions are kept as views, so the buffer must outlive the proof.
platform::Result<DepositProof, ProofWireError> read_deposit_proof(std::span<const std::uint8_t> b) {
  using PE = ProofWireError;
  if (b.size() < 44) return platform::err(PE::Length);
  DepositProof p;
  p.bitcoin_height = le32_at(b, 0);
  std::copy(b.begin() + 4, b.begin() + 36, p.block_hash.begin());
  const std::uint32_t index = le32_at(b, 36), count = le32_at(b, 40);
  // Index 0 is the coinbase, so a deposit starts at 1 and its block has at least two transactions.
  if (index < 1 || index >= count || count < 2 || count > 16'666) return platform::err(PE::Shape);
  // The branch length is not sent but derived, as the smallest depth with 2^depth >= count: 5
  // transactions give 3, the same number of steps that verify_merkle_branch takes.
  unsigned depth = 0;
  while ((std::uint64_t{1} << depth) < count) ++depth;
  std::size_t pos = 44;
  auto hashes = [&](MerkleBranch& br) -> bool {
    if (b.size() - pos < 32 * std::size_t{depth}) return false;
    for (unsigned i = 0; i < depth; ++i) {
      Hash32 h;
      std::copy(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + 32), h.begin());
      br.hashes.push_back(h);
      pos += 32;
    }
    return true;
  };
  p.deposit_branch.index = index;
  p.deposit_branch.count = count;
  p.coinbase_branch.index = 0;
  p.coinbase_branch.count = count;
  if (!hashes(p.deposit_branch) || !hashes(p.coinbase_branch)) return platform::err(PE::Length);
  auto tx = [&](std::span<const std::uint8_t>& out) -> bool {
    if (b.size() - pos < 4) return false;
    const std::uint32_t len = le32_at(b, pos);
    pos += 4;
    if (len > 1'000'000 || b.size() - pos < len) return false;
    out = b.subspan(pos, len);
    pos += len;
    return true;
  };
  if (!tx(p.deposit_tx) || !tx(p.coinbase_tx)) return platform::err(PE::Length);
  if (p.deposit_tx.size() + p.coinbase_tx.size() > 1'000'000) return platform::err(PE::Length);
  // The sizes are tested before index 4 is read; verify_bitcoin_payment repeats these conditions
  // for proofs built in other ways.
  if (p.deposit_tx.size() <= 64 || p.coinbase_tx.size() <= 64 || p.deposit_tx[4] == 0 || p.coinbase_tx[4] == 0)
    return platform::err(PE::Shape);
  if (pos != b.size()) return platform::err(PE::Length);
  return p;
}

// Tests only that the bytes are a canonical encoding of a field element; the decoded element is
// dropped.
platform::Status<DepositFieldError> deposit_right_field_from_bytes(const Hash32& bytes) {
  if (!marso_curves::fp_from_repr_checked(bytes).has_value_vartime())
    return platform::err(deposit_field_error::NoncanonicalField{});
  return {};
}

// Layout: magic, 0x08 at offset 4, tag 2 at offset 5, the 43-byte receiver at 6, vout at 49,
// amount at 53 and the proof from 61. The returned proof still points into m.
platform::Result<DepositMessage, ProofWireError> read_deposit_message(std::span<const std::uint8_t> m) {
  using PE = ProofWireError;
  if (m.size() >= 1'001'074) return platform::err(PE::Length);
  if (m.size() < 5 || !std::equal(kZaviMagic.begin(), kZaviMagic.end(), m.begin()) || m[4] != 0x08)
    return platform::err(PE::Version);
  if (m.size() < 49) return platform::err(PE::Length);
  DepositMessage msg;
  std::copy(m.begin() + 6, m.begin() + 49, msg.receiver.begin());
  // The last 32 of the receiver's 43 bytes must be a canonical field element. This runs before the
  // tag check, so a message wrong in both reports Shape.
  Hash32 field;
  std::copy(msg.receiver.begin() + 11, msg.receiver.end(), field.begin());
  if (!deposit_right_field_from_bytes(field).ok()) return platform::err(PE::Shape);
  if (m[5] != 2) return platform::err(PE::Tag);
  if (m.size() < 61) return platform::err(PE::Length);
  msg.vout = le32_at(m, 49);
  msg.amount = le64_at(m, 53);
  if (msg.amount < 1 || msg.amount > kMaxBitcoinSupply) return platform::err(PE::Shape);
  auto proof = read_deposit_proof(m.subspan(61));
  if (!proof.ok()) return platform::err(proof.error());
  msg.proof = std::move(proof).value();
  return msg;
}

}  // namespace brelm_zavi
