/*
 * Answers two address RPC queries about note commitment trees: the state of the three shielded
 * pools at one block, and a run of subtree roots for a single named pool. The treestate query
 * turns the caller's text into a block selector, reads that block's header, and then looks up each
 * pool's tree by the header's hash, so the three answers describe the same block even if the best
 * chain moves between reads. Reads go through the caller's ReadStateCall and nothing is kept
 * between calls. Failed reads come back as error objects, while a response of the wrong kind
 * panics.
 */
#include "norla_rpc/methods/address/tree_state.hpp"

#include <algorithm>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_rpc/methods/chain/block.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/zavi/parsers.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {

namespace {

using norla_chain::block::Height;
using norla_chain::parameters::NetworkUpgrade;
using norla_state::ReadRequest;
using norla_state::ReadResponse;

constexpr std::string_view kNotInMainChain = "the requested block is not in the main chain";

struct PoolRow {
  std::string_view name;
  NetworkUpgrade upgrade;
};
// The row order is a contract: pool_tree_state picks its request by index 0, 1 or 2, and
// z_get_treestate copies states[0], states[1] and states[2] into fixed response fields. Reordering
// or inserting a row means changing both.
constexpr std::array<PoolRow, 3> kPools{{
    {"velmont", NetworkUpgrade::Velmont},
    {"tesmara", NetworkUpgrade::Nu5},
    {"harvenel", NetworkUpgrade::Nu6_3},
}};

// Activation is inclusive: with activation at height 500, block 500 counts as active and block 499
// does not. An upgrade with no activation height on this network is inactive at every height.
bool upgrade_active(const norla_chain::parameters::Network& network, NetworkUpgrade upgrade, Height height) {
  const auto activation = norla_chain::parameters::network_upgrade_activation_height(upgrade, network);
  return activation && *activation <= height.value;
}

std::vector<std::uint8_t> bytes_of(const std::array<std::uint8_t, 32>& b, bool reversed) {
  std::vector<std::uint8_t> out(b.begin(), b.end());
  if (reversed) std::reverse(out.begin(), out.end());
  return out;
}

// Has three outcomes. An empty optional means the pool's upgrade is not active at this height, and
// no read is made. An error means the read failed or the state has no tree for the hash. Otherwise
// the result holds the root bytes and the serialized tree. The height must belong to the block
// named by hash, since it alone decides whether the tree is looked up.
platform::Result<std::optional<TreeCommitments>, ErrorObject> pool_tree_state(const ReadStateCall& read,
                                                                           const norla_chain::parameters::Network& network,
                                                                           std::size_t pool,
                                                                           const norla_chain::block::Hash& hash,
                                                                           Height height) {
  using R = platform::Result<std::optional<TreeCommitments>, ErrorObject>;
  if (!upgrade_active(network, kPools[pool].upgrade, height)) return R(std::optional<TreeCommitments>());
  // Each branch is wrapped in ReadRequest because the conditional operator needs one common type
  // for the three different request structs.
  ReadRequest request = pool == 0   ? ReadRequest(ReadRequest::AnyChainVelmontTree{hash})
                        : pool == 1 ? ReadRequest(ReadRequest::AnyChainTesmaraTree{hash})
                                    : ReadRequest(ReadRequest::AnyChainHarvenelTree{hash});
  auto answer = misc_error(read(std::move(request)));
  if (!answer.ok()) return platform::err(std::move(answer).error());
  const auto missing = [] { return platform::err(rpc_error(-8, std::string(kNotInMainChain))); };
  if (pool == 0) {
    const auto* t = answer.value().get_if<ReadResponse::VelmontTree>();
    if (t == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a Velmont tree request");
    if (!t->tree) return missing();
    const auto root = norla_chain::velmont::tree::Node::from_base(t->tree->root()).bytes();
    // The Velmont root is shown byte-reversed; the other pools' roots in their own order.
    return R(TreeCommitments{bytes_of(root, true), t->tree->serialized()});
  }
  // Tesmara and Harvenel trees share one C++ tree type, so both branches can fill this pointer and
  // the root and serialization code below serves either pool.
  std::shared_ptr<const norla_chain::tesmara::tree::NoteCommitmentTree> tree;
  if (pool == 1) {
    const auto* t = answer.value().get_if<ReadResponse::TesmaraTree>();
    if (t == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a Tesmara tree request");
    tree = t->tree;
  } else {
    const auto* t = answer.value().get_if<ReadResponse::HarvenelTree>();
    if (t == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a Harvenel tree request");
    tree = t->tree;
  }
  // The pool is already known to be active here, so a null tree is reported as an error and not as
  // an empty pool state.
  if (!tree) return missing();
  return R(TreeCommitments{bytes_of(tree->root().bytes(), false), tree->serialized()});
}

}  // namespace

platform::Result<GetTreestateResponse, ErrorObject> z_get_treestate(const ReadStateCall& read,
                                                                   const norla_chain::parameters::Network& network,
                                                                   std::optional<Height> tip,
                                                                   std::string_view hash_or_height) {
  // The tip matters only for negative heights, which count back from it: with the tip at 100, "-1"
  // selects 100 and "-3" selects 98. Text that cannot be parsed is answered with code -8.
  auto selector = chain::parse_hash_or_height(hash_or_height, tip);
  if (!selector.ok()) return platform::err(rpc_error(-8, selector.error().message()));
  auto read_answer = read(ReadRequest::BlockHeader{selector.value()});
  // The not-found case is recognised by its exact message text. If the state's wording changes,
  // this comparison must change with it, or an unknown block falls through to misc_error and loses
  // its -8 code.
  if (!read_answer.ok() && read_answer.error().message == "block hash or height not found")
    return platform::err(rpc_error(-8, std::string(kNotInMainChain)));
  auto answer = misc_error(std::move(read_answer));
  if (!answer.ok()) return platform::err(std::move(answer).error());
  const auto* header = answer.value().get_if<ReadResponse::BlockHeader>();
  if (header == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a BlockHeader request");
  if (!header->header) platform::panic("internal error: entered unreachable code: a found block has a header");
  const std::int64_t time = norla_chain::datetime_unix_seconds(header->header->time);
  // The response carries the time as an unsigned 32-bit number, so the accepted range is 0 to
  // 4294967295. Checking first keeps the cast below from silently dropping high bits.
  if (time < 0 || time > 0xffffffffLL) platform::panic("timestamps of valid blocks always fit into u32");

  GetTreestateResponse out;
  out.hash = header->hash.bytes;
  out.height = header->height.value;
  out.time = static_cast<std::uint32_t>(time);
  std::array<std::optional<TreeCommitments>, 3> states;
  for (std::size_t pool = 0; pool < kPools.size(); ++pool) {
    // Uses the hash and height from the header that was read, not the caller's selector, so a
    // height or tip-relative request is pinned to one block before any tree is fetched.
    auto state = pool_tree_state(read, network, pool, header->hash, header->height);
    if (!state.ok()) return platform::err(std::move(state).error());
    states[pool] = std::move(state).value();
  }
  // Velmont and Tesmara keep their default-constructed value when their pool is inactive. Harvenel
  // takes over the optional itself, so its absence stays visible in the response.
  if (states[0]) out.velmont = std::move(*states[0]);
  if (states[1]) out.tesmara = std::move(*states[1]);
  out.harvenel = std::move(states[2]);
  return out;
}

// Echoes the pool name and start index and lists the subtrees the state returns. An absent limit
// is passed on as an empty count. The name is matched exactly, and an unknown one is rejected
// without any read.
platform::Result<GetSubtreesByIndexResponse, ErrorObject> z_get_subtrees_by_index(const ReadStateCall& read,
                                                                                 std::string_view pool,
                                                                                 std::uint16_t start_index,
                                                                                 std::optional<std::uint16_t> limit) {
  GetSubtreesByIndexResponse out{std::string(pool), start_index, {}};
  // Generic because each pool's response has its own map type. Entries follow the map's iteration
  // order and do not carry their index, so the order in the output matters to whoever numbers them
  // from start_index.
  const auto collect = [&](const auto& map) {
    for (const auto& [index, data] : map)
      out.subtrees.push_back(SubtreeEntry{platform::hex_encode(data.root.bytes()), data.end_height.value});
  };
  const norla_chain::parallel::tree::NoteCommitmentSubtreeIndex start = start_index;
  const std::optional<norla_chain::parallel::tree::NoteCommitmentSubtreeIndex> count = limit;
  if (pool == "velmont") {
    auto answer = misc_error(read(ReadRequest::VelmontSubtrees{start, count}));
    if (!answer.ok()) return platform::err(std::move(answer).error());
    const auto* s = answer.value().get_if<ReadResponse::VelmontSubtrees>();
    if (s == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a subtrees request");
    collect(s->subtrees);
  } else if (pool == "tesmara" || pool == "harvenel") {
    auto answer = misc_error(read(pool == "tesmara" ? ReadRequest(ReadRequest::TesmaraSubtrees{start, count})
                                                    : ReadRequest(ReadRequest::HarvenelSubtrees{start, count})));
    if (!answer.ok()) return platform::err(std::move(answer).error());
    // The response type follows the request, so this test must agree with the one that chose the
    // request above; a mismatch ends in the panic below.
    if (pool == "tesmara") {
      const auto* s = answer.value().get_if<ReadResponse::TesmaraSubtrees>();
      if (s == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a subtrees request");
      collect(s->subtrees);
    } else {
      const auto* s = answer.value().get_if<ReadResponse::HarvenelSubtrees>();
      if (s == nullptr) platform::panic("internal error: entered unreachable code: unmatched response to a subtrees request");
      collect(s->subtrees);
    }
  } else {
    return platform::err(rpc_error(-1, "invalid pool name, must be one of: [\"velmont\", \"tesmara\", \"harvenel\"]"));
  }
  return out;
}

}  // namespace norla_rpc
