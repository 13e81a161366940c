// Short ids, building compact blocks, and rebuilding blocks from compact blocks and unmined transactions.
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_network/protocol/external/compact.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/sha256.hpp"

#include "common.hpp"
#include "protocol/external/parse_error.hpp"

namespace norla_network {

namespace {

using norla_chain::block::Block;
using norla_chain::transaction::MempoolTxId;
using compact_detail::kBytesLimit;
using compact_detail::kCountLimit;
using compact_detail::kSizeOverflow;
using compact_detail::tx_size;
using wire_detail::parse;

// b must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined. The siphash24
// rounds pass 13, 16, 17, 21 and 32.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Copies with memcpy because p may sit at any alignment. Exactly 8 bytes are read, so the caller
// must have that many.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host
}

// Random per process, so bucket placement differs between runs and nothing may rely on the order
// in which a table using ShortIdHash is walked.
const std::uint64_t kShortIdHashKey = platform::os_random_u64();

}  // namespace

// Puts s[0] in the lowest byte, the reverse of the split in short_id: bytes 01 02 00 00 00 00 give
// 0x0201, or 513. The value stays below 2^48 and distinct ids give distinct values, so it can
// serve as a table key.
std::uint64_t short_id_value(const ShortId& s) noexcept {
  std::uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = v << 8 | s[i];
  return v;
}

// Xor with the key, xor-shifts and multiplication by odd constants can each be undone on 64 bits.
// With a 64-bit size_t, distinct ids therefore get distinct hashes and can only meet when the
// table reduces them to a bucket.
std::size_t ShortIdHash::operator()(std::uint64_t v) const noexcept {
  v ^= kShortIdHashKey;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(v ^ (v >> 31));
}

namespace {

// Adds to a size estimate with the overflow and block-limit checks.
Status<SerializationError> add_size(std::uint64_t& total, std::uint64_t n) {
  // Subtracting keeps the test itself from wrapping. On this failure total is unchanged, while the
  // limit failure below leaves it already raised.
  if (n > UINT64_MAX - total) return platform::err(parse(kSizeOverflow));
  total += n;
  if (total > norla_chain::block::MAX_BLOCK_BYTES) return platform::err(parse(kBytesLimit));
  return {};
}

// Counts what the full block needs before its first transaction, so the compact nonce is left out.
// The CompactSize prefix grows with the count: 252 slots take 1 byte, 253 take 3.
Result<std::uint64_t, SerializationError> block_base_size(const CompactBlock& c, std::uint64_t slots) {
  if (slots > norla_chain::MAX_PROTOCOL_MESSAGE_LEN)
    return platform::err(parse("CompactSize larger than protocol message limit"));
  return c.header->dravo_serialized_size() + norla_chain::compact_size_len(slots);
}

// The header, the transaction count and every slot filled so far, under the size checks.
Result<std::uint64_t, SerializationError> filled_size(const CompactBlock& c, const std::vector<TransactionPtr>& slots) {
  // A null slot adds nothing, so the result is a lower bound for the finished block. recover
  // starts from it and adds the answered transactions.
  auto base = block_base_size(c, slots.size());
  if (!base.ok()) return platform::err(base.error());
  std::uint64_t size = *base;
  for (const auto& t : slots)
    if (t) {
      auto st = add_size(size, tx_size(t));
      if (!st.ok()) return platform::err(st.error());
    }
  return size;
}

}  // namespace

// SipHash-2-4: two rounds for each 8-byte word and four to finish. Both sides of a connection must
// get identical results, so constants, rotations and round counts cannot be tuned.
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data) noexcept {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t m = load64(data.data() + i);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  // The last word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes below
  // it. The 32 and 64 byte inputs from short_id leave no tail, so there it is just 0x20 or 0x40
  // shifted left by 56.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(data[i + k]) << (8 * k);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < 4; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Hashes the serialized header followed by the nonce as 8 little-endian bytes, then takes the
// first 16 digest bytes as two keys. Changing either header or nonce changes every short id, so
// ids from different compact blocks cannot be compared. The header must not be null.
ShortIdKeys short_id_keys(const CompactBlock& block) {
  norla_chain::VecWriter w;
  if (!block.header->dravo_serialize(w).ok()) platform::panic("SHA256 writer cannot fail");
  auto bytes = w.take();
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(block.nonce >> (8 * i)));
  const auto d = platform::sha256(bytes);
  return {load64(d.data()), load64(d.data() + 8)};
}

// Keeps the low 48 bits of the hash, lowest byte first: 0x1122334455667788 is stored as 88 77 66
// 55 44 33. Different transactions can share a short id, so a match is a hint and not proof of
// identity.
ShortId short_id(const ShortIdKeys& keys, const MempoolTxId& id) {
  std::uint8_t buf[64];
  std::memcpy(buf, id.id.bytes.data(), 32);
  std::size_t n = 32;
  // For the other kinds n stays 32, so the unset upper half of buf is not hashed.
  if (id.kind == MempoolTxId::Kind::Witnessed) {
    std::memcpy(buf + 32, id.auth_digest.bytes.data(), 32);
    n = 64;
  }
  const std::uint64_t h = siphash24(keys.k0, keys.k1, {buf, n});
  ShortId s;
  for (int i = 0; i < 6; ++i) s[i] = static_cast<std::uint8_t>(h >> (8 * i));
  return s;
}

