/*
 * Converts between bytes and Base58 by treating the input as one big-endian number and rebuilding
 * it digit by digit in the other base. Leading zero bytes add nothing to that number, so they are
 * counted separately and map one for one to leading '1's. The Check functions wrap this
 * conversion, adding four checksum bytes before encoding and comparing and removing them after
 * decoding.
 */
#include "platform/base58.hpp"

#include <algorithm>

#include "platform/sha256.hpp"

namespace platform {

namespace {
constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The search stops after 58 characters, which keeps the array's closing NUL from matching a '\0'
// in the input.
int digit_of(char c) {
  const char* p = std::find(kAlphabet, kAlphabet + 58, c);
  return p == kAlphabet + 58 ? -1 : static_cast<int>(p - kAlphabet);
}
}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Little-endian base-58 digits of the number.
  std::vector<std::uint8_t> digits;
  // A byte takes log 256 / log 58, about 1.37 digits, so 1.38 per byte plus one avoids regrowth.
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    // Multiplies the number so far by 256 and adds the byte. 0x61 is 97: digit 39, carry 1, then
    // digit 1, which reads back to front as "2g".
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  std::vector<std::uint8_t> num;  // little-endian base-256
  num.reserve(text.size() * 733 / 1000 + 1);
  for (std::size_t i = ones; i < text.size(); ++i) {
    const int v = digit_of(text[i]);
    if (v < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(v);
    for (auto& b : num) {
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      num.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  // The first digit converted is not '1', so num has no high zero byte and the zeros here are
  // exactly the counted ones.
  std::vector<std::uint8_t> out(ones, 0);
  out.insert(out.end(), num.rbegin(), num.rend());
  return out;
}

std::string base58check_encode(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> data(payload.begin(), payload.end());
  const auto check = sha256d(payload);
  data.insert(data.end(), check.begin(), check.begin() + 4);
  return base58_encode(data);
}

std::optional<std::vector<std::uint8_t>> base58check_decode(std::string_view text) {
  auto data = base58_decode(text);
  // The size test also keeps the subtraction below from wrapping.
  if (!data || data->size() < 4) return std::nullopt;
  const std::size_t n = data->size() - 4;
  const auto check = sha256d(std::span<const std::uint8_t>(data->data(), n));
  if (!std::equal(check.begin(), check.begin() + 4, data->begin() + static_cast<std::ptrdiff_t>(n)))
    return std::nullopt;
  data->resize(n);
  return data;
}

}  // namespace platform
