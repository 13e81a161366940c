/*
 * Turns read responses into general responses and renders both families as debug text. Conversion
 * moves the payload when the general family holds the same alternative type and otherwise returns
 * an error code, which the expecting form turns into a panic. Printing uses the variant twice: its
 * index picks a name from a table, and overload resolution on the held type picks the function
 * that renders the contents. Alternatives shared by both families go through one overload, so a
 * change there shows in both outputs. The small helpers in between give optionals, lists, maps and
 * null pointers a common look.
 */
#include "norla_state/response.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_state/zavi/state_read.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_state::response {

const char* response_conversion_error_message(ResponseConversionError e) noexcept {
  switch (e) {
    case ResponseConversionError::PendingUtxos:
      return "ReadService does not track pending UTXOs. Manually unwrap the response, and handle pending UTXOs.";
    case ResponseConversionError::NoCorrespondingResponse:
      return "there is no corresponding Response for this ReadResponse";
  }
  // Reached only when the argument holds a value outside the enumerators handled above.
  return "";
}

platform::Result<Response, ResponseConversionError> response_from_read_response(ReadResponse response) {
  return std::visit(
      [](auto&& r) -> platform::Result<Response, ResponseConversionError> {
        using T = std::remove_cvref_t<decltype(r)>;
        // The match is on the payload type, not on the printed name. ReadResponse::MiningCandidate
        // and Response::MiningCandidate share a name but are different types, so the read one ends
        // in the last branch.
        if constexpr (request::detail::is_alternative_v<T, Response::Variant>) {
          return Response(std::move(r));
        } else if constexpr (std::is_same_v<T, ReadResponse::AnyChainUtxo>) {
          return platform::err(ResponseConversionError::PendingUtxos);
        } else {
          return platform::err(ResponseConversionError::NoCorrespondingResponse);
        }
      },
      std::move(response).variant());
}

// For callers that already know the answer is of a shared type; any other answer panics with the
// text of the conversion error.
Response expect_response(ReadResponse response) {
  auto converted = response_from_read_response(std::move(response));
  if (!converted.ok()) {
    platform::panic(std::string("Response conversion should not fail: ") +
                    response_conversion_error_message(converted.error()));
  }
  return std::move(converted).value();
}

// Debug forms of the two response families: the variant's name followed by its contents, tuple variants in
// parentheses, record variants in braces, as the other types of the chain print themselves. Blocks,
// headers, outputs and values use their own debug forms; a transaction shows its id, a note commitment
// tree its size and root, and a listener or candidate guard only whether it is present, since none of them
// has a printable state of its own.
namespace {

// Indexed by the variant's index in ReadResponse::debug, so the order has to follow the order of
// the alternatives. Swapping two entries still compiles and prints wrong names; adding an
// alternative means adding its name at the same position and raising the array size.
constexpr std::array<std::string_view, 47> kReadResponseNames{
    "UsageInfo",
    "Tip",
    "TipPoolValues",
    "BlockInfo",
    "Depth",
    "Block",
    "BlockAndSize",
    "RawBlock",
    "SpentOutputs",
    "BlockHeader",
    "Transaction",
    "AnyChainTransaction",
    "RawTransaction",
    "TransactionIdsForBlock",
    "AnyChainTransactionIdsForBlock",
    "TransactionId",
    "BlockLocator",
    "BlockHashes",
    "BlockHeaders",
    "ForkPoint",
    "UnspentBestChainUtxo",
    "AnyChainUtxo",
    "VelmontTree",
    "TesmaraTree",
    "HarvenelTree",
    "VelmontSubtrees",
    "TesmaraSubtrees",
    "HarvenelSubtrees",
    "AddressBalance",
    "ZaviAddressBalance",
    "ZaviState",
    "AddressesTransactionIds",
    "AddressUtxos",
    "AddressWalletSummary",
    "ValidBestChainTipNullifiersAndAnchors",
    "BestChainNextMedianTimePast",
    "BlockHash",
    "ChainInfo",
    "MiningCandidate",
    "MiningCandidateChanges",
    "SolutionRate",
    "ValidBlockProposal",
    "TipBlockSize",
    "ValidBestTipHeader",
    "ValidBestTipBlockCommitments",
    "NonFinalizedBlocksListener",
    "IsTransparentOutputSpent",
};

// The same rule as for the table above, but with positions of its own: Tip is entry 5 here and
// entry 1 there, so the two tables cannot stand in for each other.
constexpr std::array<std::string_view, 21> kResponseNames{
    "MiningCandidate",
    "Committed",
    "Invalidated",
    "Reconsidered",
    "Depth",
    "Tip",
    "BlockLocator",
    "Transaction",
    "AnyChainTransaction",
    "UnspentBestChainUtxo",
    "Block",
    "BlockAndSize",
    "BlockHeader",
    "Utxo",
    "BlockHashes",
    "BlockHeaders",
    "ValidBestChainTipNullifiersAndAnchors",
    "BestChainNextMedianTimePast",
    "BlockHash",
    "KnownBlock",
    "ValidBlockProposal",
};

// The callback runs only for a held value, so it never has to deal with an absent one. It has to
// return something that can be joined to a string literal, in practice a std::string.
template <class T, class F>
std::string opt(const std::optional<T>& v, F&& show) {
  return v ? "Some(" + show(*v) + ")" : std::string("None");
}

// The separator is written before each item but the first, so an empty range gives "[]" and
// nothing trails the last item.
template <class Range, class F>
std::string list(const Range& items, F&& show) {
  std::string s = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) s += ", ";
    first = false;
    s += show(item);
  }
  return s + "]";
}

