#pragma once
// Segment files of the production network's backup: sixteen consecutive best-chain blocks, gzip-compressed
// with a double SHA-256 checksum, published atomically and verified completely when restored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "norla_state/service/non_finalized_state/backup.hpp"

namespace norla_state::service::non_finalized_state::backup::brelm {

inline constexpr const char* kBrelmBackupTarget = "norla_state::service::non_finalized_state::backup::brelm";
inline constexpr std::uint32_t SEGMENT_BLOCK_COUNT = 16;
inline constexpr std::uint64_t MAX_SEGMENT_FILE_BYTES = 32'065'664;
inline constexpr std::uint32_t MIN_RECORD_BYTES = 9;
inline constexpr std::uint32_t MAX_RECORD_BYTES = 2'000'008;
inline constexpr std::uint16_t MAX_COMPACT_HEADER_BYTES = 1484;
inline constexpr std::size_t FULL_HEADER_BYTES = 1487;
inline constexpr const char* kSegmentMagic = "BRESEG01";
inline constexpr const char* kTempPrefix = ".brelm-write-";
inline constexpr const char* kInvalidSegment = "invalid Brelm block backup segment";

// The compact header codec of full production headers (1,487 bytes): by default the chain's compact header
// encoding; an empty codec stores headers plainly and cannot read compact records.
struct CompactHeaderCodec {
  std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)> encode;
  std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)> decode;
};
CompactHeaderCodec default_compact_header_codec();
void install_compact_header_codec(CompactHeaderCodec codec);
const CompactHeaderCodec& compact_header_codec();

// Last block hash -> segment path.
using SegmentMap = std::map<BlockHash, std::filesystem::path>;

[[nodiscard]] platform::Status<BackupIoError> write_segmented_backup(const std::filesystem::path& dir,
                                                                    const NonFinalizedState& state,
                                                                    BackupFileMap existing);
// Reads and verifies a whole segment from an open descriptor (not closed here).
[[nodiscard]] platform::Result<std::vector<SemanticallyVerifiedBlock>, BackupIoError> read_backup_segment(
    int fd, const BlockHash& expected_last_hash);
[[nodiscard]] platform::Result<SegmentMap, BackupIoError> list_backup_segments(const std::filesystem::path& segment_dir,
                                                                              bool delete_temporary_files);
void restore_backup_segments(const std::filesystem::path& dir, RestoredBlocks& restored);

// The segment's file name: the last block hash's display form and ".pbs".
std::string segment_file_name(const BlockHash& last_hash);

}  // namespace norla_state::service::non_finalized_state::backup::brelm
