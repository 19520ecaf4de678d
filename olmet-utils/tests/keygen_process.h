#ifndef OLMET_TESTS_KEYGEN_PROCESS_H_
#define OLMET_TESTS_KEYGEN_PROCESS_H_

// The program under test as the black-box suites start it: the build beside
// them, an installed program, or the Windows build under Wine.

#include <string>
#include <vector>

#include "testing/process_runner.h"

namespace olmet::test_support {

/// The program under test: the path in OLMET_TEST_KEYGEN when that is set (an
/// installed program, say), else the binary built beside the tests.
const char* keygen_path();

/// Runs the program under test. With OLMET_TEST_KEYGEN_WINE naming Wine's
/// loader, that is the Windows build, run under Wine in $WINEPREFIX and seen
/// as the Linux build would be: its fail-fast as an abort, its usage lines
/// with the command's name. Options that only the Linux build can take fail
/// the test.
RunOutput run_keygen(const std::vector<std::string>& args,
                     const RunOptions& options = {});

/// Whether run_keygen runs the Windows build under Wine.
bool windows_build_under_wine();

/// Failed writes whose description is the system's own.
enum class WriteFailure { ReaderGone, DeviceFull };

/// How the program under test describes `failure`: the system's message
/// and " (os error N)".
std::string write_failure_text(WriteFailure failure);

}  // namespace olmet::test_support

#endif  // OLMET_TESTS_KEYGEN_PROCESS_H_
