/*
 * Reads, writes and measures whole blocks, finds their coinbase height and checks their
 * transactions' branch ids. Block::dravo_deserialize first tries a parallel path when its source
 * is a slice: Skim walks the bytes to find where transactions end, TBB tasks parse those spans,
 * and the results are accepted in block order. When that path does not apply, or another thread
 * holds it, the sequential reader does the work under the same size rules. Two process-wide
 * atomics are shared between reads: one admits a single parallel read at a time, the other records
 * which path ran last.
 */
#include "norla_chain/block/block.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"

namespace norla_chain::block {

namespace {

// Both paths return this same text, so the error does not reveal which of them read the block.
const char kTooSmall[] = "block transactions are smaller than the smallest valid transaction";

// Counts what a generic reader consumed, so the 54-byte rule can be applied to any source.
class CountingReader final : public Reader {
 public:
  explicit CountingReader(Reader& inner) : inner_(inner) {}
  // A read may return fewer bytes than asked for, so the count grows by what came back; read_exact
  // fills the whole span or fails, so it can add the full length.
  Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    auto n = inner_.read(out);
    if (n.ok()) count_ += *n;
    return n;
  }
  Status<IoError> read_exact(std::span<std::uint8_t> out) override {
    auto r = inner_.read_exact(out);
    if (r.ok()) count_ += out.size();
    return r;
  }
  std::uint64_t count() const { return count_; }

