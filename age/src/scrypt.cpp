#include "age/scrypt.hpp"

#include <time.h>

#include <chrono>

#include "age_core/base64.hpp"
#include "age_core/primitives.hpp"
#include "platform/panic.hpp"

namespace age {
namespace {

// The measurement reads this thread's CPU clock: the derivation at work factor 10 lasts about a
// millisecond, so on a busy machine one preemption inside it would make a wall clock read many times the
// work, and an unlock measuring so would refuse its own file's work factor as excessive.
std::optional<std::chrono::nanoseconds> thread_cpu_now() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::nullopt;
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::optional<std::chrono::nanoseconds> time_scrypt(unsigned log_n) {
  const auto start = thread_cpu_now();
  auto r = age_core::age_scrypt({}, log_n, {});
  const auto end = thread_cpu_now();
  if (!r) platform::panic("scrypt at a measuring work factor");
  if (!start || !end || *end < *start) return std::nullopt;
  return *end - *start;
}

using FkResult = platform::Result<FileKey, AgeDecryptError>;

FkResult fail(AgeDecryptError e) { return platform::err(std::move(e)); }

std::vector<std::uint8_t> scrypt_salt(std::span<const std::uint8_t> salt) {
  std::vector<std::uint8_t> s;
  s.reserve(kScryptSaltLabel.size() + salt.size());
  for (char c : kScryptSaltLabel) s.push_back(static_cast<std::uint8_t>(c));
  for (std::uint8_t b : salt) s.push_back(b);
  return s;
}

}  // namespace

std::uint8_t target_scrypt_work_factor() { return target_scrypt_work_factor_with(time_scrypt); }

std::uint8_t target_scrypt_work_factor_with(
    const std::function<std::optional<std::chrono::nanoseconds>(unsigned)>& measure) {
  unsigned log_n = 10;
  auto d = measure(log_n);
  if (!d) return 18;
  while (d->count() == 0 && log_n < 63) {
    ++log_n;
    d = measure(log_n);
    if (!d) return 18;
  }
  const std::chrono::nanoseconds one_second = std::chrono::seconds(1);
  auto t = *d;
  while (t < one_second && log_n < 63) {
    ++log_n;
    t *= 2;
  }
  return static_cast<std::uint8_t>(log_n);
}

std::optional<std::uint8_t> parse_work_factor(std::string_view text) {
  if (text.empty() || text[0] == '0' || text.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

platform::Result<WrapOutput, AgeEncryptError> ScryptRecipient::wrap_file_key(const FileKey& key) {
  std::array<std::uint8_t, 16> salt{};
  age_core::random_bytes(salt);
  // The measured factor is at most 63; scrypt's own limit below that is a derivation failure.
  if (log_n_ >= 64) platform::panic("log_n < 64");
  auto k = age_core::age_scrypt(scrypt_salt(salt), log_n_, pass_.bytes());
  if (!k) platform::panic("scrypt derivation failed");
  AgeStanza st{"scrypt", {age_core::BASE64_NOPAD.encode(salt), std::to_string(log_n_)},
               age_core::age_aead_encrypt(k->span(), key.bytes())};
  // A fresh label that no other recipient carries keeps a passphrase file single-recipient.
  static constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string label;
  while (label.size() < 32) {
    std::uint8_t b[64];
    age_core::random_bytes(b);
    for (std::uint8_t x : b)
      if (x < 248 && label.size() < 32) label.push_back(kAlnum[x % 62]);
  }
  WrapOutput out;
  out.stanzas.push_back(std::move(st));
  out.labels.insert(std::move(label));
  return out;
}

UnwrapResult ScryptIdentity::unwrap_stanza(const AgeStanza& st) {
  using K = AgeDecryptError::Kind;
  if (st.tag != "scrypt") return std::nullopt;
  if (st.args.size() != 2) return fail(K::InvalidHeader);
  auto salt = age_core::BASE64_NOPAD.decode(st.args[0]);
  if (!salt || salt->size() != 16) return fail(K::InvalidHeader);
  auto log_n = parse_work_factor(st.args[1]);
  if (!log_n) return fail(K::InvalidHeader);
  if (st.body.size() != 32) return fail(K::InvalidHeader);
  if (*log_n > max_) return fail(AgeDecryptError::excessive_work(*log_n, target_));
  auto k = age_core::age_scrypt(scrypt_salt(*salt), *log_n, pass_.bytes());
  if (!k) return fail(AgeDecryptError::excessive_work(*log_n, target_));
  auto pt = age_core::age_aead_decrypt(k->span(), 16, st.body);
  if (!pt) return fail(K::DecryptionFailed);
  return FkResult(FileKey::wrap_file_key_copy(std::move(*pt)));
}

}  // namespace age
