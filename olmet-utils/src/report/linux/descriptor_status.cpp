// The raw call fills the kernel's own structure, which is glibc's struct stat
// only on some 64-bit machines: on 32-bit x86 and ARM glibc's has another
// layout (and 64-bit times), and the kernel's is struct stat64, filled by
// fstat64. The kernel's header is included here alone, since its structures
// take the names of glibc's <sys/stat.h>.
#include "report/linux/descriptor_status.h"

#include <asm/stat.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace olmet::report {

int descriptor_file_type(int fd) {
#if defined(SYS_fstat64)
  struct stat64 status {};
  const long result = syscall(SYS_fstat64, fd, &status);
#else
  struct stat status {};
  const long result = syscall(SYS_fstat, fd, &status);
#endif
  return result == 0 ? static_cast<int>(status.st_mode & S_IFMT) : -1;
}

bool descriptor_is_regular_file(int fd) {
  return descriptor_file_type(fd) == S_IFREG;
}

}  // namespace olmet::report
