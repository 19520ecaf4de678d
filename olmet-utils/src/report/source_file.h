#ifndef OLMET_REPORT_SOURCE_FILE_H_
#define OLMET_REPORT_SOURCE_FILE_H_

// How source excerpts read a file; each platform has its own reader.

#include <functional>
#include <string>
#include <string_view>

namespace olmet::report {

/// Reads the regular file at `path` chunk by chunk, handing each to `take`
/// until the file ends or `take` returns false. Anything but a regular file
/// is neither opened nor read: opening a device may do something (a terminal
/// becomes the controlling one, a tape rewinds), and a FIFO or a pseudo-file
/// may never end. False when the file is not read: not a regular file, not
/// opened, or a read failed.
[[nodiscard]] bool read_regular_file(
    const std::string& path, const std::function<bool(std::string_view)>& take);

}  // namespace olmet::report

#endif  // OLMET_REPORT_SOURCE_FILE_H_
