/*
 * Writes block, header, tree state and subtree results as JSON, member by member in a fixed order.
 * Block, transaction and merkle root hashes are written byte-reversed, while commitments, pool
 * roots, nonces and solutions keep their stored order. Blocks and headers can also be written raw,
 * as a single hex string in place of an object.
 */
#include "norla_rpc/methods/types/block_results.hpp"
#include "platform/hex.hpp"

#include "norla_rpc/methods/types/transaction_object.hpp"

namespace norla_rpc {

std::string to_hex(std::span<const std::uint8_t> bytes, bool reversed) {
  return reversed ? platform::hex_encode_reversed(bytes) : platform::hex_encode(bytes);
}

void write_hex(JsonWriter& w, std::span<const std::uint8_t> bytes, bool reversed) { w.hex(bytes, reversed); }

namespace {

// Splits the value into bytes, most significant first, so the result does not depend on the
// machine's byte order: 0x1d00ffff becomes "1d00ffff".
void bits_hex(JsonWriter& w, std::uint32_t bits) {
  const std::uint8_t be[4] = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                              static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
  write_hex(w, be);
}

// With neither root nor state present this still writes an empty object, so "commitments" has a
// value in each pool entry.
void tree_commitments(JsonWriter& w, const TreeCommitments& c) {
  w.begin_object();
  if (c.final_root) {
    w.key("finalRoot");
    write_hex(w, *c.final_root);
  }
  if (c.final_state) {
    w.key("finalState");
    write_hex(w, *c.final_state);
  }
  w.end_object();
}

void pool_treestate(JsonWriter& w, std::string_view key, const TreeCommitments& c) {
  w.key(key);
  w.begin_object();
  w.key("commitments");
  tree_commitments(w, c);
  w.end_object();
}

}  // namespace

void GetBlockTrees::write(JsonWriter& w) const {
  w.begin_object();
  for (auto [k, v] : {std::pair<std::string_view, std::uint64_t>{"velmont", velmont}, {"tesmara", tesmara}, {"harvenel", harvenel}}) {
    // A pool whose tree is empty is left out, so a block with three zero sizes writes {}.
    if (v == 0) continue;
    w.key(k);
    w.begin_object();
    w.key("size");
    w.uint(v);
    w.end_object();
  }
  w.end_object();
}

void GetBlockResponseObject::write(JsonWriter& w) const {
  // A size guess to limit buffer growth, not a bound. Each solution byte takes two hex digits, so
  // 1000 bytes give 1024 + 2000 = 3024. A transaction id adds 67: 64 digits, two quotes and a
  // comma. Transactions held as objects are not counted.
  std::size_t estimate = 1024 + (solution ? 2 * solution->size() : 0);
  for (const auto& t : tx) {
    if (std::holds_alternative<Hash32>(t)) estimate += 67;
    else if (const auto* s = std::get_if<std::string>(&t)) estimate += s->size() + 1;
  }
  w.reserve(estimate);
  w.begin_object();
  w.key("hash");
  write_hex(w, hash, true);
  w.key("confirmations");
  w.sint(confirmations);
  if (size) w.key("size"), w.sint(*size);
  if (height) w.key("height"), w.uint(*height);
  if (version) w.key("version"), w.uint(*version);
  // The merkle root is reversed for display, but the commitments and pool roots below it are not;
  // the flag must stay different between them.
  if (merkle_root) w.key("merkleroot"), write_hex(w, *merkle_root, true);
  if (block_commitments) w.key("blockcommitments"), write_hex(w, *block_commitments);
  if (final_velmont_root) w.key("finalvelmontroot"), write_hex(w, *final_velmont_root);
  if (final_tesmara_root) w.key("finaltesmararoot"), write_hex(w, *final_tesmara_root);
  w.key("nTx");
  // The count comes from the list itself, so tx has to hold an entry for each transaction of the
  // block, whichever form the entries take.
  w.uint(tx.size());
  w.key("tx");
  w.begin_array();
  for (const auto& t : tx) {
    // An entry is an id, a shared transaction object or ready-made text. The text goes out
    // unquoted and unescaped, so it must already be valid JSON, and the object pointer must not be
    // null.
    if (const auto* id = std::get_if<Hash32>(&t)) write_hex(w, *id, true);
    else if (const auto* obj = std::get_if<std::shared_ptr<const TransactionObject>>(&t)) (*obj)->write(w);
    else w.raw(std::get<std::string>(t));
  }
  w.end_array();
  if (time) w.key("time"), w.sint(*time);
  if (nonce) w.key("nonce"), write_hex(w, *nonce);
  if (solution) w.key("solution"), write_hex(w, *solution);
  if (bits) w.key("bits"), bits_hex(w, *bits);
  if (difficulty) w.key("difficulty"), w.real(*difficulty);
  if (chain_supply) w.key("chainSupply"), chain_supply->write(w);
  if (value_pools) w.key("valuePools"), write_value_pool_list(w, *value_pools);
  if (nsm_value_balance) w.key("nsmValueBalance"), nsm_value_balance->write(w);
  // Written even when no pool has a size, unlike the optional members around it.
  w.key("trees");
  trees.write(w);
  if (previous_block_hash) w.key("previousblockhash"), write_hex(w, *previous_block_hash, true);
  if (next_block_hash) w.key("nextblockhash"), write_hex(w, *next_block_hash, true);
  w.end_object();
}

// Raw bytes become one hex string. The other alternative is fetched by index, so reordering the
// variant's types would break this line.
void write_get_block(JsonWriter& w, const GetBlock& b) {
  if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&b)) write_hex(w, *raw);
  else std::get<1>(b)->write(w);
}

