#include "bin/corvane-keygen/run.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/constant_time.h"
#include "base/hex.h"
#include "base/secure_wipe.h"
#include "bin/corvane-keygen/json_line.h"
#include "bin/corvane-keygen/key_record.h"
#include "bin/corvane-keygen/secret_text.h"
#include "bin/corvane-keygen/text_key.h"
#include "process/process.h"
#include "process/random.h"
#include "process/stdio.h"
#include "report/crash_report.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

constexpr std::string_view closing_warning =
    "Keep the private key. It is the only way to spend what is paid to the "
    "address, and nothing else in Corvane holds a copy.\n";

}  // namespace

Secret generate_secret() {
  Secret secret;
  // A rejection happens with probability below 2^-127; drawing afresh keeps
  // the accepted secret uniform over the valid range.
  bool valid = false;
  do {
    if (const int error = process::take_random(secret); error != 0) {
      char text[256];
      report::fatal_error(
          std::string("failed to draw random bytes from the operating system: ") +
          std::string(process::os_error_text(error, text)));
    }
    valid = is_valid_secret(secret);
    // Public: a refused draw is thrown away, so whether one was refused says
    // nothing about the secret that is kept.
    base::declassify(&valid, sizeof valid);
  } while (!valid);
  return secret;
}

report::Result<void> run(const Args& args) {
  if (args.count == 0)
    return report::RunError::make("--count 0 would generate nothing");
  if (args.secret && args.count != 1)
    return report::RunError::make(
        "--secret derives one key, so --count must be 1");
  // The source of the keys' secrets is settled before the first key: the
  // one given, read and checked once, or fresh draws.
  std::optional<Secret> given;
  if (args.secret) {
    report::Result<Secret> parsed = parse_secret(*args.secret);
    if (!parsed.has_value())
      return parsed.error();
    given = parsed.value();
    base::secure_wipe(parsed.value().data(), parsed.value().size());
  }
  bool is_first = true;
  for (std::uint64_t number = 1; number <= args.count; ++number) {
    Secret secret;
    if (given) {
      // Handed over once: --secret derives a single key.
      secret = *given;
      base::secure_wipe(given->data(), given->size());
      given.reset();
    } else {
      secret = generate_secret();
    }
    {
      const KeyRecord key = KeyRecord::make(args.network, secret);
      if (args.json)
        write_json_line(key);
      else
        write_text_key(key, is_first);
    }
    base::secure_wipe(secret.data(), secret.size());
    // The calls above leave parts of the key in their dead stack frames.
    base::burn_stack();
    is_first = false;
    process::end_if_stopped();
  }
  if (!args.json) {
    report::print_stderr("\n");
    report::print_stderr(closing_warning);
  }
  return {};
}

Ending run_main(int argc, char** argv) {
  report::install_error_report();
  // Other users read the argument list for as long as the process lives,
  // and a help or usage text may wait on its stream for as long as the reader
  // likes: every --secret value is hidden before anything is written. The
  // parser reads a copy, so that a usage error still shows what was typed.
  std::vector<std::string> typed(argv, argv + argc);
  std::vector<const char*> typed_pointers;
  std::vector<std::string_view> typed_views;
  for (const std::string& argument : typed) {
    typed_pointers.push_back(argument.c_str());
    typed_views.emplace_back(argument);
  }
  typed_pointers.push_back(nullptr);
  for (const ArgumentPlace place : secret_places(typed_views))
    process::conceal_argument(argv, static_cast<int>(place.index),
                              place.offset);
  std::variant<Args, ParseExit> parsed =
      Args::parse(argc, typed_pointers.data());
  for (std::string& argument : typed)
    base::secure_wipe(argument.data(), argument.size());
  if (ParseExit* parse_exit = std::get_if<ParseExit>(&parsed))
    return std::move(*parse_exit);
  Args& args = std::get<Args>(parsed);
  process::defer_stop_signals();
  report::Result<void> outcome = run(args);
  if (args.secret)
    base::secure_wipe(args.secret->data(), args.secret->size());
  return outcome;
}

}  // namespace olmet::keygen
