#ifndef OLMET_REPORT_LINUX_DESCRIPTOR_H_
#define OLMET_REPORT_LINUX_DESCRIPTOR_H_

#include <unistd.h>

namespace olmet::report {

/// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

 private:
  int fd_;
};

}  // namespace olmet::report

#endif  // OLMET_REPORT_LINUX_DESCRIPTOR_H_
