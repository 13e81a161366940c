#pragma once
// Brelm's Velmont parameter files (data/params/ in the tree, <datadir>/brelm/params once installed): their
// digests, where the wallet side finds them, and the checked reading. The files come from a one-party setup
// (dravo_proofs/tools/velmont_params_gen.cpp): whoever ran it could forge Velmont proofs.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "dravo_proofs/prover.hpp"

namespace dravo_proofs {

inline constexpr std::string_view kSpendFileSha256 = "a2131c6da08e24342fdae95d403cae0b15b35a32653108bb60caede8bb96a773";
inline constexpr std::string_view kSpendFileBlake2b =
    "60c0a8f0f781e41965fff1a0cf489486062d09a170f9130dbcfec219be3e90a0c60417d7aaa652cd78820916490c2b6e82f1249baee9c27c95ee4498458775e9";
inline constexpr std::string_view kOutputFileSha256 = "528ff157ce080ccfb995348399d2d7f680629c113506b40575527ec60dda4d67";
inline constexpr std::string_view kOutputFileBlake2b =
    "10cc4180c76c05beeb05f75ce22ba3e18a0be10ecc6a687c2306c67d4435c85c18df41a89a5d89bbf3f1295bee2a8a5ce8874464b60da516d57972c0ce866dec";

// The directories searched, in order: the source tree's data/params, then the installed data directory.
std::vector<std::filesystem::path> parameter_search_dirs();
// The first searched directory holding both files.
std::optional<std::filesystem::path> find_parameter_dir();

struct ParameterBytes {
  std::vector<std::uint8_t> spend, output;
  // The files with the loader's BLAKE2b-512 digests, for parse_parameters and LocalProver::from_files.
  ParameterFile spend_file() const { return {spend, kSpendFileBlake2b}; }
  ParameterFile output_file() const { return {output, kOutputFileBlake2b}; }
};

// Reads both files of `dir`; a missing file, a wrong size or a SHA-256 digest other than the committed one
// is an error naming the file (the bytes are refused before anything parses them).
[[nodiscard]] IoResult<ParameterBytes> read_parameter_files(const std::filesystem::path& dir);
// Checks bytes already in memory the same way.
[[nodiscard]] IoStatus check_parameter_bytes(std::span<const std::uint8_t> bytes, std::string_view name,
                                             std::uint64_t expected_size, std::string_view expected_sha256);

// A prover over the files found by find_parameter_dir (or an error saying where it looked).
[[nodiscard]] IoResult<LocalProver> load_brelm_prover();

}  // namespace dravo_proofs
