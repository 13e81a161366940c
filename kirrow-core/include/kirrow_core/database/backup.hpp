#pragma once
// Backing the wallet database up while the wallet may be writing to it: an online copy into an
// in-progress twin, checked, made durable and published under the destination name without replacing
// anything.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kirrow_core/database/wallet_error.hpp"
#include "platform/result.hpp"

namespace kirrow_core::database {

struct BackupTuning {
  std::chrono::milliseconds busy_pause{250};      // sleep after a step that found the source busy or locked
  std::chrono::milliseconds busy_limit{30'000};   // longest uninterrupted busy period
  std::chrono::milliseconds time_limit{600'000};  // longest time all copying steps may take
  std::int32_t pages_per_step = 4096;
};

// Tests only: called between the finished copy and its publication.
struct BackupHooks {
  std::function<void()> before_publication;
};

// Blocking: runs on a blocking thread. The source database's page count at the end of the copy.
platform::Result<std::uint64_t, WalletError> backup_to_file(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination,
                                                            const BackupTuning& tuning, const BackupHooks& hooks = {});

// The error to report for an SQLite failure met while opening or reading the live database.
WalletError backup_source_error(int extended_code, const std::string& text);

}  // namespace kirrow_core::database
