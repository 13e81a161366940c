// Backup segment files of the production network.
#include "norla_state/service/non_finalized_state/backup/brelm.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <unordered_set>

#include "brelm_compact_header/compact_header.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_state/request.hpp"
#include "platform/log.hpp"
#include "platform/publish.hpp"
#include "platform/random.hpp"
#include "platform/sha256.hpp"

namespace norla_state::service::non_finalized_state::backup::brelm {

namespace fsys = std::filesystem;
namespace log = platform::log;

namespace {

// Keeps recent blocks on disk so that non-finalized state can be rebuilt: full runs of best-chain
// blocks go into compressed segment files, the rest into single-block files.
// write_segmented_backup drives writing: it seals runs through write_segment, stores leftovers
// through write_single_block and removes superseded files last. Both writers use
// publish_backup_file, which syncs a file's bytes before it takes its final name.
// restore_backup_segments drives reading: it lists the segments, verifies them with
// read_backup_segment and hands over their blocks. Writer and reader share the codec in
// codec_slot, so its encode and decode must match.
CompactHeaderCodec& codec_slot() {
  // Built on first use, so the order of static initialisation does not matter.
  // install_compact_header_codec later assigns over this same object.
  static CompactHeaderCodec codec = default_compact_header_codec();
  return codec;
}

BackupIoError invalid() { return BackupIoError::invalid_data(kInvalidSegment); }

// The zlib entry points the gzip members use.
struct Zlib {
  // deflateInit2 and inflateInit2 are macros, so the table points at the underscored functions
  // behind them. Callers therefore pass ZLIB_VERSION and sizeof(z_stream) themselves, which zlib
  // checks before it sets up a stream.
  int (*deflate_init2)(z_streamp, int, int, int, int, int, const char*, int) = &::deflateInit2_;
  int (*deflate)(z_streamp, int) = &::deflate;
  int (*deflate_end)(z_streamp) = &::deflateEnd;
  int (*deflate_set_header)(z_streamp, gz_headerp) = &::deflateSetHeader;
  uLong (*deflate_bound)(z_streamp, uLong) = &::deflateBound;
  int (*inflate_init2)(z_streamp, int, const char*, int) = &::inflateInit2_;
  int (*inflate)(z_streamp, int) = &::inflate;
  int (*inflate_end)(z_streamp) = &::inflateEnd;
};

const Zlib& zlib() {
  static const Zlib z;
  return z;
}

BackupIoError inflate_init_failed() { return BackupIoError{BackupIoError::Kind::Other, "inflate init failed"}; }

// Appends the lowest byte first whatever the host's byte order, which le32 reverses: 0x01020304
// becomes 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Loops because write may take fewer bytes than asked: if 4,096 of 10,000 bytes go out, the next
// call starts at offset 4,096 with 5,904 left. An empty span succeeds without a call.
platform::Status<BackupIoError> write_all_fd(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal arrived before a byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return platform::err(BackupIoError::from_errno(errno, "write"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Publishes a backup file in place of any at `destination` through a twin of a fresh random name in the
// segment folder, where a listing clears what an interrupted write left (the backup folder's own listing
// would take a twin there for a block file). `fill` writes the open twin, which is synced before it is
// closed so that those failures keep their own texts; `move_failed` gives the text of a failed move.
platform::Status<BackupIoError> publish_backup_file(
    const fsys::path& segment_dir, const fsys::path& destination,
    const std::function<platform::Status<BackupIoError>(int fd)>& fill,
    const std::function<BackupIoError(const std::error_code&)>& move_failed) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937_64 rng(platform::os_random_u64());
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = kTempPrefix;
    // sizeof counts the closing NUL, so one is taken off to keep the index within the 62 letters
    // and digits.
    for (int i = 0; i < 6; ++i) name.push_back(kChars[rng() % (sizeof(kChars) - 1)]);
    const fsys::path twin = segment_dir / name;
    // The callback can hand back just an error_code, so the full error with its text travels
    // through this variable. It is declared inside the loop so that a new attempt starts with
    // none.
    std::optional<BackupIoError> failed;
    auto published = platform::files::replace_file(
        destination, platform::files::TwinMode::at(twin), [&](const fsys::path& t) -> std::error_code {
          // There is no O_CREAT: the twin must already exist when this callback runs. Write access
          // alone would not do, because write_segment reads the file back through the same
          // descriptor.
          const int fd = ::open(t.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
          if (fd < 0) {
            // Saved first, since building the path text below could change errno.
            const int e = errno;
            failed = BackupIoError::from_errno(e, "create " + t.string());
            return std::error_code(e, std::generic_category());
          }
          auto st = fill(fd);
          if (st.ok() && ::fsync(fd) != 0) st = platform::err(BackupIoError::from_errno(errno, "fsync"));
          // The descriptor is closed even when fill or fsync failed, so it does not leak. A close
          // error is reported when nothing failed earlier; otherwise the first error stands.
          const int closed = ::close(fd) == 0 ? 0 : errno;
          if (st.ok() && closed != 0) st = platform::err(BackupIoError::from_errno(closed, "close"));
          if (st.ok()) return {};
          failed = st.error();
          return std::make_error_code(std::errc::io_error);
        });
    if (published.ok()) return {};
    const platform::files::PublishError& e = published.error();
    using Kind = platform::files::PublishError::Kind;
    switch (e.kind) {
      case Kind::Create:
        // The random name is taken, so another is drawn. Other creation errors would not go away
        // with a new name and end the call at once.
        if (e.error == std::errc::file_exists) continue;
        return platform::err(BackupIoError::from_errno(e.error.value(), "create " + twin.string()));
      // Prefers the error recorded by the callback, which names the step that failed, over the
      // general text of the publish error.
      case Kind::Write: return platform::err(failed ? *failed : BackupIoError{BackupIoError::Kind::Other, e.text()});
      case Kind::Exists:
      case Kind::Publish: return platform::err(move_failed(e.error));
      case Kind::PostPublication:
        return platform::err(BackupIoError::from_errno(e.error.value(), "fsync " + destination.parent_path().string()));
    }
  }
  return platform::err(BackupIoError{BackupIoError::Kind::Other, "no free temporary file name"});
}

platform::Status<BackupIoError> fsync_dir(const fsys::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return platform::err(BackupIoError::from_errno(errno, "open " + dir.string()));
  const int r = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (r != 0) return platform::err(BackupIoError::from_errno(e, "fsync " + dir.string()));
  return {};
}

// Level-1 gzip member with the fixed header fields (mtime 0, OS 255).
platform::Result<std::vector<std::uint8_t>, BackupIoError> gzip(std::span<const std::uint8_t> payload) {
  const Zlib& zl = zlib();
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper instead of a zlib one.
  // GzipReader passes the same sum.
  if (zl.deflate_init2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                       static_cast<int>(sizeof(z_stream))) != Z_OK)
    return platform::err(BackupIoError{BackupIoError::Kind::Other, "deflate init failed"});
  // zlib keeps a pointer to this header, so it must live until deflate has written it. It has to
  // be set after the init and before the first deflate call.
  gz_header h{};
  h.os = 255;
  zl.deflate_set_header(&z, &h);
  // Asked for after the header is set, so that the bound counts it. The buffer has to hold the
  // whole member because deflate is called just once.
  std::vector<std::uint8_t> out(zl.deflate_bound(&z, payload.size()) + 32);
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH gives Z_STREAM_END only if input and trailer both fitted. Another result means an
  // incomplete member, which is refused below.
  const int r = zl.deflate(&z, Z_FINISH);
  const std::size_t n = out.size() - z.avail_out;
  zl.deflate_end(&z);
  if (r != Z_STREAM_END) return platform::err(BackupIoError{BackupIoError::Kind::Other, "deflate failed"});
  out.resize(n);
  return out;
}

// Inflates a whole gzip member held in memory; nothing may follow it.
class GzipReader {
 public:
  // Holds a view, not a copy, so the caller's buffer must outlive the reader. A failed init is
  // remembered in ok_ and reported by the first read that needs data or by finish, as a
  // constructor has no status to return.
  explicit GzipReader(std::span<const std::uint8_t> in) : in_(in) {
    ok_ =
          zlib().inflate_init2(&z_, 15 + 16, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK;
    z_.next_in = const_cast<Bytef*>(in_.data());
    z_.avail_in = static_cast<uInt>(in_.size());
  }
  ~GzipReader() {
    if (ok_) zlib().inflate_end(&z_);
  }
  // zlib's internal state points back at its z_stream, so a copied reader would not work and would
  // free that state twice.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills the whole span or fails, calling inflate as often as needed. Successive calls continue
  // where the last one stopped, which lets the record parser take lengths, headers and bodies in
  // turn.
  platform::Status<BackupIoError> read_exact(std::span<std::uint8_t> out) {
    if (!ok_) return platform::err(inflate_init_failed());
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    while (z_.avail_out > 0) {
      if (ended_) return platform::err(BackupIoError::unexpected_eof("failed to fill whole buffer"));
      const int r = zlib().inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        // The last bytes may arrive together with the end of the stream, so this is no error yet.
        // The loop condition decides: a full span succeeds, and a span still short fails on the
        // next pass.
        ended_ = true;
        continue;
      }
      // No progress and no input left means the file was cut short, which is told apart from
      // damaged data.
      if (r == Z_BUF_ERROR && z_.avail_in == 0)
        return platform::err(BackupIoError::unexpected_eof("unexpected end of gzip stream"));
      if (r != Z_OK)
        return platform::err(BackupIoError::invalid_data(std::string("corrupt gzip stream: ") + (z_.msg ? z_.msg : "error")));
    }
    return {};
  }
  // The payload is over: the trailer was checked and no byte follows the member.
  platform::Status<BackupIoError> finish() {
    std::uint8_t extra = 0;
    if (!ended_) {
      // Offers room for one byte the payload should not have. If the stream ends with that room
      // unused, the payload was exactly as long as the records said. inflate compares the gzip CRC
      // and length before it reports the end.
      z_.next_out = &extra;
      z_.avail_out = 1;
      if (!ok_) return platform::err(inflate_init_failed());
      const int r = zlib().inflate(&z_, Z_FINISH);
      if (r == Z_STREAM_END && z_.avail_out == 1) {
        ended_ = true;
      } else if (r == Z_OK || (r == Z_STREAM_END && z_.avail_out == 0)) {
        return platform::err(invalid());
      } else if (r == Z_BUF_ERROR && z_.avail_in == 0) {
        return platform::err(BackupIoError::unexpected_eof("unexpected end of gzip stream"));
      } else {
        return platform::err(BackupIoError::invalid_data(std::string("corrupt gzip stream: ") + (z_.msg ? z_.msg : "error")));
      }
    }
    // Input left over after the member, such as a second gzip member, makes the file invalid.
    if (z_.avail_in != 0) return platform::err(invalid());
    return {};
  }

 private:
  std::span<const std::uint8_t> in_;
  // Zeroed because zlib reads the allocator fields during init, and null there selects its own
  // allocator.
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

// The bytes are widened before the shift, since a byte of 128 or more moved up by 24 would not fit
// a signed int.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Writes a 72-byte plain head (magic, parent hash, last hash), then one gzip member with the block
// records and a checksum. The group must be non-empty and in chain order. read_backup_segment
// further demands exactly SEGMENT_BLOCK_COUNT blocks ending at a multiple of that count, so
// another group fails the read-back.
platform::Status<BackupIoError> write_segment(const fsys::path& segment_dir,
                                              const std::vector<SharedCvb>& group) {
  const BlockHash last = group.back()->hash;
  std::vector<std::uint8_t> head(kSegmentMagic, kSegmentMagic + 8);
  const auto& parent = group.front()->block->header->previous_block_hash.bytes;
  head.insert(head.end(), parent.begin(), parent.end());
  head.insert(head.end(), last.bytes.begin(), last.bytes.end());

  std::vector<std::uint8_t> payload;
  platform::Sha256 hasher;
  const auto& codec = codec_slot();
  for (const auto& b : group) {
    const auto bytes = encode_backup_block(*b->block, b->chain_value_pool_change.deferred());
    // Hashes the full encoding, not the stored form, so the reader's checksum also proves that
    // compact headers expanded to the original bytes.
    hasher.update(bytes);
    std::optional<std::vector<std::uint8_t>> compact;
    // A compact header replaces the FULL_HEADER_BYTES that follow the first 8 bytes of the
    // encoding. Shorter encodings, or a codec without encode, are stored whole.
    if (bytes.size() >= 8 + FULL_HEADER_BYTES && codec.encode) {
      compact = codec.encode(std::span<const std::uint8_t>(bytes).subspan(8, FULL_HEADER_BYTES));
      // An empty result must be dropped, because a stored length of 0 marks a record kept whole.
      // One above the limit would be refused on reading.
      if (compact && (compact->empty() || compact->size() > MAX_COMPACT_HEADER_BYTES)) compact.reset();
    }
    // Stores the length of the full encoding even when the header is compacted. For example, if
    // FULL_HEADER_BYTES were 1,000, a 5,000-byte block with a 200-byte compact header would take 6
    // + 8 + 200 + 3,992 bytes, yet its length field would say 5,000.
    put_u32(payload, static_cast<std::uint32_t>(bytes.size()));
    if (compact) {
      put_u16(payload, static_cast<std::uint16_t>(compact->size()));
      payload.insert(payload.end(), bytes.begin(), bytes.begin() + 8);
      payload.insert(payload.end(), compact->begin(), compact->end());
      payload.insert(payload.end(), bytes.begin() + 8 + FULL_HEADER_BYTES, bytes.end());
    } else {
      put_u16(payload, 0);
      payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
  }
  const auto first = hasher.finalize();
  // The stored checksum is SHA-256 applied twice: once over the encodings in order, then over that
  // digest.
  const auto checksum = platform::sha256(first);
  payload.insert(payload.end(), checksum.begin(), checksum.end());
  auto member = gzip(payload);
  if (!member.ok()) return platform::err(member.error());

  return publish_backup_file(
      segment_dir, segment_dir / segment_file_name(last),
      [&](int fd) -> platform::Status<BackupIoError> {
        if (auto st = write_all_fd(fd, head); !st.ok()) return st;
        if (auto st = write_all_fd(fd, *member); !st.ok()) return st;
        // Read back what was written before it takes its final name.
        if (::lseek(fd, 0, SEEK_SET) != 0) return platform::err(BackupIoError::from_errno(errno, "seek"));
        // The duplicate shares its file offset with fd, so the seek above makes the read start at
        // byte 0. Closing it leaves fd open for the sync and close in publish_backup_file.
        const int dup = ::dup(fd);
        if (dup < 0) return platform::err(BackupIoError::from_errno(errno, "dup"));
        // Runs the same checks as a restore, so a codec that does not restore a header exactly is
        // caught here. The error stops the publication.
        auto check = read_backup_segment(dup, last);
        ::close(dup);
        if (!check.ok()) return platform::err(check.error());
        return {};
      },
      [](const std::error_code& ec) { return BackupIoError{BackupIoError::Kind::Other, "rename: " + ec.message()}; });
}

// The twin is made in the segment folder although the block file goes to the parent folder. The
// file name is the plain block hash without an extension.
platform::Status<BackupIoError> write_single_block(const fsys::path& dir, const fsys::path& segment_dir,
                                                   const ContextuallyVerifiedBlock& b) {
  const auto bytes = encode_backup_block(*b.block, b.chain_value_pool_change.deferred());
  return publish_backup_file(
      segment_dir, dir / b.hash.to_string(), [&](int fd) { return write_all_fd(fd, bytes); },
      [](const std::error_code&) { return BackupIoError{BackupIoError::Kind::Other, "rename failed"}; });
}

}  // namespace

CompactHeaderCodec default_compact_header_codec() {
  return CompactHeaderCodec{&brelm_compact_header::compact_header_encode, &brelm_compact_header::compact_header_decode};
}
// Replaces the codec for later reads and writes in the process. The assignment takes no lock, so
// it belongs before backup work starts. Segments already on disk need a decode that understands
// their compact headers.
void install_compact_header_codec(CompactHeaderCodec codec) { codec_slot() = std::move(codec); }
const CompactHeaderCodec& compact_header_codec() { return codec_slot(); }

std::string segment_file_name(const BlockHash& last_hash) { return last_hash.to_string() + ".pbs"; }

// Parses and verifies a whole segment, returning its blocks in height order or an error, never a
// partial list. It reads from the descriptor's current offset and leaves the descriptor open for
// the caller to close.
platform::Result<std::vector<SemanticallyVerifiedBlock>, BackupIoError> read_backup_segment(
    int fd, const BlockHash& expected_last_hash) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return platform::err(BackupIoError::from_errno(errno, "stat"));
  // Checked before the reserve, so that an oversized file does not cause a huge allocation.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > MAX_SEGMENT_FILE_BYTES) return platform::err(invalid());
  std::vector<std::uint8_t> file;
  file.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::err(BackupIoError::from_errno(errno, "read"));
    }
    if (n == 0) break;
    file.insert(file.end(), buf, buf + n);
    // Checked again while reading, because the file may have grown since fstat.
    if (file.size() > MAX_SEGMENT_FILE_BYTES) return platform::err(invalid());
  }
  // 72 is 8 bytes of magic plus two 32-byte hashes; the gzip member starts right after them.
  if (file.size() < 72) return platform::err(BackupIoError::unexpected_eof("failed to fill whole buffer"));
  if (std::memcmp(file.data(), kSegmentMagic, 8) != 0) return platform::err(invalid());
  BlockHash parent, last;
  std::memcpy(parent.bytes.data(), file.data() + 8, 32);
  std::memcpy(last.bytes.data(), file.data() + 40, 32);
  // Refuses a file stored under the wrong name before the costly inflating. The hash is compared
  // again with the last decoded block further down.
  if (last != expected_last_hash) return platform::err(invalid());

