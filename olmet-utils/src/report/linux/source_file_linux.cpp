// Source excerpts' reader on Linux.
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/linux/descriptor.h"
#include "report/source_file.h"

namespace olmet::report {

bool read_regular_file(const std::string& path,
                       const std::function<bool(std::string_view)>& take) {
  // Checked before opening as well as after: opening a device may itself do
  // something.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
    return false;
  // Without O_NONBLOCK a FIFO put in the file's place since would stall the
  // open, and a pseudo-file that waits for data would stall the read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const Descriptor closer(fd);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    return false;
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0 || !take(std::string_view(buffer, static_cast<std::size_t>(got))))
      return true;
  }
}

}  // namespace olmet::report
