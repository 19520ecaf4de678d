#ifndef OLMET_BIN_CORVANE_KEYGEN_RUN_H_
#define OLMET_BIN_CORVANE_KEYGEN_RUN_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bin/corvane-keygen/args.h"
#include "bin/corvane-keygen/secret_text.h"
#include "lib/network.h"
#include "lib/transparent_key.h"
#include "report/result.h"

namespace olmet::keygen {

/// "Mainnet", "Testnet" or "Regtest": seven characters each.
std::string_view display_name(Network network);

/// A fresh secret from the operating system's random source, drawn again
/// until libsecp256k1 accepts it. A failing random source is fatal.
Secret generate_secret();

/// Writes the four labelled lines of one key to standard output, after an
/// empty line unless it is the run's first key.
void write_text_key(Network network, const TransparentKey& key,
                    std::span<const std::uint8_t, 32> secret, bool is_first);

/// The run on an accepted command line: checks the combination, then makes,
/// writes and forgets each key in turn.
report::Result<void> run(const Args& args);

/// The whole program: installs the reports, reads the command line, runs.
/// A `--secret` text is overwritten in `argv` once it has been read.
report::Result<void> run_main(int argc, char** argv);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_RUN_H_
