#include "bin/corvane-keygen/run.h"
#include "process/process.h"
#include "report/error_report.h"

int main(int argc, char** argv) {
  olmet::process::start();
  olmet::process::Arguments arguments(argc, argv);
  return olmet::report::exit_status(
      olmet::keygen::run_main(arguments.argc(), arguments.argv()));
}
