// What every platform does at start-up, with the arguments and with a stop;
// the system calls behind it are each platform's own.
#include "process/process.h"

#include <cstring>
#include <string_view>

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

void conceal_argument(int argc, char** argv, const char* name, const char* value) {
  const std::string_view secret(value);
  if (secret.empty())
    return;
  const std::string_view option(name);
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view argument(argv[i]);
    std::size_t from = std::string_view::npos;
    if (argument == secret)
      from = 0;
    else if (argument.size() == option.size() + 1 + secret.size() &&
             argument.starts_with(option) && argument[option.size()] == '=' &&
             argument.ends_with(secret))
      from = option.size() + 1;
    if (from != std::string_view::npos)
      std::memset(argv[i] + from, '*', argument.size() - from);
  }
  platform::conceal_in_command_line(secret);
}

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
