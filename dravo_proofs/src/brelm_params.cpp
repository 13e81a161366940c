#include "dravo_proofs/brelm_params.hpp"

#include <fstream>
#include <system_error>

#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace dravo_proofs {

std::vector<std::filesystem::path> parameter_search_dirs() {
  return {std::filesystem::path(BRELM_TREE_PARAMS_DIR), std::filesystem::path(BRELM_INSTALLED_PARAMS_DIR)};
}

std::optional<std::filesystem::path> find_parameter_dir() {
  for (const auto& dir : parameter_search_dirs()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / kSpendFileName, ec) &&
        std::filesystem::is_regular_file(dir / kOutputFileName, ec))
      return dir;
  }
  return std::nullopt;
}

IoStatus check_parameter_bytes(std::span<const std::uint8_t> bytes, std::string_view name,
                               std::uint64_t expected_size, std::string_view expected_sha256) {
  if (bytes.size() != expected_size)
    return platform::err(IoError::invalid_data(std::string(name) + " has " + std::to_string(bytes.size()) +
                                               " bytes, expected " + std::to_string(expected_size)));
  const std::string actual = platform::hex_encode(platform::sha256(bytes));
  if (actual != expected_sha256)
    return platform::err(IoError::invalid_data(std::string(name) + " failed validation:\nexpected SHA-256: " +
                                               std::string(expected_sha256) + ",\nactual SHA-256:   " + actual));
  return {};
}

namespace {

IoResult<std::vector<std::uint8_t>> read_checked(const std::filesystem::path& path, std::string_view name,
                                                 std::uint64_t expected_size, std::string_view expected_sha256) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return platform::err(IoError::other("cannot read " + path.string() + ": " + ec.message()));
  // A file of the wrong size is refused before it is read, so a huge file costs no memory.
  if (size != expected_size)
    return platform::err(IoError::invalid_data(std::string(name) + " has " + std::to_string(size) +
                                               " bytes, expected " + std::to_string(expected_size)));
  std::vector<std::uint8_t> bytes(size);
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f || static_cast<std::uint64_t>(f.gcount()) != size)
    return platform::err(IoError::other("cannot read " + path.string()));
  if (auto s = check_parameter_bytes(bytes, name, expected_size, expected_sha256); !s.ok())
    return platform::err(std::move(s).error());
  return bytes;
}

}  // namespace

IoResult<ParameterBytes> read_parameter_files(const std::filesystem::path& dir) {
  auto spend = read_checked(dir / kSpendFileName, kSpendFileName, kSpendFileSize, kSpendFileSha256);
  if (!spend.ok()) return platform::err(std::move(spend).error());
  auto output = read_checked(dir / kOutputFileName, kOutputFileName, kOutputFileSize, kOutputFileSha256);
  if (!output.ok()) return platform::err(std::move(output).error());
  return ParameterBytes{std::move(spend).value(), std::move(output).value()};
}

IoResult<LocalProver> load_brelm_prover() {
  const auto dir = find_parameter_dir();
  if (!dir) {
    std::string where;
    for (const auto& d : parameter_search_dirs()) where += (where.empty() ? "" : ", ") + d.string();
    return platform::err(IoError::other("the Velmont parameter files are in none of: " + where));
  }
  auto files = read_parameter_files(*dir);
  if (!files.ok()) return platform::err(std::move(files).error());
  // The SHA-256 check passed, so the BLAKE2b digests the parser checks match too.
  return LocalProver::from_files(files->spend_file(), files->output_file());
}

}  // namespace dravo_proofs
