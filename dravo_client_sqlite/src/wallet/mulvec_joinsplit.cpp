/*
 * Reads JoinSplit descriptions one at a time from a transaction stream, up to a count fixed
 * beforehand. Each call continues where the last one stopped, so the stream must not be moved by
 * others between calls. An empty optional marks the end, and an error leaves the stream partway
 * through a description, so reading cannot resume after one.
 */
#include "wallet/mulvec_joinsplit.hpp"
#include "platform/money.hpp"

#include <utility>

namespace dravo_client_sqlite::wallet {

namespace {

constexpr std::uint64_t kMaxMoney = static_cast<std::uint64_t>(platform::kMaxMoney);

}  // namespace

dravo_primitives::IoResult<std::optional<dravo_primitives::JSDescription>> JoinSplitReader::next_joinsplit() {
  using dravo_primitives::IoError;
  using R = std::optional<dravo_primitives::JSDescription>;
  if (index_ >= count_) return R{};
  // Counted before the read, so a failed description still uses up its place.
  ++index_;
  dravo_primitives::JSDescription js;
  auto value = [&](const char* what) -> dravo_primitives::IoResult<dravo_protocol::DribBalance> {
    auto v = stream_.read_u64();
    if (!v) return platform::err(std::move(v).error());
    // Compared while still unsigned: a word with the top bit set would turn negative in the cast
    // below and slip past an upper bound.
    if (*v > kMaxMoney) return platform::err(IoError::invalid_data(std::string(what) + " out of range"));
    return dravo_protocol::drib_balance_from_i64(static_cast<std::int64_t>(*v)).value();
  };
  auto old_v = value("vpub_old");
  if (!old_v) return platform::err(std::move(old_v).error());
  js.vpub_old = *old_v;
  auto new_v = value("vpub_new");
  if (!new_v) return platform::err(std::move(new_v).error());
  js.vpub_new = *new_v;
  auto bytes32 = [&](dravo_primitives::Bytes32& out) -> dravo_primitives::IoStatus {
    auto b = stream_.read_array<32>();
    if (!b) return platform::err(std::move(b).error());
    out = *b;
    return {};
  };
  // The list order is the serialized order, since each read advances the stream; reordering it
  // would put bytes into the wrong fields.
  for (auto* field : {&js.anchor, &js.nullifiers[0], &js.nullifiers[1], &js.commitments[0], &js.commitments[1],
                      &js.ephemeral_key, &js.random_seed, &js.macs[0], &js.macs[1]}) {
    if (auto s = bytes32(*field); !s) return platform::err(std::move(s).error());
  }
  // The proof carries no length prefix here, so the transaction version alone decides its size and
  // where the ciphertexts start.
  const std::size_t proof_size =
      version_.uses_groth_joinsplits() ? dravo_primitives::kGrothProofSize : dravo_primitives::kLegacyProofSize;
  auto proof = stream_.take(proof_size);
  if (!proof) return platform::err(std::move(proof).error());
  js.proof.assign(proof->begin(), proof->end());
  for (auto& c : js.ciphertexts) {
    auto b = stream_.read_array<dravo_primitives::kJsCiphertextSize>();
    if (!b) return platform::err(std::move(b).error());
    c = *b;
  }
  return R(std::move(js));
}

}  // namespace dravo_client_sqlite::wallet
