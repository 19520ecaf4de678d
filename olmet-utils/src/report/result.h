#ifndef OLMET_REPORT_RESULT_H_
#define OLMET_REPORT_RESULT_H_

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "report/stack_trace.h"

namespace olmet::report {

/// The one error with which a failed run ends: a message and, when the
/// stack-trace variables ask for it, the call stack at the point it was made.
class RunError {
 public:
  /// Makes the error; walks the stack only when the error trace level is on.
  static RunError make(std::string message);

  const std::string& message() const { return message_; }
  /// The stack captured by `make`, or none when no trace was asked for.
  const std::optional<StackTrace>& stack_trace() const { return trace_; }

 private:
  RunError(std::string message, std::optional<StackTrace> trace)
      : message_(std::move(message)), trace_(std::move(trace)) {}

  std::string message_;
  std::optional<StackTrace> trace_;
};

[[noreturn]] void result_misuse();

/// A value or the `RunError` that prevented it, named after `std::expected`.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(RunError error) : state_(std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  T& value() {
    if (!has_value())
      result_misuse();
    return std::get<0>(state_);
  }
  const RunError& error() const {
    if (has_value())
      result_misuse();
    return std::get<1>(state_);
  }

 private:
  std::variant<T, RunError> state_;
};

/// Success with no value, or a `RunError`.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(RunError error) : error_(std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  const RunError& error() const {
    if (has_value())
      result_misuse();
    return *error_;
  }

 private:
  std::optional<RunError> error_;
};

}  // namespace olmet::report

#endif  // OLMET_REPORT_RESULT_H_