Result<CompactBlock, SerializationError> from_block(const std::shared_ptr<const Block>& block, std::uint64_t nonce) {
  const auto& txs = block->transactions;
  if (txs.size() > norla_chain::block::MAX_BLOCK_TRANSACTIONS) return platform::err(parse(kCountLimit));
  std::uint64_t size = block->header->dravo_serialized_size() + norla_chain::compact_size_len(txs.size());
  for (const auto& t : txs) {
    auto st = add_size(size, tx_size(t));
    if (!st.ok()) return platform::err(parse(kBytesLimit));
  }
  // The empty test must come first, both for txs[0] and for the txs.size() - 1 below, which would
  // wrap on an empty list.
  if (txs.empty() || !txs[0]->is_coinbase()) return platform::err(parse("compact block requires coinbase"));
  CompactBlock c;
  c.header = block->header;
  c.nonce = nonce;
  c.prefilled.push_back({0, txs[0]});
  // The keys depend on header and nonce, so both must be set in c before this call.
  const ShortIdKeys keys = short_id_keys(c);
  c.short_ids.reserve(txs.size() - 1);
  for (std::size_t i = 1; i < txs.size(); ++i)
    c.short_ids.push_back(short_id(keys, norla_chain::transaction::mempool_tx_id_of(*txs[i])));
  auto v = check_compact_block(c);
  if (!v.ok()) return platform::err(v.error());
  return c;
}

// Turns every failure into nullopt, along with a compact form that is not strictly smaller:
// against a block of 1000 bytes, 999 is accepted and 1000 is not.
std::optional<CompactBlock> from_block_if_smaller(const std::shared_ptr<const Block>& block, std::uint64_t nonce) {
  auto c = from_block(block, nonce);
  if (!c.ok()) return std::nullopt;
  auto compact_size = compact_block_size(*c);
  if (!compact_size.ok()) return std::nullopt;
  if (*compact_size >= block->dravo_serialized_size()) return std::nullopt;
  return std::move(c).value();
}

// Indexes the expected short ids, matches the candidates against them, then lays prefilled and
// matched transactions into their slots. A slot with no match or an ambiguous one stays null for
// recover to fill. The Merkle root is not checked here, so even a result with no gaps is unproven
// until recover has run.
Result<Reconstruction, SerializationError> reconstruct(std::shared_ptr<const CompactBlock> compact,
                                                       const std::vector<norla_chain::transaction::UnminedTx>& candidates) {
  const CompactBlock& c = *compact;
  auto v = check_compact_block(c);
  if (!v.ok()) return platform::err(v.error());
  if (candidates.size() > norla_chain::block::MAX_BLOCK_TRANSACTIONS) return platform::err(parse(kCountLimit));
  // The limits apply to the whole candidate list, matched or not, using the recorded encoded_size
  // so that nothing is serialized.
  std::uint64_t sum = 0;
  for (const auto& t : candidates) {
    if (t.encoded_size > UINT64_MAX - sum) return platform::err(parse(kSizeOverflow));
    sum += t.encoded_size;
    if (sum > norla_chain::block::MAX_BLOCK_BYTES) return platform::err(parse(kBytesLimit));
  }

  // Expected has no candidate yet, and Candidate has exactly one distinct transaction id.
  // Ambiguous is final: no branch below leaves it.
  enum class State : std::uint8_t { Expected, Candidate, Ambiguous };
  struct Entry {
    State state = State::Expected;
    const norla_chain::transaction::UnminedTx* tx = nullptr;
  };
  std::unordered_map<std::uint64_t, Entry, ShortIdHash> table;
  table.reserve(c.short_ids.size());
  for (const ShortId& s : c.short_ids) {
    auto [it, inserted] = table.try_emplace(short_id_value(s));
    // A short id listed twice cannot tell its slots apart, so neither takes a candidate and both
    // stay missing.
    if (!inserted) it->second.state = State::Ambiguous;
  }
  if (!table.empty()) {
    const ShortIdKeys keys = short_id_keys(c);
    for (const auto& cand : candidates) {
      auto it = table.find(short_id_value(short_id(keys, cand.id)));
      if (it == table.end()) continue;
      Entry& e = it->second;
      if (e.state == State::Expected) {
        e.state = State::Candidate;
        // Points into candidates, which does not change during the call. The table is gone before
        // the caller regains control.
        e.tx = &cand;
      } else if (e.state == State::Candidate && !(e.tx->id == cand.id)) {
        // Two different ids share this short id, so picking one would be a guess and the slot is
        // left missing. The same id listed twice keeps its first entry.
        e.state = State::Ambiguous;
        e.tx = nullptr;
      }
    }
  }

  const std::uint64_t total = c.short_ids.size() + c.prefilled.size();
  Reconstruction r;
  r.transactions.assign(total, nullptr);
  std::vector<bool> prefilled(total, false);
  for (const auto& p : c.prefilled) {
    // p.index is an absolute slot number, not a distance from the previous entry, and must be
    // below total.
    r.transactions[p.index] = p.transaction;
    prefilled[p.index] = true;
  }
  std::size_t next_short = 0;
  for (std::uint64_t i = 0; i < total; ++i) {
    // Short ids fill the gaps in order. With 4 slots and prefilled indexes 0 and 2, the first id
    // belongs to slot 1 and the second to slot 3. The cursor advances even when an id has no
    // match, or later slots would shift.
    if (prefilled[i]) continue;
    if (next_short >= c.short_ids.size()) platform::panic("each non-prefilled slot has a short ID");
    const auto it = table.find(short_id_value(c.short_ids[next_short++]));
    if (it != table.end() && it->second.state == State::Candidate) r.transactions[i] = it->second.tx->transaction;
  }
  auto size = filled_size(c, r.transactions);
  if (!size.ok()) return platform::err(size.error());
  r.compact = std::move(compact);
  return r;
}

