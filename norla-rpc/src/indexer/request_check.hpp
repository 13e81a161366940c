#pragma once
// Request messages checked on their bytes before the generated code decodes them, so that a malformed
// request is answered with the status the protocol prescribes (and the decoder never logs on its own).
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class ServiceDescriptor;
}  // namespace google::protobuf

namespace norla_rpc::indexer::grpc_support {

// The largest request message a method reads.
inline constexpr std::size_t kMaxDecodedMessageBytes = 4 * 1024 * 1024;
// What the transport takes in before the methods see a message; larger ones are the transport's to refuse.
inline constexpr int kTransportMessageCap = 16 * 1024 * 1024;

// Why `bytes` is no valid encoding of `type`: "Type.field: " for each enclosing field, innermost first, then
// the failure ("invalid varint", "buffer underflow", ...). None when the bytes decode.
std::optional<std::string> protobuf_decode_failure(std::string_view bytes, const google::protobuf::Descriptor& type);

// The status of a request message that must not reach its method, or none.
std::optional<grpc::Status> request_refusal(std::string_view bytes, const google::protobuf::Descriptor& type);

// Exposes a generated service's method handlers to the service that serves them.
template <class Generated>
class Exposed : public Generated {
 public:
  grpc::internal::MethodHandler* handler(int index) { return this->GetHandler(index); }
};

// The methods of `descriptor` under their paths, each driven by the generated handler of the same index;
// unary and server-streaming requests are checked before they are decoded, and a compressed request of any
// kind is refused before its method runs. Server-streaming methods are served through the callback API (the
// generated service marks each of them so); the others are synchronous. The generated service must outlive
// this one.
class CheckedService final : public grpc::Service {
 public:
  CheckedService(const google::protobuf::ServiceDescriptor& descriptor,
                 const std::function<grpc::internal::MethodHandler*(int)>& handler_of);

 private:
  std::list<std::string> paths_;  // the method table keeps pointers to these
};

// In a server-streaming method: the status its request was refused with, which the method answers at once
// (it was given an empty request instead). Each call's refusal is taken once.
std::optional<grpc::Status> take_refusal();

// The checked form of the generated service named `full_name`.
std::unique_ptr<grpc::Service> checked_service(const char* full_name,
                                               const std::function<grpc::internal::MethodHandler*(int)>& handler_of);

}  // namespace norla_rpc::indexer::grpc_support
