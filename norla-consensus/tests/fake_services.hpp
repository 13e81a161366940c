/*
 * Lets tests drive consensus code against scripted answers. Both fakes reply with futures that are
 * either ready at once or stay pending, and they keep the promises of pending ones as members so
 * that a caller really waits. The builders produce matching data: txid() puts a tag in byte 0 of
 * the hash, and the mempool looks outputs up by that byte and the index. Fill the mempool's public
 * outputs, verified and hang_verified before other threads call it, because they are read without
 * the lock.
 */
#pragma once
// In-memory stand-ins for the state service and the mempool, and small transaction builders.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_consensus/service/service.hpp"

namespace consensus_test {

namespace nc = norla_consensus;
using norla_chain::transaction::Transaction;
using norla_chain::transaction::TransactionData;

// Answers with `handler`; a handler answer of none leaves the request unanswered (it never completes).
class FakeState final : public nc::StateService {
 public:
  using Handler = std::function<std::optional<nc::StateResult>(const nc::StateRequest&)>;
  explicit FakeState(Handler h) : handler_(std::move(h)) {}

  // The handler runs while m_ is held, so calls to it never overlap, and it must not call labels()
  // or count() on the same object, which would lock the mutex again.
  std::future<nc::StateResult> call(nc::StateRequest request) override {
    std::lock_guard<std::mutex> g(m_);
    // Recorded before the handler runs, so requests that are left unanswered are counted too.
    labels_.emplace_back(request.label());
    auto answer = handler_(request);
    if (answer) return nc::ready_future(std::move(*answer));
    // Destroying the promise would complete the future with a broken_promise error. Keeping it
    // here leaves the caller waiting for as long as this fake lives.
    hung_.emplace_back();
    return hung_.back().get_future();
  }
  std::vector<std::string> labels() const {
    std::lock_guard<std::mutex> g(m_);
    return labels_;
  }
  std::size_t count(const std::string& label) const {
    std::size_t n = 0;
    // Works on the copy from labels(), which takes and releases the lock itself, so count() must
    // not lock as well.
    for (const auto& l : labels())
      if (l == label) ++n;
    return n;
  }

 private:
  mutable std::mutex m_;
  Handler handler_;
  std::vector<std::string> labels_;
  std::vector<std::promise<nc::StateResult>> hung_;
};

class FakeMempool final : public nc::MempoolService {
 public:
  // Only the first hash byte is part of the key, so hashes that differ elsewhere share an entry.
  std::map<std::pair<std::uint8_t, std::uint32_t>, norla_chain::transparent::Output> outputs;  // (hash[0], index)
  std::atomic<int> polls{0};
  std::set<pid_t> poll_threads;  // under m_
  std::atomic<int> unspent_requests{0};
  bool hang_verified = false;
  nc::VerifiedTransactionMap verified;

  std::future<platform::Result<norla_chain::transparent::Output, nc::BoxError>> unspent_output(
      norla_chain::transparent::OutPoint op) override {
    // Counted before the lookup, so requests that will hang are included.
    ++unspent_requests;
    auto it = outputs.find({op.hash.bytes[0], op.index});
    if (it == outputs.end()) {
      std::lock_guard<std::mutex> g(m_);
      hung_outputs_.emplace_back();
      return hung_outputs_.back().get_future();
    }
    return nc::ready_future(platform::Result<norla_chain::transparent::Output, nc::BoxError>(it->second));
  }
  void poll_verified_transactions() override {
    {
      // The lock covers only the insert and is released before the counter changes. A thread woken
      // by the new count therefore finds the poller's id already recorded.
      std::lock_guard<std::mutex> g(m_);
      poll_threads.insert(static_cast<pid_t>(::gettid()));
    }
    ++polls;
    polls.notify_all();
  }
  // The system's ids of the threads that polled.
  std::set<pid_t> polling_threads() {
    std::lock_guard<std::mutex> g(m_);
    return poll_threads;
  }
  std::future<platform::Result<nc::VerifiedTransactionMap, nc::BoxError>> verified_transactions_for_block(
      std::vector<norla_chain::transaction::Hash>, norla_chain::block::Hash) override {
    // Both arguments are ignored: the reply is a copy of verified, or a future that stays pending
    // when the flag is set.
    if (hang_verified) {
      std::lock_guard<std::mutex> g(m_);
      hung_maps_.emplace_back();
      return hung_maps_.back().get_future();
    }
    return nc::ready_future(platform::Result<nc::VerifiedTransactionMap, nc::BoxError>(verified));
  }

