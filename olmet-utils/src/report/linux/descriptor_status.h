#ifndef OLMET_REPORT_LINUX_DESCRIPTOR_STATUS_H_
#define OLMET_REPORT_LINUX_DESCRIPTOR_STATUS_H_

namespace olmet::report {

/// The file type bits of what `fd` is open on (as S_IFMT masks them:
/// S_IFREG, S_IFDIR, ...), or -1 when the kernel says nothing; asked by the
/// descriptor alone, which the filter of a confined run allows.
int descriptor_file_type(int fd);

/// Whether `fd` is open on a regular file, asked as above.
bool descriptor_is_regular_file(int fd);

}  // namespace olmet::report

#endif  // OLMET_REPORT_LINUX_DESCRIPTOR_STATUS_H_
