/*
 * Turns messages into wire frames and frames back into messages. A frame is the magic at offset 0,
 * the command at 4, the little-endian body length at 16, the checksum at 20, then the body.
 * Incoming bytes collect in an InputBuffer; decode_next calls decode_frame on it until a message
 * comes out or input runs short, and the codec keeps the header fields between calls while a body
 * is still arriving. The two directions share state: what encode has sent decides which compact
 * relay messages decode_frame lets through. Large bodies are parsed on a shared pool while the
 * caller waits.
 */
#include "norla_network/protocol/external/codec.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include "norla_network/address_book.hpp"
#include "norla_network/protocol/external/codec/brelm.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/data_parallel.hpp"
#include "platform/sha256.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

namespace {

enum class Timing { Untimed, Block };

// Bodies below this size parse in about the time a pool job takes to be woken and handed back, and the
// woken pool thread then spins for more work: they are read on the connection's own thread.
constexpr std::size_t kPoolParseMinBytes = 4'096;

// Heavy bodies are parsed as a job on the shared data-parallel pool, so CPU-bound parsing is bounded by the
// pool's size however many connections receive blocks at once. The caller waits for the job, which keeps
// the connection's message order. For a block, the wait is the time until the job starts (none for a small
// body read in place), the duration the whole read, wait included.
template <class Parse>
auto parse_on_pool(Parse&& parse, Timing timing, std::size_t body_size) -> decltype(parse()) {
  using Clock = std::chrono::steady_clock;
  using R = decltype(parse());
  const auto scheduled = Clock::now();
  if (body_size < kPoolParseMinBytes) {
    if (timing == Timing::Block) platform::metrics::record_histogram("norla.net.block.decode.wait_seconds", {}, 0.0);
    auto result = parse();
    if (timing == Timing::Block)
      platform::metrics::record_histogram("norla.net.block.decode.duration_seconds", {},
                                          std::chrono::duration<double>(Clock::now() - scheduled).count());
    return result;
  }
  // The job holds `parse` by reference: the caller does not return before the job has run.
  auto job = std::make_shared<std::packaged_task<R()>>([&parse, scheduled, timing] {
    if (timing == Timing::Block)
      platform::metrics::record_histogram("norla.net.block.decode.wait_seconds", {},
                                          std::chrono::duration<double>(Clock::now() - scheduled).count());
    return parse();
  });
  auto done = job->get_future();
  // A packaged_task cannot be copied, so the closure shares it through the pointer.
  platform::runtime::data_parallel_arena().enqueue([job] { (*job)(); });
  auto result = [&done] {
    try {
      return done.get();  // what the parse threw is rethrown here
    } catch (const std::future_error&) {
      platform::panic("scope has already finished");  // the job was dropped without running
    }
  }();
  // Reached only when the parse returned; one that throws leaves no duration sample.
  if (timing == Timing::Block)
    platform::metrics::record_histogram("norla.net.block.decode.duration_seconds", {},
                                        std::chrono::duration<double>(Clock::now() - scheduled).count());
  return result;
}

constexpr std::size_t kReadHint = 16'384;
constexpr std::size_t kMinGrowth = 32'768;

platform::metrics::Counter& out_bytes() {
  static platform::metrics::Counter c = platform::metrics::counter("dravo.net.out.bytes.total");
  return c;
}
platform::metrics::Counter& in_bytes() {
  static platform::metrics::Counter c = platform::metrics::counter("dravo.net.in.bytes.total");
  return c;
}

// The frame checksum is the first four bytes of the double SHA-256 of the body, for sending and
// receiving alike.
std::array<std::uint8_t, 4> checksum(std::span<const std::uint8_t> body) {
  const auto d = platform::sha256d(body);
  return {d[0], d[1], d[2], d[3]};
}

}  // namespace

