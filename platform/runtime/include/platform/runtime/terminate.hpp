#pragma once
// The programs' one terminate handler. An exception that leaves a thread (a panic no owner caught, or any
// other exception) ends the process through std::terminate; left to the library, that prints at most the
// exception's type and aborts, and a panic's message, which is not a std::exception, is lost. Installed
// first thing by every long-running program, the handler writes what ended the process and on which
// thread to standard error and (unless the program keeps panics out of its log) to the log, waits a
// bounded time for the log to be written, and ends the process with `kPanicExitStatus`.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::runtime {

inline constexpr int kPanicExitStatus = 101;
// The log target of the handler's event.
inline constexpr std::string_view kPanicLogTarget = "panic";

// What ended the process, as the handler found it on the terminating thread.
struct PanicReport {
  std::optional<std::string> message;  // none: the exception carried no text
  std::string type;                    // "panic" for a platform::Panic, else the exception's type ("" for none)
  std::optional<std::string> thread;   // none: a thread that was never named (platform::thread_name)
  std::string file = "unknown";        // where a panic was raised
  std::uint32_t line = 0;
  std::string stacktrace;              // captured in the handler, one frame a line
};

// The message, or the fixed text for an exception without one.
std::string panic_message(const PanicReport& report);

// Turns the report into the text written on standard error, its last line end included.
using PanicFormatter = std::function<std::string(const PanicReport&)>;
// "thread '<name>' panicked at <file>:<line>:" and the message, each on a line of its own; for another
// exception the first line names its type instead of the place.
std::string default_panic_text(const PanicReport& report);

// Whether the handler also logs what ended the process, as an ERROR event with the target `kPanicLogTarget`.
enum class PanicLog : std::uint8_t { Written, NotWritten };

// Installs the handler process-wide, with the form of its standard-error text and its log choice;
// installing again only replaces the two.
void install_terminate_handler(PanicFormatter format = default_panic_text, PanicLog log = PanicLog::Written);
bool terminate_handler_installed();

// Called by the handler once the panic's event is logged, on a thread of its own and within the handler's
// bound: a log writer that holds lines back (a queue and a thread) writes them out. None: nothing to do,
// the built-in writer writes each line at once. The last one set counts.
void set_panic_log_flush(std::function<void()> flush);

// The report for the exception in flight on the calling thread (std::current_exception), without its
// stack trace.
PanicReport describe_current_exception();
// The same for an exception carried from another thread (capture_exception); the thread named is the
// calling one.
PanicReport describe_exception(const std::exception_ptr& e);

}  // namespace platform::runtime
