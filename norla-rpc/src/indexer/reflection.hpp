#pragma once
// The server-reflection service (protocol version v1) over a registry of protocol files: it lists the
// services the files define and answers requests for files by name and for the file defining a symbol.
#include <set>
#include <string>
#include <vector>

#include "reflection_v1.grpc.pb.h"

namespace norla_rpc::indexer {

class ReflectionService final : public grpc::reflection::v1::ServerReflection::Service {
 public:
  // The files by name, as the generated code registered them; the reflection protocol's own file is
  // always added. Fails when a name is unknown.
  [[nodiscard]] static std::unique_ptr<ReflectionService> create(const std::vector<std::string>& files,
                                                                 std::string* error);

  grpc::Status ServerReflectionInfo(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<grpc::reflection::v1::ServerReflectionResponse,
                               grpc::reflection::v1::ServerReflectionRequest>* stream) override;

  const std::vector<std::string>& service_names() const { return services_; }

 private:
  ReflectionService() = default;
  void answer(const grpc::reflection::v1::ServerReflectionRequest& request,
              grpc::reflection::v1::ServerReflectionResponse& response) const;
  const google::protobuf::FileDescriptor* registered_file(const std::string& name) const;
  void add_file_with_dependencies(const google::protobuf::FileDescriptor* file,
                                  grpc::reflection::v1::FileDescriptorResponse& out) const;

  // Every registered file and its dependencies.
  std::set<std::string> files_;
  std::vector<std::string> services_;
};

}  // namespace norla_rpc::indexer
