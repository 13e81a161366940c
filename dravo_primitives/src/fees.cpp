/*
 * Computes the fee a transaction must pay from the sizes of its transparent parts and the counts
 * of its shielded parts. required_fee turns these into a number of logical actions, raises it to
 * at least grace_actions and multiplies by marginal_fee. Inputs of unknown size or a fee beyond
 * the money range come back as a Drp317FeeError.
 */
#include "dravo_primitives/fees.hpp"

#include <algorithm>

namespace dravo_primitives {

std::string Drp317FeeError::message() const {
  if (kind == Kind::UnknownP2shInputs) return "Only P2PKH or known-P2SH inputs are supported.";
  return "A balance calculation violated amount validity bounds: " + std::string(balance.message()) + ".";
}

// The size is 8 value bytes, the length prefix and the script. A 25-byte script gives 8 + 1 + 25 =
// 34, and a 253-byte script gives 8 + 3 + 253 = 264.
std::size_t transparent_output_size(std::size_t script_len) {
  const std::size_t prefix = script_len < 253 ? 1 : script_len < 0x10000 ? 3 : script_len <= 0xFFFFFFFFu ? 5 : 9;
  return 8 + prefix + script_len;
}

platform::Result<dravo_protocol::Dribs, Drp317FeeError> FeeRule::required_fee(
    const dravo_protocol::WalletNetwork&, std::uint32_t, std::span<const TransparentInputSize> inputs,
    std::span<const std::size_t> output_sizes, std::size_t velmont_spends, std::size_t velmont_outputs,
    std::size_t tesmara_actions, std::size_t harvenel_actions) const {
  // Sizes are summed in 128 bits: no caller-supplied count can wrap them.
  unsigned __int128 in_bytes = 0, out_bytes = 0;
  std::vector<dravo_transparent::OutPoint> unknown;
  for (const auto& in : inputs) {
    if (const auto* n = std::get_if<TransparentInputSize::Known>(&in.size))
      in_bytes += n->bytes;
    else
      unknown.push_back(std::get<TransparentInputSize::Unknown>(in.size).outpoint);
  }
  // The loop runs to its end before failing, so the error lists the outpoints of all unknown
  // inputs at once.
  if (!unknown.empty()) {
    Drp317FeeError e;
    e.kind = Drp317FeeError::Kind::UnknownP2shInputs;
    e.outpoints = std::move(unknown);
    return platform::err(std::move(e));
  }
  for (std::size_t s : output_sizes) out_bytes += s;
  // Rounds up, so a partly filled unit counts as a whole one: 35 over 34 gives (35 + 33) / 34 = 2,
  // and 0 gives 0.
  auto ceil_div = [](unsigned __int128 a, std::size_t b) { return (a + b - 1) / b; };
  // Transparent inputs and outputs share actions, as do Velmont spends and outputs, so the larger
  // side of each pair counts. Tesmara and Harvenel actions are added in full.
  const unsigned __int128 logical = std::max(ceil_div(in_bytes, p2pkh_standard_input_size),
                                             ceil_div(out_bytes, p2pkh_standard_output_size)) +
                                    std::max(velmont_spends, velmont_outputs) + tesmara_actions + harvenel_actions;
  const unsigned __int128 charged = std::max<unsigned __int128>(grace_actions, logical);
  const unsigned __int128 fee = charged * marginal_fee.value();
  if (charged > UINT64_MAX || fee > dravo_protocol::kMaxMoney) {
    Drp317FeeError e;
    e.kind = Drp317FeeError::Kind::Balance;
    e.balance = dravo_protocol::AmountRangeError{dravo_protocol::AmountRangeError::Kind::Overflow};
    return platform::err(std::move(e));
  }
  return dravo_protocol::dribs_from_u64(static_cast<std::uint64_t>(fee)).value();
}

}  // namespace dravo_primitives
