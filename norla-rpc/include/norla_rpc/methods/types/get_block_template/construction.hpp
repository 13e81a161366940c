#pragma once
// The miner's side of block templates: the miner setup read from the mining configuration, when a payout
// address can be paid, the cache of built coinbase entries, and the construction of a template from one
// chain snapshot and the selected mempool transactions.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/coinbase_template.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_rpc/methods/types/get_block_template/miner_setup_error.hpp"
#include "norla_rpc/methods/types/get_block_template/parameters.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"
#include "velmont_crypto/prover.hpp"

namespace norla_rpc {

using MinerSetup = norla_chain::transaction::MinerParameters;
using MinerPool = norla_chain::transaction::ShieldedPool;
using norla_chain::transaction::TemplateTransaction;

// The node's provers for shielded coinbase outputs; an absent one makes that pool's output fail to add (the
// miner-output fallback then tries the next receiver). Both outlive every template build.
struct CoinbaseProvers {
  const velmont_crypto::VelmontProver* velmont = nullptr;
  const ::tesmara::ActionProvingKeys* action = nullptr;
};

inline constexpr std::size_t kMaxExtraCoinbaseData = 86;
inline constexpr std::size_t kMemoSize = 512;

// The `mining` section as the miner setup reads it.
struct MiningSetupConfig {
  std::optional<std::string> miner_address;
  std::optional<std::string> extra_coinbase_data;
  std::optional<std::string> miner_memo;
};

// Turns configured address text into the receivers the coinbase can pay.
using MinerAddressConverter =
    std::function<platform::Result<norla_chain::transaction::MinerAddress, MinerAddressError>(std::string_view)>;

// "NRLA", then ": " and the configured bytes as written when they are present and not empty. The setup keeps
// these bytes; the coinbase builder writes them as one script push.
std::vector<std::uint8_t> coinbase_data_bytes(const std::optional<std::string>& extra);
// Zero-padded to 512 bytes; `MemoTooLong` above that.
[[nodiscard]] platform::Result<std::array<std::uint8_t, kMemoSize>, MinerSetupError> memo_from_bytes(std::string_view bytes);
// `MissingMinerAddress`, the converter's error (`MinerAddress`) or the memo error; the refused pools start
// empty.
[[nodiscard]] platform::Result<MinerSetup, MinerSetupError> miner_setup_from_config(const MiningSetupConfig& config,
                                                                              const MinerAddressConverter& convert);

bool miner_address_payable(const norla_chain::transaction::MinerAddress& address, const std::vector<MinerPool>& refused,
                           std::optional<MinerPool> action_pool);
// The action pool is the one the network's schedule configures last (Harvenel from Nu6_3, Tesmara from Nu5).
bool miner_address_payable_on_network(const norla_chain::transaction::MinerAddress& address,
                                      const std::vector<MinerPool>& refused, const norla_chain::parameters::Network& network);

// Fresh random coinbase data ("NRLA: " and 32 random bytes) and memo, so that no earlier coinbase is reused.
void randomize_coinbase_data(MinerSetup& setup);
void randomize_miner_memo(MinerSetup& setup);
// Where a coinbase build reports a miner output it could not add (before it tries the next receiver): an
// error event of the template builder.
norla_chain::transaction::LogSink coinbase_log_sink();

// Built coinbase entries of one height and NSM reserve key, by total fee; at most four are kept. Every
// operation holds the mutex for itself only, never while a coinbase is built.
class CoinbaseCache {
 public:
  using ReserveKey = std::optional<std::uint64_t>;
  static constexpr std::size_t kMaxEntries = 4;

  // Re-keys the cache (dropping every entry) when its height or reserve key differs.
  void prepare(std::uint32_t height, ReserveKey reserve);
  std::optional<TemplateTransaction> get(std::uint32_t height, std::int64_t total_fee, ReserveKey reserve) const;
  // Ignored when the cache is keyed to another height or reserve.
  void insert(std::uint32_t height, std::int64_t total_fee, ReserveKey reserve, TemplateTransaction entry);
  std::size_t size() const;

 private:
  mutable platform::Mutex mutex_;
  bool keyed_ GUARDED_BY(mutex_) = false;
  std::uint32_t height_ GUARDED_BY(mutex_) = 0;
  ReserveKey reserve_ GUARDED_BY(mutex_);
  std::map<std::int64_t, TemplateTransaction> entries_ GUARDED_BY(mutex_);
};

// The chain snapshot a template is built on.
struct TemplateChainInfo {
  Hash32 tip_hash{};
  std::uint32_t tip_height = 0;
  std::optional<Hash32> chain_history_root;
  norla_chain::work::CompactDifficulty expected_difficulty;
  std::uint32_t cur_time = 0;
  std::uint32_t min_time = 0;
  std::uint32_t max_time = 0;
  std::uint64_t nsm_pool = 0;  // the chain's NSM value pool at the tip
};

// A JSON-RPC error object answered to the client.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

TemplateTransaction template_transaction_from_mempool(const norla_chain::transaction::AcceptedMempoolTx& tx);
TemplateRoots compute_template_roots(const norla_chain::parameters::Network& network, std::uint32_t height,
                                     const TemplateTransaction& coinbase, const std::optional<Hash32>& chain_history_root,
                                     const std::vector<TemplateTransaction>& selected);

struct TemplateBuildContext {
  const norla_chain::parameters::Network& network;
  CoinbaseCache& coinbase_cache;
  const MinerSetup& miner;
  CoinbaseProvers provers{};
};

// The only client-visible failure is a coinbase that cannot be built (code -1, the builder's text).
[[nodiscard]] platform::Result<BlockTemplate, RpcError> build_block_template(
    const TemplateBuildContext& ctx, const TemplateChainInfo& chain, const LongPollId& long_poll_id,
    const std::vector<norla_chain::transaction::AcceptedMempoolTx>& selected, std::optional<bool> submit_old);

}  // namespace norla_rpc
