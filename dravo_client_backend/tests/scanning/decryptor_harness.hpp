#pragma once
// A batch decryptor running on its own thread for a test, with the test's key reader, clock and executor;
// stopped and joined when the harness goes.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"

namespace dcb_scan_test {

namespace dec = dravo_client_backend::sync::decryptor;

// Runs every job at once on the thread that flushes, and counts them.
struct InlineExecutor {
  std::shared_ptr<std::atomic<int>> jobs = std::make_shared<std::atomic<int>>(0);
  dravo_client_backend::scan::Executor executor() const {
    return [jobs = jobs](dravo_client_backend::scan::Job j) {
      ++*jobs;
      j();
    };
  }
};

class DecryptorHarness {
 public:
  DecryptorHarness(const dravo_protocol::WalletNetwork& network, dec::ViewingKeyReader reader,
                   dec::DecryptorSettings settings, dec::RunOptions options = {})
      : network_(network) {
    auto [handle, decryptor] = dec::new_batch_decryptor(settings);
    handle_ = std::move(handle);
    auto user_idle = options.on_idle;
    options.on_idle = [this, user_idle](const dec::LoopProgress& p) {
      {
        std::lock_guard lk(mu_);
        progress_ = p;
        ++idle_turns_;
      }
      cv_.notify_all();
      if (user_idle) user_idle(p);
    };
    thread_ = std::jthread([this, d = std::move(decryptor), reader = std::move(reader),
                            options = std::move(options)](std::stop_token stop) mutable {
      auto r = dec::run_batch_decryptor(std::move(d), network_, reader, stop, std::move(options));
      std::lock_guard lk(mu_);
      result_ = r.ok() ? std::optional<std::string>("ok") : std::optional<std::string>(r.error().message());
      cv_.notify_all();
    });
  }
  ~DecryptorHarness() {
    handle_ = dec::BatchDecryptorHandle();
    thread_.request_stop();
  }

  dec::BatchDecryptorHandle& handle() { return handle_; }
  void drop_handle() { handle_ = dec::BatchDecryptorHandle(); }

  // Blocks until the loop is idle having seen a state that satisfies `pred`.
  dec::LoopProgress wait_idle(const std::function<bool(const dec::LoopProgress&)>& pred) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return (idle_turns_ > 0 && pred(progress_)) || result_.has_value(); });
    return progress_;
  }
  // "ok", or the error text, once the run has ended.
  std::string wait_end() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return result_.has_value(); });
    return *result_;
  }

 private:
  dravo_protocol::WalletNetwork network_;
  dec::BatchDecryptorHandle handle_;
  std::mutex mu_;
  std::condition_variable cv_;
  dec::LoopProgress progress_;
  std::uint64_t idle_turns_ = 0;
  std::optional<std::string> result_;
  std::jthread thread_;
};

inline dec::ViewingKeyReader fixed_keys(dec::ViewingKeys keys) {
  return [keys = std::move(keys)]() -> platform::Result<dec::ViewingKeys, dravo_client_backend::StoreError> {
    return keys;
  };
}

}  // namespace dcb_scan_test
