// The wallet session protocol: the opening and its seed exchange, then one request per line (scan,
// checkpoint restore, coinbase replay, execute), each answered by one reply line. Errors other than an
// operation's own end the session; an operation's error is its reply.
#include <cerrno>
#include <unistd.h>

#include "brelm_token_primitives/token_keys.hpp"
#include "platform/hex.hpp"
#include "platform/secure.hpp"
#include "zavi_engine/session.hpp"
#include "../io.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

std::string session_error::Write::message() const { return io::os_error(code); }

namespace {

using SessionStatus = platform::Status<SessionError>;
template <class T>
using SessionResult = platform::Result<T, SessionError>;
using Seed = platform::SecretBytes<64>;
// The full viewing key encoding: not spending authority, but it sees every note of the account.
using AccountId = platform::SecretBytes<96>;

// Four bytes of starting height, 32 of starting tip and 32 of ending tip make the 68.
constexpr std::size_t kRecordHeader = 68;
// Each replayed block adds four bytes, its time.
constexpr std::size_t kMaxRecord = kRecordHeader + 4 * kMaxReplayEntries;

// Straight from the descriptor, so that nothing behind the 64 bytes is taken in.
platform::Status<InputError> read_fd_exact(int fd, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  // A pipe or socket may deliver fewer bytes than asked for, so the loop goes on until the buffer
  // is full.
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      // A signal that interrupts the read is not a failure; the same read is tried again.
      if (errno == EINTR) continue;
      return err(InputError(input_error::Os{errno}));
    }
    // The length asked for is above zero inside the loop, so a result of zero means the input has
    // ended.
    if (n == 0) return err(InputError(input_error::UnexpectedEnd{}));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

SessionResult<Seed> read_session_seed(int fd) {
  std::array<std::uint8_t, 64> bytes{};
  auto read = read_fd_exact(fd, bytes);
  // The bytes move into Seed before the result is tested, so a seed that was cut short is handled
  // like a whole one.
  Seed seed = Seed::take(bytes);
  if (!read) return err(SessionError(session_error::Input{std::move(read).error()}));
  return seed;
}

// Derives the account's viewing key from a seed. The session keeps the one from its opening and
// compares it with that of each signing seed.
SessionResult<AccountId> account_of(const Seed& seed) {
  auto keys = brelm_token_primitives::account_keys_from_secret(seed.span());
  if (!keys) return err(SessionError(session_error::Account{std::move(keys).error()}));
  return AccountId(keys->to_bytes());
}

// A missing member, one of another kind and a request that is not an object all read as nullopt,
// so callers have one case to refuse.
std::optional<std::uint64_t> uint_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.kind == JsonValue::Kind::Object ? v.find(key) : nullptr;
  if (!m || m->kind != JsonValue::Kind::UInt) return std::nullopt;
  return m->uint;
}

// The pointer goes into v and is valid only as long as v is neither changed nor destroyed.
const std::string* string_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.kind == JsonValue::Kind::Object ? v.find(key) : nullptr;
  return m && m->kind == JsonValue::Kind::String ? &m->string : nullptr;
}

// Anything but a JSON true counts as false, so 1 or "true" does not set a flag.
bool true_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.kind == JsonValue::Kind::Object ? v.find(key) : nullptr;
  return m && m->kind == JsonValue::Kind::Bool && m->boolean;
}

// A null member counts as present here, so {"restore_height":null} is routed to restore and
// refused there.
bool has_member(const JsonValue& v, std::string_view key) {
  return v.kind == JsonValue::Kind::Object && v.find(key) != nullptr;
}

// Replaces every member of that name by one with the value.
void set_member(JsonValue& object, const std::string& key, JsonValue value) {
  // Erasing first leaves exactly one member of that name, even if the object already had it.
  std::erase_if(object.object, [&](const auto& m) { return m.first == key; });
  object.object.emplace_back(key, std::move(value));
}

JsonValue position(std::uint32_t height, const std::string& tip) {
  return json_object({{"height", json_uint(height)}, {"tip", json_string(tip)}});
}

// Holds one session's wallet state and its chain position. height_ and tip_ describe the block the
// wallet state stands at, so every step that changes one must change the others. After open,
// exactly one of light_ and wallet_ is set, according to kind_.
class Session {
 public:
  Session(SessionKind kind, int in_fd, int out_fd) : kind_(kind), in_fd_(in_fd), out_fd_(out_fd) {}

