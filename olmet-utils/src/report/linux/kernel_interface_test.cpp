#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "report/linux/descriptor.h"
#include "report/linux/descriptor_status.h"
#include "report/enclosing_function.h"

namespace olmet::report {
namespace {

[[gnu::noinline]] std::uintptr_t here() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1;
}

// Called through a pointer the compiler cannot see through, so that, as far
// as it knows, the call may throw: the caller gets unwinding of its own,
// unlike `here`, and on 32-bit ARM an index entry the linker cannot merge
// with its neighbour's.
std::uintptr_t (*volatile opaque_here)() = &here;

[[gnu::noinline]] std::uintptr_t called_from_a_function_of_its_own() {
  const std::uintptr_t inside = opaque_here();
  asm volatile("" ::: "memory");  // no tail call: the return comes here
  return inside;
}

std::uintptr_t code_address(std::uintptr_t (*function)()) {
  // A Thumb function's pointer carries the mode in its lowest bit.
  return reinterpret_cast<std::uintptr_t>(function) & ~std::uintptr_t{1};
}

TEST(EnclosingFunction, FindsTheStartOfTheFunctionHoldingAnAddress) {
  const std::uintptr_t inside = called_from_a_function_of_its_own();
  const std::uintptr_t start =
      code_address(&called_from_a_function_of_its_own);
  ASSERT_GT(inside, start);
  EXPECT_EQ(enclosing_function_start(inside), start);
  // Taken as a return address: the first instruction's end, not its start.
  EXPECT_EQ(enclosing_function_start(start + 1), start);
  EXPECT_NE(enclosing_function_start(start), start);
  EXPECT_NE(enclosing_function_start(code_address(&here) + 1), start);
}

TEST(DescriptorStatus, TellsARegularFileFromOtherKinds) {
  char path[] = "/tmp/olmet-status-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const Descriptor file_closer(file);
  unlink(path);
  EXPECT_TRUE(descriptor_is_regular_file(file));
  const int folder = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const Descriptor folder_closer(folder);
  EXPECT_FALSE(descriptor_is_regular_file(folder));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const Descriptor reader(ends[0]), writer(ends[1]);
  EXPECT_FALSE(descriptor_is_regular_file(ends[0]));
  EXPECT_FALSE(descriptor_is_regular_file(-1));
}

}  // namespace
}  // namespace olmet::report
