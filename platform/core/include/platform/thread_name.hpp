#pragma once
// Thread names, so that a crash report and a debugger can say which thread it was. The kernel keeps 15
// bytes of a name; a thread starts with the name of the thread that created it.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Names the calling thread, cut to the kernel's 15 bytes (never inside a UTF-8 sequence).
void set_thread_name(std::string_view name);

// The calling thread's name: "main" for the process's first thread while it keeps the program's name;
// none for another thread that still carries the program's name, which it inherited and was never given.
std::optional<std::string> thread_name();

}  // namespace platform
