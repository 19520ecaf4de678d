#ifndef OLMET_REPORT_WINDOWS_HANDLE_H_
#define OLMET_REPORT_WINDOWS_HANDLE_H_

#include <windows.h>

namespace olmet::report {

/// Closes a handle on every way out.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace olmet::report

#endif  // OLMET_REPORT_WINDOWS_HANDLE_H_
