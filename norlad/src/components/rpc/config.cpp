#include "norlad/components/rpc/config.hpp"

#include <fstream>
#include <iterator>

#include "config/sections.hpp"
#include "platform/secure.hpp"

namespace norlad::config {

namespace {
ConfigResult<std::optional<platform::SecretString>> read_opt_secret(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  if (!*s) return std::optional<platform::SecretString>{};
  return std::optional<platform::SecretString>(platform::SecretString(std::move(**s)));
}

ConfigResult<std::filesystem::path> read_cookie_dir(const toml::node& n) {
  auto s = read_string(n);
  if (!s.ok()) return platform::err(s.error());
  return std::filesystem::path(*s);
}
}  // namespace

ConfigResult<components::rpc::Config> read_rpc(const toml::node& n) {
  using C = components::rpc::Config;
  static const std::vector<Field<C>> fields = {
      field("listen_addr", &C::listen_addr, read_opt_socket_addr),
      field("indexer_listen_addr", &C::indexer_listen_addr, read_opt_socket_addr),
      field("glimmerd_listen_addr", &C::glimmerd_listen_addr, read_opt_socket_addr),
      field("parallel_cpu_threads", &C::parallel_cpu_threads, read_u64),
      field("debug_force_finished_sync", &C::debug_force_finished_sync, read_bool),
      field("cookie_dir", &C::cookie_dir, read_cookie_dir),
      field("enable_cookie_auth", &C::enable_cookie_auth, read_bool),
      field("rpc_user", &C::rpc_user, read_opt_string),
      field("rpc_password", &C::rpc_password, read_opt_secret),
      field("rpc_password_file", &C::rpc_password_file, read_opt_path),
      field("max_response_body_size", &C::max_response_body_size, read_u32),
  };
  return read_record(n, "struct Config", fields, C::defaults());
}

WTable write_rpc(const components::rpc::Config& c) {
  WTable t;
  if (c.listen_addr) put(t, "listen_addr", c.listen_addr->to_string());
  if (c.indexer_listen_addr) put(t, "indexer_listen_addr", c.indexer_listen_addr->to_string());
  if (c.glimmerd_listen_addr) put(t, "glimmerd_listen_addr", c.glimmerd_listen_addr->to_string());
  put(t, "parallel_cpu_threads", u64_value(c.parallel_cpu_threads));
  put(t, "debug_force_finished_sync", c.debug_force_finished_sync);
  put(t, "cookie_dir", path_text(c.cookie_dir));
  put(t, "enable_cookie_auth", c.enable_cookie_auth);
  put_opt(t, "rpc_user", c.rpc_user);
  if (c.rpc_password) put(t, "rpc_password", std::string(c.rpc_password->view()));
  if (c.rpc_password_file) put(t, "rpc_password_file", path_text(*c.rpc_password_file));
  put(t, "max_response_body_size", static_cast<std::int64_t>(c.max_response_body_size));
  return t;
}

}  // namespace norlad::config
