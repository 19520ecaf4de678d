// What every platform does at start-up, with the arguments, the confinement
// and a stop; the system calls behind it are each platform's own.
#include "process/process.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secure_wipe.h"
#include "process/platform.h"
#include "process/secret_area.h"
#include "process/stdio.h"

namespace olmet::process {

void start() {
  // First, so that the stack probe of the protection, on a small stack
  // limit, ends with the overflow notice too.
  platform::prepare();
  protect_secret_memory();
}

void conceal_argument(char** argv, int index, std::size_t offset) {
  char* const argument = argv[index];
  const std::size_t length = std::strlen(argument);
  if (offset >= length)
    return;
  // Copies the system keeps of the command line may need the text itself to
  // be found, so it is kept until they are overwritten too.
  std::string secret(argument + offset, length - offset);
  std::memset(argument + offset, '*', length - offset);
  platform::conceal_in_command_line(static_cast<std::size_t>(index),
                                    std::string_view(argument, offset), secret);
  base::secure_wipe(secret.data(), secret.size());
}

void confine(bool trace_requested, int source_folder) {
  platform::confine(trace_requested, source_folder);
}

Arguments::Arguments(int argc, char** argv) {
  if (std::optional<std::vector<std::string>> utf8 =
          platform::arguments_in_utf8(argc, argv)) {
    storage_ = std::move(*utf8);
    for (std::string& argument : storage_)
      pointers_.push_back(argument.data());
  } else {
    // Overwriting argv itself is what changes the process list.
    pointers_.assign(argv, argv + argc);
  }
  pointers_.push_back(nullptr);
}

std::string_view path_separators() { return platform::path_separators(); }

void defer_stop_signals() { platform::defer_stop_signals(); }

void abort_now() { platform::abort_now(); }

void end_if_stopped() {
  if (!platform::stop_pending())
    return;
  flush_stdout_ignoring_failure();
  platform::end_by_stop();
}

void end_deferring_stop_signals() {
  // From here a stop takes its default action at once; one that came before
  // is pending. Neither can slip between the two.
  platform::stop_deferring();
  end_if_stopped();
}

}  // namespace olmet::process
