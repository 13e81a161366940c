#pragma once
// Why `start` ended with an error: one struct per kind, by the start-up step that refused or the task
// whose end stopped the node. `message()` is the text the node has always logged and printed as its fatal
// error; another library's failure is kept as its text, `cause`.
#include <string>
#include <string_view>

#include "norlad/commands/task_failure.hpp"
#include "norlad/components/runtime/listener_error.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::commands {

inline constexpr const char* kPinnedProfileError =
    "Brelm requires its canonical PoW profile or Brelm Regtest, NU7 at height 1, the genesis-only checkpoint and "
    "no sidecar; production RPC must use loopback and cookie authentication";
inline constexpr const char* kSetupSendError = "could not send setup data to inbound service";

namespace start_error {
// The configuration is not the pinned production network or Brelm regtest. The message is the same for
// every refusal; `refused` says which setting broke the profile, for the line printed after it.
struct PinnedProfile {
  static constexpr std::string_view kName = "PinnedProfile";
  std::string refused;
  std::string message() const { return kPinnedProfileError; }
  std::string debug() const { return "PinnedProfile { refused: \"" + refused + "\" }"; }
};
// A directory setting the start writes below is empty; `setting` names it ("state cache_dir").
struct PathEmpty {
  static constexpr std::string_view kName = "PathEmpty";
  std::string setting;
  std::string message() const {
    return setting + " is empty. Hint: set it to a directory, or remove it to use the default";
  }
  std::string debug() const { return "PathEmpty { setting: \"" + setting + "\" }"; }
};
// Something that is not a directory, `in_the_way`, stands where the setting's directory must be.
struct PathBlocked {
  static constexpr std::string_view kName = "PathBlocked";
  std::string setting;
  std::string value;
  std::string in_the_way;
  std::string message() const {
    return setting + " \"" + value + "\" cannot be used: \"" + in_the_way + "\" is not a directory. Hint: point " +
           setting + " at a directory";
  }
  std::string debug() const {
    return "PathBlocked { setting: \"" + setting + "\", value: \"" + value + "\", in_the_way: \"" + in_the_way +
           "\" }";
  }
};
// The directory a setting names, where the start must write a file, refuses the write; `error` is the
// system's text.
struct PathNotWritable {
  static constexpr std::string_view kName = "PathNotWritable";
  std::string setting;
  std::string value;
  std::string error;
  std::string message() const {
    return setting + " \"" + value + "\" cannot be written: " + error +
           ". Hint: make the directory writable by the user running norlad, or point " + setting + " at one that is";
  }
  std::string debug() const {
    return "PathNotWritable { setting: \"" + setting + "\", value: \"" + value + "\", error: \"" + error + "\" }";
  }
};
// The state would not open its database (held by another process, damaged, of an unknown format).
struct StateOpen {
  static constexpr std::string_view kName = "StateOpen";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "StateOpen { cause: \"" + cause + "\" }"; }
};
// The network would not start (a listener that cannot bind), with its message and hint.
struct NetworkStart {
  static constexpr std::string_view kName = "NetworkStart";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "NetworkStart { cause: \"" + cause + "\" }"; }
};
// The Velmont verifying keys could not be installed.
struct VelmontKeys {
  static constexpr std::string_view kName = "VelmontKeys";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "VelmontKeys { cause: \"" + cause + "\" }"; }
};
// The inbound service's setup could not be handed over: its end is gone.
struct InboundSetup {
  static constexpr std::string_view kName = "InboundSetup";
  std::string message() const { return kSetupSendError; }
};
// The JSON-RPC server refused its static credentials.
struct RpcCredentials {
  static constexpr std::string_view kName = "RpcCredentials";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "RpcCredentials { cause: \"" + cause + "\" }"; }
};
// The JSON-RPC server did not start.
struct RpcServer {
  static constexpr std::string_view kName = "RpcServer";
  std::string cause;
  std::string message() const { return "server should start: " + cause; }
  std::string debug() const { return "RpcServer { cause: \"" + cause + "\" }"; }
};
// A gRPC server (indexer or glimmerd) did not start; `server` is the one.
struct GrpcServer {
  static constexpr std::string_view kName = "GrpcServer";
  std::string server;
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "GrpcServer { server: \"" + server + "\", cause: \"" + cause + "\" }"; }
};
// The health endpoints' listener did not open.
struct HealthEndpoints {
  static constexpr std::string_view kName = "HealthEndpoints";
  components::runtime::ListenerError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "HealthEndpoints(" + cause.debug() + ")"; }
};
// The genesis block could not be read, checked or committed.
struct Genesis {
  static constexpr std::string_view kName = "Genesis";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "Genesis { cause: \"" + cause + "\" }"; }
};
// A supervised task ended with an error, which ends the node; `cause` is the task's own.
struct TaskFailed {
  static constexpr std::string_view kName = "TaskFailed";
  std::string task;
  TaskFailure cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "TaskFailed { task: \"" + task + "\", cause: " + cause.debug() + " }"; }
};
}  // namespace start_error

using StartError =
    platform::ErrorKinds<start_error::PinnedProfile, start_error::PathEmpty, start_error::PathBlocked,
                         start_error::PathNotWritable, start_error::StateOpen, start_error::NetworkStart, start_error::VelmontKeys,
                         start_error::InboundSetup, start_error::RpcCredentials, start_error::RpcServer,
                         start_error::GrpcServer, start_error::HealthEndpoints, start_error::Genesis,
                         start_error::TaskFailed>;

}  // namespace norlad::commands
