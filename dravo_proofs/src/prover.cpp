/*
 * Loads a pair of Groth16 parameter files, checks them, and serves proofs and verifying keys from
 * them. parse_parameters parses each file from memory and sends the parsed bytes through a
 * HashReader; check_digest then drains the rest, so the digest covers the whole file. A file that
 * fails to parse or to match ends in a panic. local_prover keeps one loaded prover for the
 * process, and verifying_keys takes its pair from that prover.
 */
#include "dravo_proofs/prover.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace dravo_proofs {

// A count of 0 for a non-empty buffer means the end of the data, which read_exact and check_digest
// rely on to stop. pos_ never passes data_.size(), so the subtraction cannot wrap.
IoResult<std::size_t> SpanSource::read(std::span<std::uint8_t> buf) {
  const std::size_t n = std::min(buf.size(), data_.size() - pos_);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
  pos_ += n;
  return n;
}

IoResult<std::size_t> HashReader::read(std::span<std::uint8_t> buf) {
  auto r = source_.read(buf);
  if (!r.ok()) return r;
  // Only the part just filled is hashed, because a short read leaves old bytes in the rest of buf.
  state_.update(buf.first(r.value()));
  count_ += r.value();
  return r;
}

IoStatus HashReader::read_exact(std::span<std::uint8_t> buf) {
  while (!buf.empty()) {
    auto r = read(buf);
    if (!r.ok()) return platform::err(std::move(r).error());
    // Without this check an exhausted source would keep the loop running forever. Bytes that
    // arrived before the end stay hashed and counted.
    if (r.value() == 0) return platform::err(IoError::unexpected_eof());
    buf = buf.subspan(r.value());
  }
  return {};
}

std::string HashReader::hex_digest() const {
  // Finalizing a copy leaves the running state untouched, so more bytes can still be hashed after
  // a digest was taken.
  platform::Blake2b copy = state_;
  std::array<std::uint8_t, 64> d;
  copy.finalize(d.data());
  return platform::hex_encode(d);
}

// Reads to the end of the source, so the result also includes whatever was hashed through this
// reader before the call. expected_size only appears in the messages; the digest alone decides.
IoStatus check_digest(HashReader& reader, std::string_view expected_digest, std::uint64_t expected_size,
                      std::string_view name) {
  std::array<std::uint8_t, 8192> chunk;
  for (;;) {
    auto r = reader.read(chunk);
    if (!r.ok()) {
      // Starting from a copy keeps the error's kind while its message gains the file name and byte
      // counts.
      IoError e = r.error();
      e.message = std::string(name) + " failed reading:\nexpected: " + std::to_string(expected_size) +
                  " bytes,\nactual:   " + std::to_string(reader.count()) + " bytes from a file,\nerror: " + e.message;
      return platform::err(std::move(e));
    }
    if (r.value() == 0) break;
  }
  const std::string actual = reader.hex_digest();
  if (actual == expected_digest) return {};
  return platform::err(IoError::invalid_data(std::string(name) + " failed validation:\nexpected: " +
                                             std::string(expected_digest) + " hashing " +
                                             std::to_string(expected_size) + " bytes,\nactual:   " + actual +
                                             " hashing " + std::to_string(reader.count()) + " bytes from a file"));
}

namespace {

// Runs the in-memory parameter reader over the file, then passes the bytes it consumed through the
// digesting reader, so the digest covers exactly the file's bytes in order.
template <class Params, class ReadFn>
std::optional<Params> read_params(std::span<const std::uint8_t> file, HashReader& hr, ReadFn&& read_fn) {
  groth16::ByteReader br(file);
  auto p = read_fn(br);
  // The sink holds at most 64 KiB: 150,000 consumed bytes pass as 65,536, 65,536 and 18,928. If
  // the parser consumed nothing the sink is empty, but then the loop does not run either.
  std::vector<std::uint8_t> sink(std::min<std::size_t>(br.position(), 1 << 16));
  for (std::size_t left = br.position(); left > 0;) {
    const std::size_t n = std::min(left, sink.size());
    // hr must be fresh and cover the same bytes as file. The parser's position then never exceeds
    // what hr can deliver, so a failed read here means the two disagree.
    if (!hr.read_exact(std::span(sink).first(n)).ok()) platform::panic("the parameter bytes were just read");
    left -= n;
  }
  if (!p.ok()) return std::nullopt;
  return std::move(p).value();
}

}  // namespace

