#pragma once
// The coinbase transaction of a block template: miner reward, the Brelm network's genesis commitment
// and founders' reward, funding-stream and lockbox outputs, built for the template's height.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/coinbase_template_error.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/address.hpp"
#include "platform/result.hpp"

namespace tesmara {
class ActionProvingKeys;
}
namespace velmont_crypto {
struct VelmontProver;
}

namespace norla_chain::transaction {

enum class ShieldedPool : std::uint8_t { Velmont = 0, Tesmara = 1, Harvenel = 2 };
const char* shielded_pool_name(ShieldedPool pool);  // "velmont", "tesmara", "harvenel"

// A configured miner address, reduced to the receivers the coinbase can pay.
struct MinerAddress {
  enum class Kind : std::uint8_t { Velmont, Transparent, Unified, Tex };
  Kind kind = Kind::Transparent;
  std::optional<transparent::TransparentAddress> transparent;  // the address, or a unified receiver
  std::optional<std::array<std::uint8_t, 43>> velmont;          // the address, or a unified receiver
  std::optional<std::array<std::uint8_t, 43>> action;           // a unified Tesmara/Harvenel receiver
};

struct MinerParameters {
  std::vector<std::uint8_t> coinbase_data;
  std::vector<ShieldedPool> reject_shielded_pools;
  MinerAddress address;
  std::optional<std::array<std::uint8_t, 512>> memo;
};

struct TemplateTransaction {
  std::vector<std::uint8_t> data;
  Hash hash;
  AuthDigest authdigest;
  std::vector<std::uint32_t> depends;
  Amount<NegativeAllowed> fee;
  std::uint32_t sigops = 0;
  bool required = true;
};

// The action pool of a height: none before Nu5, Tesmara before Nu6_3, Harvenel from Nu6_3.
std::optional<ShieldedPool> action_pool_at(const parameters::Network& network, std::uint32_t height);

// Legacy signature-operation count of a script (OP_CHECKSIG(VERIFY) 1, OP_CHECKMULTISIG(VERIFY) 20).
std::uint32_t script_legacy_sigops(std::span<const std::uint8_t> script);
std::uint32_t legacy_sigop_count(const Transaction& tx);

using LogSink = std::function<void(const std::string&)>;

// Velmont miner outputs need the node's Velmont proving parameters, Tesmara and Harvenel miner outputs
// the action circuit's proving keys; without them that receiver counts as unusable and the next receiver
// is tried.
[[nodiscard]] platform::Result<TemplateTransaction, CoinbaseTemplateError> new_coinbase_template(
    const parameters::Network& network, std::uint32_t height, const MinerParameters& miner, Amount<NonNegative> fees,
    bool reissuance_active, Amount<NonNegative> nsm_balance, const LogSink& log = {},
    const velmont_crypto::VelmontProver* velmont_prover = nullptr,
    const ::tesmara::ActionProvingKeys* action_prover = nullptr);

}  // namespace norla_chain::transaction