 private:
  Reader& inner_;
  std::uint64_t count_ = 0;
};

Result<TransactionPtr, SerializationError> read_one(Reader& r) {
  NORLA_TRY(transaction::Transaction tx, transaction::read_chain_transaction(r));
  return TransactionPtr(std::make_shared<const transaction::Transaction>(std::move(tx)));
}

Result<std::uint64_t, SerializationError> read_count(Reader& r) {
  NORLA_TRY(const CompactSizeMessage count, CompactSizeMessage::dravo_deserialize(r));
  // The limit is applied before any transaction is read, so an oversized count is refused without
  // entering the loop.
  if (count.value() > MAX_BLOCK_TRANSACTIONS)
    return platform::err(SerializationError::parse("Vector longer than max_allocation"));
  return static_cast<std::uint64_t>(count.value());
}

Result<Block, SerializationError> read_sequential_limited(Reader& r) {
  NORLA_TRY(Header header, Header::dravo_deserialize(r));
  NORLA_TRY(const std::uint64_t count, read_count(r));
  Block block;
  block.header = std::make_shared<const Header>(std::move(header));
  // Nothing is reserved before the first transaction arrives.
  SliceReader* slice = r.as_slice();
  CountingReader counting(r);
  Reader& src = slice ? r : static_cast<Reader&>(counting);
  // Taken after the header and the count, so the size rule below measures transaction bytes alone.
  const std::size_t start = slice ? slice->position() : 0;
  for (std::uint64_t n = 1; n <= count; ++n) {
    NORLA_TRY(TransactionPtr tx, read_one(src));
    block.transactions.push_back(std::move(tx));
    const std::uint64_t consumed = slice ? slice->position() - start : counting.count();
    // The rule is cumulative, not per transaction: with a minimum of 54 bytes, three transactions
    // need 162 together, so a long first one can make up for a short third.
    if (consumed < MIN_TRANSACTION_BYTES * n) return platform::err(SerializationError::parse(kTooSmall));
  }
  return block;
}

// ---- skimming ----

class Skim {
 public:
  explicit Skim(std::span<const std::uint8_t> b) : b_(b) {}
  // Invariant: pos_ never exceeds the size, so the subtraction that gives the bytes left cannot
  // wrap. Comparing n with that remainder, instead of adding it to pos_, keeps a huge length from
  // overflowing.
  bool skip(std::uint64_t n) {
    if (n > b_.size() - pos_) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (b_.size() - pos_ < 4) return false;
    v = static_cast<std::uint32_t>(b_[pos_]) | static_cast<std::uint32_t>(b_[pos_ + 1]) << 8 |
        static_cast<std::uint32_t>(b_[pos_ + 2]) << 16 | static_cast<std::uint32_t>(b_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  // Reads a CompactSize: a tag below 253 is the value itself, otherwise 2, 4 or 8 little-endian
  // bytes follow. The bytes fd 03 01 give 259. Longer forms than needed are accepted here, so a
  // caller that cares must compare lengths, as fast_path_applies does.
  bool cs(std::uint64_t& v) {
    if (pos_ >= b_.size()) return false;
    const std::uint8_t tag = b_[pos_++];
    const std::size_t extra = tag < 253 ? 0 : tag == 0xfd ? 2 : tag == 0xfe ? 4 : 8;
    if (b_.size() - pos_ < extra) return false;
    v = extra == 0 ? tag : 0;
    for (std::size_t i = 0; i < extra; ++i) v |= static_cast<std::uint64_t>(b_[pos_ + i]) << (8 * i);
    pos_ += extra;
    return true;
  }
  // count x size bytes, without overflow.
  bool skip_n(std::uint64_t count, std::uint64_t size) {
    if (size != 0 && count > (b_.size() - pos_) / size) return false;
    return skip(count * size);
  }
  std::size_t pos() const { return pos_; }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// Each input takes at least 41 bytes and each output at least 9, so even an absurd count stops at
// the end of the data.
bool skim_transparent(Skim& s) {
  std::uint64_t n;
  if (!s.cs(n)) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t len;
    if (!s.skip(36) || !s.cs(len) || !s.skip(len) || !s.skip(4)) return false;
  }
  if (!s.cs(n)) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t len;
    if (!s.skip(8) || !s.cs(len) || !s.skip(len)) return false;
  }
  return true;
}

// With no actions the section is just its count. Otherwise the proof has its own length prefix and
// 64 bytes per action follow it, so the count is needed again after the proof.
bool skim_actions(Skim& s) {
  std::uint64_t actions;
  if (!s.cs(actions) || !s.skip_n(actions, 820)) return false;
  if (actions == 0) return true;
  std::uint64_t proof;
  return s.skip(41) && s.cs(proof) && s.skip(proof) && s.skip_n(actions, 64) && s.skip(64);
}

// Which transaction forms the skimmer follows.
enum class Form { Legacy, V3, V4, V5, V6 };

}  // namespace

namespace detail {

// Returns the length in bytes of the transaction at the front of the span, or none when the form
// is unknown or the data runs out. Only counts and lengths are followed; the contents are left to
// the real parser, which must later agree with the length.
std::optional<std::size_t> skim_transaction(std::span<const std::uint8_t> bytes) {
  Skim s(bytes);
  std::uint32_t header;
  if (!s.u32(header)) return std::nullopt;
  Form form = Form::Legacy;
  std::uint32_t legacy_version = 0;
  // The top bit tells the forms that carry a group id from the legacy ones, whose whole header
  // word is the version. Version and group must match as a pair, so a known version with another
  // group gives none.
  if (header >> 31) {
    std::uint32_t group;
    if (!s.u32(group)) return std::nullopt;
    const std::uint32_t v = header & 0x7fffffffu;
    if (v == 3 && group == 0x03C48270) form = Form::V3;
    else if (v == 4 && group == 0x892F2085) form = Form::V4;
    else if (v == 5 && group == 0x26A7270A) form = Form::V5;
    else if (v == 6 && group == 0xD884B698) form = Form::V6;
    else return std::nullopt;
    if ((form == Form::V5 || form == Form::V6) && !s.skip(12)) return std::nullopt;
  } else {
    if (header == 0) return std::nullopt;
    legacy_version = header;
  }
  if (!skim_transparent(s)) return std::nullopt;

  if (form == Form::Legacy || form == Form::V3 || form == Form::V4) {
    if (!s.skip(4)) return std::nullopt;                         // lock time
    if (form != Form::Legacy && !s.skip(4)) return std::nullopt;  // expiry height
    std::uint64_t spends = 0, outputs = 0;
    if (form == Form::V4) {
      if (!s.skip(8) || !s.cs(spends) || !s.skip_n(spends, 384) || !s.cs(outputs) || !s.skip_n(outputs, 948))
        return std::nullopt;
    }
    // A legacy version 1 transaction ends at its lock time; from version 2 on this section is
    // present, if only as a zero count.
    if (form != Form::Legacy || legacy_version >= 2) {
      std::uint64_t js;
      if (!s.cs(js) || !s.skip_n(js, form == Form::V4 ? 1698 : 1802)) return std::nullopt;
      if (js != 0 && !s.skip(96)) return std::nullopt;
    }
    // These closing V4 bytes come after the section above and exist only when there is a spend or
    // an output, so both counts have to be kept until here.
    if (form == Form::V4 && (spends || outputs) && !s.skip(64)) return std::nullopt;
    return s.pos();
  }

  std::uint64_t spends, outputs;
  if (!s.cs(spends) || !s.skip_n(spends, 96) || !s.cs(outputs) || !s.skip_n(outputs, 756)) return std::nullopt;
  // With neither spends nor outputs, the two counts are the whole section. Otherwise the fixed
  // part is followed by per-item arrays: one spend and two outputs skip 40 + 256 + 384 + 64 = 744
  // bytes here.
  if (spends || outputs) {
    if (!s.skip(spends ? 40 : 8) || !s.skip_n(spends, 256) || !s.skip_n(outputs, 192) || !s.skip(64))
      return std::nullopt;
  }
  if (!skim_actions(s)) return std::nullopt;
  // V6 carries two action sections of the same layout back to back.
  if (form == Form::V6 && !skim_actions(s)) return std::nullopt;
  return s.pos();
}

namespace {
// Relaxed order is enough because the flag guards no other data; with reads on several threads it
// shows whichever stored last.
std::atomic<bool> g_last_parallel{false};
}
bool last_read_was_parallel() noexcept { return g_last_parallel.load(std::memory_order_relaxed); }

}  // namespace detail

namespace {

std::atomic<bool> g_parallel_busy{false};

// Takes the flag without waiting. `owned` keeps a guard that lost the race from clearing the flag
// in its destructor, which would let a third reader in while the first is still at work.
struct BusyGuard {
  bool owned = false;
  BusyGuard() {
    bool expected = false;
    owned = g_parallel_busy.compare_exchange_strong(expected, true, std::memory_order_acquire);
  }
  ~BusyGuard() {
    if (owned) g_parallel_busy.store(false, std::memory_order_release);
  }
};

// The transaction list of `count` transactions starting at `txs`, read with look-ahead spans parsed on the
// pool. Gives the same result (block or first error) as the sequential loop.
Result<std::vector<TransactionPtr>, SerializationError> read_transactions_parallel(std::span<const std::uint8_t> txs,
                                                                                   std::uint64_t count,
                                                                                   std::size_t& consumed) {
  std::vector<TransactionPtr> parsed;
  // The count is untrusted: reserve no more than the usual cap before the transactions are there.
  parsed.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, MAX_PREALLOCATION)));
  // The offset just past the last accepted transaction. Together with `parsed` it is the only
  // progress kept, so spans beyond it can be dropped and read again.
  std::size_t cursor = 0;
  bool sequential = false;

  auto sequential_one = [&]() -> Status<SerializationError> {
    SliceReader r(txs.subspan(cursor));
    NORLA_TRY(TransactionPtr tx, read_one(r));
    parsed.push_back(std::move(tx));
    cursor += r.position();
    if (cursor < MIN_TRANSACTION_BYTES * parsed.size()) return platform::err(SerializationError::parse(kTooSmall));
    return {};
  };

  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length
  std::vector<TransactionPtr> results;
  while (parsed.size() < count) {
    // Transactions are read one by one until there are enough of them or they pass 65535 bytes.
    // Once `sequential` is set it stays set to the end.
    if (sequential || (parsed.size() < PARALLEL_MIN_TRANSACTIONS && cursor <= 65535)) {
      BRELM_TRY_VOID(sequential_one());
      continue;
    }
    // Look ahead as far as has been parsed so far.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(count - parsed.size(), parsed.size()));
    spans.clear();
    std::size_t at = cursor, span_bytes = 0;
    while (spans.size() < k) {
      auto len = detail::skim_transaction(txs.subspan(at));
      if (!len) break;  // the sequential reader reports whatever is wrong there
      spans.emplace_back(at, *len);
      at += *len;
      span_bytes += *len;
    }
    // Nothing could be skimmed at the cursor, so one transaction is read the slow way and
    // look-ahead is tried again after it.
    if (spans.empty()) {
      BRELM_TRY_VOID(sequential_one());
      continue;
    }

    // One slot per span, and a task writes only the slots of its own range, so no lock is needed.
    // first_miss starts one past the last index, which means no miss.
    results.assign(spans.size(), nullptr);
    std::atomic<std::size_t> first_miss{spans.size()};
    // The number of transactions that make up about 32 KiB at the batch's average size, rounded
    // up: 100 spans of 200000 bytes in total give 17. It must be at least 1, as blocked_range
    // needs a positive grain.
    const std::size_t grain = std::max<std::size_t>(1, (spans.size() * 32768 + span_bytes - 1) / std::max<std::size_t>(span_bytes, 1));
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, spans.size(), grain),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i) {
            if (i > first_miss.load(std::memory_order_relaxed)) return;  // only spans after a miss are skipped
            SliceReader r(txs.subspan(spans[i].first, spans[i].second));
            auto tx = read_one(r);
            // A span counts as parsed only if the parser used exactly the skimmed length. Any
            // other length means the later spans start at wrong offsets, so their results must not
            // be used even if they parse.
            if (tx.ok() && r.position() == spans[i].second) {
              results[i] = std::move(tx).value();
            } else {
              std::size_t cur = first_miss.load(std::memory_order_relaxed);
              // Keeps the lowest index: misses at 7 and 3 leave 3 in whichever order they arrive.
              // A failed exchange reloads cur, and the loop ends once an equal or lower index is
              // stored.
              while (i < cur && !first_miss.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
              }
            }
          }
        },
        tbb::simple_partitioner());

    const std::size_t miss = first_miss.load();
    // Results are accepted in block order with the size check repeated after each, so a short
    // transaction is reported at the same point as in the sequential loop. After a miss, cursor
    // rests at the start of the missed span.
    for (std::size_t i = 0; i < spans.size() && i < miss; ++i) {
      if (!results[i]) platform::panic("only transactions after a miss are skipped, and the loop stops at misses");
      parsed.push_back(std::move(results[i]));
      cursor = spans[i].first + spans[i].second;
      if (cursor < MIN_TRANSACTION_BYTES * parsed.size()) return platform::err(SerializationError::parse(kTooSmall));
    }
    // From the first miss on, the sequential reader reports the real error (or reads what the skimmer
    // could not follow).
    if (miss < spans.size()) sequential = true;
  }
  consumed = cursor;
  return parsed;
}