  GzipReader gz(std::span<const std::uint8_t>(file).subspan(72));
  platform::Sha256 hasher;
  std::vector<SemanticallyVerifiedBlock> out;
  // Starts as the parent named in the file head and moves to the hash of each accepted block, so
  // the blocks must form one unbroken chain.
  BlockHash expected_parent = parent;
  std::optional<std::uint32_t> previous_height;
  const auto& codec = codec_slot();
  for (std::uint32_t i = 0; i < SEGMENT_BLOCK_COUNT; ++i) {
    std::uint8_t lc[6];
    if (auto r = gz.read_exact(lc); !r.ok()) return platform::err(r.error());
    const std::uint32_t len = le32(lc);
    const std::uint16_t clen = static_cast<std::uint16_t>(lc[4] | (lc[5] << 8));
    // Bounds the length before it is used as an allocation size.
    if (len < MIN_RECORD_BYTES || len > MAX_RECORD_BYTES) return platform::err(invalid());
    std::vector<std::uint8_t> bytes;
    if (clen > 0) {
      // The second test leaves at least one byte after the header, so the subtraction for rest
      // below cannot wrap around.
      if (clen > MAX_COMPACT_HEADER_BYTES || len < 8 + FULL_HEADER_BYTES + 1) return platform::err(invalid());
      bytes.resize(8);
      if (auto r = gz.read_exact(bytes); !r.ok()) return platform::err(r.error());
      std::vector<std::uint8_t> compact(clen);
      if (auto r = gz.read_exact(compact); !r.ok()) return platform::err(r.error());
      if (!codec.decode) return platform::err(invalid());
      auto header = codec.decode(compact);
      if (!header || header->size() != FULL_HEADER_BYTES) return platform::err(invalid());
      bytes.insert(bytes.end(), header->begin(), header->end());
      const std::size_t rest = len - 8 - FULL_HEADER_BYTES;
      // Grows the buffer to the full encoded length; the read below fills the part after the
      // 8-byte prefix and the expanded header.
      bytes.resize(len);
      if (auto r = gz.read_exact(std::span<std::uint8_t>(bytes).subspan(8 + FULL_HEADER_BYTES, rest)); !r.ok())
        return platform::err(r.error());
    } else {
      bytes.resize(len);
      if (auto r = gz.read_exact(bytes); !r.ok()) return platform::err(r.error());
    }
    hasher.update(bytes);
    auto decoded = decode_backup_block(bytes);
    if (!decoded.ok()) return platform::err(decoded.error());
    const auto& block = decoded->first;
    const auto height = block->coinbase_height();
    if (!height) return platform::err(invalid());
    if (block->header->previous_block_hash != expected_parent) return platform::err(invalid());
    // The first block must open a run and later ones rise by one. If SEGMENT_BLOCK_COUNT were 100,
    // heights 201 to 300 would pass, while a segment starting at 202 would fail since 202 % 100 is
    // 2.
    if (previous_height ? height->value != *previous_height + 1 : height->value % SEGMENT_BLOCK_COUNT != 1)
      return platform::err(invalid());
    previous_height = height->value;
    SemanticallyVerifiedBlock s = request::semantically_verified_block_new(block);
    std::vector<norla_chain::block::Bytes32> ids;
    for (const auto& h : *s.transaction_hashes) ids.push_back(h.bytes);
    // Ties the transactions to the header, as the block hash chain by itself covers headers. An
    // empty list is refused before a root is computed.
    if (ids.empty() || norla_chain::block::merkle_root_from_ids(ids) != block->header->merkle_root)
      return platform::err(invalid());
    expected_parent = s.hash;
    out.push_back(std::move(s));
  }
  if (out.back().hash != expected_last_hash) return platform::err(invalid());
  std::array<std::uint8_t, 32> checksum{};
  if (auto r = gz.read_exact(checksum); !r.ok()) return platform::err(r.error());
  const auto first = hasher.finalize();
  if (platform::sha256(first) != checksum) return platform::err(invalid());
  if (auto r = gz.finish(); !r.ok()) return platform::err(r.error());
  return out;
}

// Maps last-block hashes to segment paths, skipping unrelated entries instead of failing on them.
// Names with the temporary prefix are never listed, and are deleted just when the caller asks, as
// the restore does.
platform::Result<SegmentMap, BackupIoError> list_backup_segments(const fsys::path& segment_dir,
                                                                 bool delete_temporary_files) {
  std::error_code ec;
  fsys::directory_iterator it(segment_dir, ec);
  if (ec) {
    // A missing folder gets its own kind so that the restore can treat it as nothing to restore
    // and stay silent.
    const auto kind =
        ec == std::errc::no_such_file_or_directory ? BackupIoError::Kind::NotFound : BackupIoError::Kind::Other;
    return platform::err(BackupIoError{kind, ec.message()});
  }
  SegmentMap out;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) return platform::err(BackupIoError{BackupIoError::Kind::Other, ec.message()});
    const std::string name = it->path().filename().string();
    // Does not follow links, so a symbolic link is neither listed as a segment nor deleted as a
    // temporary file.
    const auto status = it->symlink_status(ec);
    if (ec) return platform::err(BackupIoError{BackupIoError::Kind::Other, ec.message()});
    if (name.rfind(kTempPrefix, 0) == 0) {
      if (delete_temporary_files && fsys::is_regular_file(status)) {
        std::error_code rm;
        fsys::remove(it->path(), rm);
        if (rm) log::warn(kBrelmBackupTarget, "could not clean an unpublished Brelm backup file", {{"err", rm.message()}});
      }
      continue;
    }
    if (it->path().extension() != ".pbs" || !fsys::is_regular_file(status)) continue;
    // Reverses segment_file_name: the stem must be the hash of the segment's last block. Names
    // that do not parse are left alone.
    auto hash = BlockHash::from_hex(it->path().stem().string());
    if (!hash.ok()) continue;
    out.emplace(*hash, it->path());
  }
  return out;
}

