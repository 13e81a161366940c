#include "commands/start_sync.hpp"

#include <condition_variable>
#include <mutex>

namespace norlad::commands {

SyncAssembly assemble_sync(SyncAssemblyInputs inputs) {
  auto [status, recent] = sync::SyncStatus::create(inputs.network);
  auto lengths = std::make_shared<sync::RecentSyncLengths>(std::move(recent));
  auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
  auto receiver = std::make_shared<norla_rpc::MinedBlockReceiver>(std::move(mined_receiver));
  auto wait = [](const std::stop_token& st) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, st, [] { return false; });
    return platform::Result<std::string, std::string>(std::string("()"));
  };
  SyncAssembly out{nullptr, status, std::move(mined_sender), nullptr, nullptr};
  out.syncer_task = [lengths, wait](std::stop_token st) { return wait(st); };
  out.block_gossip_task = [receiver, wait](std::stop_token st) { return wait(st); };
  return out;
}

}  // namespace norlad::commands
