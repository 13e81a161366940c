#pragma once
// The STREAM payload: 64 KiB plaintext chunks sealed with ChaCha20-Poly1305 under the payload key and a
// nonce of an 11-byte big-endian chunk counter and a last-chunk flag byte.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "age_core/io.hpp"
#include "platform/secret.hpp"

namespace age_core {

inline constexpr std::size_t CHUNK_SIZE = 65536;
inline constexpr std::size_t ENCRYPTED_CHUNK_SIZE = CHUNK_SIZE + 16;

class PayloadStream {
 public:
  // Takes a copy of the key and wipes the source.
  explicit PayloadStream(std::span<std::uint8_t> key);
  ~PayloadStream();
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  friend IoResult<std::vector<std::uint8_t>> age_stream_encrypt_chunk(PayloadStream& s,
                                                                       std::span<const std::uint8_t> chunk, bool last);
  friend IoResult<std::size_t> age_stream_decrypt_chunk(PayloadStream& s, std::span<const std::uint8_t> chunk,
                                                        bool last, std::span<std::uint8_t> out);
  bool is_complete() const { return (lo_ & 1) != 0; }
  // The 12-byte nonce of the next chunk (with the flag as currently set).
  std::array<std::uint8_t, 12> nonce_bytes() const;
  // For tests: place the counter (chunk index) directly.
  void set_counter_for_test(std::uint64_t hi, std::uint64_t lo) { hi_ = hi; lo_ = lo; }

 private:
  void advance();
  std::array<std::uint8_t, 32> key_{};
  std::uint64_t lo_ = 0;  // low 64 bits of the 96-bit nonce value
  std::uint64_t hi_ = 0;  // the upper 32 bits
};

// Seals a chunk of at most CHUNK_SIZE bytes (plaintext || tag) and moves the stream to the next chunk.
[[nodiscard]] IoResult<std::vector<std::uint8_t>> age_stream_encrypt_chunk(PayloadStream& s,
                                                                           std::span<const std::uint8_t> chunk,
                                                                           bool last);
// Opens a chunk of at most ENCRYPTED_CHUNK_SIZE bytes into out (at least chunk - 16 bytes); returns the
// plaintext length.
[[nodiscard]] IoResult<std::size_t> age_stream_decrypt_chunk(PayloadStream& s, std::span<const std::uint8_t> chunk,
                                                             bool last, std::span<std::uint8_t> out);

// Plaintext in, sealed chunks out; finish() seals the last chunk (possibly empty or full).
class PayloadWriter final : public Writer {
 public:
  PayloadWriter(std::span<std::uint8_t> key, Writer& out);
  ~PayloadWriter() override;
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  [[nodiscard]] IoStatus finish();

 private:
  PayloadStream stream_;
  Writer& out_;
  std::vector<std::uint8_t> chunk_;
};

class PayloadReader final : public Reader {
 public:
  // last_chunk_empty_text: the (localised) refusal of an empty last chunk after other chunks.
  PayloadReader(std::span<std::uint8_t> key, Reader& in, std::string last_chunk_empty_text);
  ~PayloadReader() override;
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  PayloadStream stream_;
  Reader& in_;
  std::vector<std::uint8_t> enc_;
  std::size_t enc_len_ = 0;
  std::vector<std::uint8_t> plain_;  // the current chunk's plaintext (wiped when dropped)
  std::size_t plain_len_ = 0;
  bool has_chunk_ = false;
  std::uint64_t pos_ = 0;
  std::string last_chunk_empty_text_;
};

}  // namespace age_core
