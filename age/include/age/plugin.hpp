#pragma once
// Plugins: key texts of plugin recipients and identities, finding plugin programs, the recipient-v1
// and identity-v1 state machines, the slow-plugin notice and the plugin-died report.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "age/callbacks.hpp"
#include "age/key_text_error.hpp"
#include "age/protocol.hpp"
#include "platform/thread_annotations.hpp"

namespace age {

struct AgePluginRecipient {
  std::string plugin_name;
  std::string recipient;  // the whole text as given
};
struct AgePluginIdentity {
  std::string plugin_name;  // lower case
  std::string identity;     // the whole text as written
};

// "age1<name>1..." with the prefix compared exactly; errors "invalid Bech32 encoding", "invalid HRP",
// "invalid plugin name".
[[nodiscard]] platform::Result<AgePluginRecipient, KeyTextError> parse_plugin_recipient(std::string_view text);
// "AGE-PLUGIN-<NAME>-1..." with the prefix compared exactly; the name loses its trailing hyphens and is
// lower-cased.
[[nodiscard]] platform::Result<AgePluginIdentity, KeyTextError> parse_plugin_identity(std::string_view text);

// Non-empty; ASCII letters, digits, '+', '-', '.', '_'.
bool valid_plugin_name(std::string_view name);

struct PluginProgram {
  std::string binary_name;  // "age-plugin-<name>"
  std::string path;
  // Looks "age-plugin-<name>" up in PATH (absolute entries only), with the ".exe" retry under WSL.
  [[nodiscard]] static platform::Result<PluginProgram, PluginResolveError> find(std::string_view plugin_name);
};

bool is_wsl();

// An unexpected end of file becomes a connection-aborted error carrying PluginDiedError.
IoError map_plugin_death(const std::string& binary_name, IoError e);

// Prints "Waiting for <binary>..." once to the sink if the conversation outlives the delay. The waiting
// thread is woken and joined when the notice goes, so the sink is never called after that.
class PluginWaitNotice {
 public:
  using Sink = std::function<void(const std::string&)>;
  explicit PluginWaitNotice(std::string binary_name, std::chrono::milliseconds delay = std::chrono::seconds(10),
                            Sink sink = {});
  ~PluginWaitNotice();
  PluginWaitNotice(const PluginWaitNotice&) = delete;
  PluginWaitNotice& operator=(const PluginWaitNotice&) = delete;

 private:
  platform::Mutex mu_;
  std::condition_variable cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// All recipients and identities of one plugin; wraps through "recipient-v1".
class PluginRecipientGroup final : public Recipient {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<PluginRecipientGroup>, PluginResolveError> create(
      std::string_view plugin_name, const std::vector<AgePluginRecipient>& recipients,
      const std::vector<AgePluginIdentity>& identities, Callbacks& callbacks);
  platform::Result<WrapOutput, AgeEncryptError> wrap_file_key(const FileKey& key) override;
  const PluginProgram& program() const { return program_; }
  const std::vector<AgePluginRecipient>& recipients() const { return recipients_; }
  // For tests: the wait-notice delay.
  void set_wait_notice(std::chrono::milliseconds delay, PluginWaitNotice::Sink sink) {
    notice_delay_ = delay;
    notice_sink_ = std::move(sink);
  }

 private:
  PluginRecipientGroup(PluginProgram p, Callbacks& cb) : program_(std::move(p)), callbacks_(cb) {}
  PluginProgram program_;
  std::vector<AgePluginRecipient> recipients_;
  std::vector<AgePluginIdentity> identities_;
  Callbacks& callbacks_;
  std::chrono::milliseconds notice_delay_ = std::chrono::seconds(10);
  PluginWaitNotice::Sink notice_sink_;
};

// A plugin identity: unwraps through "identity-v1".
class PluginIdentityClient final : public Identity {
 public:
  PluginIdentityClient(PluginProgram program, std::vector<AgePluginIdentity> identities, Callbacks& callbacks)
      : program_(std::move(program)), identities_(std::move(identities)), callbacks_(callbacks) {}
  UnwrapResult unwrap_stanza(const AgeStanza& stanza) override { return unwrap_stanzas({stanza}); }
  UnwrapResult unwrap_stanzas(const std::vector<AgeStanza>& stanzas) override;

 private:
  PluginProgram program_;
  std::vector<AgePluginIdentity> identities_;
  Callbacks& callbacks_;
};

}  // namespace age