// Preconditions of the fast path, checked by skimming without allocating.
bool fast_path_applies(std::span<const std::uint8_t> window) {
  if (window.size() < Header::FIXED_LEN) return false;
  Skim s(window);
  std::uint64_t sol;
  if (!s.skip(Header::FIXED_LEN)) return false;
  const std::size_t at = s.pos();
  if (!s.cs(sol)) return false;
  // Canonical and within the protocol limit.
  const std::size_t len = s.pos() - at;
  // The value 5 written as fd 05 00 takes three bytes where one is enough, so it fails this
  // comparison. A false result is not an error in itself: the sequential reader then gets the
  // block and reports what it finds.
  if (len != compact_size_len(sol) || sol > MAX_PROTOCOL_MESSAGE_LEN) return false;
  if (!s.skip(sol)) return false;
  std::uint64_t count;
  if (!s.cs(count)) return false;
  return count >= PARALLEL_MIN_TRANSACTIONS && count <= MAX_BLOCK_TRANSACTIONS;
}

// None means that r has not moved: the header and count are read through a separate reader, and r
// advances only once a whole block is parsed. The caller can therefore start over from the same
// position.
std::optional<Result<Block, SerializationError>> try_parallel(SliceReader& r) {
  BusyGuard busy;
  if (!busy.owned) return std::nullopt;
  // The window imposes the same MAX_BLOCK_BYTES limit that the sequential path gets from
  // with_read_limit.
  const std::span<const std::uint8_t> window = r.rest().first(std::min<std::size_t>(r.remaining(), MAX_BLOCK_BYTES));
  if (!fast_path_applies(window)) return std::nullopt;
  SliceReader hr(window);
  auto header = Header::dravo_deserialize(hr);
  if (!header.ok()) return std::nullopt;
  auto count = read_count(hr);
  if (!count.ok()) return std::nullopt;
  std::size_t consumed = 0;
  auto txs = read_transactions_parallel(window.subspan(hr.position()), *count, consumed);
  detail::g_last_parallel.store(true, std::memory_order_relaxed);
  // Header and count failures fall back to the sequential path, but an error among the
  // transactions is final: it came from read_one run in sequence or from the shared size rule.
  if (!txs.ok()) return Result<Block, SerializationError>(platform::err(std::move(txs).error()));
  Block block;
  block.header = std::make_shared<const Header>(std::move(header).value());
  block.transactions = std::move(txs).value();
  // Moves past the header, the count and the transactions, leaving any bytes after the block for
  // the next read.
  r.advance(hr.position() + consumed);
  return Result<Block, SerializationError>(std::move(block));
}

}  // namespace

