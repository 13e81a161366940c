// getrawtransaction over the node the wallet follows (best chain, side chains, mempool) and
// decoderawtransaction of a caller's hex; both render with the wallet's network and write nothing.
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "dravo_primitives/serialize.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_chain/transaction_lookup.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::json_rpc {

using namespace platform::json;
using platform::jsonrpc::ErrorObject;

namespace {

// Answers a transaction either from a caller's hex or from a view of the node's chain, and shares
// one member builder between the two object forms. The lookup path validates its text arguments,
// pins one view, finds the transaction, works out where it sits, checks an optionally named block
// and only then serializes and renders. Tip, transaction and headers all come from that single
// view, so the figures in one answer belong together. Errors from the chain are turned into legacy
// errors that keep the chain's own message.
ErrorObject chain_failure(const kirrow_chain::ChainError& e) { return legacy_rpc_error(LegacyCode::DatabaseFailure, e.message()); }

// The containing block counts as the first confirmation: tip 100 and height 98 give 101 - 98 = 3,
// and height 100 gives 1. A height above the tip gives 0 instead of wrapping round, and the
// increment is held at the 32-bit maximum for the same reason.
std::uint32_t confirmations(std::uint32_t tip, std::uint32_t height) {
  const std::uint32_t next = tip == UINT32_MAX ? tip : tip + 1;
  return next > height ? next - height : 0;
}

}  // namespace

// The handle owns its copy of the backend and pins anew on each call, so a failure to reach a view
// shows up in the call's result, not here.
ChainHandle chain_handle_of(kirrow_chain::ChainBackend backend) {
  return [backend = std::move(backend)]() { return kirrow_chain::ChainView::pin(backend); };
}

OperationResult decoderawtransaction(const dravo_protocol::WalletNetwork& network, std::string_view hexstring) {
  const auto failed = [] { return legacy_rpc_error(LegacyCode::DecodeFailure, "TX decode failed"); };
  if (hexstring.size() % 2 != 0) return platform::err(failed());
  auto bytes = platform::hex_decode(hexstring);
  if (!bytes) return platform::err(failed());
  // Versions 1 to 4 carry no branch id of their own; they are read under Nu6.
  dravo_primitives::Reader reader(*bytes);
  auto tx = dravo_primitives::read_transaction(reader, dravo_protocol::BranchId::Nu6);
  // Bytes after the transaction mean the text is not one transaction.
  if (!tx || reader.remaining() != 0) return platform::err(failed());
  return json_object(transaction_details_members(*tx, bytes->size(), network));
}

OperationResult getrawtransaction(const dravo_protocol::WalletNetwork& network, const ChainHandle& chain,
                                  std::string_view txid_text, std::optional<std::uint64_t> verbose,
                                  std::optional<std::string> blockhash_text) {
  const auto txid = kirrow_chain::follow::hash32_from_display_hex(txid_text);
  if (!txid) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "invalid txid"));
  // Absent and 0 both ask for the bare hex; any other number asks for the object.
  const bool want_object = verbose.value_or(0) != 0;
  std::optional<kirrow_chain::Hash32> wanted_block;
  if (blockhash_text) {
    wanted_block = kirrow_chain::follow::hash32_from_display_hex(*blockhash_text);
    if (!wanted_block) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "invalid blockhash"));
  }

  auto view = chain();
  if (!view) return platform::err(chain_failure(view.error()));
  const std::uint32_t tip = view->tip().height;
  auto found = kirrow_chain::get_transaction(*view, *txid);
  // Two layers are unpacked: the outer one fails when the chain could not be read, the inner one
  // is empty when the read worked but found nothing.
  if (!found) return platform::err(chain_failure(found.error()));
  if (!*found) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "No such mempool or blockchain transaction"));
  const kirrow_chain::FoundTransaction& f = **found;

  std::optional<kirrow_chain::Hash32> block_hash;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> block_time;
  // A transaction in neither kind of block leaves all three values empty. A side chain block
  // supplies its hash only, which later keeps height, confirmations and times out of the answer.
  if (const auto* best = std::get_if<kirrow_chain::InBestChain>(&f.location)) {
    block_hash = best->block_hash;
    height = best->height;
    block_time = best->block_time;
  } else if (const auto* side = std::get_if<kirrow_chain::InSideChain>(&f.location)) {
    block_hash = side->block_hash;
  }

  std::optional<bool> in_active_chain;
  if (wanted_block) {
    // This check runs for the hex form too. A transaction without a block can never match a named
    // one.
    if (!block_hash || *block_hash != *wanted_block)
      return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, "No such transaction found in the provided block"));
    if (height) {
      // The best chain's block at that height, identified by the hash of its own header.
      auto at = view->block_hash_at(*height);
      if (!at) return platform::err(chain_failure(at.error()));
      // Stays false when the view has no block at that height or no header for it; true needs the
      // header's hash to equal the named block.
      in_active_chain = false;
      if (*at) {
        auto header = view->block_header(**at);
        if (!header) return platform::err(chain_failure(header.error()));
        in_active_chain = header->has_value() && (*header)->hash.bytes == *wanted_block;
      }
    } else {
      // The named block holds the transaction but lies outside the best chain.
      in_active_chain = false;
    }
  }

  // The chain view hands over the parsed transaction; its serialization is the bytes the node holds.
  auto bytes = dravo_primitives::transaction_to_bytes(f.tx.data());
  if (!bytes) return platform::err(legacy_rpc_error(LegacyCode::DatabaseFailure, "chain source returned invalid data: " + bytes.error().message));
  std::string hex = platform::hex_encode(*bytes);
  if (!want_object) return json_string(std::move(hex));

  Members m;
  if (in_active_chain) m.emplace_back("in_active_chain", json_bool(*in_active_chain));
  m.emplace_back("hex", json_string(std::move(hex)));
  for (auto& member : transaction_details_members(f.tx, bytes->size(), network)) m.push_back(std::move(member));
  if (block_hash) m.emplace_back("blockhash", json_string(kirrow_chain::display_hex(*block_hash)));
  // A height above 2147483647, the signed 32-bit maximum, is left out, while the confirmations are
  // still written.
  if (height && *height <= 0x7fffffffu) m.emplace_back("height", json_uint(*height));
  if (height) m.emplace_back("confirmations", json_uint(confirmations(tip, *height)));
  if (block_time) {
    m.emplace_back("time", json_uint(*block_time));
    m.emplace_back("blocktime", json_uint(*block_time));
  }
  return json_object(std::move(m));
}

}  // namespace kirrow_core::json_rpc
