// The system calls behind the process on Windows: start-up and confinement,
// the arguments, the random source, console control events and the
// fail-fast. The standard streams are console_attributes.cpp's, the hiding
// of a secret in the command line command_line.cpp's.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <windows.h>
// These two build on windows.h.
#include <bcrypt.h>
#include <winternl.h>

#include "base/utf8.h"
#include "process/platform.h"
#include "process/stdio.h"
#include "process/windows/port_windows.h"

// msvcrt's parser of the wide command line: the rules by which it made the
// narrow argv, applied to the UTF-16 text, so both agree on where arguments
// begin and end. Its last parameter is a struct of one int.
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int*, wchar_t***,
                                                            wchar_t***, int,
                                                            int*);

namespace olmet::process {
namespace {

// FAST_FAIL_FATAL_APP_EXIT: the code a fail-fast carries when the program
// itself decided to end.
constexpr unsigned fatal_app_exit = 7;

// The interrupt behind __fastfail, which mingw-w64 lacks: the process ends at
// once with 0xC0000409, no handler of its own runs, and Windows Error
// Reporting is told. RaiseFailFastException would end with another status.
[[noreturn]] void fail_fast() {
  restore_console_modes();
  __asm__ __volatile__("int $0x29" : : "c"(fatal_app_exit) : "memory");
  __builtin_unreachable();
}

[[noreturn]] void exit_process(UINT status) {
  restore_console_modes();
  ExitProcess(status);
}

void terminate_process(UINT status) {
  restore_console_modes();
  TerminateProcess(GetCurrentProcess(), status);
}

// ----------------------------------------------------------- stack overflow

// The guarantee leaves room on the faulting thread's own stack to write the
// notice once the guard page has been hit.
constexpr ULONG overflow_stack_guarantee = 64 * 1024;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
    return EXCEPTION_CONTINUE_SEARCH;
  const HANDLE handle = standard_handle(Stream::Stderr);
  if (!is_absent(handle)) {
    DWORD written = 0;
    WriteFile(handle, platform::stack_overflow_notice.data(),
              static_cast<DWORD>(platform::stack_overflow_notice.size()),
              &written, nullptr);
  }
  fail_fast();
}

// ------------------------------------------------------------ stop events

// The status a console's Ctrl+C gives a program that does not handle it.
constexpr UINT stopped_status = 0xC000013A;

std::atomic<bool> pending_stop{false};
std::atomic<bool> stops_deferred{false};

// Runs on a thread of its own. The main thread ends the run at the next
// whole key, within microseconds; still alive after the grace period, it is
// blocked on a stream whose reader takes nothing.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT)
    return FALSE;
  if (pending_stop.exchange(true))
    terminate_process(stopped_status);
  Sleep(platform::stop_grace_milliseconds);
  terminate_process(stopped_status);
  return TRUE;
}

// A console's Ctrl+C reaches every process on it, the reader of a pipeline
// too, each on a thread the system starts: the reader may be gone, and the
// write fail, before this process's own handler has run. A write that fails
// because its reader left therefore waits a moment for the event, and a
// failure once the event came ends the run as the event does.
constexpr DWORD stop_event_wait_milliseconds = 200;

bool reader_is_gone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
         error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

void end_if_failure_is_a_stop(DWORD error) {
  if (stops_deferred.load() && !pending_stop.load() && reader_is_gone(error)) {
    for (DWORD waited = 0;
         waited < stop_event_wait_milliseconds && !pending_stop.load();
         waited += 10)
      Sleep(10);
  }
  if (pending_stop.load())
    exit_process(stopped_status);
}

namespace {

// ---------------------------------------------------------- secret memory

// Keeps [begin, end) out of the dumps Windows Error Reporting writes, where
// the system has the call (Windows 10 and later).
void exclude_from_error_reports(void* begin, std::size_t size) {
  using Register = HRESULT(WINAPI*)(const void*, DWORD);
  static const auto register_block =
      reinterpret_cast<Register>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                         "WerRegisterExcludedMemoryBlock")));
  if (register_block != nullptr)
    register_block(begin, static_cast<DWORD>(size));
}

// -------------------------------------------------------------- confinement