const char* block_error_message(BlockError) noexcept {
  return "transaction has wrong consensus branch id for block network upgrade";
}

Result<Block, SerializationError> read_block_sequential(Reader& r) {
  detail::g_last_parallel.store(false, std::memory_order_relaxed);
  return with_read_limit(r, MAX_BLOCK_BYTES, [](Reader& lr) { return read_sequential_limited(lr); });
}

Result<Block, SerializationError> read_block_from_slice(SliceReader& r) {
  if (auto fast = try_parallel(r)) return std::move(*fast);
  return read_block_sequential(r);
}

Result<Block, SerializationError> Block::dravo_deserialize(Reader& r) {
  if (SliceReader* s = r.as_slice()) return read_block_from_slice(*s);
  return read_block_sequential(r);
}

// Takes the sequential path whatever the size, unlike Block::dravo_deserialize on a slice.
Result<Block, SerializationError> block_from_bytes(std::span<const std::uint8_t> bytes) {
  SliceReader r(bytes);
  return read_block_sequential(r);
}

// Writes in the order the readers expect: header, count, transactions. A list too long for
// CompactSizeMessage breaks a precondition and panics instead of giving an IoError.
Status<IoError> Block::dravo_serialize(Writer& w) const {
  BRELM_TRY_VOID(header->dravo_serialize(w));
  auto count = CompactSizeMessage::from_count(transactions.size());
  if (!count.ok()) platform::panic("len fits in MAX_PROTOCOL_MESSAGE_LEN");
  BRELM_TRY_VOID(count->dravo_serialize(w));
  for (const TransactionPtr& tx : transactions) BRELM_TRY_VOID(transaction::write_transaction(*tx, w));
  return {};
}

