#ifndef OLMET_TESTING_RECURSION_H_
#define OLMET_TESTING_RECURSION_H_

// A stack overflow on purpose, for the tests of what ends the run by one.

namespace olmet::test_support {

// Read at every level, so the compiler can neither prove the recursion
// endless nor turn it into a loop.
inline volatile bool keep_recursing = true;

/// Recurses, 512 bytes of stack a level, until the stack runs out.
[[gnu::noinline]] inline int recurse_forever(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!keep_recursing)
    return frame[0];
  return recurse_forever(depth + 1) + frame[0];
}

}  // namespace olmet::test_support

#endif  // OLMET_TESTING_RECURSION_H_
