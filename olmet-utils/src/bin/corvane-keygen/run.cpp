#include "bin/corvane-keygen/run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/secure_wipe.h"
#include "bin/corvane-keygen/json_line.h"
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

std::string_view display_name(Network network) {
  switch (network) {
  case Network::Mainnet: return "Mainnet";
  case Network::Testnet: return "Testnet";
  case Network::Regtest: return "Regtest";
  }
  report::fatal_error("a network outside its enumeration");
}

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

void write_text_key(Network network, const TransparentKey& key,
                    std::span<const std::uint8_t, 32> secret, bool is_first) {
  // Every text is made before the first line goes out, so that a failed
  // allocation cannot leave half a key block behind.
  std::string address = key.address.to_string();
  std::string hex = base::encode_hex(secret);
  std::string line;
  line.reserve(80);
  if (!is_first)
    report::print_stdout("\n");
  // Each line is one write: a reader that stops part-way sees whole lines.
  const auto put = [&](std::string_view label, std::string_view value) {
    line.assign(label);
    line += value;
    line += '\n';
    // The finished line is the output: it is written to be read.
    base::declassify(line.data(), line.size());
    report::print_stdout(line);
  };
  put("network:      ", display_name(network));
  put("address:      ", address);
  put("private key:  ", key.wif);
  put("secret (hex): ", hex);
  base::secure_wipe(hex.data(), hex.size());
  base::secure_wipe(line.data(), line.capacity());
}

report::Result<void> run(const Args& args) {
  if (args.count == 0)
    return report::RunError::make("--count 0 would generate nothing");
  if (args.secret && args.count != 1)
    return report::RunError::make(
        "--secret derives one key, so --count must be 1");
  bool is_first = true;
  for (std::uint64_t number = 1; number <= args.count; ++number) {
    Secret secret;
    if (args.secret) {
      report::Result<Secret> parsed = parse_secret(*args.secret);
      if (!parsed.has_value())
        return parsed.error();
      secret = parsed.value();
      base::secure_wipe(parsed.value().data(), parsed.value().size());
    } else {
      secret = generate_secret();
    }
    {
      const TransparentKey key = TransparentKey::from_secret(args.network, secret);
      if (args.json) {
        std::string hex = base::encode_hex(secret);
        write_json_line(display_name(args.network), key.address.to_string(),
                        key.wif, hex);
        base::secure_wipe(hex.data(), hex.size());
      } else {
        write_text_key(args.network, key, secret, is_first);
      }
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

report::Result<void> run_main(int argc, char** argv) {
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
  // Each value ends its argument, so its text ends with the copy's own null.
  for (const std::string_view value : secret_values(typed_views))
    process::conceal_argument(argc, argv, "--secret", value.data());
  Args args = Args::parse(argc, typed_pointers.data());
  for (std::string& argument : typed)
    base::secure_wipe(argument.data(), argument.size());
  process::defer_stop_signals();
  report::Result<void> outcome = run(args);
  if (args.secret)
    base::secure_wipe(args.secret->data(), args.secret->size());
  return outcome;
}

}  // namespace olmet::keygen