// Has to stay in step with dravo_serialize, since it adds up the same parts without writing them.
// The count's own length varies: 252 transactions take 1 byte, 253 take 3.
std::uint64_t Block::dravo_serialized_size() const {
  std::uint64_t n = header->dravo_serialized_size() + compact_size_len(transactions.size());
  for (const TransactionPtr& tx : transactions) {
    auto size = transaction::serialized_size(tx->data());
    if (!size.ok()) platform::panic("writer should never fail");
    n += *size;
  }
  return n;
}

std::vector<std::uint8_t> block_to_bytes(const Block& block) {
  auto bytes = dravo_serialize_to_vec(block);
  if (!bytes.ok()) platform::panic("Writing to a `Vec` should never fail");
  return std::move(bytes).value();
}

// A height needs a first transaction whose first transparent input has a null prevout; an empty
// block or an ordinary first input gives none.
std::optional<Height> Block::coinbase_height() const {
  if (transactions.empty()) return std::nullopt;
  const auto& bundle = transactions.front()->data().transparent_bundle;
  if (!bundle || bundle->vin.empty() || !bundle->vin.front().prevout.is_null()) return std::nullopt;
  // Read the height straight from the script: no copy of the inputs, and a script that carries no height
  // (possible only for a transaction built in memory) gives none rather than a stop.
  const std::vector<std::uint8_t>& script = bundle->vin.front().script_sig;
  const auto genesis = transparent::genesis_coinbase_script();
  // The genesis script is matched whole and gives height 0 without passing through
  // parse_coinbase_height.
  if (std::equal(script.begin(), script.end(), genesis.begin(), genesis.end())) return Height(0);
  auto parsed = transparent::parse_coinbase_height(script);
  if (!parsed.ok()) return std::nullopt;
  return Height(parsed->first);
}

std::string Block::debug() const {
  std::string s = "Block { header: " + header->debug() + ", transactions: [";
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    if (i) s += ", ";
    s += transactions[i]->debug();
  }
  return s + "] }";
}

// The block must have a coinbase height; without one this panics, so callers have to establish it
// first. The height selects the upgrade in force, and the first transaction that disagrees with it
// ends the check.
platform::Status<BlockError> check_transaction_network_upgrade_consistency(const Block& block,
                                                                           const parameters::Network& network) {
  const auto height = block.coinbase_height();
  if (!height) platform::panic("a valid height");
  const parameters::NetworkUpgrade upgrade = parameters::current_network_upgrade(network, height->value);
  for (const TransactionPtr& tx : block.transactions) {
    if (!tx->version().has_v5_layout()) continue;
    const auto tx_upgrade = parameters::network_upgrade_from_branch(tx->data().consensus_branch_id);
    // A branch id that maps to no upgrade gives the same error as one that belongs to another
    // upgrade.
    if (!tx_upgrade || *tx_upgrade != upgrade) return platform::err(BlockError::WrongTransactionConsensusBranchId);
  }
  return {};
}

}  // namespace norla_chain::block
