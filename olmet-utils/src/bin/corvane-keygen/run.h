#ifndef OLMET_BIN_CORVANE_KEYGEN_RUN_H_
#define OLMET_BIN_CORVANE_KEYGEN_RUN_H_

#include <variant>

#include "bin/corvane-keygen/args.h"
#include "lib/transparent_key.h"
#include "report/result.h"

namespace olmet::keygen {

/// A fresh secret from the operating system's random source, drawn again
/// until libsecp256k1 accepts it. A failing random source is fatal.
Secret generate_secret();

/// The run on an accepted command line: checks the combination and the
/// secret given, if any, then makes, writes and forgets each key in turn.
report::Result<void> run(const Args& args);

/// How the program ends: with the text of a parse that ended it (help,
/// version or a refused command line) or with the run's result.
using Ending = std::variant<ParseExit, report::Result<void>>;

/// The whole program but its end: installs the reports, reads the command
/// line, runs. A `--secret` text is overwritten in `argv` before anything is
/// written.
Ending run_main(int argc, char** argv);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_RUN_H_
