#include "report/stack_walk.h"

#include <cstdlib>

#include <cxxabi.h>
#include <unwind.h>

namespace olmet::report {
namespace {

// More frames than any run of this program has; the cap only guards against a
// corrupt stack that never ends.
constexpr std::size_t max_frames = 256;

struct Walk {
  std::vector<std::uintptr_t> frames;
  // walk_stack's own frame comes first, and is not the caller's business.
  bool skipped_own = false;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* walk_arg) {
  auto& walk = *static_cast<Walk*>(walk_arg);
  int before_instruction = 0;
  const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
  if (ip == 0)
    return _URC_END_OF_STACK;
  if (!walk.skipped_own) {
    walk.skipped_own = true;
    return _URC_NO_REASON;
  }
  walk.frames.push_back(before_instruction != 0 ? ip : ip - 1);
  return walk.frames.size() < max_frames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

// Never inlined, so that exactly one frame, this one, is skipped.
[[gnu::noinline]] std::vector<std::uintptr_t> walk_stack() {
  Walk walk;
  walk.frames.reserve(64);
  _Unwind_Backtrace(collect_frame, &walk);
  return std::move(walk.frames);
}

std::string demangle(const char* symbol) {
  int status = 0;
  char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr)
    return symbol;
  std::string out = readable;
  std::free(readable);
  return out;
}

}  // namespace olmet::report