 private:
  std::mutex m_;
  std::vector<std::promise<platform::Result<norla_chain::transparent::Output, nc::BoxError>>> hung_outputs_;
  std::vector<std::promise<platform::Result<nc::VerifiedTransactionMap, nc::BoxError>>> hung_maps_;
};

inline norla_chain::transaction::Hash txid(std::uint8_t first) {
  norla_chain::transaction::Hash h;
  h.bytes[0] = first;
  // A fixed non-zero byte, so even txid(0) differs from an all-zero hash.
  h.bytes[31] = 0x5a;
  return h;
}

// A P2PKH-shaped lock script.
inline std::vector<std::uint8_t> p2pkh_script(std::uint8_t tag) {
  // 0x14 is 20, the length of the tag bytes pushed below. The whole script is 3 + 20 + 2 = 25
  // bytes.
  std::vector<std::uint8_t> s{0x76, 0xa9, 0x14};
  for (int i = 0; i < 20; ++i) s.push_back(tag);
  s.push_back(0x88);
  s.push_back(0xac);
  return s;
}

struct TxPlan {
  norla_chain::transaction::TxVersion version = norla_chain::transaction::TxVersion::v5();
  norla_chain::parameters::BranchId branch = norla_chain::parameters::BranchId::Nu6_3;
  std::vector<std::pair<norla_chain::transaction::Hash, std::uint32_t>> spends;
  std::vector<std::uint64_t> outputs{1000};
  std::uint32_t lock_time = 0;
  // Applied to every input. With this final value a lock time has no effect, so a test of
  // lock_time must lower it as well.
  std::uint32_t sequence = 0xFFFFFFFF;
  std::vector<std::uint8_t> output_script = p2pkh_script(7);
};

inline std::shared_ptr<const Transaction> make_tx(const TxPlan& s) {
  TransactionData d;
  d.version = s.version;
  d.consensus_branch_id = s.branch;
  d.lock_time = s.lock_time;
  norla_chain::transaction::TransparentBundle b;
  for (const auto& [h, i] : s.spends) {
    norla_chain::transaction::TxIn in;
    in.prevout.hash = h.bytes;
    in.prevout.index = i;
    // Pushes the single byte 0x01, which keeps the script push-only.
    in.script_sig = {0x01, 0x01};
    in.sequence = s.sequence;
    b.vin.push_back(in);
  }
  for (auto v : s.outputs) b.vout.push_back({v, s.output_script});
  d.transparent_bundle = b;
  return std::make_shared<const Transaction>(Transaction::from_data(std::move(d)));
}

// A coinbase at `height` paying `value`.
inline std::shared_ptr<const Transaction> make_coinbase(std::uint32_t height, std::uint64_t value = 5000) {
  TransactionData d;
  d.version = norla_chain::transaction::TxVersion::v5();
  d.consensus_branch_id = norla_chain::parameters::BranchId::Nu6_3;
  // A coinbase's expiry must equal its block height after NU5, so both come from the same
  // argument.
  d.expiry_height = height;
  norla_chain::transaction::TransparentBundle b;
  norla_chain::transaction::TxIn in;
  // Together with the hash left at its default, this index marks the input as a coinbase.
  in.prevout.index = 0xFFFFFFFF;
  // A minimal height push followed by one data byte.
  if (height >= 1 && height <= 16) {
    // Small heights have one-byte opcodes: height 1 gives 0x51 and 16 gives 0x60.
    in.script_sig = {static_cast<std::uint8_t>(0x50 + height), 0x00};
  } else {
    // The height goes in as three little-endian bytes: 70000 is 0x011170, giving 03 70 11 01.
    in.script_sig = {0x03, static_cast<std::uint8_t>(height & 0xff), static_cast<std::uint8_t>((height >> 8) & 0xff),
                     static_cast<std::uint8_t>((height >> 16) & 0xff)};
  }
  in.sequence = 0xFFFFFFFF;
  b.vin.push_back(in);
  b.vout.push_back({value, p2pkh_script(1)});
  d.transparent_bundle = b;
  return std::make_shared<const Transaction>(Transaction::from_data(std::move(d)));
}

inline norla_chain::transparent::Utxo utxo(std::uint64_t value, std::uint32_t height = 1, bool coinbase = false) {
  norla_chain::transparent::Utxo u;
  // The result is unwrapped directly, so value has to be an amount that from_i64 accepts.
  u.output.value = norla_chain::Amount<norla_chain::NonNegative>::from_i64(static_cast<std::int64_t>(value)).value();
  u.output.lock_script.bytes = p2pkh_script(9);
  u.height = height;
  u.from_coinbase = coinbase;
  return u;
}

// A regtest network whose upgrades all activate at height 1, Nu7 at `nu7` when given.
inline norla_chain::parameters::Network regtest(std::optional<std::uint32_t> nu7 = std::nullopt) {
  using U = norla_chain::parameters::NetworkUpgrade;
  norla_chain::parameters::ConfiguredRegtestParameters cfg;
  auto heights = norla_chain::parameters::ConfiguredActivationHeights{}
                     .set(U::Nu5, 1)
                     .set(U::Nu6, 1)
                     .set(U::Nu6_1, 1)
                     .set(U::Nu6_2, 1)
                     .set(U::Nu6_3, 1);
  // Without the argument no height is set for Nu7. Passing one lets a test put blocks on both
  // sides of that upgrade.
  if (nu7) heights.set(U::Nu7, *nu7);
  cfg.activation_heights = heights;
  return norla_chain::parameters::new_regtest(cfg).value();
}

}  // namespace consensus_test