// With strict handle checks, a handle value that is not open raises an
// exception where it used to fail the call. A standard handle the parent
// left dangling is made absent first: its text is swallowed as before.
void forget_dangling_standard_handles() {
  for (const DWORD which :
       {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (!is_absent(handle) && !is_open(handle))
      SetStdHandle(which, nullptr);
  }
}

// What the program never does, made the system's to refuse: it starts no
// process, makes no code at run time, loads no library but the system's
// own, and draws no font. Code that came into the process with a library
// or by injection can then do none of these either. Each policy is asked
// for on its own: one the system does not know (an older Windows) leaves the
// others in force, and a refusal is no error, as with a refused VirtualLock.
void refuse_what_the_program_never_does() {
  using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
  // Windows 8 and later.
  static const auto set_policy =
      reinterpret_cast<SetPolicy>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "SetProcessMitigationPolicy")));
  if (set_policy == nullptr)
    return;
  PROCESS_MITIGATION_CHILD_PROCESS_POLICY child{};
  child.NoChildProcessCreation = 1;
  set_policy(ProcessChildProcessPolicy, &child, sizeof child);
  // Nothing here writes code: the unwinder and libbacktrace only read the
  // executable and the stack.
  PROCESS_MITIGATION_DYNAMIC_CODE_POLICY dynamic_code{};
  dynamic_code.ProhibitDynamicCode = 1;
  set_policy(ProcessDynamicCodePolicy, &dynamic_code, sizeof dynamic_code);
  // AppInit DLLs, window hooks, Winsock layered providers, old IMEs: the
  // ways other programs' code is loaded into every process.
  PROCESS_MITIGATION_EXTENSION_POINT_DISABLE_POLICY extension_points{};
  extension_points.DisableExtensionPoints = 1;
  set_policy(ProcessExtensionPointDisablePolicy, &extension_points,
             sizeof extension_points);
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY image_load{};
  image_load.NoRemoteImages = 1;
  image_load.NoLowMandatoryLabelImages = 1;
  image_load.PreferSystem32Images = 1;
  set_policy(ProcessImageLoadPolicy, &image_load, sizeof image_load);
  PROCESS_MITIGATION_FONT_DISABLE_POLICY fonts{};
  fonts.DisableNonSystemFonts = 1;
  set_policy(ProcessFontDisablePolicy, &fonts, sizeof fonts);
  forget_dangling_standard_handles();
  PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY handles{};
  handles.RaiseExceptionOnInvalidHandleReference = 1;
  handles.HandleExceptionsPermanentlyEnabled = 1;
  set_policy(ProcessStrictHandleCheckPolicy, &handles, sizeof handles);
}

// A job that holds one active process refuses every process started from
// here, also on a Windows without the child-process policy (before 10,
// version 1709). The handle is closed at once: the job lives as long as the
// process in it, and no code in the process has a handle left to lift the
// limit with. Kill-on-close would end the process right there; the job
// otherwise leaves the end of the run, and its status, as they are.
void enter_single_process_job() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr)
    return;
  JOBOBJECT_BASIC_LIMIT_INFORMATION limits{};
  limits.LimitFlags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  limits.ActiveProcessLimit = 1;
  if (SetInformationJobObject(job, JobObjectBasicLimitInformation, &limits,
                              sizeof limits) != 0)
    (void)AssignProcessToJobObject(job, GetCurrentProcess());
  CloseHandle(job);
}

}  // namespace

namespace platform {

void prepare() {
  // A crash of the process gets no dialog box waiting for a click.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ULONG guarantee = overflow_stack_guarantee;
  SetThreadStackGuarantee(&guarantee);
  AddVectoredExceptionHandler(1, on_exception);
  std::atexit(restore_console_modes);
  refuse_what_the_program_never_does();
  enter_single_process_job();
}

void protect(void* memory, std::size_t size) {
  (void)VirtualLock(memory, size);
  exclude_from_error_reports(memory, size);
}

// The heap's blocks are the system's to place, in several heaps and
// segments: there is no one extent to lock.
void protect_heap() {}

std::optional<std::vector<std::string>> arguments_in_utf8(int argc,
                                                          char** argv) {
  std::vector<std::string> arguments;
  int wide_count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int start_info = 0;
  if (__wgetmainargs(&wide_count, &wide, &environment, 0, &start_info) == 0 &&
      wide != nullptr) {
    arguments.reserve(static_cast<std::size_t>(wide_count));
    for (int i = 0; i < wide_count && wide[i] != nullptr; ++i)
      arguments.push_back(base::utf8_from_utf16(
          std::u16string_view(reinterpret_cast<const char16_t*>(wide[i]))));
  } else {
    // Not expected; the narrow arguments are better than none.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
      arguments.emplace_back(argv[i]);
  }
  return arguments;
}

std::string_view path_separators() {
  return "/\\";
}

void abort_now() {
  fail_fast();
}

// Windows has no filter of system calls that a process can put on itself.
void confine(bool, int) {}

void defer_stop_signals() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  stops_deferred = true;
}

bool stop_pending() { return pending_stop.load(); }

void end_by_stop() { exit_process(stopped_status); }

void stop_deferring() {
  // From here the console's own handler ends the process at an event, with
  // the same status.
  SetConsoleCtrlHandler(on_console_event, FALSE);
  stops_deferred = false;
}

int fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ULONG chunk =
        static_cast<ULONG>(out.size() < (1u << 30) ? out.size() : (1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), chunk,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
      return static_cast<int>(RtlNtStatusToDosError(status));
    out = out.subspan(chunk);
  }
  return 0;
}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
  return _aligned_malloc(size, alignment);
}

void release_aligned(void* memory) noexcept {
  _aligned_free(memory);
}

std::size_t system_message(int error_number, std::span<char> out) {
  // Into buffers of our own: the crash path must not allocate.
  wchar_t message[200];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(error_number), 0, message,
                     sizeof message / sizeof message[0], nullptr);
  // The system's texts end with a line break.
  while (length > 0 &&
         (message[length - 1] == L'\n' || message[length - 1] == L'\r'))
    --length;
  if (length == 0)
    return 0;
  const int converted = WideCharToMultiByte(
      CP_UTF8, 0, message, static_cast<int>(length), out.data(),
      static_cast<int>(out.size()), nullptr, nullptr);
  return converted > 0 ? static_cast<std::size_t>(converted) : 0;
}

}  // namespace platform

}  // namespace olmet::process
