#include <variant>

#include "bin/corvane-keygen/run.h"
#include "process/process.h"
#include "process/stdio.h"
#include "report/error_report.h"
#include "report/stack_trace.h"
#include "report/trace_settings.h"

int main(int argc, char** argv) {
  olmet::process::start();
  // Before the arguments are read: the parser is the first code that handles
  // outside input, and a --secret is in memory from there on. What a stack
  // trace needs is read first, so that the confined run opens no file (but
  // the source excerpts of its own folder); the variables that ask for one
  // are read here, once, and every report of the run follows them.
  const olmet::report::TraceSettings trace =
      olmet::report::read_trace_settings();
  olmet::report::use_trace_settings(trace);
  const bool traced = trace.trace_requested();
  const int source_folder =
      traced ? olmet::report::prepare_stack_trace(trace.excerpts_requested())
             : -1;
  olmet::process::confine(traced, source_folder);
  olmet::process::Arguments arguments(argc, argv);
  const olmet::keygen::Ending ending =
      olmet::keygen::run_main(arguments.argc(), arguments.argv());
  if (const auto* parse_exit = std::get_if<olmet::keygen::ParseExit>(&ending)) {
    // The stream may be closed or broken; the status does not depend on it.
    olmet::process::write_ignoring_failure(parse_exit->to_stderr
                                               ? olmet::process::Stream::Stderr
                                               : olmet::process::Stream::Stdout,
                                           parse_exit->text);
    return parse_exit->status;
  }
  return olmet::report::exit_status(
      std::get<olmet::report::Result<void>>(ending));
}
