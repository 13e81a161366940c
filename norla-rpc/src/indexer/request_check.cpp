/*
 * Walks a request's wire bytes against its message descriptor before the generated decoder sees
 * them, building no message, and turns the first fault into a gRPC status. One Reader cursor
 * passes down through merge_message, merge_field and merge_value, which return false at a fault
 * and leave the reason in a shared Error. CheckedService wraps the generated handlers, so the
 * check happens in Deserialize and RunHandler comes after it. For a callback method a refusal
 * travels from Deserialize through handler_data to RunHandler, then through a thread-local to the
 * method, which has to take it on that same thread.
 */
#include "request_check.hpp"

#include <google/protobuf/descriptor.h>
#include <grpc/byte_buffer.h>
#include <grpc/byte_buffer_reader.h>
#include <grpc/compression.h>
#include <grpc/slice.h>
#include <grpcpp/support/method_handler.h>

#include "platform/panic.hpp"

#include <cctype>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The request's `grpc-encoding` as the library parsed it: the library takes the header out of the metadata
// a method sees, and this is the one place left that knows it. Exported by libgrpc, declared only in its
// private headers.
grpc_compression_algorithm grpc_call_test_only_get_compression_algorithm(grpc_call* call);

namespace norla_rpc::indexer::grpc_support {

namespace {

namespace pb = google::protobuf;

// Levels of nesting allowed below the top message. Each nested message or group passes on depth -
// 1, so level 100 runs at depth 0 and one more level is refused. This bounds the native stack a
// request can use.
constexpr int kRecursionLimit = 100;

// The values are the low three bits of a field key, so key() can cast to this type once it has
// ruled out 6 and 7.
enum class Wire : std::uint8_t { Varint = 0, SixtyFourBit = 1, LengthDelimited = 2, StartGroup = 3, EndGroup = 4, ThirtyTwoBit = 5 };

const char* wire_name(Wire w) {
  switch (w) {
    case Wire::Varint: return "Varint";
    case Wire::SixtyFourBit: return "SixtyFourBit";
    case Wire::LengthDelimited: return "LengthDelimited";
    case Wire::StartGroup: return "StartGroup";
    case Wire::EndGroup: return "EndGroup";
    case Wire::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  // Reached only by a value that is no enumerator, which key() refuses before its cast.
  return "";
}

// Each word capitalised only at its start: "BlockID" is "BlockId".
std::string type_name(const pb::Descriptor& d) {
  const std::string& n = d.name();
  std::string out = n;
  for (std::size_t i = 1; i < n.size(); ++i) {
    const bool upper = std::isupper(static_cast<unsigned char>(n[i]));
    const bool prev_upper = std::isupper(static_cast<unsigned char>(n[i - 1]));
    const bool next_lower = i + 1 < n.size() && std::islower(static_cast<unsigned char>(n[i + 1]));
    // The tests read the original name, not the output, so earlier changes don't affect later
    // letters. "HTTPServer" becomes "HttpServer": T, T and P are lowered, while S stays because a
    // lower-case letter follows it.
    if (upper && prev_upper && !next_lower) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[i])));
  }
  return out;
}

