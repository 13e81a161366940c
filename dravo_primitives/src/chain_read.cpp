/*
 * Reads one transaction from chain bytes and applies checks that come on top of plain parsing.
 * read_chain_transaction parses through a second Reader capped at kMaxChainTransactionSize, then
 * tests the branch of a v6 transaction, the scripts of inputs with a null outpoint, and the value
 * balance of a v4 transaction without a Velmont bundle. The caller's reader moves only after these
 * checks pass, so on an error it still stands at the start of the transaction.
 */
#include "dravo_primitives/chain_read.hpp"

#include <algorithm>

#include "dravo_encoding/compact_size.hpp"
#include "dravo_primitives/serialize.hpp"

namespace dravo_primitives {

namespace {
ChainSerializationError parse_error(std::string m) {
  return ChainSerializationError{ChainSerializationError::Kind::Parse, {}, std::move(m)};
}
}  // namespace

platform::Result<std::shared_ptr<const Transaction>, ChainSerializationError> read_chain_transaction(
    Reader& r, const CoinbaseRules& rules) {
  // The limit counts every byte of the transaction, its header word included.
  const std::size_t start = r.position();
  const std::size_t limit = std::min(r.remaining(), kMaxChainTransactionSize);
  // The prefix runs from the start of the data, not from the current position, so offsets in
  // limited and in r mean the same byte.
  Reader limited(r.data().first(start + limit), start);
  auto tx = read_transaction(limited, BranchId::Worsel);
  if (!tx.ok()) return platform::err(ChainSerializationError{ChainSerializationError::Kind::Io, tx.error(), {}});
  const TransactionData& d = tx->data();

  if (d.version == TxVersion::v6() && d.consensus_branch_id < BranchId::Nu6_3)
    return platform::err(parse_error("v6 transaction must have a NU6.3 or later consensus branch ID"));
  if (const auto& t = d.transparent_bundle) {
    for (const auto& in : t->vin) {
      if (!is_null_outpoint(in.prevout)) continue;
      const auto& s = in.script_sig.bytes;
      if (std::ranges::equal(s, rules.genesis_script)) continue;
      if (auto e = rules.parse_error(s)) return platform::err(parse_error(std::move(*e)));
    }
    if (t->is_coinbase() && d.velmont_bundle && !d.velmont_bundle->spends.empty())
      return platform::err(parse_error("coinbase transaction must not have Velmont spends"));
  }
  if (d.version == TxVersion::v4() && !d.velmont_bundle) {
    // The dropped value balance sits before the two empty counts and the JoinSplit field.
    std::size_t tail = 1;
    if (const auto& m = d.mulvec_bundle)
      tail = dravo_encoding::compact_size_len(m->joinsplits.size()) + 1698 * m->joinsplits.size() + 96;
    const auto bytes = limited.since(start);
    // Without JoinSplits tail is 1 and the balance starts 1 + 2 + 8 = 11 bytes before the end.
    // With one JoinSplit tail is 1 + 1698 + 96 = 1795, so it starts 1805 bytes before the end.
    const std::size_t at = bytes.size() - tail - 2 - 8;
    std::uint64_t vb = 0;
    for (int i = 7; i >= 0; --i) vb = (vb << 8) | bytes[at + static_cast<std::size_t>(i)];
    if (vb != 0) return platform::err(ChainSerializationError{ChainSerializationError::Kind::BadTransactionBalance, {}, {}});
  }
  r.skip(limited.position() - start);
  return std::make_shared<const Transaction>(std::move(tx).value());
}

}  // namespace dravo_primitives
