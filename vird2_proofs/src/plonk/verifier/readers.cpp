/*
 * Turns the sequential transcript into lists of points and scalars, grouped per proof, and
 * regroups the flat list of instance commitments in the same way. How many elements are read
 * follows from the verifying key and the number of proofs, not from the proof bytes. The two basic
 * readers stop at the first failed read, and the per-proof wrappers convert that failure to a
 * PlonkError.
 */
#include "vird2_proofs/verifier.hpp"

namespace vird2_proofs {

// On failure the points read so far are dropped, while the reader stays where it stopped, so a
// caller should give up on the proof rather than retry.
platform::Result<std::vector<SornaAffine>, TranscriptError> read_points(TranscriptReader& reader, std::size_t n) {
  std::vector<SornaAffine> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto p = reader.read_point();
    if (!p.ok()) return platform::err(std::move(p).error());
    out.push_back(p.value());
  }
  return out;
}

platform::Result<std::vector<Fp>, TranscriptError> read_scalars(TranscriptReader& reader, std::size_t n) {
  std::vector<Fp> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto s = reader.read_scalar();
    if (!s.ok()) return platform::err(std::move(s).error());
    out.push_back(s.value());
  }
  return out;
}

namespace {
// Runs the same read once per proof. The callback captures the reader, so each run continues where
// the previous one ended.
template <class T, class Read>
platform::Result<std::vector<std::vector<T>>, PlonkError> per_proof_lists(std::size_t proofs, Read&& read) {
  return read_per_proof<std::vector<T>>(proofs, [&]() -> platform::Result<std::vector<T>, PlonkError> {
    auto r = read();
    if (!r.ok()) return platform::err(transcript_error(r.error()));
    return std::move(r).value();
  });
}
}  // namespace

platform::Result<std::vector<std::vector<SornaAffine>>, PlonkError> read_advice_commitments(const VerifyingKey& vk,
                                                                                           TranscriptReader& reader,
                                                                                           std::size_t proofs) {
  return per_proof_lists<SornaAffine>(proofs, [&] { return read_points(reader, vk.cs.num_advice_columns); });
}

platform::Result<std::vector<std::vector<Fp>>, PlonkError> read_instance_evaluations(const VerifyingKey& vk,
                                                                                    TranscriptReader& reader,
                                                                                    std::size_t proofs) {
  // One scalar per query, not per column: a column queried at two rotations contributes two
  // evaluations.
  return per_proof_lists<Fp>(proofs, [&] { return read_scalars(reader, vk.cs.instance_queries.size()); });
}

platform::Result<std::vector<std::vector<Fp>>, PlonkError> read_advice_evaluations(const VerifyingKey& vk,
                                                                                  TranscriptReader& reader,
                                                                                  std::size_t proofs) {
  return per_proof_lists<Fp>(proofs, [&] { return read_scalars(reader, vk.cs.advice_queries.size()); });
}

// Cuts the flat list into consecutive runs: counts {1, 2} over three points give {p0} and {p1,
// p2}. The counts must add up to the length of the list exactly.
std::vector<std::vector<SornaAffine>> split_instance_commitments(std::span<const SornaAffine> flat,
                                                                 std::span<const std::size_t> counts) {
  std::vector<std::vector<SornaAffine>> out;
  out.reserve(counts.size());
  std::size_t next = 0;
  for (std::size_t c : counts) {
    // Comparing with the remainder avoids an overflow in next + c, and the subtraction cannot wrap
    // because next never passes flat.size().
    if (c > flat.size() - next) platform::panic("every proof gets its full share of instance commitments");
    out.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(next),
                     flat.begin() + static_cast<std::ptrdiff_t>(next + c));
    next += c;
  }
  if (next != flat.size()) platform::panic("assertion failed: normalized_commitments.next().is_none()");
  return out;
}

}  // namespace vird2_proofs
