#include <iostream>
#include <string>
#include <vector>

#include "kirrow_core/application/application.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "platform/jsonrpc/heap_release.hpp"
#include "platform/runtime/terminate.hpp"
#include "platform/secret_memory.hpp"

int main(int argc, char** argv) {
  // First, so that an exception leaving any thread is reported with its message and thread.
  platform::runtime::install_terminate_handler();
  // The process holds keys and passphrases: no core file, and no reading of its memory by another process.
  if (const std::string failed = platform::forbid_core_dumps(); !failed.empty())
    std::cerr << "warning: core dumps stay possible: " << failed << "\n";
  // Before any thread: a burst of RPC clients is served by hundreds of threads.
  platform::jsonrpc::cap_heap_arenas();
  const std::vector<std::string> args(argv, argv + argc);
  return kirrow_core::application::boot_wallet(kirrow_core::application::norla_backend(),
                                               kirrow_core::i18n::requested_languages(), args);
}
