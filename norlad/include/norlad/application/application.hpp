#pragma once
// The life of the norlad process: command line, boot (configuration, logging), the selected command and
// the exit status. Everything here takes its streams and environment as arguments so tests can drive it.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "norlad/application/boot_error.hpp"
#include "norlad/commands/entry_point.hpp"
#include "norlad/components/metrics/endpoint.hpp"
#include "norlad/components/runtime/runtime.hpp"
#include "norlad/components/tracing/component.hpp"
#include "norlad/components/tracing/endpoint.hpp"
#include "norla_state/service/finalized_state/disk_db/version_file_error.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/log.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::application {

inline constexpr const char* kLogTarget = "norlad::application";

// Build-time values; source-control ones are absent when the build did not know them.
struct BuildInfo {
  std::string package_version;
  std::optional<std::string> describe;  // describe output with a dirty marker
  std::optional<std::string> branch;
  std::optional<std::string> short_commit;
  std::optional<std::string> commit_timestamp;
};
BuildInfo build_info();

// The version of a build: the describe output turned into a version when it is one, else the package
// version, with "git.<commit>" as build metadata when it has none.
platform::SemVer build_version_from(const BuildInfo& info);
const platform::SemVer& build_version();
// The build version without build metadata.
platform::SemVer release_version();
// "/Brelm:<release version>/"
std::string node_user_agent();

// The help printed before a configuration error.
std::string config_error_help();
// The "initial disk state version" metadata text.
std::string disk_version_text(
    const platform::Result<std::optional<platform::SemVer>, norla_state::service::finalized_state::VersionFileError>& read);
// The `net` field of the main thread's span: "Main" and "Test" for the two public networks.
std::string net_span_value(const std::string& display_name);
// The log filter the boot installs for a command.
std::string choose_log_filter(const commands::EntryPoint& entry, const std::optional<std::string>& configured);
// The loaded configuration with the start options applied: filters, legacy compatibility flag, extra refused
// pools, then the legacy-node configuration checks.
[[nodiscard]] platform::Result<config::NorladConfig, BootError> process_start_config(const commands::StartCmd& start,
                                                                                     config::NorladConfig config);
// A miner address that a block template could pay must keep a payable receiver once the mempool's refused
// pools are refused too.
[[nodiscard]] platform::Status<BootError> check_miner_address_pools(const config::NorladConfig& config);

using Environment = std::vector<std::pair<std::string, std::string>>;

// Component identifiers, in the order the boot registers them.
inline constexpr const char* kTracingComponentId = "norlad::components::tracing::component::Tracing";
inline constexpr const char* kRuntimeComponentId = "norlad::components::runtime::RuntimeComponent";
inline constexpr const char* kTracingEndpointId = "norlad::components::tracing::endpoint::TracingEndpoint";
inline constexpr const char* kMetricsEndpointId = "norlad::components::metrics::MetricsEndpoint";

class NorladApp;
// Boots `app` for a parsed command line: configuration, panic hook, data-parallel pool, logging, the
// start-up events and, for `start` and `copy-state`, the runtime and the two endpoints; stores the
// configuration last. An error's message is the fatal-error text.
[[nodiscard]] platform::Status<BootError> boot(NorladApp& app, const commands::EntryPoint& entry, std::ostream& err,
                                               const Environment& env);

// The application object: the components the boot created and the configuration, stored once after a
// successful boot.
class NorladApp {
 public:
  NorladApp();
  ~NorladApp();  // shuts the tracing component down if shutdown() did not
  NorladApp(const NorladApp&) = delete;
  NorladApp& operator=(const NorladApp&) = delete;

  // Panics when a configuration is already stored.
  void set_config(config::NorladConfig config);
  std::shared_ptr<const config::NorladConfig> config() const { return config_; }

  // The registered components' identifiers, in registration order.
  std::vector<std::string> component_ids() const;
  // The logging component; null before the boot created it.
  components::tracing::Tracing* tracing() { return tracing_.get(); }
  // The runtime built at boot for `start` and `copy-state`; empty once taken. Only those commands may ask:
  // for the others no runtime component was registered.
  [[nodiscard]] std::optional<components::runtime::Runtime> take_runtime();

  // The components' before-shutdown steps from the last registered to the first, stopping at the first
  // error, then the logging component's shutdown whatever they returned. Returns the failed step's error.
  [[nodiscard]] platform::Status<components::runtime::ShutdownError> shutdown();

 private:
  friend platform::Status<BootError> boot(NorladApp&, const commands::EntryPoint&, std::ostream&,
                                          const Environment&);
  void add_component(std::string id, components::runtime::ShutdownHooks::Hook before_shutdown = {});

  std::shared_ptr<const config::NorladConfig> config_;
  mutable platform::SharedMutex registry_mu_;
  std::vector<std::string> component_ids_ GUARDED_BY(registry_mu_);
  components::runtime::ShutdownHooks hooks_ GUARDED_BY(registry_mu_);
  std::unique_ptr<components::tracing::Tracing> tracing_;
  std::optional<components::runtime::RuntimeComponent> runtime_ GUARDED_BY(registry_mu_);
  std::optional<components::tracing::TracingEndpoint> tracing_endpoint_;
  std::optional<components::metrics::MetricsEndpoint> metrics_endpoint_;
  // The process-wide bound on data-parallel work (type-erased to keep the pool library out of this header).
  std::shared_ptr<void> pool_;
  // The main thread's span, entered at boot and left with the application.
  platform::log::SpanGuard main_span_;
};

// Parses, boots and runs one command; returns the process exit status (0 success, help or version;
// 1 failed boot or command; 2 malformed command line).
int run(std::vector<std::string> args, std::ostream& out, std::ostream& err, const Environment& env);

}  // namespace norlad::application
