#ifndef OLMET_PROCESS_PROCESS_H_
#define OLMET_PROCESS_PROCESS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace olmet::process {

/// Prepares the process before anything else runs, once: failed writes come
/// back as errors instead of signals (a vanished reader, a file-size limit);
/// a closed standard descriptor is remembered as an absent stream and
/// occupied so no file opened later takes its number; no core file is
/// written; the memory that holds secrets is locked where the system allows
/// it and kept out of any dump; a stack overflow, from the first step on,
/// ends with a short notice. Nothing here prints or fails: what the
/// system refuses is left as it was.
void start();

/// Has the kernel refuse, for the rest of the run and with no way back, every
/// system call the run does not make: on Linux a seccomp filter that ends
/// the process by SIGSYS at the first other call, whoever makes it. No run
/// opens a file: a stack trace's symbols are read before. With
/// `trace_requested` and a `source_folder` descriptor (not -1), the run may
/// also read files relative to that folder, for source excerpts, and where
/// the kernel has Landlock only files beneath it. Where the system refuses
/// a filter, or one would break the tool the program runs under (Valgrind,
/// AddressSanitizer), the run goes on unconfined. Nothing here prints or
/// fails. Does nothing on Windows, where the run's confinement comes earlier
/// and whatever the command line asks: `start` sets the process mitigation
/// policies (no child processes, no dynamic code, no extension points, no
/// remote or low-label images, system fonts only, strict handle checks) and
/// puts the process in a job that holds no second process
/// (windows/process_windows.cpp, from platform::prepare).
void confine(bool trace_requested, int source_folder);

/// The process's arguments as the command reads them, argument zero first,
/// in storage that lives as long as this object. Where the system hands them
/// over as bytes, they are `argv` itself. On Windows they are the system's
/// UTF-16 arguments in UTF-8; an unpaired surrogate becomes a byte that is
/// never UTF-8, so that it is refused as any argument that is not valid
/// Unicode is.
class Arguments {
 public:
  Arguments(int argc, char** argv);
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  [[nodiscard]] int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  /// Null-terminated, as `argv` is.
  [[nodiscard]] char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

/// The characters that end a directory in a path: each may separate argument
/// zero's last component.
[[nodiscard]] std::string_view path_separators();

/// Overwrites argument `index` of `argv` with '*' from byte `offset` to its
/// end, so that other users of the machine no longer read that text in the
/// process list: in `argv` and, where the system keeps a command line of its
/// own (Windows), wherever that holds the same text. The parsed copy is the
/// caller's to wipe.
void conceal_argument(char** argv, int index, std::size_t offset);

/// From now on an interrupt, termination or hang-up ends the run only after
/// the key being written is whole: the signal is noted and `end_if_stopped`
/// acts on it. A second such signal, or a second of grace after the first
/// that has not seen the key finished, ends the process at once; so does a
/// write that fails once a stop has come, and a terminal that hung up.
void defer_stop_signals();

/// Ends the process by the stop signal that arrived, if one did, after what
/// standard output holds is passed on. The exit status is the signal's own.
void end_if_stopped();

/// For the end of the process: from now on a stop signal ends it at once, and
/// one that came while deferred ends it now, as `end_if_stopped` does, so
/// that none is lost between the last key and the exit.
void end_deferring_stop_signals();

/// Ends the process at once, with no unwinding, flushing or exit handlers:
/// the system's abort, or on Windows its fail-fast, which no handler in the
/// process can intercept.
[[noreturn]] void abort_now();

}  // namespace olmet::process

#endif  // OLMET_PROCESS_PROCESS_H_
