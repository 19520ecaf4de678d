#ifndef OLMET_REPORT_LINUX_SOURCE_FOLDER_H_
#define OLMET_REPORT_LINUX_SOURCE_FOLDER_H_

#include <string>

namespace olmet::report {

/// From now on source excerpts are read only from files beneath `folder` (an
/// absolute path without a final '/'), through `folder_fd`, its descriptor,
/// so that a confined run opens nothing else; with `folder_fd` below 0, from
/// nowhere at all. Before the first call any absolute path is read.
void limit_source_reads(const std::string& folder, int folder_fd);

}  // namespace olmet::report

#endif  // OLMET_REPORT_LINUX_SOURCE_FOLDER_H_
