#ifndef OLMET_PROCESS_WINDOWS_PORT_WINDOWS_H_
#define OLMET_PROCESS_WINDOWS_PORT_WINDOWS_H_

// What the files of the Windows port call in each other; not for use outside
// this folder.

#include <windows.h>

#include "process/stdio.h"

namespace olmet::process {

// ------------------------------------------------------ console_attributes.cpp

/// Switches back what the run changed of the console's modes. Called before
/// every end of the process: the modes belong to whoever shares the console.
void restore_console_modes();

/// The system's handle of `stream`.
[[nodiscard]] HANDLE standard_handle(Stream stream);

/// Whether `handle` stands for no stream at all.
[[nodiscard]] bool is_absent(HANDLE handle);

/// Whether `handle` names something open in this process: a handle the
/// parent closed, or never gave, does not.
[[nodiscard]] bool is_open(HANDLE handle);

// --------------------------------------------------------- process_windows.cpp

/// Ends the run as a stop does when the write failure `error` belongs to
/// one: a stop came, or one is on its way because the reader left.
void end_if_failure_is_a_stop(DWORD error);

}  // namespace olmet::process

#endif  // OLMET_PROCESS_WINDOWS_PORT_WINDOWS_H_
