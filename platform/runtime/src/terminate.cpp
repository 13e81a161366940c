#include "platform/runtime/terminate.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_name.hpp"

namespace platform::runtime {

namespace {

// The log may be stuck (a lock held by the very thread that is ending, or a destination that blocks):
// it gets this long, then the process ends without it.
constexpr std::chrono::seconds kLogBound{5};

std::atomic<bool> g_installed{false};
std::atomic<bool> g_log_panic{true};
std::atomic<bool> g_ending{false};
thread_local bool t_in_handler = false;

// Read on any thread at terminate time; replaced only by installation, which programs do once at start.
PanicFormatter& formatter() {
  static auto* f = new PanicFormatter(default_panic_text);
  return *f;
}
std::function<void()>& log_flush() {
  static auto* f = new std::function<void()>;
  return *f;
}
std::mutex& formatter_mu() {
  static auto* m = new std::mutex;
  return *m;
}

std::string type_name(const std::type_info* t) {
  if (t == nullptr) return "";
  int status = 0;
  char* readable = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : t->name();
  std::free(readable);
  return out;
}

std::string capture_stacktrace() {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += std::to_string(i);
    text += ": ";
    text += symbols ? symbols[i] : "?";
    text += '\n';
  }
  std::free(symbols);
  return text;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

// Logs the report and waits for the log to be written, on a thread of its own so that a stuck log cannot
// hold the process past the bound.
void log_report(const PanicReport& report) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  try {
    // Never joined nor destroyed: the process ends next, and a logger still stuck goes with it.
    new std::thread([report, done] {
      platform::set_thread_name("panic-log");
      std::string location = report.file + ":" + std::to_string(report.line);
      platform::log::error(kPanicLogTarget, panic_message(report),
                           {{"thread", report.thread.value_or("unnamed")},
                            {"exception.type", report.type.empty() ? std::string("none") : report.type},
                            {"location", location}});
      std::function<void()> flush;
      {
        std::lock_guard lock(formatter_mu());
        flush = log_flush();
      }
      if (flush) flush();
      std::lock_guard lock(done->mu);
      done->done = true;
      done->cv.notify_all();
    });
    std::unique_lock lock(done->mu);
    done->cv.wait_for(lock, kLogBound, [&] { return done->done; });
  } catch (...) {
    // No thread to log on: standard error already has the report.
  }
}

[[noreturn]] void on_terminate() {
  // The handler itself failing ends the process at once; a second thread ending meanwhile waits for the
  // first one's exit, so the report that is written is whole.
  if (t_in_handler) std::_Exit(kPanicExitStatus);
  t_in_handler = true;
  if (g_ending.exchange(true)) {
    for (;;) ::pause();
  }
  PanicReport report = describe_current_exception();
  report.stacktrace = capture_stacktrace();
  std::string text;
  {
    PanicFormatter format;
    {
      std::lock_guard lock(formatter_mu());
      format = formatter();
    }
    try {
      text = format(report);
    } catch (...) {
      text = default_panic_text(report);
    }
  }
  write_all(STDERR_FILENO, text);
  if (g_log_panic.load()) log_report(report);
  std::_Exit(kPanicExitStatus);
}

}  // namespace

std::string panic_message(const PanicReport& report) {
  return report.message.value_or("panic with a non-string payload");
}

std::string default_panic_text(const PanicReport& report) {
  const std::string thread = report.thread.value_or("unnamed");
  std::string head;
  if (report.type == "panic")
    head = "thread '" + thread + "' panicked at " + report.file + ":" + std::to_string(report.line) + ":\n";
  else if (report.type.empty())
    head = "thread '" + thread + "' called terminate without an exception:\n";
  else
    head = "thread '" + thread + "' ended by an uncaught exception of type " + report.type + ":\n";
  return head + panic_message(report) + "\n";
}

void install_terminate_handler(PanicFormatter format, PanicLog log) {
  g_log_panic.store(log == PanicLog::Written);
  {
    std::lock_guard lock(formatter_mu());
    formatter() = format ? std::move(format) : PanicFormatter(default_panic_text);
  }
  std::set_terminate(on_terminate);
  g_installed.store(true);
}

void set_panic_log_flush(std::function<void()> flush) {
  std::lock_guard lock(formatter_mu());
  log_flush() = std::move(flush);
}

bool terminate_handler_installed() { return g_installed.load() && std::get_terminate() == on_terminate; }

PanicReport describe_current_exception() { return describe_exception(std::current_exception()); }

PanicReport describe_exception(const std::exception_ptr& e) {
  PanicReport report;
  report.thread = platform::thread_name();
  if (!e) return report;
  // Re-raised here to be looked at: within each handler the exception is the current one again.
  try {
    std::rethrow_exception(e);
  } catch (const platform::Panic& p) {
    report.type = "panic";
    report.message = p.message();
    report.file = p.file();
    report.line = p.line();
  } catch (const std::exception& ex) {
    report.type = type_name(abi::__cxa_current_exception_type());
    report.message = ex.what();
  } catch (const char* s) {
    report.type = type_name(abi::__cxa_current_exception_type());
    report.message = s;
  } catch (const std::string& s) {
    report.type = type_name(abi::__cxa_current_exception_type());
    report.message = s;
  } catch (...) {
    report.type = type_name(abi::__cxa_current_exception_type());
  }
  return report;
}

}  // namespace platform::runtime
