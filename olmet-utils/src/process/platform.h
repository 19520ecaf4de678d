#ifndef OLMET_PROCESS_PLATFORM_H_
#define OLMET_PROCESS_PLATFORM_H_

// What each platform provides to the rest of the module, system calls only;
// not for use outside it. What every platform does with them is written once
// in the module's shared files, which alone define what process.h and
// stdio.h declare.
//
// This is the whole of a port: every function here is defined once per
// platform, in that platform's folder (linux/ for Linux with glibc, windows/),
// and the shared files call nothing else of it; CMake builds the folder of
// the target. Each says below which shared file calls it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process/stdio.h"

namespace olmet::process::platform {

/// How long, after a stop, the run may go on to finish the key being written
/// (a blocked write waiting for its reader included) before the process ends
/// all the same.
inline constexpr unsigned stop_grace_milliseconds = 1000;

/// What a stack overflow ends the process with, on standard error.
inline constexpr std::string_view stack_overflow_notice =
    "\nstack overflow in thread main\n";

/// The process-wide preparations of `start` that are the system's own: the
/// overflow notice, failed writes as errors, the standard descriptors, dumps.
/// (process.cpp: start)
void prepare();

/// Writes all of `text` to `stream`, retrying short writes. Returns 0 or the
/// error number, `wrote_nothing` for a write that took no byte; an absent
/// stream counts as success.
/// (stdout_buffer.cpp: every write; alloc.cpp: the failure notice)
[[nodiscard]] int write_all(Stream stream, std::string_view text);

/// Fills `out` from the system's random source: 0 or the error number,
/// `drew_nothing` for a draw that gave no byte. (random.cpp)
[[nodiscard]] int fill_random(std::span<std::uint8_t> out);

/// Pins the pages of [memory, memory + size) in memory and keeps them out of
/// crash dumps, where the system allows it; otherwise leaves them as they
/// were. (secret_area.cpp)
void protect(void* memory, std::size_t size);

/// Protects the allocator's memory that the blocks made after start-up come
/// from (the heap, or the mapping the allocator took instead) as `protect`
/// does, where its extent can be known.
/// (secret_area.cpp)
void protect_heap();

/// Overwrites `secret`, the text of argument `index` after its first bytes
/// `prefix` (UTF-8 both), where the system keeps copies of the command line
/// of its own, beside `argv`. (process.cpp: conceal_argument)
void conceal_in_command_line(std::size_t index, std::string_view prefix,
                             std::string_view secret);

/// The system's message for `error_number`, in UTF-8 with no line break,
/// written to `out`; the number of bytes written, 0 when the system has no
/// message or it does not fit. Never allocates. (os_error.cpp)
std::size_t system_message(int error_number, std::span<char> out);

/// Whether a stop signal or event came while deferred. (process.cpp)
[[nodiscard]] bool stop_pending();

/// Ends the process as the stop that came would have. (process.cpp)
[[noreturn]] void end_by_stop();

/// From now on a stop takes its platform's default action at once.
/// (process.cpp)
void stop_deferring();

/// `size` bytes aligned to `alignment` (a power of two, at least a pointer's
/// size), or null; `release_aligned` gives them back. (alloc.cpp)
[[nodiscard]] void* allocate_aligned(std::size_t size, std::size_t alignment);
void release_aligned(void* memory) noexcept;

/// The filter of `process::confine`, with its arguments; nothing where the
/// system has none. (process.cpp: confine)
void confine(bool trace_requested, int source_folder);

/// The arguments in UTF-8 where the system keeps them in a form of its own
/// (Windows' UTF-16); none where `argv` itself is what the command reads.
/// (process.cpp: Arguments)
[[nodiscard]] std::optional<std::vector<std::string>> arguments_in_utf8(
    int argc, char** argv);

/// The characters that end a directory in a path. (process.cpp)
[[nodiscard]] std::string_view path_separators();

/// From now on a stop signal or event is noted, not acted on, as
/// `process::defer_stop_signals` says. (process.cpp)
void defer_stop_signals();

/// Ends the process at once, as `process::abort_now` says. (process.cpp)
[[noreturn]] void abort_now();

/// Whether `stream` is a terminal. (stdout_buffer.cpp)
[[nodiscard]] bool is_terminal(Stream stream);

/// As `process::enable_escape_sequences` and `process::use_text_attributes`.
/// (stdout_buffer.cpp)
[[nodiscard]] bool enable_escape_sequences(Stream stream);
[[nodiscard]] bool use_text_attributes(Stream stream);

}  // namespace olmet::process::platform

#endif  // OLMET_PROCESS_PLATFORM_H_
