#ifndef OLMET_REPORT_LINUX_DESCRIPTOR_STATUS_H_
#define OLMET_REPORT_LINUX_DESCRIPTOR_STATUS_H_

namespace olmet::report {

/// Whether `fd` is open on a regular file, asked of the kernel by the
/// descriptor alone, which the filter of a confined run allows.
bool descriptor_is_regular_file(int fd);

}  // namespace olmet::report

#endif  // OLMET_REPORT_LINUX_DESCRIPTOR_STATUS_H_
