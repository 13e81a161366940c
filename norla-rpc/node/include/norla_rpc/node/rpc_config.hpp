#pragma once
// The [rpc] section: the JSON-RPC and gRPC servers and JSON-RPC authentication. The node reads and writes
// it; the servers here start from it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "norla_rpc/node/socket_addr.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace norla_rpc::node {

struct RpcConfig {
  std::optional<SocketAddr> listen_addr;           // none: no JSON-RPC server
  std::optional<SocketAddr> indexer_listen_addr;   // none: no indexer service
  std::optional<SocketAddr> glimmerd_listen_addr;  // none: no light-wallet service
  std::uint64_t parallel_cpu_threads = 0;
  bool debug_force_finished_sync = false;
  std::filesystem::path cookie_dir;  // default: the node's cache directory
  bool enable_cookie_auth = true;
  std::optional<std::string> rpc_user;
  std::optional<platform::SecretString> rpc_password;
  std::optional<std::filesystem::path> rpc_password_file;  // wins over rpc_password
  std::uint32_t max_response_body_size = 52428800;

  // The defaults; the cookie directory follows the environment at the time of the call.
  static RpcConfig defaults();
  // The password is compared in constant time.
  friend bool operator==(const RpcConfig& a, const RpcConfig& b);
};

struct StaticCredentials {
  std::string user;
  platform::SecretString password;
};

struct StaticCredentialsError {
  enum class Kind : std::uint8_t {
    MissingUser, MissingPassword, EmptyUser, UserContainsColon, EmptyPassword, ReadPasswordFile, ExposedPasswordFile
  };
  Kind kind = Kind::MissingUser;
  std::filesystem::path path;  // ReadPasswordFile, ExposedPasswordFile
  std::error_code source;      // ReadPasswordFile
  std::string refusal;         // ExposedPasswordFile: the path, its mode and the remedy
  std::string message() const;
  std::string debug() const;
};

// Static credentials from rpc_user with rpc_password or rpc_password_file, or none when all three
// are unset. The password file loses its trailing CR and LF characters; one that another user may read or
// write (or that belongs to another user) is refused, naming its path and mode.
[[nodiscard]] platform::Result<std::optional<StaticCredentials>, StaticCredentialsError> resolve_static_credentials(const RpcConfig& config);

}  // namespace norla_rpc::node
