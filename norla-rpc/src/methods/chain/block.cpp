/*
 * Serves the block RPC queries: header, whole block and hash by height. Caller text becomes a hash
 * or height, the header is read through that reference, and later look-ups use the hash found
 * there, so they stay on one block. block_header_object does the shared work: get_block_header
 * returns its object directly, and get_block copies its fields and adds transactions, pool
 * balances and tree data. Failures travel back as error results, while state answers that break an
 * internal rule panic.
 */
#include "norla_rpc/methods/chain/block.hpp"

#include <algorithm>
#include <map>

#include "common.hpp"
#include "norla_chain/block/commitment.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_rpc/methods/chain/transaction_object.hpp"
#include "ternak/scalar.hpp"

namespace norla_rpc::chain {

namespace tx = norla_chain::transaction;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_chain::parameters::NetworkUpgrade;
using norla_state::request::BlockRef;
using RR = norla_state::ReadRequest;
using RS = norla_state::ReadResponse;
using namespace detail;

namespace {


// Empty both when no tip source is configured and when the source has no tip yet; callers treat
// the two alike.
std::optional<Height> tip_height(const ChainServices& s) {
  if (!s.best_tip) return std::nullopt;
  if (auto t = s.best_tip()) return t->first;
  return std::nullopt;
}

MethodResult<BlockRef> resolve(const ChainServices& s, std::string_view text) {
  auto r = parse_hash_or_height(text, tip_height(s));
  if (!r.ok()) return platform::err(error(kInvalidParameter, r.error().message()));
  return *r;
}

// Heights at or above an upgrade's activation; an unlisted upgrade takes the next listed one's height.
bool at_or_after(const norla_chain::parameters::Network& network, NetworkUpgrade upgrade, Height height) {
  const auto activation = norla_chain::parameters::network_upgrade_activation_height(upgrade, network);
  return activation && height.value >= *activation;
}

Hash32 reversed(const Hash32& b) {
  Hash32 r;
  std::reverse_copy(b.begin(), b.end(), r.begin());
  return r;
}

// Whether every amount of `values` summed stays within the signed money range.
std::optional<std::int64_t> money_sum(std::initializer_list<std::int64_t> values) {
  std::int64_t acc = 0;
  for (std::int64_t v : values) {
    acc += v;  // each term is within +-MAX_MONEY, so the running sum cannot overflow
    // Checked after each term, so the order of the values matters: a partial sum outside the range
    // gives an empty result even if a later term would bring it back.
    if (acc < -norla_chain::MAX_MONEY || acc > norla_chain::MAX_MONEY) return std::nullopt;
  }
  return acc;
}

}  // namespace

// Accepts a 64-character hex hash, a height, or a negative number counted back from the tip. The
// tip is needed only for the negative form. A non-negative height is not compared with the tip, so
// one beyond the chain parses here and fails at the later read.
platform::Result<BlockRef, HashOrHeightError> parse_hash_or_height(std::string_view text, std::optional<Height> tip) {
  namespace e = hash_or_height_error;
  // Tried first, so 64 decimal digits are read as a hash, never as a height. Text of this length
  // that is not a hash falls through to the number rules.
  if (text.size() == 64) {
    if (auto h = Hash::from_hex(text); h.ok()) return BlockRef{*h};
  }
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return platform::err(HashOrHeightError(e::NotAHashOrHeight{}));
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Counted after leading zeros are removed. Ten digits at most keep the accumulation well inside
  // 64 bits. It also decides the error: 4294967296 is out of range, while the eleven-digit
  // 10000000000 is not a height at all.
  if (digits.size() > 10) return platform::err(HashOrHeightError(e::NotAHashOrHeight{}));
  std::int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  // "-0" lands here and means height 0, not a position relative to the tip.
  if (!negative || v == 0) {
    if (v > Height::MAX_VALUE) return platform::err(HashOrHeightError(e::OutOfRange{}));
    return BlockRef{Height(static_cast<std::uint32_t>(v))};
  }
  // As a signed 32-bit number, counted back from the tip.
  if (v > std::int64_t{1} << 31) return platform::err(HashOrHeightError(e::OutOfRange{}));
  if (!tip) return platform::err(HashOrHeightError(e::NoTip{}));
  // -1 is the tip itself. With the tip at 100, "-1" gives 100, "-101" gives 0, and "-102" gives
  // -1, which is rejected as out of range.
  const std::int64_t h = static_cast<std::int64_t>(tip->value) + 1 - v;
  if (h < 0 || h > Height::MAX_VALUE) return platform::err(HashOrHeightError(e::OutOfRange{}));
  return BlockRef{Height(static_cast<std::uint32_t>(h))};
}

namespace {

// On success the header pointer is non-null, so callers may dereference it. Every read failure
// gets the same message, but the code depends on how the block was named: one for a hash, another
// for a height.
MethodResult<RS::BlockHeader> read_header(const ChainServices& s, const BlockRef& ref) {
  auto r = s.read(RR::BlockHeader{ref});
  if (!r.ok()) {
    const std::int32_t code = std::holds_alternative<Hash>(ref) ? kInvalidAddressOrKey : kInvalidParameter;
    return platform::err(error(code, "block height not in best chain"));
  }
  const auto* h = r.value().get_if<RS::BlockHeader>();
  if (h == nullptr || !h->header) platform::panic("internal error: entered unreachable code: unmatched response to a BlockHeader request");
  return *h;
}

}  // namespace

// Gathers the verbose header from three reads: the header itself, then the Velmont tree and the
// depth, both by the hash just found. A missing tree is an error at any height, even before
// Velmont activation when the root is not shown, because the tree's size is returned too.
MethodResult<HeaderObjectWithTree> block_header_object(const ChainServices& s, std::string_view hash_or_height) {
  BRELM_TRY(ref, resolve(s, hash_or_height));
  BRELM_TRY(found, read_header(s, ref));
  const auto& network = *s.network;
  const norla_chain::block::Header& header = *found.header;

  BRELM_TRY(velmont, read_as<RS::VelmontTree>(s, RR::VelmontTree{found.hash}, "internal error: entered unreachable code: unmatched response to a Velmont tree request"));
  if (!velmont.tree) return platform::err(error(kMisc, "missing Velmont tree"));
  BRELM_TRY(depth, read_as<RS::Depth>(s, RR::Depth{found.hash}, "internal error: entered unreachable code: unmatched response to a depth request"));

  auto o = std::make_shared<GetBlockHeaderObject>();
  o->hash = found.hash.bytes;
  // Depth counts the blocks above this one, so the tip at depth 0 has 1 confirmation. A block
  // without a depth gets -1, which get_block reads as not being in the active chain.
  o->confirmations = depth.depth ? static_cast<std::int64_t>(*depth.depth) + 1 : -1;
  o->height = found.height.value;
  o->version = header.version;
  o->merkle_root = header.merkle_root.bytes;
  if (at_or_after(network, NetworkUpgrade::Velmont, found.height))
    o->final_velmont_root = reversed(ternak::ternak_base_to_bytes(velmont.tree->root()));

  auto commitment = norla_chain::block::header_commitment(header, network, found.height);
  // The state only holds blocks whose commitment was checked against its height.
  if (!commitment.ok())
    platform::panic("a block of the state has an interpretable commitment: " + commitment.error().message());
  using Kind = norla_chain::block::Commitment::Kind;
  // The header's commitment field changes meaning with height, so the displayed value depends on
  // its kind. The Velmont root case copies the field filled just above, which is why that step
  // must come first. The reserved value before Velmont is shown in header order, while the chain
  // history kinds are byte-reversed.
  switch (commitment->kind) {
    case Kind::PreVelmontReserved: o->block_commitments = header.commitment_bytes; break;
    case Kind::FinalVelmontRoot: o->block_commitments = o->final_velmont_root; break;
    case Kind::ChainHistoryActivationReserved: o->block_commitments = Hash32{}; break;
    case Kind::ChainHistoryRoot:
    case Kind::ChainHistoryBlockTxAuthCommitment: o->block_commitments = reversed(commitment->bytes); break;
  }
  o->time = norla_chain::datetime_unix_seconds(header.time);
  o->nonce = reversed(header.nonce);
  o->solution.assign(header.solution.bytes().begin(), header.solution.bytes().end());
  o->bits = header.difficulty_threshold.bits();
  o->difficulty = norla_chain::work::relative_difficulty(header.difficulty_threshold, network);
  o->previous_block_hash = header.previous_block_hash.bytes;
  if (found.next_block_hash) o->next_block_hash = found.next_block_hash->bytes;
  // The tree size travels beside the object so that get_block can report it without reading the
  // Velmont tree again.
  return HeaderObjectWithTree{std::move(o), velmont.tree->note_commitment_tree_size()};
}

// Verbose unless told otherwise. The short form returns the serialized header and needs neither
// the tree nor the depth, so it still works where those reads would fail.
MethodResult<GetBlockHeader> get_block_header(const ChainServices& s, std::string_view hash_or_height,
                                              std::optional<bool> verbose) {
  if (verbose.value_or(true)) {
    BRELM_TRY(h, block_header_object(s, hash_or_height));
    return GetBlockHeader{std::shared_ptr<const GetBlockHeaderObject>(std::move(h.object))};
  }
  BRELM_TRY(ref, resolve(s, hash_or_height));
  BRELM_TRY(found, read_header(s, ref));
  BRELM_TRY(bytes, misc_error(norla_chain::dravo_serialize_to_vec(*found.header)));
  return GetBlockHeader{std::move(bytes)};
}

// Reports the NSM balance as seen from the next block, so the one-time seed appears one block
// before Nu7 activates. With activation at 100 and a seed of 50, block 99 gets 50 added to both
// value and change. Block 100 gets nothing added to its value and 50 taken from its change, since
// block 99 already showed it. From 101 on both pass through unchanged.
ValuePoolBalance nsm_pool_entry(const norla_chain::parameters::Network& network, Height height,
                                std::int64_t nsm_chain_value, std::optional<std::int64_t> nsm_delta) {
  const auto nu7 = norla_chain::parameters::network_upgrade_activation_height(NetworkUpgrade::Nu7, network);
  const auto seed = [&](std::uint32_t h) -> std::int64_t {
    return nu7 && *nu7 == h ? norla_chain::parameters::one_time_nsm_seed(network) : 0;
  };
  const std::uint32_t next = height.value + 1;  // heights stop at 2^31 - 1
  ValuePoolBalance e;
  e.id = "nsm";
  const auto chain = money_sum({nsm_chain_value, seed(next)});
  if (!chain || *chain < 0) platform::panic("the NSM chain value is within the money range");
  e.chain_value_drib = *chain;
  // True from the block just before activation, matching the early seed; false throughout when the
  // network has no Nu7 height.
  e.monitored = nu7 && next >= *nu7;
  // Without a known change the field is left unset, and a sum outside the money range assigns an
  // empty result instead of panicking as the chain value does.
  if (nsm_delta) e.value_delta_drib = money_sum({*nsm_delta, seed(next), -seed(height.value)});
  return e;
}

// Verbosity 0 returns raw bytes, 1 (the default) lists transaction ids, 2 expands the
// transactions, and 3 also adds details of the outputs they spend. The block reference is resolved
// before the verbosity is checked, so when both are bad the reference's error is reported.
MethodResult<GetBlock> get_block(const ChainServices& s, std::string_view hash_or_height,
                                 std::optional<std::uint8_t> verbosity_param) {
  const std::uint8_t verbosity = verbosity_param.value_or(1);
  BRELM_TRY(ref, resolve(s, hash_or_height));
  if (verbosity == 0) {
    BRELM_TRY(raw, read_as<RS::RawBlock>(s, RR::RawBlock{ref}, "internal error: entered unreachable code: unmatched response to a raw block request"));
    if (!raw.bytes) return platform::err(error(kInvalidParameter, "Block not found"));
    return GetBlock{std::move(*raw.bytes)};
  }
  if (verbosity > 3) return platform::err(error(kInvalidParameter, "invalid verbosity value"));

  // From here on the block is addressed by the header's hash, so that every answer is about one block.
  BRELM_TRY(header, block_header_object(s, hash_or_height));
  const GetBlockHeaderObject& h = *header.object;
  const Hash hash{h.hash};
  const Height height(h.height);
  const auto& network = *s.network;
  const bool in_active_chain = h.confirmations >= 0;

  // Verbosity 3: the outputs the block spends, before anything else; a block whose spent outputs the state
  // cannot name gets no prevouts.
  SpentOutputMap spent;
  if (verbosity == 3) {
    BRELM_TRY(answer, read_as<RS::SpentOutputs>(s, RR::SpentOutputs{hash}, "internal error: entered unreachable code: unmatched response to a spent outputs request"));
    if (answer.outputs) spent = std::move(*answer.outputs);
  }

  // The five queries run one after another on this thread, in request order, each when its answer is
  // taken: a read is a short look-up on the caller's thread, and a thread started for each cost several
  // times the reads themselves.
  auto o = std::make_shared<GetBlockResponseObject>();
  std::optional<std::int64_t> size;
  // Only the ids are needed at verbosity 1, so the full block is not loaded. That leaves the size
  // unset here, to be taken from the block info further down.
  if (verbosity == 1) {
    BRELM_TRY(ids, read_as<RS::TransactionIdsForBlock>(s, RR::TransactionIdsForBlock{hash},
                   "internal error: entered unreachable code: unmatched response to a transaction ids request"));
    if (!ids.hashes) return platform::err(error(kMisc, "block not found"));
    o->tx.reserve(ids.hashes->size());
    for (const auto& id : *ids.hashes) o->tx.emplace_back(id.bytes);
  } else {
    BRELM_TRY(found, read_as<RS::BlockAndSize>(s, RR::BlockAndSize{hash},
                     "internal error: entered unreachable code: unmatched response to a block request"));
    if (!found.block || !found.block->block) return platform::err(error(kMisc, "Block not found"));
    const auto& block = *found.block->block;
    const TransactionPosition position{static_cast<std::int32_t>(h.height), h.confirmations, h.time, hash,
                                       in_active_chain};
    // A caller's own script assembly takes precedence; the default is used only when none is set.
    const ScriptAsm assembly = s.assembly ? s.assembly : default_script_assembly();
    o->tx.reserve(block.transactions.size());
    for (const auto& t : block.transactions) {
      auto object = std::make_shared<TransactionObject>(build_transaction_object(t, position, network, t->hash(), assembly));
      if (verbosity == 3) add_spent_output_details(*object, *t, spent);
      o->tx.emplace_back(std::shared_ptr<const TransactionObject>(std::move(object)));
    }
    size = static_cast<std::int64_t>(found.block->size);
  }

  BRELM_TRY(tesmara, read_as<RS::TesmaraTree>(s, RR::TesmaraTree{hash},
                     "internal error: entered unreachable code: unmatched response to a Tesmara tree request"));
  if (!tesmara.tree) return platform::err(error(kMisc, "missing Tesmara tree"));
  BRELM_TRY(harvenel, read_as<RS::HarvenelTree>(s, RR::HarvenelTree{hash},
                      "internal error: entered unreachable code: unmatched response to a Harvenel tree request"));
  if (!harvenel.tree) return platform::err(error(kMisc, "missing Harvenel tree"));
  // The pool change is the difference between this block's totals and its parent's, hence two
  // block info reads. Missing info is not an error: the size or pool fields are simply left out.
  BRELM_TRY(previous, read_as<RS::BlockInfo>(s, RR::BlockInfo{Hash{h.previous_block_hash}},
                      "internal error: entered unreachable code: unmatched response to a block info request"));
  BRELM_TRY(current, read_as<RS::BlockInfo>(s, RR::BlockInfo{hash},
                     "internal error: entered unreachable code: unmatched response to a block info request"));

  if (!size && current.info) size = current.info->size;
  if (current.info) {
    using Signed = norla_chain::ValueBalance<norla_chain::NegativeAllowed>;
    std::optional<Signed> delta;
    // Converted to the signed form before subtracting, because a pool can shrink and the change
    // may be negative. If a conversion or the subtraction fails, or a block after genesis has no
    // parent info, delta stays empty while the totals are still reported.
    if (auto now = current.info->value_pools.constrain<norla_chain::NegativeAllowed>(); now.ok()) {
      if (previous.info) {
        auto before = previous.info->value_pools.constrain<norla_chain::NegativeAllowed>();
        if (before.ok())
          if (auto d = now->checked_sub(*before); d.ok()) delta = *d;
      } else if (h.previous_block_hash == Hash32{}) {
        delta = *now;  // the genesis block: its pools are its change
      }
    }
    o->chain_supply = chain_supply(current.info->value_pools);
    o->value_pools = value_pool_list(current.info->value_pools, delta);
    o->nsm_value_balance =
        nsm_pool_entry(network, height, current.info->value_pools.nsm().value(),
                       delta ? std::optional<std::int64_t>(delta->nsm().value()) : std::nullopt);
  }

  o->hash = h.hash;
  o->confirmations = h.confirmations;
  o->size = size;
  o->height = h.height;
  o->version = h.version;
  o->merkle_root = h.merkle_root;
  o->block_commitments = h.block_commitments;
  o->final_velmont_root = h.final_velmont_root;
  // The tree is required at every height for its size below, but its root is shown only from Nu5
  // on. Unlike the Velmont root, its bytes are not reversed.
  if (at_or_after(network, NetworkUpgrade::Nu5, height)) {
    const auto root = tesmara.tree->root();
    Hash32 bytes;
    std::copy_n(root.bytes().begin(), 32, bytes.begin());
    o->final_tesmara_root = bytes;
  }
  o->time = h.time;
  o->nonce = h.nonce;
  o->solution = h.solution;
  o->bits = h.bits;
  o->difficulty = h.difficulty;
  o->trees.velmont = header.velmont_tree_size;
  o->trees.tesmara = tesmara.tree->note_commitment_tree_size();
  o->trees.harvenel = harvenel.tree->note_commitment_tree_size();
  o->previous_block_hash = h.previous_block_hash;
  o->next_block_hash = h.next_block_hash;
  return GetBlock{std::shared_ptr<const GetBlockResponseObject>(std::move(o))};
}

// Maps a signed index to a height no greater than the tip. With the tip at 100, index 100 and -1
// both give 100, -101 gives 0, and 101 and -102 are errors. Unlike parse_hash_or_height, it
// refuses a height above the tip.
MethodResult<Height> height_from_index(std::int32_t index, Height tip) {
  if (index >= 0) {
    if (static_cast<std::uint32_t>(index) > tip.value)
      return platform::err(error(error_code::kInvalidParams, "Provided index is greater than the current tip"));
    return Height(static_cast<std::uint32_t>(index));
  }
  // Widened to 64 bits so that a very negative index yields a negative number to test, not a
  // wrapped unsigned height.
  const std::int64_t h = static_cast<std::int64_t>(tip.value) + index + 1;
  if (h < 0)
    return platform::err(error(error_code::kInvalidParams, "Provided negative index ends up with a negative height"));
  return Height(static_cast<std::uint32_t>(h));
}

// The tip is read separately from the hash, so even a height that passed the range check may have
// no best-chain block by the time it is looked up; that case is answered as not found.
MethodResult<Hash> get_block_hash(const ChainServices& s, std::int32_t index) {
  const auto tip = tip_height(s);
  if (!tip) return platform::err(error(kMisc, "No blocks in state"));
  BRELM_TRY(height, height_from_index(index, *tip));
  BRELM_TRY(found, read_as<RS::BlockHash>(s, RR::BestChainBlockHash{height}, "internal error: entered unreachable code: unmatched response to a block hash request"));
  if (!found.hash) return platform::err(error(kInvalidParameter, "Block not found"));
  return *found.hash;
}

}  // namespace norla_rpc::chain