  SessionStatus run() {
    // Nothing below works before open: it fills reader_, the wallet state and tip_.
    BRELM_TRY_VOID(open());
    for (;;) {
      // Looking ahead tells an input that ends between requests, which is a normal close, from one
      // that ends inside a line, which is an error.
      auto next = reader_->peek();
      if (!next) return err(SessionError(session_error::Input{std::move(next).error()}));
      if (!next->has_value()) return {};  // the input ended at a line boundary
      auto line = reader_->read_bounded_line(kMaxSessionRequest);
      if (!line) {
        // The reader's own refusal is a line too long or cut off; anything else is a read error.
        if (line.error().is<input_error::Line>()) return err(SessionError(session_error::Request{}));
        return err(SessionError(session_error::Input{std::move(line).error()}));
      }
      auto request = platform::json::parse_json(line.value());
      if (!request) return err(SessionError(session_error::Json{std::move(request).error()}));
      auto reply = handle(request.value());
      if (!reply) return err(std::move(reply).error());
      // The reply is written before the next request is read, so replies follow the order of the
      // requests.
      BRELM_TRY_VOID(write_json_line(out_fd_, reply.value()));
    }
  }

 private:
  // The part that light and full sessions share. It may be called only after open has set one of
  // the two.
  WalletSessionState& core() { return light_ ? light_->core : *wallet_; }

  SessionStatus open() {
    // This line goes out before the seed is read, so the other side can wait for it before
    // sending.
    BRELM_TRY_VOID(write_json_line(out_fd_, json_object({{"opened", json_bool(true)}})));
    auto seed = read_session_seed(in_fd_);
    if (!seed) return err(std::move(seed).error());
    // Derived now because the seed is local to this function; replay needs the key later to check
    // record tags.
    cache_key_ = cache_authentication_key(seed->span());
    // The two light kinds, View and LightSign, share one state type; handle is what keeps a View
    // session from executing.
    if (kind_ == SessionKind::Wallet) {
      auto state = new_wallet_session_state(seed->span());
      if (!state) return err(SessionError(session_error::Open{session_state_error::Scan{std::move(state).error()}}));
      wallet_ = std::move(state).value();
    } else {
      auto state = new_light_session_state(seed->span());
      if (!state) return err(SessionError(session_error::Open{std::move(state).error()}));
      light_ = std::move(state).value();
    }
    auto account = account_of(seed.value());
    if (!account) return err(std::move(account).error());
    account_ = std::move(account).value();
    // The reader comes after the seed on purpose: both use the same descriptor, and a buffering
    // reader made earlier could swallow seed bytes.
    reader_.emplace(in_fd_);
    tip_ = genesis_tip_text();
    return {};
  }

  // The first matching member decides, so a request with both verified_coinbases and
  // restore_height is a replay. Whatever matches none is treated as a scan.
  SessionResult<JsonValue> handle(const JsonValue& request) {
    if (has_member(request, "verified_coinbases")) return replay(request);
    if (has_member(request, "restore_height")) return restore(request);
    if (has_member(request, "execute")) {
      if (kind_ == SessionKind::View) return err(SessionError(session_error::ReadOnly{}));
      return execute(*request.find("execute"));
    }
    return scan(request);
  }

  SessionResult<JsonValue> scan(const JsonValue& r) {
    const auto from_height = uint_member(r, "from_height");
    const std::string* from_tip = string_member(r, "from_tip");
    // The caller must name the position this session stands at. A mismatch means the two sides
    // disagree about the chain, and the session ends.
    if (!from_height || *from_height != height_ || !from_tip || *from_tip != tip_)
      return err(SessionError(session_error::StartingPoint{}));
    const auto height = uint_member(r, "height");
    // The range is tested before the cast, which would turn 4294967296 into 0.
    if (!height || *height > 0xFFFFFFFFu) return err(SessionError(session_error::ScanHeight{}));
    const std::string* tip = string_member(r, "tip");
    if (!tip) return err(SessionError(session_error::MissingTip{}));
    const auto to = static_cast<std::uint32_t>(*height);
    if (to < height_) return err(SessionError(session_error::Backwards{}));
    // A scan to the current height reads no blocks but must name the same tip; it can still take a
    // checkpoint or ask for status.
    if (to > height_) {
      // Checkpoints are made from this same wallet member, so it is made unique before the scan
      // writes to it; otherwise a stored checkpoint could change too.
      BtcWalletState& state = make_wallet_state_unique(core().wallet);
      if (auto scanned = scan_to_tip(state, *state.brelm_keys, *reader_, *core().policy, ChainPosition{height_, tip_},
                                     ChainPosition{to, *tip}, true);
          !scanned)
        return err(SessionError(session_error::Scan{std::move(scanned).error()}));
    } else if (*tip != tip_) {
      return err(SessionError(session_error::ChainTip{}));
    }
    // The position moves only after the scan has succeeded.
    height_ = to;
    tip_ = *tip;
    if (true_member(r, "checkpoint")) {
      // When the list is full the oldest checkpoint makes room, and its position can no longer be
      // restored.
      if (checkpoints_.size() == kMaxCheckpoints) checkpoints_.pop_front();
      checkpoints_.push_back(SessionCheckpoint{tip_, height_, core().wallet});
    }
    // Status is for light sessions; a full wallet session that asks for it gets just height and
    // tip. These two are then set over whatever the status held.
    JsonValue reply = light_ && true_member(r, "status") ? wallet_status(*light_) : json_object({});
    set_member(reply, "height", json_uint(height_));
    set_member(reply, "tip", json_string(tip_));
    return reply;
  }

