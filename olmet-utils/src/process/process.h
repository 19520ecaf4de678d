#ifndef OLMET_PROCESS_PROCESS_H_
#define OLMET_PROCESS_PROCESS_H_

namespace olmet::process {

/// Prepares the process before anything else runs, once: failed writes come
/// back as errors instead of signals (a vanished reader, a file-size limit);
/// a closed standard descriptor is occupied so no file opened later takes
/// its number; no core file is written; the memory that holds secrets is
/// locked where the system allows it and kept out of any dump; a stack
/// overflow ends with a short notice. Nothing here prints or fails: what the
/// system refuses is left as it was.
void start();

/// Overwrites in place every argument that is `value`, or an option of the
/// form "--NAME=value", so that other users of the machine no longer read it
/// in the process list. The parsed copy is the caller's to wipe.
void conceal_argument(int argc, char** argv, const char* name, const char* value);

/// From now on an interrupt, termination or hang-up ends the run only after
/// the key being written is whole: the signal is noted and `end_if_stopped`
/// acts on it. A second such signal, or a reader that takes no more output
/// for a second after the first, ends the process at once.
void defer_stop_signals();

/// Ends the process by the stop signal that arrived, if one did, after what
/// standard output holds is passed on. The exit status is the signal's own.
void end_if_stopped();

}  // namespace olmet::process

#endif  // OLMET_PROCESS_PROCESS_H_
