/*
 * Encrypts and decrypts a payload as a run of 65536-byte chunks, each sealed with
 * ChaCha20-Poly1305 into 16 more bytes. PayloadStream holds the key and nonce state that both
 * chunk functions use and advance, so chunks must come in order and the flagged last one ends the
 * stream. PayloadWriter holds back up to one full chunk until it knows whether more follows;
 * finish() must be called to seal it as the last. PayloadReader gathers one sealed chunk, opens it
 * and hands out its plaintext piecemeal.
 */
#include "age_core/stream.hpp"

#include <algorithm>

#include "age_core/primitives.hpp"
#include "platform/panic.hpp"

namespace age_core {

PayloadStream::PayloadStream(std::span<std::uint8_t> key) {
  BRELM_ASSERT(key.size() == 32, "payload key is 32 bytes");
  std::copy(key.begin(), key.end(), key_.begin());
  // The caller's buffer is wiped, so a second stream needs its own fresh copy of the key.
  platform::secure_wipe(key.data(), key.size());
}
PayloadStream::~PayloadStream() { platform::secure_wipe(key_.data(), key_.size()); }

// Big-endian layout: 32 bits of hi_, then 64 of lo_. Bytes 0 to 10 are the chunk counter and byte
// 11 is the last-chunk flag.
std::array<std::uint8_t, 12> PayloadStream::nonce_bytes() const {
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 4; ++i) n[i] = static_cast<std::uint8_t>(hi_ >> (8 * (3 - i)));
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(lo_ >> (8 * (7 - i)));
  return n;
}

// The counter starts at bit 8 of lo_, so adding 256 steps it by one and keeps the flag bit. A
// wrapped lo_ is smaller than before and carries into hi_.
void PayloadStream::advance() {
  std::uint64_t old = lo_;
  lo_ += 256;
  if (lo_ < old) {
    ++hi_;
    // nonce_bytes() drops bits of hi_ above 32, so going on would repeat the first nonces under
    // the same key.
    if (hi_ > 0xffffffffull) platform::panic("We overflowed the nonce!");
  }
}

IoResult<std::vector<std::uint8_t>> age_stream_encrypt_chunk(PayloadStream& s, std::span<const std::uint8_t> chunk,
                                                             bool last) {
  BRELM_ASSERT(chunk.size() <= CHUNK_SIZE, "chunk.len() <= CHUNK_SIZE");
  if (s.is_complete()) return platform::err(IoError(IoErrorKind::WriteZero, "last chunk has been processed"));
  if (last) s.lo_ |= 1;
  auto nonce = s.nonce_bytes();
  std::vector<std::uint8_t> out(chunk.size() + 16);
  chacha20poly1305_seal(s.key_, nonce, chunk, out);
  s.advance();
  return out;
}

IoResult<std::size_t> age_stream_decrypt_chunk(PayloadStream& s, std::span<const std::uint8_t> chunk, bool last,
                                               std::span<std::uint8_t> out) {
  BRELM_ASSERT(chunk.size() <= ENCRYPTED_CHUNK_SIZE, "chunk.len() <= ENCRYPTED_CHUNK_SIZE");
  if (s.is_complete()) return platform::err(IoError(IoErrorKind::InvalidData, "last chunk has been processed"));
  if (last) s.lo_ |= 1;
  // Must precede the subtraction below, which would wrap for input shorter than the tag.
  if (chunk.size() < 16) return platform::err(IoError(IoErrorKind::InvalidData, "decryption error"));
  std::size_t n = chunk.size() - 16;
  BRELM_ASSERT(out.size() >= n, "plaintext buffer holds the chunk");
  auto nonce = s.nonce_bytes();
  if (!chacha20poly1305_open(s.key_, nonce, chunk, out.first(n)))
    return platform::err(IoError(IoErrorKind::InvalidData, "decryption error"));
  // Reached on success alone: a failed open leaves the counter in place, so the same chunk can be
  // tried again with last set.
  s.advance();
  return n;
}

PayloadWriter::PayloadWriter(std::span<std::uint8_t> key, Writer& out) : stream_(key), out_(out) {
  // Room for a full chunk up front means no reallocation, which would leave unwiped plaintext
  // behind.
  chunk_.reserve(CHUNK_SIZE);
}
PayloadWriter::~PayloadWriter() { platform::secure_wipe(chunk_.data(), chunk_.capacity()); }