std::size_t missing_count(const Reconstruction& r) {
  std::size_t n = 0;
  for (const auto& t : r.transactions) n += t == nullptr;
  return n;
}

// Ascending absolute slot numbers, as many as missing_count reports. recover takes its answers in
// this same order.
std::vector<std::uint64_t> missing_indexes(const Reconstruction& r) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < r.transactions.size(); ++i)
    if (!r.transactions[i]) out.push_back(i);
  return out;
}

// Builds a new block from the filled slots and the answers. r is not modified, so after an error
// the caller still has it for another answer.
Result<std::shared_ptr<const Block>, SerializationError> recover(const Reconstruction& r, const BlockTransactions& a) {
  const CompactBlock& c = *r.compact;
  // The exact count is what lets the loop below treat running out of answers as a broken invariant
  // and panic.
  if (!(a.block_hash == c.header->hash()) || a.transactions.size() != missing_count(r))
    return platform::err(parse("compact recovery hash or count mismatch"));
  auto filled = filled_size(c, r.transactions);
  if (!filled.ok()) return platform::err(filled.error());
  std::uint64_t size = *filled;
  for (const auto& t : a.transactions) {
    auto st = add_size(size, tx_size(t));
    if (!st.ok()) return platform::err(st.error());
  }

  const ShortIdKeys keys = short_id_keys(c);
  std::vector<bool> prefilled(r.transactions.size(), false);
  for (const auto& p : c.prefilled) prefilled[p.index] = true;
  auto block = std::make_shared<Block>();
  block->header = c.header;
  block->transactions.reserve(r.transactions.size());
  std::size_t next_short = 0, next_answer = 0;
  for (std::size_t i = 0; i < r.transactions.size(); ++i) {
    TransactionPtr t = r.transactions[i];
    if (!prefilled[i]) {
      if (next_short >= c.short_ids.size()) platform::panic("each non-prefilled slot has a short ID");
      // Taken for filled slots too, which keeps the short ids in step with the slots.
      const ShortId& want = c.short_ids[next_short++];
      if (!t) {
        if (next_answer >= a.transactions.size()) platform::panic("response count equals missing slot count");
        t = a.transactions[next_answer++];
        // Catches a wrong order as well as a wrong transaction: if slots 3 and 7 are missing and
        // their answers arrive swapped, slot 3 already fails unless the two short ids are equal.
        if (short_id(keys, norla_chain::transaction::mempool_tx_id_of(*t)) != want)
          return platform::err(parse("compact recovery identity or order mismatch"));
      }
    }
    if (!t) platform::panic("every missing slot was filled by the exact response count");
    block->transactions.push_back(std::move(t));
  }

  // A Merkle tree that pairs the last hash of an odd level with itself gives A, B, C and A, B, C,
  // C the same root, so a matching root alone does not exclude repeats.
  bool duplicate = false;
  {
    std::unordered_map<std::uint64_t, std::vector<const norla_chain::transaction::Hash*>> by_prefix;
    by_prefix.reserve(block->transactions.size());
    for (const auto& t : block->transactions) {
      const auto& h = t->hash();
      // Grouping by the first 8 hash bytes means full hashes are compared within one bucket only,
      // not across all pairs.
      auto& bucket = by_prefix[load64(h.bytes.data())];
      for (const auto* other : bucket)
        if (*other == h) duplicate = true;
      bucket.push_back(&h);
    }
  }
  // The root ties the whole list to the header, including slots that reconstruct matched by short
  // id alone.
  if (duplicate || !(norla_chain::block::merkle_root(block->transactions) == c.header->merkle_root))
    return platform::err(parse("compact block duplicate transaction or Merkle mismatch"));
  return std::shared_ptr<const Block>(std::move(block));
}

}  // namespace norla_network
