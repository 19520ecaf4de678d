#ifndef OLMET_REPORT_ENCLOSING_FUNCTION_H_
#define OLMET_REPORT_ENCLOSING_FUNCTION_H_

#include <cstdint>

namespace olmet::report {

/// Where the function that holds the instruction before `pc` begins (`pc`
/// taken as a return address, as the unwinder's own lookup takes it), by the
/// unwinding tables the program carries anyway, or 0 where none describes it. Two addresses are
/// in the same function when both give the same start. On 32-bit ARM the
/// start is the code's own address, without the bit that marks Thumb code in
/// a function pointer, and neighbouring functions that the linker gave one
/// index entry, since they unwind alike (those that cannot throw, for one),
/// share the first one's start.
std::uintptr_t enclosing_function_start(std::uintptr_t pc);

}  // namespace olmet::report

#endif  // OLMET_REPORT_ENCLOSING_FUNCTION_H_
