#pragma once
// The client end of a plugin connection: the plugin program runs as a child in a fresh temporary
// directory and speaks age stanzas on its standard input and output.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age_core/format.hpp"
#include "age_core/process.hpp"

namespace age_core {

// What the debug copy of the traffic (AGEDEBUG=plugin) must not show.
enum class Redact { None, Body, Args };

class PluginConnection {
 public:
  // Starts "<path> --age-plugin=<state_machine>"; debug mode when AGEDEBUG is exactly "plugin".
  [[nodiscard]] static IoResult<std::unique_ptr<PluginConnection>> open(const std::string& program_path,
                                                                        std::string_view state_machine);
  ~PluginConnection();
  PluginConnection(const PluginConnection&) = delete;
  PluginConnection& operator=(const PluginConnection&) = delete;

  [[nodiscard]] IoStatus write_command(std::string_view tag, const std::vector<std::string>& args,
                                       std::span<const std::uint8_t> body, Redact redact = Redact::None);
  [[nodiscard]] IoResult<AgeStanza> read_stanza();

  class Sender {
   public:
    explicit Sender(PluginConnection& c) : c_(c) {}
    // Grease draw, then the command.
    [[nodiscard]] IoStatus send(std::string_view tag, const std::vector<std::string>& args,
                                std::span<const std::uint8_t> body, Redact redact = Redact::None);

   private:
    PluginConnection& c_;
  };
  // Runs the steps, then a grease draw and "done".
  [[nodiscard]] IoStatus run_sending_phase(const std::function<IoStatus(Sender&)>& steps);

  class Reply {
   public:
    explicit Reply(PluginConnection& c) : c_(c) {}
    [[nodiscard]] IoStatus ok(std::span<const std::uint8_t> body = {}, Redact redact = Redact::None);
    [[nodiscard]] IoStatus ok_with_args(const std::vector<std::string>& args, std::span<const std::uint8_t> body = {});
    [[nodiscard]] IoStatus fail();

   private:
    PluginConnection& c_;
  };
  // Until the plugin sends "done": accepted commands go to the handler, others get "unsupported".
  [[nodiscard]] IoStatus run_answering_phase(const std::vector<std::string>& commands,
                                             const std::function<IoStatus(const AgeStanza&, Reply&)>& handler);

  bool debug() const { return debug_; }
  const std::string& working_directory() const { return tmpdir_; }

 private:
  PluginConnection() = default;
  [[nodiscard]] IoStatus grease_draw();
  // False when debug mode is on and the copy could not be written.
  bool debug_copy(std::string_view text);
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<BufferedReader> input_;
  std::vector<std::uint8_t> receive_;
  std::string tmpdir_;
  bool debug_ = false;
};

}  // namespace age_core