// Restores what it can: a bad segment is logged and passed over, and the next one is still tried.
// Blocks are added once their whole segment has been verified.
void restore_backup_segments(const fsys::path& dir, RestoredBlocks& restored) {
  auto segments = list_backup_segments(dir / kSegmentDirName, true);
  if (!segments.ok()) {
    if (segments.error().kind != BackupIoError::Kind::NotFound)
      log::warn(kBrelmBackupTarget, "could not open Brelm block backup segments", {{"err", segments.error().message}});
    return;
  }
  for (const auto& [hash, path] : *segments) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      log::warn(kBrelmBackupTarget, "failed to restore Brelm block backup segment",
                {{"err", BackupIoError::from_errno(errno, "open").message}, {"hash", hash.to_string()}});
      continue;
    }
    auto blocks = read_backup_segment(fd, hash);
    ::close(fd);
    if (!blocks.ok()) {
      log::warn(kBrelmBackupTarget, "failed to restore Brelm block backup segment",
                {{"err", blocks.error().message}, {"hash", hash.to_string()}});
      // Deletes the file just for errors classed as corruption. Others, such as a failed open,
      // leave it for a later start.
      if (blocks.error().is_corruption()) {
        std::error_code ec;
        fsys::remove(path, ec);
        if (ec)
          log::warn(kBrelmBackupTarget, "could not evict corrupt Brelm block backup segment",
                    {{"err", ec.message()}, {"hash", hash.to_string()}});
      }
      continue;
    }
    for (auto& b : *blocks) add_restored_block(restored, std::move(b));
  }
}