// Both files are deserialized before either digest is checked, so a truncated file is reported as
// unreadable and not as a mismatch. Bytes after the parameters do not stop the parser and show up
// only in the digest check.
ParsedParameters parse_parameters(const ParameterFile& spend, const ParameterFile& output) {
  SpanSource spend_src(spend.bytes), output_src(output.bytes);
  HashReader spend_hr(spend_src), output_hr(output_src);
  auto sp = read_params<velmont_crypto::VelmontSpendParameters>(
      spend.bytes, spend_hr, [](groth16::ByteReader& r) { return velmont_crypto::velmont_read_spend_parameters(r, false); });
  if (!sp) platform::panic("couldn't deserialize Velmont spend parameters");
  auto op = read_params<velmont_crypto::VelmontOutputParameters>(
      output.bytes, output_hr, [](groth16::ByteReader& r) { return velmont_crypto::velmont_read_output_parameters(r, false); });
  if (!op) platform::panic("couldn't deserialize Velmont output parameters");
  if (auto s = check_digest(spend_hr, spend.expected_digest, kSpendFileSize, kSpendFileName); !s.ok())
    platform::panic("Velmont spend parameter file is not correct, please clean your `~/.dravo-params/` and re-run "
                    "`fetch-params`.: " + s.error().message);
  if (auto s = check_digest(output_hr, output.expected_digest, kOutputFileSize, kOutputFileName); !s.ok())
    platform::panic("Velmont output parameter file is not correct, please clean your `~/.dravo-params/` and re-run "
                    "`fetch-params`.: " + s.error().message);
  // The keys are prepared while sp and op still own their contents, before both are moved into the
  // result.
  auto spend_vk = groth16::prepare_groth16_key(sp->params.vk);
  auto output_vk = groth16::prepare_groth16_key(op->params.vk);
  return ParsedParameters{std::move(*sp), std::move(spend_vk), std::move(*op), std::move(output_vk)};
}

LocalProver LocalProver::from_files(const ParameterFile& spend, const ParameterFile& output) {
  ParsedParameters p = parse_parameters(spend, output);
  return LocalProver(velmont_crypto::VelmontProver{std::move(p.spend), std::move(p.output)});
}

groth16::Groth16Proof LocalProver::create_spend_proof(const velmont_crypto::SpendCircuit& circuit,
                                                      velmont_crypto::RandomSource& rng) const {
  return velmont_crypto::velmont_create_spend_proof(params_.spend, circuit, rng);
}

groth16::Groth16Proof LocalProver::create_output_proof(const velmont_crypto::OutputCircuit& circuit,
                                                       velmont_crypto::RandomSource& rng) const {
  return velmont_crypto::velmont_create_output_proof(params_.output, circuit, rng);
}

// The arguments count only for the call that builds the prover; later calls ignore them and return
// the same object. If loading throws, call_once leaves the flag unset and the next call tries
// again with its own files.
const LocalProver& local_prover(const ParameterFile& spend, const ParameterFile& output) {
  static std::once_flag once;
  static std::optional<LocalProver> prover;
  std::call_once(once, [&] { prover.emplace(LocalProver::from_files(spend, output)); });
  return *prover;
}

const std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>& verifying_keys(
    const ParameterFile& spend, const ParameterFile& output) {
  static std::once_flag once;
  static std::optional<std::pair<groth16::Groth16VerifyingKey, groth16::Groth16VerifyingKey>> keys;
  std::call_once(once, [&] {
    // This nested call_once uses a different flag, so it cannot deadlock with the one around it.
    // The files are ignored here if the prover already exists. In the pair, first is the spend key
    // and second the output key.
    const LocalProver& p = local_prover(spend, output);
    keys.emplace(p.parameters().spend.params.vk, p.parameters().output.params.vk);
  });
  return *keys;
}

}  // namespace dravo_proofs
