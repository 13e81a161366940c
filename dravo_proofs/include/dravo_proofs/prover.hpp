#pragma once
// The Velmont proving parameters: reading the spend and output parameter files while digesting them,
// the digest check, and the process-wide local prover built from them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dravo_primitives/io.hpp"
#include "groth16/params.hpp"
#include "platform/blake2.hpp"
#include "velmont_crypto/prover.hpp"

namespace dravo_proofs {

using dravo_primitives::IoError;
using dravo_primitives::IoResult;
using dravo_primitives::IoStatus;

// Where parameter bytes come from: reads up to buf.size() bytes, 0 at the end.
class ByteSource {
 public:
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;

 protected:
  ~ByteSource() = default;
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> data) : data_(data) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Every byte read is fed to a BLAKE2b-512 state and counted.
class HashReader {
 public:
  explicit HashReader(ByteSource& source) : source_(source), state_(64) {}
  // Reads up to buf.size() bytes (0 at the end).
  [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf);
  // Exactly buf.size() bytes; "failed to fill whole buffer" once the source ends, after hashing what came.
  [[nodiscard]] IoStatus read_exact(std::span<std::uint8_t> buf);
  std::uint64_t count() const { return count_; }
  // The hex digest of everything read so far (the state goes on).
  std::string hex_digest() const;

 private:
  ByteSource& source_;
  platform::Blake2b state_;
  std::uint64_t count_ = 0;
};

// Reads the source to its end and compares the BLAKE2b-512 hex digest (lower case, exactly) with the
// expected text; the sizes appear in the messages only.
[[nodiscard]] IoStatus check_digest(HashReader& reader, std::string_view expected_digest, std::uint64_t expected_size,
                                    std::string_view name);

struct ParameterFile {
  std::span<const std::uint8_t> bytes;
  std::string_view expected_digest;  // 128 lower-case hex digits
};

// The sizes of Brelm's files (data/params/), named in the digest messages.
inline constexpr std::string_view kSpendFileName = "velmont-spend.params";
inline constexpr std::uint64_t kSpendFileSize = 47'971'608;
inline constexpr std::string_view kOutputFileName = "velmont-output.params";
inline constexpr std::uint64_t kOutputFileSize = 3'540'024;

struct ParsedParameters {
  velmont_crypto::VelmontSpendParameters spend;
  groth16::Groth16PreparedKey spend_vk;
  velmont_crypto::VelmontOutputParameters output;
  groth16::Groth16PreparedKey output_vk;
};

// Unchecked point decoding, digests over the whole files; every failure is fatal.
ParsedParameters parse_parameters(const ParameterFile& spend, const ParameterFile& output);

// The Velmont spend and output prover over one pair of parameter sets.
class LocalProver {
 public:
  explicit LocalProver(velmont_crypto::VelmontProver params) : params_(std::move(params)) {}
  static LocalProver from_files(const ParameterFile& spend, const ParameterFile& output);

  const velmont_crypto::VelmontProver& parameters() const { return params_; }
  groth16::Groth16Proof create_spend_proof(const velmont_crypto::SpendCircuit& circuit,
                                           velmont_crypto::RandomSource& rng) const;
  groth16::Groth16Proof create_output_proof(const velmont_crypto::OutputCircuit& circuit,
                                            velmont_crypto::RandomSource& rng) const;

 private:
  velmont_crypto::VelmontProver params_;
};

// The process-wide prover: built from the files on the first call (later calls share it and ignore
// their arguments).
const LocalProver& local_prover(const ParameterFile& spend, const ParameterFile& output);
// The process-wide copies of the two verifying keys, taken from the prover.
const std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>& verifying_keys(
    const ParameterFile& spend, const ParameterFile& output);

}  // namespace dravo_proofs