// Taking a span lets vectors and fixed-size arrays be passed without a copy. The bytes are handed
// over in stored order, with no reversal here.
std::string quoted_hex(std::span<const std::uint8_t> bytes) { return "\"" + platform::hex_encode(bytes) + "\""; }

// std::to_string has no overload for 128-bit integers, so the digits are made by hand. The
// remainder yields the lowest digit first, hence the insertion at the front: 305 grows as "5",
// "05", "305".
std::string u128(unsigned __int128 v) {
  // The loop below does not run for zero and would return an empty string.
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// This and the next two are plain named functions so that they can be handed to opt and list as
// callbacks.
std::string hash_of(const Hash& h) { return h.debug(); }
std::string txid_of(const TxHash& h) { return h.debug(); }
std::string height_and_hash(const HeightAndHash& t) { return "(" + t.height.debug() + ", " + t.hash.debug() + ")"; }
std::string block_of(const SharedBlock& b) { return b ? "Some(" + b->debug() + ")" : std::string("None"); }
// Unlike block_of, a present transaction is not wrapped in "Some(...)"; only a null pointer shows
// as "None". header_of follows the same form.
std::string transaction_of(const SharedTransaction& t) {
  return t ? "Transaction { hash: " + t->hash().debug() + " }" : std::string("None");
}
std::string header_of(const SharedHeader& h) { return h ? h->debug() : std::string("None"); }
// The height is a bare integer in this type, so the "Height(...)" wrapper is written out to match
// the look of real Height values: 7 prints as "Height(7)".
std::string tx_location(const TransactionLocation& l) {
  return "TransactionLocation { height: Height(" + std::to_string(l.height) + "), index: " + std::to_string(l.index) +
         " }";
}
std::string output_location(const OutputLocation& l) {
  return "OutputLocation { height: Height(" + std::to_string(l.height) + "), tx_index: " + std::to_string(l.tx_index) +
         ", output_index: " + std::to_string(l.output_index) + " }";
}
// Entries come out in the map's own iteration order, and an empty map prints as "{}".
std::string ids_by_location(const TransactionIdsByLocation& ids) {
  std::string s = "{";
  bool first = true;
  for (const auto& [location, id] : ids) {
    s += (first ? "" : ", ") + tx_location(location) + ": " + id.debug();
    first = false;
  }
  return s + "}";
}
std::string mined_tx(const MinedTx& t) {
  return "MinedTx { tx: " + transaction_of(t.tx) + ", height: " + t.height.debug() +
         ", confirmations: " + std::to_string(t.confirmations) +
         ", block_time: " + norla_chain::datetime_debug(t.block_time) + " }";
}
// Anything that is not a MinedTx is taken to be a SideChainTx. With a third alternative in the
// variant, std::get would throw std::bad_variant_access for it, so it would need a branch first.
std::string any_chain_tx(const AnyChainTx& t) {
  if (const auto* m = std::get_if<MinedTx>(&t)) return "Tx(" + mined_tx(*m) + ")";
  const auto& s = std::get<SideChainTx>(t);
  return "SideChain(" + transaction_of(s.tx) + ", " + s.block_hash.debug() + ")";
}
// One template serves the three tree types; each has to offer a size and a root node with bytes.
// The closing literal ends both the record and the "Some(" around it.
template <class Tree>
std::string tree_of(const std::shared_ptr<const Tree>& t) {
  if (!t) return "None";
  return "Some(NoteCommitmentTree { size: " + std::to_string(t->note_commitment_tree_size()) + ", root: " +
         quoted_hex(t->root_node().bytes()) + " })";
}
template <class Node>
std::string subtrees_of(const SubtreeMap<Node>& m) {
  std::string s = "{";
  bool first = true;
  for (const auto& [index, data] : m) {
    // The explicit std::string is needed because the conditional yields a character pointer, and
    // two character pointers cannot be added.
    s += (first ? "" : ", ") + std::string("NoteCommitmentSubtreeIndex(") + std::to_string(index) +
         "): NoteCommitmentSubtreeData { root: " + quoted_hex(data.root.bytes()) +
         ", end_height: " + data.end_height.debug() + " }";
    first = false;
  }
  return s + "}";
}
// Shared by the plain address answer and the wallet summary, which embeds the same text as its
// first field.
std::string address_utxos(const ReadResponse::AddressUtxos& u) {
  std::string utxos = "{";
  bool first = true;
  for (const auto& [location, output] : u.utxos) {
    utxos += (first ? "" : ", ") + output_location(location) + ": " + output.debug();
    first = false;
  }
  utxos += "}";
  return "AddressUtxos { utxos: " + utxos + ", tx_ids: " + ids_by_location(u.tx_ids) +
         ", last_height_and_hash: " + opt(u.last_height_and_hash, height_and_hash) + " }";
}
// Shared by the chain info answer and the mining candidate, so a field added here appears in both.
std::string chain_info(const GetBlockTemplateChainInfo& c) {
  return "GetBlockTemplateChainInfo { tip_hash: " + c.tip_hash.debug() + ", tip_height: " + c.tip_height.debug() +
         ", chain_history_root: " + quoted_hex(c.chain_history_root) +
         ", expected_difficulty: " + c.expected_difficulty.debug() + ", cur_time: " + c.cur_time.debug() +
         ", min_time: " + c.min_time.debug() + ", max_time: " + c.max_time.debug() +
         ", chain_value_pools: " + c.chain_value_pools.debug() + " }";
}
std::string utxo_map(const norla_chain::value_balance::UtxoMap& m) {
  std::string s = "{";
  bool first = true;
  for (const auto& [outpoint, utxo] : m) {
    s += (first ? "" : ", ") + outpoint.debug() + ": " + utxo.debug();
    first = false;
  }
  return s + "}";
}
// Takes the outcome of a null test instead of the pointer, so one function serves pointers of
// unrelated types.
std::string present(bool p) { return p ? "Some(..)" : "None"; }

// The contents that follow a variant's name; empty for a variant without contents.
std::string contents(const ReadResponse::UsageInfo& r) { return "(" + std::to_string(r.bytes) + ")"; }
std::string contents(const answer::Tip& r) { return "(" + opt(r.tip, height_and_hash) + ")"; }
std::string contents(const ReadResponse::TipPoolValues& r) {
  return " { tip_height: " + r.tip_height.debug() + ", tip_hash: " + r.tip_hash.debug() +
         ", value_balance: " + r.value_balance.debug() + " }";
}
std::string contents(const ReadResponse::BlockInfo& r) {
  return "(" + opt(r.info, [](const ::norla_state::BlockInfo& i) {
           return "BlockInfo { value_pools: " + i.value_pools.debug() + ", size: " + std::to_string(i.size) + " }";
         }) + ")";
}
std::string contents(const answer::Depth& r) {
  return "(" + opt(r.depth, [](std::uint32_t d) { return std::to_string(d); }) + ")";
}
std::string contents(const answer::Block& r) { return "(" + block_of(r.block) + ")"; }
// Two kinds of absence stay apart: no entry prints "(None)", while an entry with a null block
// still shows its size, as in "(Some((None, 0)))".
std::string contents(const answer::BlockAndSize& r) {
  return "(" + opt(r.block, [](const SizedBlock& b) {
           return "(" + (b.block ? b.block->debug() : std::string("None")) + ", " + std::to_string(b.size) + ")";
         }) + ")";
}
std::string contents(const ReadResponse::RawBlock& r) {
  return "(" + opt(r.bytes, [](const std::vector<std::uint8_t>& b) { return quoted_hex(b); }) + ")";
}
std::string contents(const ReadResponse::SpentOutputs& r) { return "(" + opt(r.outputs, utxo_map) + ")"; }
std::string contents(const answer::BlockHeader& r) {
  return " { header: " + header_of(r.header) + ", hash: " + r.hash.debug() + ", height: " + r.height.debug() +
         ", next_block_hash: " + opt(r.next_block_hash, hash_of) + " }";
}
std::string contents(const answer::Transaction& r) { return "(" + opt(r.transaction, mined_tx) + ")"; }
std::string contents(const answer::AnyChainTransaction& r) { return "(" + opt(r.transaction, any_chain_tx) + ")"; }
std::string contents(const ReadResponse::RawTransaction& r) {
  return "(" + opt(r.transaction, [](const norla_chain::transaction::SerializedTransaction& t) { return t.debug(); }) +
         ")";
}
// An absent list prints "None" and an empty one "Some([])", so an unknown block can be told from a
// list without ids.
std::string contents(const ReadResponse::TransactionIdsForBlock& r) {
  return "(" + (r.hashes ? "Some(" + list(*r.hashes, txid_of) + ")" : std::string("None")) + ")";
}
// Within a found entry a null list prints as "[]", just like an empty one. The flag after it tells
// whether the block is in the best chain.
std::string contents(const ReadResponse::AnyChainTransactionIdsForBlock& r) {
  return "(" + opt(r.ids, [](const ReadResponse::AnyChainTransactionIdsForBlock::Found& f) {
           return "(" + (f.hashes ? list(*f.hashes, txid_of) : std::string("[]")) + ", " +
                  (f.in_best_chain ? "true" : "false") + ")";
         }) + ")";
}
std::string contents(const ReadResponse::TransactionId& r) { return "(" + opt(r.hash, txid_of) + ")"; }
std::string contents(const answer::BlockLocator& r) { return "(" + list(r.hashes, hash_of) + ")"; }
std::string contents(const answer::BlockHashes& r) { return "(" + list(r.hashes, hash_of) + ")"; }
std::string contents(const answer::BlockHeaders& r) {
  return "(" + list(r.headers, [](const norla_chain::block::CountedHeader& h) { return h.debug(); }) + ")";
}
std::string contents(const ReadResponse::ForkPoint& r) { return "(" + opt(r.fork_point, height_and_hash) + ")"; }
std::string contents(const answer::UnspentBestChainUtxo& r) {
  return "(" + opt(r.utxo, [](const TransparentUtxo& u) { return u.debug(); }) + ")";
}
std::string contents(const ReadResponse::AnyChainUtxo& r) {
  return "(" + opt(r.utxo, [](const TransparentUtxo& u) { return u.debug(); }) + ")";
}
std::string contents(const ReadResponse::VelmontTree& r) { return "(" + tree_of(r.tree) + ")"; }
std::string contents(const ReadResponse::TesmaraTree& r) { return "(" + tree_of(r.tree) + ")"; }
std::string contents(const ReadResponse::HarvenelTree& r) { return "(" + tree_of(r.tree) + ")"; }
std::string contents(const ReadResponse::VelmontSubtrees& r) { return "(" + subtrees_of(r.subtrees) + ")"; }
std::string contents(const ReadResponse::TesmaraSubtrees& r) { return "(" + subtrees_of(r.subtrees) + ")"; }
std::string contents(const ReadResponse::HarvenelSubtrees& r) { return "(" + subtrees_of(r.subtrees) + ")"; }
// Record variants start with a space before the brace because debug() joins the name and the
// contents without a separator.
std::string contents(const ReadResponse::AddressBalance& r) {
  return " { balance: " + r.balance.debug() + ", received: " + std::to_string(r.received) + " }";
}
std::string contents(const ReadResponse::ZaviAddressBalance& r) {
  return " { balance_units: " + std::to_string(r.balance_units) + ", tip_height: " + r.tip_height.debug() +
         ", tip_hash: " + r.tip_hash.debug() + ", policy_id: " + quoted_hex(r.policy_id) + " }";
}
// The state shows only as present or not and the outputs only as a count, so the length of the
// text does not grow with the number of outputs. The tip height is a bare number here, without the
// "Height(...)" wrapper.
std::string contents(const ReadResponse::ZaviState& r) {
  const auto& z = r.reading;
  return "(ZaviStateReading { state: " + present(z.state != nullptr) + ", tip: ZaviTipRef { height: " +
         std::to_string(z.tip.height) + ", hash: " + z.tip.hash.debug() + " }, policy_id: " + quoted_hex(z.policy_id) +
         ", balance_units: " + std::to_string(z.balance_units) + ", outputs: " + std::to_string(z.outputs.size()) +
         " entries, next_after: " + opt(z.next_after, [](const auto& h) { return quoted_hex(h); }) + " })";
}
std::string contents(const ReadResponse::AddressesTransactionIds& r) { return "(" + ids_by_location(r.ids) + ")"; }
std::string contents(const ReadResponse::AddressUtxos& r) { return "(" + address_utxos(r) + ")"; }
std::string contents(const ReadResponse::AddressWalletSummary& r) {
  return " { utxos: " + address_utxos(r.utxos) + ", recent_transactions: " + list(r.recent_transactions, txid_of) +
         " }";
}
std::string contents(const answer::ValidBestChainTipNullifiersAndAnchors&) { return ""; }
std::string contents(const answer::BestChainNextMedianTimePast& r) { return "(" + r.time.debug() + ")"; }
std::string contents(const answer::BlockHash& r) { return "(" + opt(r.hash, hash_of) + ")"; }
std::string contents(const ReadResponse::ChainInfo& r) { return "(" + chain_info(r.info) + ")"; }
std::string contents(const ReadResponse::MiningCandidate& r) {
  // The check has to precede the lines below, which read through the candidate.
  if (!r.candidate) return "(None)";
  return "(Some(MiningCandidateInfo { parent_hash: " + r.candidate->parent_hash.debug() +
         ", chain_info: " + chain_info(r.candidate->chain_info) + " }))";
}
std::string contents(const ReadResponse::MiningCandidateChanges& r) { return "(" + present(r.listener != nullptr) + ")"; }
// The lambda fixes the argument type for u128, the only helper here that can print a value of this
// width.
std::string contents(const ReadResponse::SolutionRate& r) {
  return "(" + opt(r.rate, [](unsigned __int128 v) { return u128(v); }) + ")";
}
// The block's body is left out; its hash and height identify it.
std::string contents(const answer::ValidBlockProposal& r) {
  return "(ContextuallyVerifiedBlock { hash: " + r.block.hash.debug() + ", height: " + r.block.height.debug() + " })";
}
std::string contents(const ReadResponse::TipBlockSize& r) {
  return "(" + opt(r.size, [](std::size_t s) { return std::to_string(s); }) + ")";
}
std::string contents(const ReadResponse::ValidBestTipHeader&) { return ""; }
std::string contents(const ReadResponse::ValidBestTipBlockCommitments&) { return ""; }
std::string contents(const ReadResponse::NonFinalizedBlocksListener& r) {
  return "(" + present(r.listener != nullptr) + ")";
}
// Starting from a std::string makes the additions string joins; a literal plus the conditional's
// character pointer would not compile.
std::string contents(const ReadResponse::IsTransparentOutputSpent& r) {
  return std::string("(") + (r.spent ? "true" : "false") + ")";
}

// From here on the overloads cover the alternatives that only the general family has; the shared
// ones use the answer overloads above. This one holds a guard, where the read answer of the same
// name holds the candidate's data.
std::string contents(const Response::MiningCandidate& r) { return "(" + present(r.guard != nullptr) + ")"; }
std::string contents(const Response::Committed& r) { return "(" + r.hash.debug() + ")"; }
std::string contents(const Response::Invalidated& r) { return "(" + r.hash.debug() + ")"; }
std::string contents(const Response::Reconsidered& r) { return "(" + list(r.hashes, hash_of) + ")"; }
std::string contents(const Response::Utxo& r) { return "(" + r.utxo.debug() + ")"; }
std::string contents(const Response::KnownBlock& r) {
  return "(" + opt(r.location, [](KnownBlockLocation l) { return std::string(known_block_debug(l)); }) + ")";
}

}  // namespace

// The lambda is needed because an overload set cannot be passed to std::visit by name; an
// alternative without a matching contents overload fails to compile. A Depth answer of 3 has index
// 4, which gives "Depth", and its contents give "(Some(3))", so the result is "Depth(Some(3))".
std::string ReadResponse::debug() const {
  return std::string(kReadResponseNames[v_.index()]) + std::visit([](const auto& r) { return contents(r); }, v_);
}

// Works like the read version but has to use its own name table, since the same alternative sits
// at another index in this variant.
std::string Response::debug() const {
  return std::string(kResponseNames[v_.index()]) + std::visit([](const auto& r) { return contents(r); }, v_);
}

}  // namespace norla_state::response