void InputBuffer::append(std::span<const std::uint8_t> bytes) {
  // The unread bytes run from head_ to the end of data_; consuming only moves head_. The front is
  // reclaimed here, and only when the new bytes would not fit. With capacity 100, 90 bytes stored
  // and head_ at 60, appending 20 moves the 30 unread bytes to the front and ends at 50 without
  // allocating.
  if (head_ > 0 && data_.size() + bytes.size() > data_.capacity()) {
    // Reuse the consumed front before growing.
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void InputBuffer::consume(std::size_t n) {
  BRELM_ASSERT(n <= size(), "consumed bytes are buffered");
  head_ += n;
  // Once everything is read, the buffer starts again at the front; clear() keeps the capacity for
  // the next read.
  if (head_ == data_.size()) {
    data_.clear();
    head_ = 0;
  }
}

void InputBuffer::reserve_spare(std::size_t n) {
  if (spare_capacity() >= n) return;
  regrow(size() + n);
}

// Moves only the unread bytes into new storage, dropping the consumed front. Spans taken from
// bytes() earlier are no longer valid afterwards. The max keeps a capacity that is too small from
// mattering, since the unread bytes have to fit in any case.
void InputBuffer::regrow(std::size_t capacity) {
  std::vector<std::uint8_t> fresh;
  fresh.reserve(std::max(capacity, size()));
  fresh.insert(fresh.end(), data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end());
  data_ = std::move(fresh);
  head_ = 0;
}

// Judges a blocktxn body by its front alone, the 32-byte block hash and the transaction count, so
// that decode_frame can drop a stray reply without hashing it.
bool matches_pending_request(const PendingBlockTransactions& p, std::span<const std::uint8_t> body,
                             std::chrono::steady_clock::time_point now) {
  // A request without a deadline matches nothing, and a reply arriving exactly at the deadline is
  // already late.
  if (!p.deadline || now >= *p.deadline) return false;
  if (body.size() < 32 || !std::equal(p.block_hash.bytes.begin(), p.block_hash.bytes.end(), body.begin())) return false;
  norla_chain::SliceReader r(body.subspan(32));
  auto n = norla_chain::CompactSizeMessage::dravo_deserialize(r);
  return n.ok() && n->value() == p.index_count;
}

Codec::Codec(norla_chain::parameters::Network network) : magic_(network.magic()) {}

// Packing, counting and the length limit all come before the first byte is appended, so a message
// refused there leaves `out` as it was. A body that fails while being written is cut off again at
// `start`.
Status<SerializationError> Codec::encode(const Message& m, std::vector<std::uint8_t>& out) {
  std::optional<std::vector<std::uint8_t>> packed;
  if (const auto* b = std::get_if<msg::Block>(&m); b != nullptr && packed_blocks_) {
    auto p = codec::brelm::pack_block(*b->block);
    if (!p.ok()) return platform::err(std::move(p).error());
    packed = std::move(p).value();
  }
  std::uint64_t len;
  if (packed) {
    len = packed->size();
  } else {
    // The length stands in front of the body, so the body first runs through a writer that only
    // counts.
    norla_chain::SizeCounter counter;
    auto sized = write_body(m, counter);
    if (!sized.ok()) return sized;
    len = counter.count();
  }
  if (len > max_len_) return platform::err(SerializationError::parse("body length exceeded maximum size"));

  // Remembered for decode_frame, which skips a cmpctblock unless this is set. Each SendCompact
  // replaces the previous answer, so a later one without high bandwidth turns it off again.
  if (const auto* s = std::get_if<msg::SendCompact>(&m))
    requested_high_bandwidth_ = s->high_bandwidth && s->version == 1 && compact_blocks_;
  if (std::holds_alternative<msg::CompactBlock>(m)) sent_compact_block_ = true;
  out_bytes().increment(len + HEADER_LEN);

  const std::size_t start = out.size();
  out.reserve(start + HEADER_LEN + len);
  out.insert(out.end(), magic_.begin(), magic_.end());
  std::array<std::uint8_t, 12> cmd{};
  // A packed block travels under its own command, which tells the receiver to unpack it. A name
  // may have at most 12 bytes; the rest stays zero, so the 11 characters of pblhistory1 leave one
  // zero byte.
  const std::string_view name = packed ? std::string_view("pblhistory1") : command(m);
  std::memcpy(cmd.data(), name.data(), name.size());
  out.insert(out.end(), cmd.begin(), cmd.end());
  const std::uint32_t len32 = static_cast<std::uint32_t>(len);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len32 >> (8 * i)));
  // Holds the place of the checksum, which is filled in at start + 20 once the body is there to be
  // hashed.
  out.insert(out.end(), 4, 0);
  if (packed) {
    out.insert(out.end(), packed->begin(), packed->end());
  } else {
    norla_chain::VecWriter w(out);
    auto written = write_body(m, w);
    if (!written.ok()) {
      out.resize(start);
      return written;
    }
  }
  BRELM_ASSERT(out.size() - start == HEADER_LEN + len, "counted body length matches the written body");
  const auto sum = checksum(std::span<const std::uint8_t>(out).subspan(start + HEADER_LEN));
  std::copy(sum.begin(), sum.end(), out.begin() + static_cast<std::ptrdiff_t>(start + 20));
  return {};
}