  SessionResult<JsonValue> restore(const JsonValue& r) {
    const auto height = uint_member(r, "restore_height");
    const std::string* tip = string_member(r, "tip");
    // Starting at end() makes a request without a height or tip fail just like one that names an
    // unknown checkpoint.
    auto found = checkpoints_.end();
    if (height && tip)
      found = std::find_if(checkpoints_.begin(), checkpoints_.end(),
                           [&](const SessionCheckpoint& c) { return c.height == *height && c.tip == *tip; });
    if (found == checkpoints_.end()) return err(SessionError(session_error::Checkpoint{}));
    // Moved out first, because the erase below destroys the element.
    SessionCheckpoint checkpoint = std::move(*found);
    // The restored checkpoint goes along with the later ones: with 100, 110 and 120 stored,
    // restoring 110 leaves 100. Returning to 110 again takes a new checkpoint.
    checkpoints_.erase(found, checkpoints_.end());
    if (light_)
      restore_light_session_state(*light_, std::move(checkpoint.snapshot));
    else
      restore_wallet_session_state(*wallet_, std::move(checkpoint.snapshot));
    height_ = checkpoint.height;
    tip_ = std::move(checkpoint.tip);
    return position(height_, tip_);
  }

  SessionResult<JsonValue> replay(const JsonValue& r) {
    const std::string* text = string_member(r, "verified_coinbases");
    if (!text) return err(SessionError(session_error::Replay{}));
    auto record = platform::hex_decode(*text);
    if (!record) return err(SessionError(session_error::ReplayHex{record.error()}));
    const std::vector<std::uint8_t>& rec = record.value();
    if (rec.size() < kRecordHeader) return err(SessionError(session_error::Replay{}));
    // The height is big-endian, while the times in the entries below are little-endian.
    const std::uint32_t start = static_cast<std::uint32_t>(rec[0]) << 24 | rec[1] << 16 | rec[2] << 8 | rec[3];
    // The header alone is 68 bytes, a multiple of four, so the smallest record that passes is 72
    // bytes, with one entry.
    if (rec.size() < kRecordHeader + 1 || rec.size() > kMaxRecord || rec.size() % 4 != 0 || start != height_)
      return err(SessionError(session_error::ReplayAnchor{}));
    const std::span<const std::uint8_t> bytes(rec);
    // The record must start from the session's own tip as well as its height, since two branches
    // can share a height.
    if (platform::hex_encode(bytes.subspan(4, 32)) != tip_) return err(SessionError(session_error::ReplayAnchor{}));

    const std::string* tag_text = string_member(r, "tag");
    if (!tag_text) return err(SessionError(session_error::MissingTag{}));
    auto tag = platform::hex_decode(*tag_text);
    if (!tag) return err(SessionError(session_error::TagHex{tag.error()}));
    // The tag covers the whole record, header included, under a key derived from the opening seed,
    // so a record tagged under another key is refused.
    const Bytes32 expected = coinbase_replay_tag(cache_key_, bytes);
    // Sizes are compared first because ct_equal takes a single length. It compares in constant
    // time, so the timing does not tell how many bytes matched.
    if (tag->size() != expected.size() || !platform::ct_equal(tag->data(), expected.data(), expected.size()))
      return err(SessionError(session_error::Tag{}));

    const auto entries = replay_entries(bytes.subspan(kRecordHeader));
    // Widened to 64 bits before adding: height 4294967290 plus 10 entries would otherwise wrap to
    // 4 and pass.
    if (std::uint64_t{height_} + entries.size() > 0xFFFFFFFFu) return err(SessionError(session_error::ReplayHeight{}));
    // The record's authentication stands for the headers it was made from: only the per-height steps run.
    BtcWalletState& state = make_wallet_state_unique(core().wallet);
    std::uint32_t h = height_;
    for (const auto& e : entries) {
      ++h;
      // The height is set before ensure_spv_view and the time after it, so that call sees the new
      // height with the time of the block before.
      state.scan_height = h;
      if (auto spv = ensure_spv_view(state, h); !spv) return err(SessionError(session_error::Spv{spv.error()}));
      state.scan_time = e[0] | e[1] << 8 | e[2] << 16 | static_cast<std::uint32_t>(e[3]) << 24;
    }
    // Bytes 36 to 67 hold the ending tip, taken from the record on the strength of its tag.
    tip_ = platform::hex_encode(bytes.subspan(36, 32));
    height_ = h;
    return position(height_, tip_);
  }

