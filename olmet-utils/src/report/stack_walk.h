#ifndef OLMET_REPORT_STACK_WALK_H_
#define OLMET_REPORT_STACK_WALK_H_

// The platform-independent half of stack capture, for the platforms' capture
// files only: walking the stack with libgcc's unwinder and demangling.

#include <cstdint>
#include <string>
#include <vector>

namespace olmet::report {

/// The calling function's frame and those of its callers, innermost first,
/// each as an address inside the instruction that was executing: for a
/// return address, one byte before it, since the call may be a function's
/// last instruction and the return address the start of the next function.
std::vector<std::uintptr_t> walk_stack();

/// The readable form of a mangled C++ name, or `symbol` itself.
std::string demangle(const char* symbol);

}  // namespace olmet::report

#endif  // OLMET_REPORT_STACK_WALK_H_