// Works in two stages. The header is consumed as soon as it is whole and in_body_ is set, so a
// call that finds a partial body returns Incomplete and the next call goes straight on to the
// body.
Result<Codec::Frame, SerializationError> Codec::decode_frame(InputBuffer& in) {
  if (!in_body_) {
    if (in.size() < HEADER_LEN) return Frame(Incomplete{});
    const auto h = in.bytes();
    if (!std::equal(magic_.begin(), magic_.end(), h.begin()))
      return platform::err(SerializationError::parse("supplied magic did not meet expectations"));
    const std::uint32_t len = static_cast<std::uint32_t>(h[16]) | static_cast<std::uint32_t>(h[17]) << 8 |
                              static_cast<std::uint32_t>(h[18]) << 16 | static_cast<std::uint32_t>(h[19]) << 24;
    // The announced length is limited before any room is reserved for it.
    if (len > max_len_) return platform::err(SerializationError::parse("body length exceeded maximum size"));
    std::copy(h.begin() + 4, h.begin() + 16, command_.begin());
    std::copy(h.begin() + 20, h.begin() + 24, checksum_.begin());
    body_len_ = len;
    in.consume(HEADER_LEN);
    // The whole frame is counted when its header arrives, even if the body is later skipped or
    // refused.
    in_bytes().increment(static_cast<std::uint64_t>(len) + HEADER_LEN);
    // Room for the next read, unless the whole body is already here (then growing would only copy it).
    if (in.size() < len) in.reserve_spare(std::min<std::size_t>(len, kReadHint) + HEADER_LEN);
    in_body_ = true;
  }
  const std::size_t have = in.size();
  if (have < body_len_) {
    // Growth follows the bytes that have arrived, not the length announced: capacity doubles, or
    // rises by kMinGrowth if that is more, and stops at the body plus one header. For a body of
    // 1,000,000 bytes, 10,000 held give 42,768 and 100,000 held give 200,000, plus HEADER_LEN each
    // time.
    const std::size_t want = std::min(body_len_ - have, kReadHint);
    if (in.spare_capacity() < want) in.regrow(std::min(body_len_, have + std::max(have, kMinGrowth)) + HEADER_LEN);
    return Frame(Incomplete{});
  }
  const auto body = in.bytes().subspan(0, body_len_);
  // Cleared before the body is judged, so the next call expects a header whatever becomes of this
  // one.
  in_body_ = false;
  // Drops the body from the buffer on every way out, errors and skips included. It has to happen
  // last: `body` is a view into the buffer, and the parse below, on the pool or not, still reads
  // from it.
  struct Consume {
    InputBuffer& in;
    std::size_t n;
    ~Consume() { in.consume(n); }
  } consume{in, body_len_};

  // Compares all 12 bytes, so a name with anything but zeros after it does not match.
  auto is = [&](std::string_view name) {
    std::array<std::uint8_t, 12> want{};
    std::memcpy(want.data(), name.data(), name.size());
    return want == command_;
  };
  if (compact_blocks_) {
    // Relay messages nobody asked for are dropped before any hashing.
    if (is("getblocktxn") && !sent_compact_block_) return Frame(Skipped{});
    if (is("cmpctblock") && !requested_high_bandwidth_) return Frame(Skipped{});
    if (is("blocktxn")) {
      if (!relay_) return Frame(Skipped{});
      // Held only while the pending request is compared; it is released before the hashing and
      // parsing below.
      platform::SharedLock lock(relay_->lock);
      const auto now = relay_->clock ? relay_->clock->now() : std::chrono::steady_clock::now();
      if (!relay_->pending || !matches_pending_request(*relay_->pending, body, now)) return Frame(Skipped{});
    }
  }
  if (checksum(body) != checksum_)
    return platform::err(SerializationError::parse("supplied message checksum does not match computed checksum"));
  if (is("pblhistory1")) {
    // With packing off, the frame is skipped rather than refused, so the stream goes on with the
    // next one.
    if (!packed_blocks_) return Frame(Skipped{});
    return parse_on_pool([&]() -> Result<Frame, SerializationError> {
      auto bytes = codec::brelm::unpack_block(body);
      if (!bytes.ok()) return platform::err(std::move(bytes).error());
      norla_chain::SliceReader r(*bytes);
      auto block = norla_chain::block::Block::dravo_deserialize(r);
      if (!block.ok()) return platform::err(std::move(block).error());
      // The unpacked bytes must be exactly one block.
      if (!r.empty()) return platform::err(SerializationError::parse("trailing bytes in packed Brelm block"));
      return Frame(Message(msg::Block{std::make_shared<const norla_chain::block::Block>(std::move(block).value())}));
    }, Timing::Block, body.size());
  }
  const auto read = [&] { return read_body(command_, body); };
  // Only blocks are timed. Other bodies that carry transactions may go to the pool as well, and
  // the remaining commands are read right here.
  auto parsed = is("block") ? parse_on_pool(read, Timing::Block, body.size())
                : is("tx") || is("cmpctblock") || is("blocktxn") ? parse_on_pool(read, Timing::Untimed, body.size())
                                                                      : read();
  if (!parsed.ok()) return platform::err(std::move(parsed).error());
  // An empty result from read_body is no error; the frame is passed over.
  if (!parsed->has_value()) return Frame(Skipped{});
  return Frame(std::move(**parsed));
}

Result<std::optional<Message>, SerializationError> Codec::decode(InputBuffer& in) { return decode_next(*this, in); }

// Skipped frames are passed over here, up to a fixed number per call so that one call stays
// bounded. An empty result therefore has two causes: the input ran short, or the limit was
// reached, in which case whole frames may still be buffered.
Result<std::optional<Message>, SerializationError> decode_next(Codec& codec, InputBuffer& buffer) {
  for (std::size_t remaining = MAX_SKIPPED_FRAMES_PER_DECODE; remaining > 0; --remaining) {
    auto f = codec.decode_frame(buffer);
    if (!f.ok()) return platform::err(std::move(f).error());
    if (auto* m = std::get_if<Message>(&*f)) return std::optional<Message>(std::move(*m));
    if (std::holds_alternative<Codec::Incomplete>(*f)) return std::optional<Message>();
  }
  return std::optional<Message>();
}

}  // namespace norla_network