// Lower case with underscores between words: "startIndex" is "start_index".
std::string field_name(const pb::FieldDescriptor& f) {
  std::string out;
  const std::string& n = f.name();
  for (std::size_t i = 0; i < n.size(); ++i) {
    const auto c = static_cast<unsigned char>(n[i]);
    if (std::isupper(c)) {
      // Each capital counts as a new word, so "blockID" gives "block_i_d". No underscore is added
      // at the start or after one that is already there.
      if (i > 0 && n[i - 1] != '_') out += '_';
      out += static_cast<char>(std::tolower(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes each sequence to its code point and judges that, not only the bit patterns. An empty
// string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // The string ends in the middle of a sequence.
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Indexed by the number of continuation bytes: the smallest code point that needs that many.
    // The bytes 0xC0 0x80 decode to 0 with one continuation byte, which is below 0x80, so this
    // overlong form is refused. Surrogates and values above 0x10ffff fail on the same line.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

// The reason is set where the fault is found. The stack then grows as the merge_message calls
// return, which is what puts the innermost field first.
struct Error {
  std::vector<std::pair<std::string, std::string>> stack;  // innermost first
  std::string what;
};

// A forward-only cursor over bytes it does not own, so they must outlive it. It checks against the
// end of the whole buffer only; the end of a nested message or packed run is kept by the callers,
// who compare remaining() with a limit.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  std::size_t remaining() const { return b_.size() - pos_; }

  // Seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Running out of
  // bytes and running past ten bytes end in the same error, and the bytes read by then stay
  // consumed.
  bool varint(std::uint64_t& v, Error& e) {
    v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= b_.size()) break;
      const auto byte = static_cast<std::uint8_t>(b_[pos_++]);
      // The tenth byte is shifted by 63, so only its lowest bit fits in 64 bits. A larger byte
      // would overflow or ask for an eleventh.
      if (i == 9 && byte > 1) break;
      v |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    e.what = "invalid varint";
    return false;
  }
  bool skip(std::uint64_t n, Error& e) {
    // Compared in 64 bits before the position moves, so a huge length can neither wrap the
    // position nor be cut short by the cast.
    if (n > remaining()) {
      e.what = "buffer underflow";
      return false;
    }
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool take(std::uint64_t n, std::string_view& out, Error& e) {
    if (n > remaining()) {
      e.what = "buffer underflow";
      return false;
    }
    out = b_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

// Splits a key into field number and wire type: 0x12 is 18, so the wire type is 18 & 7 = 2 and the
// number is 18 >> 3 = 2. Keys are held to 32 bits, which keeps the number below 2^29 and makes the
// later cast to int lossless.
bool key(Reader& r, std::uint32_t& tag, Wire& wire, Error& e) {
  std::uint64_t k = 0;
  if (!r.varint(k, e)) return false;
  if (k > 0xffffffffULL) {
    e.what = "invalid key value: " + std::to_string(k);
    return false;
  }
  const auto w = k & 7;
  if (w > 5) {
    e.what = "invalid wire type value: " + std::to_string(w);
    return false;
  }
  wire = static_cast<Wire>(w);
  tag = static_cast<std::uint32_t>(k >> 3);
  if (tag < 1) {
    e.what = "invalid tag value: 0";
    return false;
  }
  return true;
}

// A mismatch is reported before any byte of the value is read.
bool expect(Wire found, Wire wanted, Error& e) {
  if (found == wanted) return true;
  e.what = std::string("invalid wire type: ") + wire_name(found) + " (expected " + wire_name(wanted) + ")";
  return false;
}

// Steps over a field the descriptor doesn't know, checking only its structure. The tag matters
// just for groups, whose end marker must repeat it. The depth test comes first, so at depth 0 even
// a plain varint is refused.
bool skip_field(Reader& r, Wire wire, std::uint32_t tag, int depth, Error& e) {
  if (depth <= 0) {
    e.what = "recursion limit reached";
    return false;
  }
  std::uint64_t n = 0;
  switch (wire) {
    case Wire::Varint: return r.varint(n, e);
    case Wire::SixtyFourBit: return r.skip(8, e);
    case Wire::ThirtyTwoBit: return r.skip(4, e);
    case Wire::LengthDelimited: return r.varint(n, e) && r.skip(n, e);
    case Wire::StartGroup:
      // A group has no length, so its fields are read one by one until the end marker. If the
      // bytes run out first, key() fails with "invalid varint".
      for (;;) {
        std::uint32_t inner_tag = 0;
        Wire inner = Wire::Varint;
        if (!key(r, inner_tag, inner, e)) return false;
        if (inner == Wire::EndGroup) {
          if (inner_tag != tag) {
            e.what = "unexpected end group tag";
            return false;
          }
          return true;
        }
        if (!skip_field(r, inner, inner_tag, depth - 1, e)) return false;
      }
    // An end marker met here closes no open group; the loop above consumes the matching ones
    // itself.
    case Wire::EndGroup: e.what = "unexpected end group tag"; return false;
  }
  return false;
}

// Declared ahead because merge_value and merge_message call each other for nested messages.
bool merge_message(Reader& r, const pb::Descriptor& d, std::size_t limit, int depth, Error& e);

// One value of a known field as it arrived.
bool merge_value(Reader& r, const pb::FieldDescriptor& f, Wire wire, int depth, Error& e) {
  using T = pb::FieldDescriptor;
  // Holds a length, or a varint whose value is then dropped: no range is checked for a bool, an
  // enum or a 32-bit field.
  std::uint64_t n = 0;
  switch (f.type()) {
    case T::TYPE_INT32: case T::TYPE_INT64: case T::TYPE_UINT32: case T::TYPE_UINT64: case T::TYPE_SINT32:
    case T::TYPE_SINT64: case T::TYPE_BOOL: case T::TYPE_ENUM:
      return expect(wire, Wire::Varint, e) && r.varint(n, e);
    case T::TYPE_FIXED64: case T::TYPE_SFIXED64: case T::TYPE_DOUBLE:
      return expect(wire, Wire::SixtyFourBit, e) && r.skip(8, e);
    case T::TYPE_FIXED32: case T::TYPE_SFIXED32: case T::TYPE_FLOAT:
      return expect(wire, Wire::ThirtyTwoBit, e) && r.skip(4, e);
    case T::TYPE_BYTES: return expect(wire, Wire::LengthDelimited, e) && r.varint(n, e) && r.skip(n, e);
    case T::TYPE_STRING: {
      std::string_view s;
      if (!expect(wire, Wire::LengthDelimited, e) || !r.varint(n, e) || !r.take(n, s, e)) return false;
      if (!valid_utf8(s)) {
        e.what = "invalid string value: data is not UTF-8 encoded";
        return false;
      }
      return true;
    }
    case T::TYPE_MESSAGE: {
      if (!expect(wire, Wire::LengthDelimited, e)) return false;
      // Tested before the length is read, so excessive nesting is reported even if the length is
      // malformed too.
      if (depth <= 0) {
        e.what = "recursion limit reached";
        return false;
      }
      if (!r.varint(n, e)) return false;
      if (n > r.remaining()) {
        e.what = "buffer underflow";
        return false;
      }
      // The end is expressed as bytes left in the whole buffer: with 50 left and a length of 20,
      // the nested message ends when 30 are left. The check above keeps the subtraction from
      // wrapping.
      return merge_message(r, *f.message_type(), r.remaining() - static_cast<std::size_t>(n), depth - 1, e);
    }
    // The contents of a group are not matched against its descriptor; they are stepped over like
    // those of an unknown field.
    case T::TYPE_GROUP: return skip_field(r, wire, static_cast<std::uint32_t>(f.number()), depth, e);
  }
  return true;
}

// Whether the field was declared packed is not asked, so a repeated scalar is accepted in both
// forms.
bool packable(const pb::FieldDescriptor& f) {
  return f.is_repeated() && f.type() != pb::FieldDescriptor::TYPE_STRING && f.type() != pb::FieldDescriptor::TYPE_BYTES &&
         f.type() != pb::FieldDescriptor::TYPE_MESSAGE && f.type() != pb::FieldDescriptor::TYPE_GROUP;
}

bool merge_field(Reader& r, const pb::FieldDescriptor& f, Wire wire, int depth, Error& e) {
  if (packable(f) && wire == Wire::LengthDelimited) {
    std::uint64_t n = 0;
    if (!r.varint(n, e)) return false;
    if (n > r.remaining()) {
      e.what = "buffer underflow";
      return false;
    }
    const std::size_t limit = r.remaining() - static_cast<std::size_t>(n);
    // Packed elements carry no key of their own, so their wire type is derived from the field's
    // type. It is the one merge_value expects for that type.
    const Wire element = f.type() == pb::FieldDescriptor::TYPE_DOUBLE || f.type() == pb::FieldDescriptor::TYPE_FIXED64 ||
                                 f.type() == pb::FieldDescriptor::TYPE_SFIXED64
                             ? Wire::SixtyFourBit
                         : f.type() == pb::FieldDescriptor::TYPE_FLOAT || f.type() == pb::FieldDescriptor::TYPE_FIXED32 ||
                                 f.type() == pb::FieldDescriptor::TYPE_SFIXED32
                             ? Wire::ThirtyTwoBit
                             : Wire::Varint;
    // A run of length zero is valid and skips the loop.
    while (r.remaining() > limit)
      if (!merge_value(r, f, element, depth, e)) return false;
    // The last element may reach past the run. With 10 bytes left and a length of 5 the limit is
    // 5; two fixed32 values leave 2, so the run is refused.
    if (r.remaining() != limit) {
      e.what = "delimited length exceeded";
      return false;
    }
    return true;
  }
  return merge_value(r, f, wire, depth, e);
}

// Fields until only `limit` bytes are left.
bool merge_message(Reader& r, const pb::Descriptor& d, std::size_t limit, int depth, Error& e) {
  while (r.remaining() > limit) {
    std::uint32_t tag = 0;
    Wire wire = Wire::Varint;
    if (!key(r, tag, wire, e)) return false;
    // A known number goes to the typed check, an unknown one is stepped over, so fields added by
    // newer clients are no error.
    if (const auto* f = d.FindFieldByNumber(static_cast<int>(tag))) {
      if (!merge_field(r, *f, wire, depth, e)) {
        // Each enclosing message adds its own entry as the failure passes outward. A fault in a
        // key or an unknown field adds none at its own level.
        e.stack.emplace_back(type_name(d), field_name(*f));
        return false;
      }
    } else if (!skip_field(r, wire, tag, depth, e)) {
      return false;
    }
  }
  // A field ran past this message's end into bytes that belong to the enclosing one.
  if (r.remaining() != limit) {
    e.what = "delimited length exceeded";
    return false;
  }
  return true;
}

// A request whose body is compressed is refused before any of it is read (the server never inflates it).
std::optional<grpc::Status> compression_refusal(grpc_call* call) {
  if (call == nullptr) return std::nullopt;
  const grpc_compression_algorithm algorithm = grpc_call_test_only_get_compression_algorithm(call);
  if (algorithm == GRPC_COMPRESS_NONE) return std::nullopt;
  const char* name = nullptr;
  // An algorithm the library can't name is still refused.
  if (grpc_compression_algorithm_name(algorithm, &name) == 0 || name == nullptr) name = "unknown";
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                      std::string("Content is compressed with `") + name + "` which isn't supported");
}

// The refusal of the request whose callback handler runs on this thread, for its method to answer.
thread_local std::optional<grpc::Status> t_refusal;

// Drives the generated handler; a request that fails its check never reaches the generated decoder.
class CheckedHandler final : public grpc::internal::MethodHandler {
 public:
  CheckedHandler(grpc::internal::MethodHandler* inner, const pb::Descriptor* type, bool callback)
      : inner_(inner), type_(type), callback_(callback) {}
  void RunHandler(const HandlerParameter& param) override {
    // Non-null data is taken as the refusal that Deserialize allocated; the unique_ptr frees it
    // when this call ends.
    if (callback_ && param.internal_data != nullptr) {
      const std::unique_ptr<grpc::Status> refused(static_cast<grpc::Status*>(param.internal_data));
      // Set before the inner handler runs, because the method it calls looks for the refusal on
      // this thread.
      t_refusal = *refused;
      inner_->RunHandler(param);
      // If the method didn't take the refusal, it must not remain for the next call on this
      // thread.
      t_refusal.reset();
      return;
    }
    inner_->RunHandler(param);
  }
  void* Deserialize(grpc_call* call, grpc_byte_buffer* req, grpc::Status* status, void** handler_data) override {
    auto refused = refusal(call, req);
    if (!refused) {
      void* request = inner_->Deserialize(call, req, status, handler_data);
      // Only a callback method whose decoding failed goes on from here; any other result is handed
      // back as it is.
      if (request != nullptr || status->ok() || !callback_) return request;
      refused = *status;  // the decoder's own refusal (no message at all) is answered the same way
    } else if (req != nullptr) {
      // The decoder owns the request bytes it is given; these it never sees.
      grpc_byte_buffer_destroy(req);
    }
    // A synchronous method needs no detour: the status and a null request carry the refusal.
    if (!callback_ || handler_data == nullptr) {
      *status = *refused;
      return nullptr;
    }
    // A callback handler answers a failed decode with a bare UNIMPLEMENTED: it gets an empty request instead
    // and the method answers with the refusal, handed over with the call.
    void* empty = inner_->Deserialize(call, grpc_raw_byte_buffer_create(nullptr, 0), status, nullptr);
    // The refusal is allocated only after this test, so it can't leak when no request exists to go
    // with it.
    if (empty == nullptr) return nullptr;
    *handler_data = new grpc::Status(*refused);
    // RunHandler now owns the stored status and frees it.
    return empty;
  }

 private:
  // Compression is tested first, since compressed bytes would fail the field check with a
  // misleading reason. A missing or unreadable body gives no refusal here and is left to the inner
  // decoder.
  std::optional<grpc::Status> refusal(grpc_call* call, grpc_byte_buffer* req) const {
    if (auto refused = compression_refusal(call)) return refused;
    if (req == nullptr || type_ == nullptr) return std::nullopt;
    grpc_byte_buffer_reader reader;
    if (grpc_byte_buffer_reader_init(&reader, req) == 0) return std::nullopt;
    std::string bytes;
    grpc_slice slice;
    // The body may lie in several slices, while the check needs one contiguous view, so they are
    // joined in a copy. The buffer itself is only read and can still go to the decoder. Each slice
    // comes with a reference that must be dropped.
    while (grpc_byte_buffer_reader_next(&reader, &slice) != 0) {
      bytes.append(reinterpret_cast<const char*>(GRPC_SLICE_START_PTR(slice)), GRPC_SLICE_LENGTH(slice));
      grpc_slice_unref(slice);
    }
    grpc_byte_buffer_reader_destroy(&reader);
    return request_refusal(bytes, *type_);
  }

  // Not owned: it belongs to the generated service.
  grpc::internal::MethodHandler* inner_;
  const pb::Descriptor* type_;
  // True for server-streaming methods, whose refusals the method itself has to answer.
  const bool callback_;
};

// Client-streaming and bidirectional methods read their messages themselves; a compressed stream is
// refused before the method runs.
class PassedHandler final : public grpc::internal::MethodHandler {
 public:
  explicit PassedHandler(grpc::internal::MethodHandler* inner) : inner_(inner) {}
  void RunHandler(const HandlerParameter& param) override {
    if (auto refused = compression_refusal(param.call->call())) {
      // The handler's fixed code is the one compression_refusal uses, so passing only the message
      // loses nothing.
      grpc::internal::ErrorMethodHandler<grpc::StatusCode::UNIMPLEMENTED>(refused->error_message()).RunHandler(param);
      return;
    }
    inner_->RunHandler(param);
  }
  void* Deserialize(grpc_call* call, grpc_byte_buffer* req, grpc::Status* status, void** handler_data) override {
    return inner_->Deserialize(call, req, status, handler_data);
  }

 private:
  grpc::internal::MethodHandler* inner_;
};

}  // namespace

// A limit of 0 means the whole input must be consumed, and empty input is a valid message. A fault
// in field hash of Inner, reached through field inner of Outer, reads "Inner.hash: Outer.inner:
// invalid varint".
std::optional<std::string> protobuf_decode_failure(std::string_view bytes, const google::protobuf::Descriptor& type) {
  Reader r(bytes);
  Error e;
  if (merge_message(r, type, 0, kRecursionLimit, e)) return std::nullopt;
  std::string out;
  for (const auto& [message, field] : e.stack) out += message + "." + field + ": ";
  return out + e.what;
}

// The size is tested first, so an oversized body is not walked. Exactly 4194304 bytes pass this
// test; one more is refused.
std::optional<grpc::Status> request_refusal(std::string_view bytes, const google::protobuf::Descriptor& type) {
  if (bytes.size() > kMaxDecodedMessageBytes)
    return grpc::Status(grpc::StatusCode::OUT_OF_RANGE, "Error, decoded message length too large: found " +
                                                            std::to_string(bytes.size()) + " bytes, the limit is: " +
                                                            std::to_string(kMaxDecodedMessageBytes) + " bytes");
  if (auto failure = protobuf_decode_failure(bytes, type))
    return grpc::Status(grpc::StatusCode::INTERNAL, "failed to decode Protobuf message: " + *failure);
  return std::nullopt;
}

std::optional<grpc::Status> take_refusal() {
  auto out = std::move(t_refusal);
  // A moved-from optional still counts as holding a value, so without this reset a second call
  // would return an emptied status.
  t_refusal.reset();
  return out;
}

// Panics when the name is not in the generated pool. handler_of is called only during construction
// and is not kept, but the handlers it returns are.
std::unique_ptr<grpc::Service> checked_service(const char* full_name,
                                               const std::function<grpc::internal::MethodHandler*(int)>& handler_of) {
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(full_name);
  if (d == nullptr) platform::panic(std::string("no descriptor of the generated service ") + full_name);
  return std::make_unique<CheckedService>(*d, handler_of);
}

CheckedService::CheckedService(const google::protobuf::ServiceDescriptor& descriptor,
                               const std::function<grpc::internal::MethodHandler*(int)>& handler_of) {
  using Type = grpc::internal::RpcMethod::RpcType;
  for (int i = 0; i < descriptor.method_count(); ++i) {
    const auto* m = descriptor.method(i);
    // A list doesn't move its elements as it grows, so the c_str() pointers handed out below stay
    // valid.
    paths_.push_back("/" + descriptor.full_name() + "/" + m->name());
    const Type type = m->client_streaming() ? (m->server_streaming() ? Type::BIDI_STREAMING : Type::CLIENT_STREAMING)
                                            : (m->server_streaming() ? Type::SERVER_STREAMING : Type::NORMAL_RPC);
    grpc::internal::MethodHandler* inner = handler_of(i);
    const bool callback = type == Type::SERVER_STREAMING;
    // A client-streaming method has no single request to check up front, so it gets the wrapper
    // that looks at compression only.
    grpc::internal::MethodHandler* handler = m->client_streaming()
                                                 ? static_cast<grpc::internal::MethodHandler*>(new PassedHandler(inner))
                                                 : new CheckedHandler(inner, m->input_type(), callback);
    // The method object takes ownership of the wrapper and AddMethod takes the method, so nothing
    // is deleted here.
    auto* method = new grpc::internal::RpcServiceMethod(paths_.back().c_str(), type, handler);
    if (callback) method->SetServerApiType(grpc::internal::RpcServiceMethod::ApiType::CALL_BACK);
    AddMethod(method);
  }
}

}  // namespace norla_rpc::indexer::grpc_support