  SessionResult<JsonValue> execute(const JsonValue& e) {
    const auto height = uint_member(e, "height");
    const std::string* tip = string_member(e, "tip");
    // The request must name the current height and tip, so that it acts on the state its sender
    // saw. A full wallet session also accepts one that matches a stored review.
    bool bound = height && *height == height_ && tip && *tip == tip_;
    if (!bound && kind_ == SessionKind::Wallet) bound = matches_stored_review(*wallet_, e);
    const std::string* wallet = string_member(e, "wallet");
    if (!bound || !wallet || *wallet != "brelm") return err(SessionError(session_error::Snapshot{}));
    // The exchange is lock-step: the signing seed may only follow our ready line.
    if (reader_->buffered() > 0) return err(SessionError(session_error::Pipelined{}));
    BRELM_TRY_VOID(write_json_line(out_fd_, json_object({{"ready", json_bool(true)}})));
    // This read goes around reader_, which works only because its buffer was just found empty.
    auto seed = read_session_seed(in_fd_);
    if (!seed) return err(std::move(seed).error());
    auto account = account_of(seed.value());
    if (!account) return err(std::move(account).error());
    // The signing seed must belong to the account the session was opened with; otherwise the
    // operation would pair this state with another account's keys.
    if (!account->ct_equal(account_)) return err(SessionError(session_error::AccountChanged{}));
    // Two choices are enough here, because handle has already refused View sessions.
    auto result = kind_ == SessionKind::LightSign ? light_payment_operation(*light_, e, seed->span())
                                                  : btc_session_operation(*wallet_, e, seed->span());
    // A failed operation is an ordinary reply, so the session goes on and the caller may send
    // another request.
    if (!result) return json_object({{"error", json_string(result.error().message())}});
    return json_object({{"result", std::move(result).value()}});
  }

  SessionKind kind_;
  int in_fd_, out_fd_;
  platform::SecretBytes<32> cache_key_;
  AccountId account_;
  std::optional<LightSessionState> light_;
  std::optional<WalletSessionState> wallet_;
  std::optional<InputReader> reader_;
  std::uint32_t height_ = 0;
  std::string tip_;
  // Oldest first, with heights that never fall: scans and replays do not go back, and a restore
  // removes the later entries.
  std::deque<SessionCheckpoint> checkpoints_;
};

}  // namespace

platform::Status<SessionError> write_json_line(int out_fd, const JsonValue& value) {
  platform::json::JsonWriter w;
  w.sorted_value(value);
  std::string line = std::move(w).take();
  // The newline joins the text before writing, so the whole line goes to write_all in one call.
  line += '\n';
  auto written = io::write_all(out_fd, line);
  if (!written) return err(SessionError(session_error::Write{written.error().get_if<io::write_error::Os>()->code}));
  return {};
}

// Returns nullopt for anything that is not exactly an op and a wallet, so an opening with a
// further member is not taken for a session.
std::optional<SessionKind> session_kind(const JsonValue& opening) {
  if (opening.kind != JsonValue::Kind::Object || opening.object.size() != 2) return std::nullopt;
  const std::string* op = string_member(opening, "op");
  const std::string* wallet = string_member(opening, "wallet");
  if (!op || !wallet || *wallet != "brelm") return std::nullopt;
  if (*op == "light-view-session") return SessionKind::View;
  if (*op == "light-sign-session") return SessionKind::LightSign;
  if (*op == "wallet-session") return SessionKind::Wallet;
  return std::nullopt;
}

platform::Status<SessionError> run_session(SessionKind kind, int in_fd, int out_fd) {
  // The session's keys, seeds and states are dropped (and wiped) with it on every path.
  Session session(kind, in_fd, out_fd);
  return session.run();
}

platform::Status<SessionError> run_view_session(int in_fd, int out_fd) {
  return run_session(SessionKind::View, in_fd, out_fd);
}
platform::Status<SessionError> run_sign_session(int in_fd, int out_fd) {
  return run_session(SessionKind::LightSign, in_fd, out_fd);
}
platform::Status<SessionError> run_wallet_session(int in_fd, int out_fd) {
  return run_session(SessionKind::Wallet, in_fd, out_fd);
}

platform::Status<SessionError> run_session_request(const JsonValue& opening, int in_fd, int out_fd) {
  const auto kind = session_kind(opening);
  // Refused before any input or output, so the other side sees no opened line for an opening that
  // is not a session.
  if (!kind) return err(SessionError(session_error::NotSession{}));
  return run_session(*kind, in_fd, out_fd);
}

}  // namespace zavi_engine
