#include "age_core/stream.hpp"

#include <algorithm>

#include "age_core/primitives.hpp"
#include "platform/panic.hpp"

namespace age_core {

PayloadStream::PayloadStream(std::span<std::uint8_t> key) {
  BRELM_ASSERT(key.size() == 32, "payload key is 32 bytes");
  std::copy(key.begin(), key.end(), key_.begin());
  platform::secure_wipe(key.data(), key.size());
}
PayloadStream::~PayloadStream() { platform::secure_wipe(key_.data(), key_.size()); }

std::array<std::uint8_t, 12> PayloadStream::nonce_bytes() const {
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 4; ++i) n[i] = static_cast<std::uint8_t>(hi_ >> (8 * (3 - i)));
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(lo_ >> (8 * (7 - i)));
  return n;
}

void PayloadStream::advance() {
  std::uint64_t old = lo_;
  lo_ += 256;
  if (lo_ < old) {
    ++hi_;
    if (hi_ > 0xffffffffull) platform::panic("We overflowed the nonce!");
  }
}

IoResult<std::vector<std::uint8_t>> PayloadStream::encrypt_chunk(std::span<const std::uint8_t> chunk, bool last) {
  BRELM_ASSERT(chunk.size() <= kChunkSize, "chunk.len() <= CHUNK_SIZE");
  if (is_complete()) return platform::err(IoError(IoErrorKind::WriteZero, "last chunk has been processed"));
  if (last) lo_ |= 1;
  auto nonce = nonce_bytes();
  std::vector<std::uint8_t> out(chunk.size() + 16);
  chacha20poly1305_seal(key_, nonce, chunk, out);
  advance();
  return out;
}

IoResult<platform::SecretVec> PayloadStream::decrypt_chunk(std::span<const std::uint8_t> chunk, bool last) {
  BRELM_ASSERT(chunk.size() <= kEncryptedChunkSize, "chunk.len() <= ENCRYPTED_CHUNK_SIZE");
  if (is_complete()) return platform::err(IoError(IoErrorKind::InvalidData, "last chunk has been processed"));
  if (last) lo_ |= 1;
  if (chunk.size() < 16) return platform::err(IoError(IoErrorKind::InvalidData, "decryption error"));
  auto nonce = nonce_bytes();
  platform::SecretVec out(chunk.size() - 16);
  if (!chacha20poly1305_open(key_, nonce, chunk, out.span_mut()))
    return platform::err(IoError(IoErrorKind::InvalidData, "decryption error"));
  advance();
  return out;
}

IoResult<std::size_t> PayloadStream::decrypt_chunk_into(std::span<const std::uint8_t> chunk, bool last,
                                                       std::span<std::uint8_t> out) {
  BRELM_ASSERT(chunk.size() <= kEncryptedChunkSize, "chunk.len() <= ENCRYPTED_CHUNK_SIZE");
  if (is_complete()) return platform::err(IoError(IoErrorKind::InvalidData, "last chunk has been processed"));
  if (last) lo_ |= 1;
  if (chunk.size() < 16) return platform::err(IoError(IoErrorKind::InvalidData, "decryption error"));
  std::size_t n = chunk.size() - 16;
  BRELM_ASSERT(out.size() >= n, "plaintext buffer holds the chunk");
  auto nonce = nonce_bytes();
  if (!chacha20poly1305_open(key_, nonce, chunk, out.first(n)))
    return platform::err(IoError(IoErrorKind::InvalidData, "decryption error"));
  advance();
  return n;
}

PayloadWriter::PayloadWriter(std::span<std::uint8_t> key, Writer& out) : stream_(key), out_(out) {
  chunk_.reserve(kChunkSize);
}
PayloadWriter::~PayloadWriter() { platform::secure_wipe(chunk_.data(), chunk_.capacity()); }

