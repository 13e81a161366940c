/*
 * Writes, sizes and reads three relay messages: a compact block, a request for some of a block's
 * transactions, and the reply to it. Writers and size functions check the whole message first and
 * then walk it in the same order, so a change to one layout must be made in both. Indexes travel
 * as gaps from the lowest index still allowed, which works only while they rise strictly. Readers
 * limit each announced count before looping over it and compare the bytes used with the smallest
 * possible transactions as they go.
 */
#include <algorithm>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_network/protocol/external/compact.hpp"

#include "common.hpp"
#include "protocol/external/parse_error.hpp"

namespace norla_network {

using norla_chain::CompactSizeMessage;
using norla_chain::SizeCounter;
using norla_chain::SliceReader;
using norla_chain::block::Header;
using norla_chain::block::MAX_BLOCK_BYTES;
using norla_chain::block::MIN_TRANSACTION_BYTES;

namespace {

using compact_detail::kBytesLimit;
using compact_detail::kCountLimit;
using compact_detail::kSizeOverflow;
using compact_detail::tx_size;
using wire_detail::parse;

const char kCountOverflow[] = "compact transaction count overflow";
const char kTooSmall[] = "compact transactions are smaller than the smallest valid transaction";
const char kUnordered[] = "unordered compact indexes";

// A count or differential as a CompactSizeMessage, written or counted.
Status<SerializationError> put_cs(Writer& w, std::uint64_t v) {
  NORLA_TRY(const CompactSizeMessage cs, CompactSizeMessage::from_count(v));
  auto st = cs.dravo_serialize(w);
  if (!st.ok()) return platform::err(SerializationError(std::move(st).error()));
  return {};
}

// Turns an IoError into a SerializationError, so that both kinds leave through the same
// early-return macro.
Status<SerializationError> put_io(Status<IoError> st) {
  if (!st.ok()) return platform::err(SerializationError(std::move(st).error()));
  return {};
}

// The body writer behind both the writer and the size function; the check has already run.
Status<SerializationError> encode_compact(const CompactBlock& b, Writer& w) {
  BRELM_TRY_VOID(put_io(b.header->dravo_serialize(w)));
  BRELM_TRY_VOID(put_io(w.write_u64_le(b.nonce)));
  BRELM_TRY_VOID(put_cs(w, b.short_ids.size()));
  for (const ShortId& id : b.short_ids) BRELM_TRY_VOID(put_io(w.write_all(id)));
  BRELM_TRY_VOID(put_cs(w, b.prefilled.size()));
  // The lowest index the next entry may have; the gap from it is what gets written. Indexes 0, 3,
  // 4 become 0, 2, 0.
  std::uint64_t expected = 0;
  for (const PrefilledTransaction& p : b.prefilled) {
    // Without this test the subtraction below would wrap. The next one does the same for p.index +
    // 1, which would fall back to 0 and let the order start over.
    if (p.index < expected) return platform::err(parse(kUnordered));
    if (p.index == UINT64_MAX) return platform::err(parse("compact index overflow"));
    BRELM_TRY_VOID(put_cs(w, p.index - expected));
    BRELM_TRY_VOID(put_io(norla_chain::transaction::write_transaction(*p.transaction, w)));
    expected = p.index + 1;
  }
  return {};
}

Result<TransactionPtr, SerializationError> read_tx(Reader& r) {
  NORLA_TRY(norla_chain::transaction::Transaction tx, norla_chain::transaction::read_chain_transaction(r));
  return TransactionPtr(std::make_shared<const norla_chain::transaction::Transaction>(std::move(tx)));
}

}  // namespace

// Judges the message as the block it stands for: the short ids and prefilled transactions together
// make up the block's transaction count, and their combined size has to fit a block.
Status<SerializationError> check_compact_block(const CompactBlock& b) {
  const std::uint64_t shorts = b.short_ids.size(), pre = b.prefilled.size();
  // Tested before adding, since a wrapped sum could pass the limit below.
  if (shorts > UINT64_MAX - pre) return platform::err(parse(kCountOverflow));
  const std::uint64_t total = shorts + pre;
  if (total > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
  // The empty test must come first, because the others read the first entry.
  if (b.prefilled.empty() || b.prefilled[0].index != 0 || !b.prefilled[0].transaction->is_coinbase())
    return platform::err(parse("compact block requires prefilled coinbase at zero"));

  // A lower bound for the full block: the header, the count prefix (1 byte below 253 transactions,
  // otherwise 3) and the minimum size for each transaction known only by its short id. Prefilled
  // transactions are added below at their real size. Once this passes MAX_BLOCK_BYTES, no choice
  // of the unknown transactions could make the block fit.
  std::uint64_t estimate = b.header->dravo_serialized_size() + (total < 253 ? 1 : 3) + MIN_TRANSACTION_BYTES * shorts;
  std::uint64_t expected = 0;
  for (const PrefilledTransaction& p : b.prefilled) {
    // With a total of 4 and entries at 0 and 2, `expected` goes 0, 1, 3. A second 2 then fails as
    // lower than 3, and a 4 fails as not below the total. A coinbase is accepted at index 0 alone.
    if (p.index < expected || p.index >= total || (p.index != 0 && p.transaction->is_coinbase()))
      return platform::err(parse("invalid compact prefilled index or coinbase"));
    const std::uint64_t size = tx_size(p.transaction);
    if (size > UINT64_MAX - estimate) return platform::err(parse(kSizeOverflow));
    estimate += size;
    if (estimate > MAX_BLOCK_BYTES) return platform::err(parse(kBytesLimit));
    expected = p.index + 1;
  }
  return {};
}

// The check runs before any output, so a refused block writes nothing. A failure of the writer
// itself may still come after part of the body.
Status<IoError> write_compact_block(const CompactBlock& b, Writer& out) {
  auto check = check_compact_block(b);
  if (!check.ok()) return platform::err(IoError::wrap(check.error()));
  auto st = encode_compact(b, out);
  if (!st.ok()) return platform::err(IoError::wrap(st.error()));
  return {};
}

Result<std::uint64_t, IoError> compact_block_size(const CompactBlock& b) {
  auto check = check_compact_block(b);
  if (!check.ok()) return platform::err(IoError::wrap(check.error()));
  // The counting writer adds lengths only; the transactions are sized rather than written.
  SizeCounter c;
  auto st = put_io(b.header->dravo_serialize(c));
  if (!st.ok()) return platform::err(IoError::wrap(st.error()));
  // The 8 is the nonce.
  std::uint64_t n = c.count() + 8;
  auto cs = [&](std::uint64_t v) -> Status<SerializationError> {
    NORLA_TRY(const CompactSizeMessage m, CompactSizeMessage::from_count(v));
    n += m.dravo_serialized_size();
    return {};
  };
  auto counted = [&]() -> Status<SerializationError> {
    BRELM_TRY_VOID(cs(b.short_ids.size()));
    // Each short id takes 6 bytes, as read_compact_block reads them.
    n += 6 * b.short_ids.size();
    BRELM_TRY_VOID(cs(b.prefilled.size()));
    std::uint64_t expected = 0;
    for (const PrefilledTransaction& p : b.prefilled) {
      // check_compact_block has already ruled out both cases. The tests keep this walk in step
      // with encode_compact and its subtraction from wrapping.
      if (p.index < expected) return platform::err(parse(kUnordered));
      if (p.index == UINT64_MAX) return platform::err(parse("compact index overflow"));
      BRELM_TRY_VOID(cs(p.index - expected));
      n += tx_size(p.transaction);
      expected = p.index + 1;
    }
    return {};
  }();
  if (!counted.ok()) return platform::err(IoError::wrap(counted.error()));
  return n;
}

Result<CompactBlock, SerializationError> read_compact_block(std::span<const std::uint8_t> body) {
  // The reader sees no more than the protocol's message limit, so a body that needs more fails as
  // if it were cut short.
  SliceReader r(body.first(std::min<std::size_t>(body.size(), norla_chain::MAX_PROTOCOL_MESSAGE_LEN)));
  CompactBlock b;
  NORLA_TRY(Header header, Header::dravo_deserialize(r));
  b.header = std::make_shared<const Header>(std::move(header));
  NORLA_TRY(b.nonce, r.read_u64_le());

  NORLA_TRY(const CompactSizeMessage shorts, CompactSizeMessage::dravo_deserialize(r));
  if (shorts.value() > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
  // The count is only announced so far, so the reservation is capped; beyond that the vector grows
  // as ids are really read.
  b.short_ids.reserve(std::min<std::size_t>(shorts.value(), norla_chain::MAX_PREALLOCATION));
  for (std::uint32_t i = 0; i < shorts.value(); ++i) {
    NORLA_TRY(const ShortId id, r.read_array<6>());
    b.short_ids.push_back(id);
  }

  NORLA_TRY(const CompactSizeMessage pre, CompactSizeMessage::dravo_deserialize(r));
  if (pre.value() > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
  // Each count can pass alone while the two together exceed the limit, so the sum is tested too.
  const std::uint64_t total = std::uint64_t{shorts.value()} + pre.value();
  if (total > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));

  b.prefilled.reserve(std::min<std::size_t>(pre.value(), norla_chain::MAX_PREALLOCATION));
  std::uint64_t expected = 0, tx_bytes = 0;
  for (std::uint32_t i = 0; i < pre.value(); ++i) {
    NORLA_TRY(const CompactSizeMessage diff, CompactSizeMessage::dravo_deserialize(r));
    // Undoes the gap coding: after index 0, `expected` is 1, and a gap of 2 gives index 3. The
    // result must lie below the combined count of both lists.
    const std::uint64_t index = expected + diff.value();
    if (index >= total) return platform::err(parse("compact differential index exceeds block limit"));
    // The reader's position before and after the transaction gives its size without serializing it
    // again.
    const std::size_t before = r.position();
    NORLA_TRY(TransactionPtr tx, read_tx(r));
    tx_bytes += r.position() - before;
    b.prefilled.push_back({index, std::move(tx)});
    expected = index + 1;
    // A running total: after three transactions, at least three times the minimum must have been
    // read. Testing in each round ends a bad list early.
    if (tx_bytes < MIN_TRANSACTION_BYTES * b.prefilled.size()) return platform::err(parse(kTooSmall));
  }
  // The coinbase and block size rules need both lists complete, so they are tested last, by the
  // same function the writer uses.
  BRELM_TRY_VOID(check_compact_block(b));
  return b;
}

// ---- getblocktxn ----

namespace {
// The block's own transaction count is not known here, so indexes are held below the general
// limit. A repeated index fails the order test, because `expected` is already one past it; an
// empty list passes.
Status<SerializationError> check_request(const BlockTransactionsRequest& req) {
  if (req.indexes.size() > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
  std::uint64_t expected = 0;
  for (std::uint64_t index : req.indexes) {
    if (index >= MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
    if (index < expected) return platform::err(parse(kUnordered));
    expected = index + 1;
  }
  return {};
}
}  // namespace

Status<IoError> write_block_transactions_request(const BlockTransactionsRequest& req, Writer& out) {
  // Everything is checked before the first byte, so a refused request leaves the buffer as it was.
  auto check = check_request(req);
  if (!check.ok()) return platform::err(IoError::wrap(check.error()));
  auto st = [&]() -> Status<SerializationError> {
    BRELM_TRY_VOID(put_io(out.write_all(req.block_hash.bytes)));
    BRELM_TRY_VOID(put_cs(out, req.indexes.size()));
    std::uint64_t expected = 0;
    for (std::uint64_t index : req.indexes) {
      // check_request has established the rising order, so this difference cannot wrap.
      BRELM_TRY_VOID(put_cs(out, index - expected));
      expected = index + 1;
    }
    return {};
  }();
  if (!st.ok()) return platform::err(IoError::wrap(st.error()));
  return {};
}

Result<std::uint64_t, IoError> block_transactions_request_size(const BlockTransactionsRequest& req) {
  auto check = check_request(req);
  if (!check.ok()) return platform::err(IoError::wrap(check.error()));
  // The 32 bytes are the block hash. The gaps, not the indexes, are sized: index 300 right after
  // 299 is a gap of 0.
  std::uint64_t n = 32 + norla_chain::compact_size_len(req.indexes.size());
  std::uint64_t expected = 0;
  for (std::uint64_t index : req.indexes) {
    n += norla_chain::compact_size_len(index - expected);
    expected = index + 1;
  }
  return n;
}

Result<BlockTransactionsRequest, SerializationError> read_block_transactions_request(Reader& r) {
  BlockTransactionsRequest req;
  NORLA_TRY(req.block_hash, norla_chain::block::Hash::dravo_deserialize(r));
  NORLA_TRY(const CompactSizeMessage count, CompactSizeMessage::dravo_deserialize(r));
  if (count.value() > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
  req.indexes.reserve(std::min<std::size_t>(count.value(), norla_chain::MAX_PREALLOCATION));
  std::uint64_t expected = 0;
  for (std::uint32_t i = 0; i < count.value(); ++i) {
    NORLA_TRY(const CompactSizeMessage diff, CompactSizeMessage::dravo_deserialize(r));
    // A gap cannot lead backwards, so what is read here rises strictly and needs no order test,
    // only the upper limit.
    const std::uint64_t index = expected + diff.value();
    if (index >= MAX_COMPACT_TRANSACTIONS) return platform::err(parse("compact differential index exceeds block limit"));
    req.indexes.push_back(index);
    expected = index + 1;
  }
  return req;
}

// ---- blocktxn ----

namespace {
// Limits the count and the summed size of the transactions. The hash and count prefix are not part
// of the sum, and a sum of exactly MAX_BLOCK_BYTES passes.
Status<SerializationError> check_response(const BlockTransactions& resp) {
  if (resp.transactions.size() > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
  std::uint64_t sum = 0;
  for (const TransactionPtr& tx : resp.transactions) {
    const std::uint64_t s = tx_size(tx);
    if (s > UINT64_MAX - sum) return platform::err(parse(kSizeOverflow));
    sum += s;
    if (sum > MAX_BLOCK_BYTES) return platform::err(parse(kBytesLimit));
  }
  return {};
}
}  // namespace

Status<IoError> write_block_transactions(const BlockTransactions& resp, Writer& out) {
  auto check = check_response(resp);
  if (!check.ok()) return platform::err(IoError::wrap(check.error()));
  BRELM_TRY_VOID(out.write_all(resp.block_hash.bytes));
  auto count = CompactSizeMessage::from_count(resp.transactions.size());
  if (!count.ok()) return platform::err(IoError::wrap(count.error()));
  BRELM_TRY_VOID(count->dravo_serialize(out));
  for (const TransactionPtr& tx : resp.transactions)
    BRELM_TRY_VOID(norla_chain::transaction::write_transaction(*tx, out));
  return {};
}

Result<std::uint64_t, IoError> block_transactions_size(const BlockTransactions& resp) {
  auto check = check_response(resp);
  if (!check.ok()) return platform::err(IoError::wrap(check.error()));
  // The hash takes 32 bytes. check_response has bounded the sum of the sizes, so the additions
  // below cannot overflow.
  std::uint64_t n = 32 + norla_chain::compact_size_len(resp.transactions.size());
  for (const TransactionPtr& tx : resp.transactions) n += tx_size(tx);
  return n;
}

Result<BlockTransactions, SerializationError> read_block_transactions(Reader& r) {
  BlockTransactions resp;
  NORLA_TRY(resp.block_hash, norla_chain::block::Hash::dravo_deserialize(r));
  NORLA_TRY(const CompactSizeMessage count, CompactSizeMessage::dravo_deserialize(r));
  if (count.value() > MAX_COMPACT_TRANSACTIONS) return platform::err(parse(kCountLimit));
  resp.transactions.reserve(std::min<std::size_t>(count.value(), norla_chain::MAX_PREALLOCATION));
  // One limit covers all the transactions together, matching the bound in check_response; the hash
  // and count were read before it applies.
  auto body = norla_chain::with_read_limit(r, MAX_BLOCK_BYTES, [&](Reader& lr) -> Status<SerializationError> {
    // Over a slice, the position shows how much a transaction used. For other readers as_slice
    // gives null, and the bytes are counted by a wrapper instead.
    SliceReader* s = lr.as_slice();
    std::uint64_t consumed = 0;
    for (std::uint32_t i = 0; i < count.value(); ++i) {
      const std::size_t before = s ? s->position() : 0;
      // A limit of UINT64_MAX restricts nothing and serves as a counter: what is gone from it is
      // what was read. If 250 less than UINT64_MAX remains, the transaction took 250 bytes.
      norla_chain::LimitedReader counted(lr, UINT64_MAX);
      Reader& src = s ? lr : static_cast<Reader&>(counted);
      NORLA_TRY(TransactionPtr tx, read_tx(src));
      consumed += s ? s->position() - before : UINT64_MAX - counted.remaining();
      resp.transactions.push_back(std::move(tx));
      if (consumed < MIN_TRANSACTION_BYTES * resp.transactions.size()) return platform::err(parse(kTooSmall));
    }
    return {};
  });
  // Failures inside the lambda end up in `body`, so they have to be passed on here before the
  // reply is returned.
  BRELM_TRY_VOID(std::move(body));
  return resp;
}

std::string Reconstruction::debug() const {
  // A null entry stands for a missing transaction. The text gives only the two counts, so it stays
  // short for large blocks.
  const auto missing = std::count(transactions.begin(), transactions.end(), nullptr);
  return "Reconstruction { transactions: " + std::to_string(transactions.size()) +
         ", missing: " + std::to_string(missing) + " }";
}

}  // namespace norla_network
