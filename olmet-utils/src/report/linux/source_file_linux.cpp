// Source excerpts' reader on Linux.
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/linux/descriptor.h"
#include "report/linux/descriptor_status.h"
#include "report/linux/source_folder.h"
#include "report/source_file.h"

namespace olmet::report {
namespace {

struct Limit {
  std::string folder;
  int fd = -1;
};
// Unset until a run is confined: then only its source folder is read.
std::optional<Limit> limit;

}  // namespace

void limit_source_reads(const std::string& folder, int folder_fd) {
  limit = Limit{folder, folder_fd};
}

bool read_regular_file(const std::string& path,
                       const std::function<bool(std::string_view)>& take) {
  // In a confined run a file is named relative to the source folder's
  // descriptor, the one place the filter lets the run open anything.
  int base = AT_FDCWD;
  std::string name = path;
  if (limit) {
    const std::string prefix = limit->folder + "/";
    // ".." would climb out of the folder where no Landlock holds the run
    // beneath it.
    if (limit->fd < 0 || !path.starts_with(prefix) ||
        path.size() == prefix.size() ||
        path.find("/../") != std::string::npos || path.ends_with("/.."))
      return false;
    base = limit->fd;
    name = path.substr(prefix.size());
  }
  // Checked before opening as well as after: opening a device may itself do
  // something.
  struct stat named {};
  if (fstatat(base, name.c_str(), &named, 0) != 0 || !S_ISREG(named.st_mode))
    return false;
  // Without O_NONBLOCK a FIFO put in the file's place since would stall the
  // open, and a pseudo-file that waits for data would stall the read.
  const int fd =
      openat(base, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const Descriptor closer(fd);
  // The descriptor's own call, which names no path: the filter allows it.
  if (!descriptor_is_regular_file(fd))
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