// Every member is required except nextblockhash, which is dropped when there is no value.
void GetBlockHeaderObject::write(JsonWriter& w) const {
  w.begin_object();
  w.key("hash");
  write_hex(w, hash, true);
  w.key("confirmations");
  w.sint(confirmations);
  w.key("height");
  w.uint(height);
  w.key("version");
  w.uint(version);
  w.key("merkleroot");
  write_hex(w, merkle_root, true);
  w.key("blockcommitments");
  write_hex(w, block_commitments);
  w.key("finalvelmontroot");
  write_hex(w, final_velmont_root);
  w.key("time");
  w.sint(time);
  w.key("nonce");
  write_hex(w, nonce);
  w.key("solution");
  write_hex(w, solution);
  w.key("bits");
  bits_hex(w, bits);
  w.key("difficulty");
  w.real(difficulty);
  w.key("previousblockhash");
  write_hex(w, previous_block_hash, true);
  if (next_block_hash) w.key("nextblockhash"), write_hex(w, *next_block_hash, true);
  w.end_object();
}

void write_get_block_header(JsonWriter& w, const GetBlockHeader& h) {
  if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&h)) write_hex(w, *raw);
  else std::get<1>(h)->write(w);
}

void GetBlockHeightAndHashResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("height");
  w.uint(height);
  w.key("hash");
  w.begin_array();
  // The hash is written as an array of numbers in stored order, not as reversed hex: a byte 0x0a
  // appears as 10.
  for (std::uint8_t b : hash) w.uint(b);
  w.end_array();
  w.end_object();
}

void GetTreestateResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("hash");
  write_hex(w, hash, true);
  w.key("height");
  w.uint(height);
  w.key("time");
  w.uint(time);
  // The mulvec and harvenel entries vanish when absent, whereas velmont and tesmara are written
  // even if their commitments are empty.
  if (mulvec) pool_treestate(w, "mulvec", *mulvec);
  pool_treestate(w, "velmont", velmont);
  pool_treestate(w, "tesmara", tesmara);
  if (harvenel) pool_treestate(w, "harvenel", *harvenel);
  w.end_object();
}

void GetSubtreesByIndexResponse::write(JsonWriter& w) const {
  w.begin_object();
  w.key("pool");
  w.string(pool);
  w.key("start_index");
  w.uint(start_index);
  w.key("subtrees");
  w.begin_array();
  for (const auto& s : subtrees) {
    w.begin_object();
    w.key("root");
    // The root is already text here, so no byte order is chosen at this point.
    w.string(s.root);
    w.key("end_height");
    w.uint(s.end_height);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace norla_rpc