IoResult<std::size_t> PayloadWriter::write(std::span<const std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    if (chunk_.size() == CHUNK_SIZE) {
      // More bytes follow, so the full chunk is not the last one.
      auto sealed = age_stream_encrypt_chunk(stream_, chunk_, false);
      if (!sealed.ok()) return platform::err(std::move(sealed).error());
      auto w = write_all(out_, *sealed);
      if (!w.ok()) return platform::err(std::move(w).error());
      platform::secure_wipe(chunk_.data(), chunk_.size());
      chunk_.clear();
    }
    // Whole chunks with more input after them are sealed straight from the caller's buffer.
    if (chunk_.empty() && buf.size() - done > CHUNK_SIZE) {
      auto sealed = age_stream_encrypt_chunk(stream_, buf.subspan(done, CHUNK_SIZE), false);
      if (!sealed.ok()) return platform::err(std::move(sealed).error());
      auto w = write_all(out_, *sealed);
      if (!w.ok()) return platform::err(std::move(w).error());
      done += CHUNK_SIZE;
      continue;
    }
    // Exactly CHUNK_SIZE remaining bytes end up here, not in the direct path, because they may be
    // the last chunk.
    std::size_t n = std::min(CHUNK_SIZE - chunk_.size(), buf.size() - done);
    chunk_.insert(chunk_.end(), buf.begin() + done, buf.begin() + done + n);
    done += n;
  }
  return buf.size();
}

// An empty payload still yields one sealed chunk of 16 bytes.
IoStatus PayloadWriter::finish() {
  auto sealed = age_stream_encrypt_chunk(stream_, chunk_, true);
  if (!sealed.ok()) return platform::err(std::move(sealed).error());
  platform::secure_wipe(chunk_.data(), chunk_.size());
  chunk_.clear();
  auto w = write_all(out_, *sealed);
  if (!w.ok()) return w;
  return out_.flush();
}

PayloadReader::PayloadReader(std::span<std::uint8_t> key, Reader& in, std::string last_chunk_empty_text)
    : stream_(key), in_(in), enc_(ENCRYPTED_CHUNK_SIZE, 0), plain_(CHUNK_SIZE, 0),
      last_chunk_empty_text_(std::move(last_chunk_empty_text)) {}

PayloadReader::~PayloadReader() { platform::secure_wipe(plain_.data(), plain_.size()); }

IoResult<std::size_t> PayloadReader::read(std::span<std::uint8_t> buf) {
  if (!has_chunk_) {
    // A short read is not the end of input. On an error return enc_len_ keeps the bytes gathered
    // so far, so a later call resumes.
    while (enc_len_ < ENCRYPTED_CHUNK_SIZE) {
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
    bool last = enc_len_ < ENCRYPTED_CHUNK_SIZE;
    std::span<const std::uint8_t> sealed(enc_.data(), enc_len_);
    auto r = age_stream_decrypt_chunk(stream_, sealed, last, plain_);
    // A full-size chunk can also be the last one, which its length doesn't show, so it is tried
    // under both nonces.
    if (!r.ok() && !last) r = age_stream_decrypt_chunk(stream_, sealed, true, plain_);
    enc_len_ = 0;
    if (!r.ok()) return platform::err(std::move(r).error());
    // An empty chunk is valid just as the whole payload; after other data it would give the same
    // plaintext a second encoding.
    if (*r == 0 && pos_ > 0) return platform::err(IoError(IoErrorKind::InvalidData, last_chunk_empty_text_));
    plain_len_ = *r;
    has_chunk_ = true;
  }
  std::size_t off = static_cast<std::size_t>(pos_ % CHUNK_SIZE);
  // A chunk read to its end that is not full is the last one: nothing further.
  if (off >= plain_len_ && !(off == 0 && plain_len_ == CHUNK_SIZE)) return std::size_t{0};
  std::size_t n = std::min(plain_len_ - off, buf.size());
  std::copy_n(plain_.data() + off, n, buf.begin());
  pos_ += n;
  if (pos_ % CHUNK_SIZE == 0 && n > 0) {
    platform::secure_wipe(plain_.data(), plain_len_);
    has_chunk_ = false;
  }
  return n;
}

}  // namespace age_core
