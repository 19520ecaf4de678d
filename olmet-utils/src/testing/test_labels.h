#ifndef OLMET_TESTING_TEST_LABELS_H_
#define OLMET_TESTING_TEST_LABELS_H_

// Where a test cannot run is said where the test is. The build reads these
// marks from the test's source file (olmet_discover_tests) and gives the test
// the ctest labels they name, by which a script leaves it out (ctest -LE); a
// test that is not a GoogleTest case gets its labels beside its add_test.
// This is the one list of the labels (tests/labels_test.py holds the build,
// the presets, the scripts and the documents to it). The labels in use:
//   blackbox               a suite that runs the program as a process, and
//                          takes it from OLMET_TEST_KEYGEN when that is set
//   slow                   many processes each, or stack symbolisation: left
//                          out of the quick loop (ctest -LE slow)
//   fuzz-seeds             a fuzz target's seeds replayed once
//   hardening              the build's compiler and linker protections
//   constant-time          secret-dependent branches and memory accesses,
//                          under Valgrind
// and each for what a place to run may lack:
//   aborts-visibly         the run ends by abort or a fault signal and the
//                          test compares standard error, to which an emulator
//                          adds a line of its own
//   needs-procfs           the program's /proc/PID as a native process's
//   needs-ptrace           ptrace of the program
//   needs-rlimit           a resource limit (address space, stack, file
//                          size) that binds the program alone, not an
//                          emulator or Valgrind around it
//   needs-mount-namespace  a private mount namespace for the program
//   needs-own-allocator    the program's own allocator and mappings, not
//                          Valgrind's
//   needs-argument-zero    argument zero of the test's choosing
//   needs-dynamic-loader   the dynamic loader in the program: code injected
//                          with LD_PRELOAD, the loader's own behaviour; a
//                          fully static program has none
//   needs-seccomp          a seccomp filter installed for the program or by
//                          its parent (an emulator may refuse it and run the
//                          program unconfined)
//   linux-only             what only the Linux build run by a Linux parent has

#include <gtest/gtest.h>

/// TEST(suite, name), carrying the ctest labels that follow (string
/// literals). Give each label its one-line reason in a comment above.
#define OLMET_TEST_WITH_LABELS(suite, name, ...) TEST(suite, name)

/// Every test of `suite` in this test program carries the ctest labels that
/// follow (string literals), besides its own.
#define OLMET_TEST_SUITE_LABELS(suite, ...) static_assert(true)

#endif  // OLMET_TESTING_TEST_LABELS_H_
