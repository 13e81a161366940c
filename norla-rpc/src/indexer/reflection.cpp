/*
 * Answers gRPC server reflection requests for a chosen set of protocol files. Creation walks the
 * named files and their imports in the generated descriptor pool, recording file names and the
 * services to list. Each request read from the stream then gets one response, built from the pool
 * but limited to the recorded files. A lookup that fails is reported inside its response, so the
 * stream stays open for the next request.
 */
#include "reflection.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <functional>

namespace norla_rpc::indexer {

namespace pb = google::protobuf;
namespace rv1 = grpc::reflection::v1;

namespace {
// Appended to the caller's files, so that the reflection service is listed too.
constexpr const char* kReflectionFile = "reflection_v1.proto";
}

// Returns null at the first name the pool does not know and, if `error` is given, stores the
// reason there. The generated pool knows only files whose generated code is linked into the
// program.
std::unique_ptr<ReflectionService> ReflectionService::create(const std::vector<std::string>& files,
                                                             std::string* error) {
  std::unique_ptr<ReflectionService> r(new ReflectionService());
  std::vector<std::string> all = files;
  all.emplace_back(kReflectionFile);
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  std::function<void(const pb::FileDescriptor*)> add = [&](const pb::FileDescriptor* f) {
    // A file already recorded ends the recursion, so an import shared by several files is walked
    // once.
    if (!r->files_.insert(f->name()).second) return;
    for (int i = 0; i < f->dependency_count(); ++i) add(f->dependency(i));
  };
  for (const auto& name : all) {
    const pb::FileDescriptor* f = pool->FindFileByName(name);
    if (f == nullptr) {
      if (error != nullptr) *error = "unknown protocol file " + name;
      return nullptr;
    }
    add(f);
    // Services are taken from the named files only; those of a file that is merely imported are
    // not listed.
    for (int i = 0; i < f->service_count(); ++i) r->services_.push_back(f->service(i)->full_name());
  }
  return r;
}

// The set is asked first because the pool also finds linked files that were not registered here.
const pb::FileDescriptor* ReflectionService::registered_file(const std::string& name) const {
  if (files_.count(name) == 0) return nullptr;
  return pb::DescriptorPool::generated_pool()->FindFileByName(name);
}

void ReflectionService::add_file_with_dependencies(const pb::FileDescriptor* file,
                                                   rv1::FileDescriptorResponse& out) const {
  // Fresh for each answer, so every response is complete by itself. The file comes first, then its
  // imports depth first: if A imports B and C, and both import D, the order is A, B, D, C.
  std::set<std::string> seen;
  std::function<void(const pb::FileDescriptor*)> add = [&](const pb::FileDescriptor* f) {
    if (!seen.insert(f->name()).second) return;
    pb::FileDescriptorProto proto;
    f->CopyTo(&proto);
    out.add_file_descriptor_proto(proto.SerializeAsString());
    for (int i = 0; i < f->dependency_count(); ++i) add(f->dependency(i));
  };
  add(file);
}

void ReflectionService::answer(const rv1::ServerReflectionRequest& request, rv1::ServerReflectionResponse& response) const {
  response.set_valid_host(request.host());
  *response.mutable_original_request() = request;
  // Puts the error into the response and leaves the call's own status alone.
  auto fail = [&](grpc::StatusCode code, const char* message) {
    auto* e = response.mutable_error_response();
    e->set_error_code(static_cast<int>(code));
    e->set_error_message(message);
  };
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  switch (request.message_request_case()) {
    case rv1::ServerReflectionRequest::kListServices: {
      auto* list = response.mutable_list_services_response();
      for (const auto& s : services_) list->add_service()->set_name(s);
      return;
    }
    case rv1::ServerReflectionRequest::kFileByFilename: {
      const auto* f = registered_file(request.file_by_filename());
      if (f == nullptr) return fail(grpc::StatusCode::NOT_FOUND, "File not found.");
      return add_file_with_dependencies(f, *response.mutable_file_descriptor_response());
    }
    case rv1::ServerReflectionRequest::kFileContainingSymbol: {
      const auto* f = pool->FindFileContainingSymbol(request.file_containing_symbol());
      // A symbol that exists in the pool but outside the registered files gets the same answer as
      // an unknown one.
      if (f == nullptr || files_.count(f->name()) == 0) return fail(grpc::StatusCode::NOT_FOUND, "Symbol not found.");
      return add_file_with_dependencies(f, *response.mutable_file_descriptor_response());
    }
    case rv1::ServerReflectionRequest::kFileContainingExtension:
      // The protocol files define no extensions.
      return fail(grpc::StatusCode::NOT_FOUND, "Extension not found.");
    case rv1::ServerReflectionRequest::kAllExtensionNumbersOfType: {
      const auto* d = pool->FindMessageTypeByName(request.all_extension_numbers_of_type());
      if (d == nullptr || files_.count(d->file()->name()) == 0) {
        return fail(grpc::StatusCode::NOT_FOUND, "Type not found.");
      }
      // The type is named and the list of numbers is left empty, as there are no extensions to
      // report.
      response.mutable_all_extension_numbers_response()->set_base_type_name(d->full_name());
      return;
    }
    case rv1::ServerReflectionRequest::MESSAGE_REQUEST_NOT_SET:
      break;
  }
  fail(grpc::StatusCode::INVALID_ARGUMENT, "Invalid MessageRequest.");
}

grpc::Status ReflectionService::ServerReflectionInfo(
    grpc::ServerContext* context,
    grpc::ServerReaderWriter<rv1::ServerReflectionResponse, rv1::ServerReflectionRequest>* stream) {
  rv1::ServerReflectionRequest request;
  // Read turns false once the client has finished sending or the call has broken off.
  while (stream->Read(&request)) {
    if (context->IsCancelled()) return grpc::Status::CANCELLED;
    rv1::ServerReflectionResponse response;
    answer(request, response);
    // A failed write means the stream is no longer usable, so no further request is read.
    if (!stream->Write(response)) return grpc::Status::CANCELLED;
  }
  return grpc::Status::OK;
}

}  // namespace norla_rpc::indexer