// Brings the folder in line with the state by writing what is absent first and deleting what is no
// longer needed last. A failure while writing returns before a deletion, so the earlier backup
// files remain. `existing` is taken by value because entries still needed are struck out of it;
// what remains is deleted.
platform::Status<BackupIoError> write_segmented_backup(const fsys::path& dir, const NonFinalizedState& state,
                                                       BackupFileMap existing) {
  const fsys::path segment_dir = dir / kSegmentDirName;
  std::error_code ec;
  fsys::create_directories(segment_dir, ec);
  if (ec) return platform::err(BackupIoError{BackupIoError::Kind::Other, "create " + segment_dir.string() + ": " + ec.message()});
  auto listed = list_backup_segments(segment_dir, false);
  if (!listed.ok()) return platform::err(listed.error());
  SegmentMap segments = std::move(*listed);
  std::unordered_set<BlockHash> seen;

  if (auto best = state.best_chain()) {
    const Height tip = best->non_finalized_tip_height();
    std::vector<SharedCvb> group;
    for (const auto& [h, b] : best->blocks) {
      // The tip is kept out of segments. If the count were 100, blocks 201 to 300 would be sealed
      // once the tip reached 301, and until then be stored singly.
      if (h >= tip) break;
      group.push_back(b);
      if (h.value % SEGMENT_BLOCK_COUNT != 0) continue;
      // A chain may begin in the middle of a run. With a count of 100 and a first height of 150,
      // the group ending at 200 has 51 blocks, so it is dropped here and its blocks become single
      // files.
      if (group.size() == SEGMENT_BLOCK_COUNT) {
        const BlockHash last = group.back()->hash;
        // Erasing a listed segment both shows that it exists and saves it from the deletion at the
        // end. The hash of its last block fixes the blocks before it, so no rewrite is needed.
        if (segments.erase(last) == 0) {
          auto st = write_segment(segment_dir, group);
          if (!st.ok()) return st;
        }
        for (const auto& g : group) seen.insert(g->hash);
      }
      group.clear();
    }
  }
  for (const auto& chain : state.chain_iter()) {
    for (const auto& [h, b] : chain->blocks) {
      // Skips blocks held by a segment and blocks shared with a chain already visited. A segmented
      // block that still has a single file stays in `existing`, so that file is deleted below.
      if (!seen.insert(b->hash).second) continue;
      if (existing.erase(b->hash) != 0) continue;
      auto st = write_single_block(dir, segment_dir, *b);
      if (!st.ok()) return st;
    }
  }
  // Syncs both folders before the deletions, so that a crash cannot keep the removals but lose the
  // new names that replace them. With nothing to delete, this is skipped.
  if (!existing.empty() || !segments.empty()) {
    if (auto st = fsync_dir(segment_dir); !st.ok()) return st;
    if (auto st = fsync_dir(dir); !st.ok()) return st;
  }
  for (const auto& [hash, path] : existing) {
    fsys::remove(path, ec);
    if (ec) return platform::err(BackupIoError{BackupIoError::Kind::Other, "delete " + path.string() + ": " + ec.message()});
  }
  for (const auto& [hash, path] : segments) {
    fsys::remove(path, ec);
    if (ec) return platform::err(BackupIoError{BackupIoError::Kind::Other, "delete " + path.string() + ": " + ec.message()});
  }
  return {};
}

}  // namespace norla_state::service::non_finalized_state::backup::brelm
