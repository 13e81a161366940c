// `kirrow rpc`: one JSON-RPC call to the wallet's own server, its result on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kirrow_core/application/datadir_lock.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/jsonrpc/http_client.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace kirrow_core::commands {

namespace {

constexpr std::string_view kRpcCliTarget = "kirrow_core::commands::rpc_cli";
constexpr std::uint64_t kDefaultTimeoutSecs = 900;

using application::error_localized;
namespace json = platform::json;

WalletError invalid_parameter(const std::string& p) {
  return error_localized(ErrorKind::RpcCli, "err-rpc-cli-invalid-param", {{"parameter", p}});
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The wallet's cookie with the addresses it published with it; a failure as the wallet's error, saying
// what is missing.
platform::Result<platform::jsonrpc::CookieEndpoint, WalletError> read_rpc_endpoint(const std::filesystem::path& datadir) {
  auto endpoint = json_rpc::read_cookie(datadir);
  if (endpoint.ok()) return std::move(endpoint).value();
  const platform::jsonrpc::CookieError& e = endpoint.error();
  // The system's text alone names no file: the path says which one is missing.
  const std::string why = e.kind == platform::jsonrpc::CookieError::Kind::Read
                              ? e.source.message() + " (" + e.path.string() + ")"
                              : e.message();
  return platform::err(error_localized(ErrorKind::RpcCli, "err-rpc-cli-no-endpoint",
                                       {{"datadir", datadir.string()},
                                        {"error", i18n::localize("rpc-cookie-read-failed", {{"error", why}})}}));
}

// "@path" parameters: the first line, line endings removed, as a JSON string.
platform::Result<std::string, WalletError> read_param_file(const std::string& path, std::stop_token stop,
                                                          std::string_view prompt_id = "rpc-cli-param-prompt") {
  auto failed = [&](const std::string& error) {
    return error_localized(ErrorKind::RpcCli, "err-rpc-cli-param-read-failed", {{"path", path}, {"error", error}});
  };
  platform::SecretVec bytes;
  if (path == "-" && ::isatty(STDIN_FILENO) != 0) {
    auto typed = prompt_secret(i18n::localize(prompt_id), stop);
    if (!typed.ok()) return platform::err(failed(application::wallet_error_display(typed.error())));
    bytes = std::move(typed.value());
  } else {
    const bool is_stdin = path == "-";
    const int fd = is_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::err(failed(std::strerror(errno)));
    auto line = read_line(fd, false, stop);
    if (!is_stdin) ::close(fd);
    if (!line.ok()) return platform::err(failed(std::strerror(line.error())));
    bytes = std::move(line.value().bytes);
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (!platform::is_valid_utf8(text)) return platform::err(failed("stream did not contain valid UTF-8"));
  json::JsonWriter w;
  w.string(text);
  return std::move(w).take();
}

void sort_keys(json::JsonValue& v) {
  for (auto& item : v.array) sort_keys(item);
  for (auto& [k, item] : v.object) sort_keys(item);
  std::stable_sort(v.object.begin(), v.object.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void pretty(const json::JsonValue& v, int depth, std::string& out) {
  const std::string pad(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string close_pad(static_cast<std::size_t>(depth) * 2, ' ');
  if (v.kind == json::JsonValue::Kind::Array && !v.array.empty()) {
    out += "[\n";
    for (std::size_t i = 0; i < v.array.size(); ++i) {
      out += pad;
      pretty(v.array[i], depth + 1, out);
      out += i + 1 < v.array.size() ? ",\n" : "\n";
    }
    out += close_pad + "]";
  } else if (v.kind == json::JsonValue::Kind::Object && !v.object.empty()) {
    out += "{\n";
    for (std::size_t i = 0; i < v.object.size(); ++i) {
      json::JsonWriter key;
      key.string(v.object[i].first);
      out += pad + key.str() + ": ";
      pretty(v.object[i].second, depth + 1, out);
      out += i + 1 < v.object.size() ? ",\n" : "\n";
    }
    out += close_pad + "}";
  } else {
    json::JsonWriter w;
    w.value(v);
    out += w.str();
  }
}

// The parameters to send, with a place to read from standard input for each secret parameter the
// command line left out (`prompted`). A required secret counts as left out when fewer parameters than
// required were given and the one in its place cannot be it (it is no JSON string and no "@" parameter,
// such as the timeout of `walletpassphrase <timeout>`). When a required parameter that is no secret is
// still missing after that, nothing would be asked for in vain: the call fails here, naming it.
struct PlacedParameters {
  platform::Result<std::vector<std::string>, WalletError> given;
  std::vector<bool> prompted;
};
PlacedParameters place_secret_parameters(const json_rpc::MethodDecl* decl, const std::vector<std::string>& params) {
  std::vector<std::string> given = params;
  std::vector<bool> prompted(given.size(), false);
  if (decl == nullptr) return {std::move(given), std::move(prompted)};
  std::size_t required = 0;
  for (const auto& p : decl->params) required += p.optional ? 0 : 1;
  if (given.size() >= required) return {std::move(given), std::move(prompted)};
  bool left_out = false;
  for (std::size_t i = 0; i < decl->params.size() && given.size() < required; ++i) {
    const auto& p = decl->params[i];
    if (p.kind != json_rpc::ParamKind::SecretText || p.list || p.optional) continue;
    if (i < given.size()) {
      if (given[i].starts_with("@")) continue;
      auto v = json::parse_json(trim(given[i]));
      if (v.ok() && v.value().kind == json::JsonValue::Kind::String) continue;
    }
    const auto at = static_cast<std::ptrdiff_t>(std::min(i, given.size()));
    given.insert(given.begin() + at, std::string());
    prompted.insert(prompted.begin() + at, true);
    left_out = true;
  }
  if (left_out && given.size() < required) {
    return {platform::err(error_localized(ErrorKind::RpcCli, "err-rpc-cli-missing-param",
                                          {{"parameter", std::string(decl->params[given.size()].name)}})),
            {}};
  }
  return {std::move(given), std::move(prompted)};
}

}  // namespace

std::string render_rpc_result(json::JsonValue result) {
  if (result.kind == json::JsonValue::Kind::String) return result.string;
  sort_keys(result);
  std::string out;
  pretty(result, 0, out);
  return out;
}

CommandResult rpc_cli(const application::RpcCliCmd& cmd, const Config& config, std::stop_token stop) {
  // `help` is answered here, from the server's own method table, without a connection.
  if (cmd.command == "help") {
    if (cmd.params.size() > 1) return platform::err(invalid_parameter(cmd.params[1]));
    std::optional<std::string> topic;
    if (cmd.params.size() == 1) {
      auto parsed = json::parse_json(cmd.params[0]);
      topic = parsed.ok() && parsed.value().kind == json::JsonValue::Kind::String ? parsed.value().string : cmd.params[0];
    }
    const bool regtest = config.consensus.network == dravo_protocol::NetworkType::Regtest;
    const std::string text = json_rpc::help_text(regtest, topic);
    // A topic the table does not hold is the user's mistake, not a help page: it fails, with the same text.
    if (topic && text.rfind("help: unknown command: ", 0) == 0) {
      std::string message = text;
      if (!message.empty() && message.back() == '\n') message.pop_back();
      return platform::err(application::error_with_message(ErrorKind::RpcCli, message));
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      return platform::err(application::error_from_errno(ErrorKind::Generic, errno));
    }
    return platform::Unit{};
  }
  const std::uint64_t secs = cmd.timeout.value_or(kDefaultTimeoutSecs);
  // "No limit" is a century: a deadline of `max()` would overflow the client's clock arithmetic.
  constexpr std::uint64_t kNoLimitSecs = 100ULL * 365 * 24 * 3600;
  const auto timeout = std::chrono::milliseconds(std::min(secs == 0 ? kNoLimitSecs : secs, kNoLimitSecs) * 1000);

  // Nothing goes out unless a wallet runs on this data directory: with none, whoever holds its port now
  // (another user, once the wallet has stopped or was killed) would get the credential and the parameters.
  const std::filesystem::path datadir = config::datadir_path(config);
  auto running = application::datadir_in_use(datadir);
  if (!running.ok()) return platform::err(application::error_from_errno(ErrorKind::Generic, running.error()));
  if (!running.value()) {
    const std::filesystem::path cookie = datadir / platform::jsonrpc::kCookieFileName;
    std::error_code ec;
    if (std::filesystem::is_symlink(cookie, ec) || std::filesystem::exists(cookie, ec))
      return platform::err(error_localized(ErrorKind::RpcCli, "err-rpc-cli-stale-cookie",
                                           {{"datadir", datadir.string()}, {"path", cookie.string()}}));
    return platform::err(error_localized(ErrorKind::RpcCli, "err-rpc-cli-no-wallet", {{"datadir", datadir.string()}}));
  }

  // Nothing goes out without credentials, and only to an address the running wallet published with its
  // live cookie: the configured `rpc.bind` may name a port the wallet does not hold (it runs with another
  // configuration, is starting or stopping, or a one-shot command holds the data directory), and whoever
  // holds that port would get the credential and the parameters.
  auto endpoint = read_rpc_endpoint(datadir);
  if (!endpoint.ok()) return platform::err(std::move(endpoint).error());
  std::optional<platform::SecretVec> credentials;
  for (const auto& auth : config.rpc.auth) {
    if (auth.password) {
      const std::string joined = auth.user + ":" + std::string(auth.password->view());
      credentials.emplace(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
      platform::secure_wipe(const_cast<char*>(joined.data()), joined.size());
      break;
    }
  }
  if (!credentials) {
    const std::string_view text = endpoint.value().credential.view();
    credentials.emplace(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Authorization", "Basic " + platform::base64_encode(credentials->span()));

  if (endpoint.value().addresses.empty()) return platform::err(error_localized(ErrorKind::RpcCli, "err-rpc-cli-no-server"));
  std::optional<platform::jsonrpc::JsonRpcClientSettings> client;
  for (const auto& addr : endpoint.value().addresses) {
    auto url = platform::jsonrpc::parse_http_url("http://" + addr);
    if (!url.ok()) continue;
    client.emplace();
    client->url = url.value();
    client->timeout = timeout;
    client->headers = headers;
    break;
  }
  if (!client) return platform::err(error_localized(ErrorKind::RpcCli, "err-rpc-cli-conn-failed"));

  // Secret parameters (the wallet passphrase, a spending key) do not belong in the argument list, where
  // every process list shows them: one left out is read as "@-" reads it (on a terminal without echo, else
  // one line of standard input), and one given there is warned about.
  const json_rpc::MethodDecl* decl = json_rpc::find_declaration(cmd.command);
  auto [given, prompted] = place_secret_parameters(decl, cmd.params);
  if (!given) return platform::err(std::move(given).error());
  for (std::size_t i = 0; decl != nullptr && i < given->size() && i < decl->params.size(); ++i) {
    if (decl->params[i].kind == json_rpc::ParamKind::SecretText && !prompted[i] && !(*given)[i].starts_with("@")) {
      const std::string warning =
          i18n::localize("rpc-cli-secret-in-arguments", {{"parameter", std::string(decl->params[i].name)}}) + "\n";
      std::fwrite(warning.data(), 1, warning.size(), stderr);
      std::fflush(stderr);
    }
  }
  const std::string_view prompt_id =
      cmd.command == "walletpassphrase" ? "rpc-cli-passphrase-prompt" : "rpc-cli-param-prompt";

  std::string params;
  params.reserve(4096);  // parameters may be secrets: avoid leaving copies behind in reallocations
  params += "[";
  for (std::size_t i = 0; i < given->size(); ++i) {
    const std::string& p = (*given)[i];
    std::string value;
    if (prompted[i] || p.starts_with("@")) {
      auto read = prompted[i] ? read_param_file("-", stop, prompt_id) : read_param_file(p.substr(1), stop);
      if (!read.ok()) return platform::err(std::move(read).error());
      value = std::move(read).value();
    } else {
      auto parsed = json::parse_json(trim(p));
      if (!parsed.ok()) return platform::err(invalid_parameter(p));
      json::JsonWriter w;
      w.sorted_value(parsed.value());
      value = std::move(w).take();
    }
    if (i > 0) params += ",";
    params += value;
    platform::secure_wipe(value.data(), value.size());
  }
  params += "]";

  auto result = platform::jsonrpc::json_rpc_call(*client, cmd.command, params);
  platform::secure_wipe(params.data(), params.size());
  for (auto& [k, v] : client->headers) platform::secure_wipe(v.data(), v.size());
  for (auto& [k, v] : headers) platform::secure_wipe(v.data(), v.size());
  if (!result.ok()) {
    std::string why = result.error().message;
    // The server's data carries the reason (which parameter was refused, and why); a text is shown as
    // text, not in its escaped JSON form.
    if (result.error().rpc && result.error().rpc->data) {
      const std::string& data = *result.error().rpc->data;
      auto value = json::parse_json(data);
      why += ": ";
      why += value.ok() && value.value().kind == json::JsonValue::Kind::String ? value.value().string : data;
    }
    return platform::err(error_localized(ErrorKind::RpcCli, "err-rpc-cli-request-failed", {{"error", why}}));
  }
  const std::string text = render_rpc_result(std::move(result).value());
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return platform::err(application::error_from_errno(ErrorKind::Generic, errno));
  }
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
