#include "bin/corvane-keygen/run.h"
#include "process/process.h"
#include "report/error_report.h"

int main(int argc, char** argv) {
  olmet::process::start();
  return olmet::report::exit_status(olmet::keygen::run_main(argc, argv));
}
