#include "brelm_equihash/tool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "equihash/solver.hpp"
#include "equihash/verify.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace brelm_equihash {

namespace {

constexpr const char* kProgram = "brelm-equihash: ";

std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

int fail(std::FILE* err, const std::string& message) {
  // Nothing more can be done if standard error is gone too; the status still says failure.
  std::fprintf(err, "%s%s\n", kProgram, message.c_str());
  std::fflush(err);
  return 1;
}

// Writes the success line; a failed write or flush is a failure, never status 0.
int succeed(std::FILE* out, std::FILE* err, const std::string& line) {
  errno = 0;
  const bool wrote = std::fputs(line.c_str(), out) >= 0 && std::fputc('\n', out) != EOF;
  const bool flushed = wrote && std::fflush(out) == 0;
  if (!flushed || std::ferror(out)) {
    const int e = errno != 0 ? errno : EIO;
    return fail(err, "cannot write standard output: " + os_error_text(e));
  }
  return 0;
}

int solve(std::span<const std::uint8_t> prefix, std::FILE* out, std::FILE* err) {
  if (prefix.size() != kPrefixLen) return fail(err, "expected exactly 108 bytes of serialized header fields");
  auto target = target_from_compact(read_le32(prefix.data() + kTargetOffset));
  if (!target) return fail(err, target.error().message());
  auto seed = read_seed("/dev/urandom");
  if (!seed) return fail(err, "cannot seed mining nonce: " + seed.error().message());
  std::array<std::uint8_t, 32> nonce = *seed;
  std::uint64_t counter = 0;
  for (int i = 7; i >= 0; --i) counter = (counter << 8) | nonce[i];
  std::vector<std::uint8_t> header(kHeaderLen);
  std::copy(prefix.begin(), prefix.end(), header.begin());
  std::copy(std::begin(kSolutionPrefix), std::end(kSolutionPrefix), header.begin() + kPrefixLen + kNonceLen);
  for (;;) {
    const auto solutions = equihash::solve_pow(prefix, counter, nonce);
    for (const auto& sol : solutions) {
      std::copy(nonce.begin(), nonce.end(), header.begin() + kPrefixLen);
      std::copy(sol.begin(), sol.end(), header.begin() + kPrefixLen + kNonceLen + 3);
      if (!meets_target(pow_hash(header), *target)) continue;
      auto checked = verify_header(header);
      if (!checked) return fail(err, checked.error().message());
      return succeed(out, err, platform::hex_encode(header));
    }
  }
}

}  // namespace

std::string os_error_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

platform::Result<Bytes32, CompactTargetError> target_from_compact(std::uint32_t compact) {
  namespace ce = compact_target_error;
  if (compact & 0x00800000u) return platform::err(CompactTargetError(ce::Negative{}));
  const int e = static_cast<int>(compact >> 24);
  const std::uint8_t mant[3] = {static_cast<std::uint8_t>(compact >> 16), static_cast<std::uint8_t>(compact >> 8),
                                static_cast<std::uint8_t>(compact)};
  Bytes32 t{};
  for (int j = 0; j < 3; ++j) {
    const int at = 32 - e + j;
    if (at > 31) continue;  // shifted out at the low end
    if (at < 0) {
      if (mant[j] != 0) return platform::err(CompactTargetError(ce::Overflow{}));
      continue;
    }
    t[static_cast<std::size_t>(at)] = mant[j];
  }
  if (std::all_of(t.begin(), t.end(), [](std::uint8_t b) { return b == 0; }))
    return platform::err(CompactTargetError(ce::Zero{}));
  return t;
}

Bytes32 pow_hash(std::span<const std::uint8_t> header) {
  const platform::Digest32 d = platform::sha256d(header);
  Bytes32 out;
  std::reverse_copy(d.begin(), d.end(), out.begin());
  return out;
}

bool meets_target(const Bytes32& hash, const Bytes32& target) {
  return hash <= target;  // std::array compares byte by byte, most significant first
}

platform::Result<Bytes32, HeaderCheckError> verify_header(std::span<const std::uint8_t> header) {
  namespace he = header_check_error;
  if (header.size() != kHeaderLen ||
      !std::equal(std::begin(kSolutionPrefix), std::end(kSolutionPrefix), header.begin() + kPrefixLen + kNonceLen))
    return platform::err(HeaderCheckError(he::NotCanonical{}));
  auto ok = equihash::check_solution(200, 9, header.first(kPrefixLen), header.subspan(kPrefixLen, kNonceLen),
                                     header.subspan(kPrefixLen + kNonceLen + 3));
  if (!ok) return platform::err(HeaderCheckError(he::InvalidSolution{ok.error().message()}));
  const Bytes32 hash = pow_hash(header);
  auto target = target_from_compact(read_le32(header.data() + kTargetOffset));
  if (!target) return platform::err(HeaderCheckError(he::Target{target.error()}));
  if (!meets_target(hash, *target)) return platform::err(HeaderCheckError(he::AboveTarget{}));
  return hash;
}

platform::Result<Bytes32, SeedReadError> read_seed(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return platform::err(SeedReadError(seed_read_error::Os{errno}));
  Bytes32 out{};
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return platform::err(SeedReadError(seed_read_error::Os{e}));
    }
    if (r == 0) {
      ::close(fd);
      return platform::err(SeedReadError(seed_read_error::ShortRead{}));
    }
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return out;
}

int run(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  if (args.size() != 2) return fail(err, kUsage);
  // The hex is decoded before the command word is looked at.
  auto bytes = platform::hex_decode(args[1]);
  if (!bytes) return fail(err, "invalid hex: " + bytes.error().message());
  if (args[0] == "verify") {
    auto hash = verify_header(*bytes);
    if (!hash) return fail(err, hash.error().message());
    return succeed(out, err, platform::hex_encode(*hash));
  }
  if (args[0] == "solve") return solve(*bytes, out, err);
  return fail(err, "expected solve or verify");
}

}  // namespace brelm_equihash