IoResult<std::size_t> PayloadWriter::write(std::span<const std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    if (chunk_.size() == kChunkSize) {
      // More bytes follow, so the full chunk is not the last one.
      auto sealed = stream_.encrypt_chunk(chunk_, false);
      if (!sealed.ok()) return platform::err(std::move(sealed).error());
      auto w = write_all(out_, *sealed);
      if (!w.ok()) return platform::err(std::move(w).error());
      platform::secure_wipe(chunk_.data(), chunk_.size());
      chunk_.clear();
    }
    // Whole chunks with more input after them are sealed straight from the caller's buffer.
    if (chunk_.empty() && buf.size() - done > kChunkSize) {
      auto sealed = stream_.encrypt_chunk(buf.subspan(done, kChunkSize), false);
      if (!sealed.ok()) return platform::err(std::move(sealed).error());
      auto w = write_all(out_, *sealed);
      if (!w.ok()) return platform::err(std::move(w).error());
      done += kChunkSize;
      continue;
    }
    std::size_t n = std::min(kChunkSize - chunk_.size(), buf.size() - done);
    chunk_.insert(chunk_.end(), buf.begin() + done, buf.begin() + done + n);
    done += n;
  }
  return buf.size();
}

IoStatus PayloadWriter::finish() {
  auto sealed = stream_.encrypt_chunk(chunk_, true);
  if (!sealed.ok()) return platform::err(std::move(sealed).error());
  platform::secure_wipe(chunk_.data(), chunk_.size());
  chunk_.clear();
  auto w = write_all(out_, *sealed);
  if (!w.ok()) return w;
  return out_.flush();
}

PayloadReader::PayloadReader(std::span<std::uint8_t> key, Reader& in, std::string last_chunk_empty_text)
    : stream_(key), in_(in), enc_(kEncryptedChunkSize, 0), plain_(kChunkSize, 0),
      last_chunk_empty_text_(std::move(last_chunk_empty_text)) {}

PayloadReader::~PayloadReader() { platform::secure_wipe(plain_.data(), plain_.size()); }

IoResult<std::size_t> PayloadReader::read(std::span<std::uint8_t> buf) {
  if (!has_chunk_) {
    while (enc_len_ < kEncryptedChunkSize) {
      auto n = in_.read(std::span<std::uint8_t>(enc_).subspan(enc_len_));
      if (!n.ok()) {
        if (n.error().kind() == IoErrorKind::Interrupted) continue;
        return platform::err(std::move(n).error());
      }
      if (*n == 0) break;
      enc_len_ += *n;
    }
    if (enc_len_ == 0) {
      if (!stream_.is_complete())
        return platform::err(IoError(IoErrorKind::UnexpectedEof, "age file is truncated"));
      return std::size_t{0};
    }
    bool last = enc_len_ < kEncryptedChunkSize;
    std::span<const std::uint8_t> sealed(enc_.data(), enc_len_);
    auto r = stream_.decrypt_chunk_into(sealed, last, plain_);
    if (!r.ok() && !last) r = stream_.decrypt_chunk_into(sealed, true, plain_);
    enc_len_ = 0;
    if (!r.ok()) return platform::err(std::move(r).error());
    if (*r == 0 && pos_ > 0) return platform::err(IoError(IoErrorKind::InvalidData, last_chunk_empty_text_));
    plain_len_ = *r;
    has_chunk_ = true;
  }
  std::size_t off = static_cast<std::size_t>(pos_ % kChunkSize);
  // A chunk read to its end that is not full is the last one: nothing further.
  if (off >= plain_len_ && !(off == 0 && plain_len_ == kChunkSize)) return std::size_t{0};
  std::size_t n = std::min(plain_len_ - off, buf.size());
  std::copy_n(plain_.data() + off, n, buf.begin());
  pos_ += n;
  if (pos_ % kChunkSize == 0 && n > 0) {
    platform::secure_wipe(plain_.data(), plain_len_);
    has_chunk_ = false;
  }
  return n;
}

}  // namespace age_core
