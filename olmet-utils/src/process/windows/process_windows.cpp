// The system calls behind the process on Windows: start-up, the arguments,
// the standard streams and the console, the random source, console control
// events and the fail-fast.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <windows.h>
// These two build on windows.h.
#include <bcrypt.h>
#include <winternl.h>

#include "base/secure_wipe.h"
#include "base/utf8.h"
#include "process/platform.h"
#include "process/process.h"
#include "process/stdio.h"
#include "process/windows/command_line.h"
#include "process/windows/console_attributes.h"
#include "process/windows/wide_text.h"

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
  __asm__ __volatile__("int $0x29" : : "c"(fatal_app_exit) : "memory");
  __builtin_unreachable();
}

HANDLE standard_handle(Stream stream) {
  return GetStdHandle(stream == Stream::Stdout ? STD_OUTPUT_HANDLE
                                               : STD_ERROR_HANDLE);
}

bool is_absent(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return !is_absent(handle) && GetConsoleMode(handle, &mode) != 0;
}

void end_if_failure_is_a_stop(DWORD error);

// What a failed write reports: an invalid handle (a stream its parent closed)
// swallows the text as an absent one does. A failure once a stop has come is
// part of that stop.
int write_failure() {
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE)
    return 0;
  end_if_failure_is_a_stop(error);
  return static_cast<int>(error);
}

// Bytes as they are: no carriage return is added to a line feed.
int write_file(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(text.size() < (1u << 30) ? text.size() : (1u << 30));
    DWORD written = 0;
    if (WriteFile(handle, text.data(), chunk, &written, nullptr) == 0)
      return write_failure();
    // Nothing taken and no error would repeat for ever.
    if (written == 0)
      return wrote_nothing;
    text.remove_prefix(written);
  }
  return 0;
}

// A console shows bytes through its own code page; as UTF-16 it shows every
// character. Converted piece by piece on the stack, never split inside a
// character, so that the write allocates nothing.
int write_console_text(HANDLE handle, std::string_view text) {
  wchar_t wide[1024];
  while (!text.empty()) {
    std::size_t take = text.size() < sizeof wide / sizeof wide[0]
                           ? text.size()
                           : sizeof wide / sizeof wide[0];
    // The first byte left over must start a character.
    take = base::utf8_prefix_length(text, take);
    const int count =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(take),
                            wide, sizeof wide / sizeof wide[0]);
    for (int done = 0; done < count;) {
      DWORD written = 0;
      if (WriteConsoleW(handle, wide + done, static_cast<DWORD>(count - done),
                        &written, nullptr) == 0)
        return write_failure();
      if (written == 0)
        return wrote_nothing;
      done += static_cast<int>(written);
    }
    text.remove_prefix(take);
  }
  return 0;
}

// Per stream: whether escape sequences become text attributes, and the
// attributes to return to on a reset.
struct AttributeMode {
  bool on = false;
  WORD original = 0;
  WORD current = 0;
};
AttributeMode attribute_modes[3];

int write_console(HANDLE handle, Stream stream, std::string_view text) {
  AttributeMode& mode = attribute_modes[static_cast<int>(stream)];
  if (!mode.on)
    return write_console_text(handle, text);
  while (!text.empty()) {
    const SgrSplit split = split_at_sgr(text);
    if (const int error = write_console_text(handle, split.text); error != 0)
      return error;
    if (split.parameters.has_value()) {
      mode.current = apply_sgr(*split.parameters, mode.current, mode.original);
      SetConsoleTextAttribute(handle, mode.current);
    }
    text = split.rest;
  }
  return 0;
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
    TerminateProcess(GetCurrentProcess(), stopped_status);
  Sleep(platform::stop_grace_milliseconds);
  TerminateProcess(GetCurrentProcess(), stopped_status);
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

void end_if_failure_is_a_stop(DWORD error) {
  if (stops_deferred.load() && !pending_stop.load() && reader_is_gone(error)) {
    for (DWORD waited = 0;
         waited < stop_event_wait_milliseconds && !pending_stop.load();
         waited += 10)
      Sleep(10);
  }
  if (pending_stop.load())
    ExitProcess(stopped_status);
}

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

// Overwrites every occurrence of `value` in the characters [text, text +
// size) with asterisks.
template <typename Char>
void overwrite_all(Char* text, std::size_t size,
                   std::basic_string_view<Char> value) {
  if (text == nullptr || value.empty())
    return;
  std::basic_string_view<Char> whole(text, size);
  for (std::size_t at = whole.find(value); at != whole.npos;
       at = whole.find(value, at)) {
    for (std::size_t i = 0; i < value.size(); ++i)
      text[at + i] = Char('*');
    at += value.size();
  }
}

template <typename Char>
std::size_t length_of(const Char* text) {
  return text == nullptr ? 0 : std::char_traits<Char>::length(text);
}

// As GetCommandLineA made its copy of the line.
std::string ansi_from_wide(std::wstring_view text) {
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                          nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                        ansi.data(), size, nullptr, nullptr);
  return ansi;
}

// Whether `line`, cut by `rule`, gives exactly the arguments the runtime gave
// the program.
template <typename Char>
bool cuts_as_runtime(std::basic_string_view<Char> line, QuoteRule rule,
                     const std::vector<RawArgument>& arguments,
                     Char* const* argv) {
  if (argv == nullptr || arguments.size() != static_cast<std::size_t>(__argc))
    return false;
  bool same = true;
  for (std::size_t i = 0; same && i < arguments.size(); ++i) {
    std::basic_string<Char> text = argument_text(line, rule, arguments[i], i);
    same = argv[i] != nullptr && text == argv[i];
    base::secure_wipe(text.data(), text.size() * sizeof(Char));
  }
  return same;
}

// Hides argument `index` of the command line [line, line + size) from its
// character `offset` on. The line is cut by whichever reading of quote pairs
// gives the runtime's own arguments `argv`; where none does, the secret's
// text is searched for instead.
template <typename Char>
void conceal_in_line(Char* line, std::size_t size, Char* const* argv,
                     std::size_t index, std::size_t offset,
                     std::basic_string_view<Char> secret) {
  if (line == nullptr)
    return;
  const std::basic_string_view<Char> view(line, size);
  for (const QuoteRule rule :
       {QuoteRule::PairEndsQuote, QuoteRule::PairStaysQuoted}) {
    const std::vector<RawArgument> arguments = split_command_line(view, rule);
    if (!cuts_as_runtime(view, rule, arguments, argv))
      continue;
    if (index < arguments.size() &&
        conceal_argument_tail(std::span<Char>(line, size), rule,
                              arguments[index], offset))
      return;
    break;
  }
  overwrite_all(line, size, secret);
}

// -------------------------------------------------------------- confinement

// With strict handle checks, a handle value that is not open raises an
// exception where it used to fail the call. A standard handle the parent
// left dangling is made absent first: its text is swallowed as before.
void forget_dangling_standard_handles() {
  for (const DWORD which :
       {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    DWORD flags = 0;
    if (!is_absent(handle) && GetHandleInformation(handle, &flags) == 0)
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

std::wstring wide_from_utf8(std::string_view text) {
  const int size = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

// ------------------------------------------------------------------ start-up

namespace platform {

void prepare() {
  // A crash of the process gets no dialog box waiting for a click.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ULONG guarantee = overflow_stack_guarantee;
  SetThreadStackGuarantee(&guarantee);
  AddVectoredExceptionHandler(1, on_exception);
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

}  // namespace platform

Arguments::Arguments(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int start_info = 0;
  if (__wgetmainargs(&wide_count, &wide, &environment, 0, &start_info) == 0 &&
      wide != nullptr) {
    storage_.reserve(static_cast<std::size_t>(wide_count));
    for (int i = 0; i < wide_count && wide[i] != nullptr; ++i)
      storage_.push_back(base::utf8_from_utf16(
          std::u16string_view(reinterpret_cast<const char16_t*>(wide[i]))));
  } else {
    // Not expected; the narrow arguments are better than none.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
      storage_.emplace_back(argv[i]);
  }
  for (std::string& argument : storage_)
    pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

std::string_view path_separators() {
  return "/\\";
}

[[noreturn]] void abort_now() {
  fail_fast();
}

// Windows has no filter of system calls that a process can put on itself.
void confine(bool, int) {}

namespace platform {

void conceal_in_command_line(std::size_t index, std::string_view prefix,
                             std::string_view secret) {
  // Other processes read the command line the system keeps in the process
  // environment block; the runtime and kernel32 keep copies of their own,
  // narrow and wide. In each, the characters that made the secret are found
  // by the runtime's own cutting of the line into arguments: with quotes or
  // backslashes in it, the line does not hold the secret's text.
  std::wstring wide_prefix = wide_from_utf8(prefix);
  std::wstring wide_secret = wide_from_utf8(secret);
  std::string narrow_secret = ansi_from_wide(wide_secret);
  const std::size_t wide_offset = wide_prefix.size();
  const std::size_t narrow_offset = ansi_from_wide(wide_prefix).size();
  const std::wstring_view wide_view(wide_secret);
  const std::string_view narrow_view(narrow_secret);

  const void* done[5] = {};
  std::size_t done_count = 0;
  // A buffer shared by two of the names below is hidden once: read again,
  // it no longer holds what the runtime cut.
  const auto first_time = [&](const void* line) {
    for (std::size_t i = 0; i < done_count; ++i)
      if (done[i] == line)
        return false;
    done[done_count++] = line;
    return true;
  };
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation,
                                &basic, sizeof basic, nullptr) >= 0 &&
      basic.PebBaseAddress != nullptr &&
      basic.PebBaseAddress->ProcessParameters != nullptr) {
    const UNICODE_STRING& line =
        basic.PebBaseAddress->ProcessParameters->CommandLine;
    if (first_time(line.Buffer))
      conceal_in_line(line.Buffer, line.Length / sizeof(wchar_t), __wargv,
                      index, wide_offset, wide_view);
  }
  for (wchar_t* const line : {GetCommandLineW(), _wcmdln})
    if (first_time(line))
      conceal_in_line(line, length_of(line), __wargv, index, wide_offset,
                      wide_view);
  for (char* const line : {GetCommandLineA(), _acmdln})
    if (first_time(line))
      conceal_in_line(line, length_of(line), __argv, index, narrow_offset,
                      narrow_view);
  for (int i = 0; __argv != nullptr && i < __argc && __argv[i] != nullptr; ++i)
    overwrite_all(__argv[i], length_of(__argv[i]), narrow_view);
  for (int i = 0; __wargv != nullptr && i < __argc && __wargv[i] != nullptr;
       ++i)
    overwrite_all(__wargv[i], length_of(__wargv[i]), wide_view);
  base::secure_wipe(wide_secret.data(), wide_secret.size() * sizeof(wchar_t));
  base::secure_wipe(narrow_secret.data(), narrow_secret.size());
}

}  // namespace platform

void defer_stop_signals() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  stops_deferred = true;
}

namespace platform {

bool stop_pending() { return pending_stop.load(); }

void end_by_stop() { ExitProcess(stopped_status); }

void stop_deferring() {
  // From here the console's own handler ends the process at an event, with
  // the same status.
  SetConsoleCtrlHandler(on_console_event, FALSE);
  stops_deferred = false;
}

}  // namespace platform

// --------------------------------------------------------- standard streams

namespace platform {

int write_all(Stream stream, std::string_view text) {
  const HANDLE handle = standard_handle(stream);
  if (is_absent(handle) || text.empty())
    return 0;
  if (is_console(handle))
    return write_console(handle, stream, text);
  return write_file(handle, text);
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

}  // namespace platform

bool is_terminal(Stream stream) {
  return is_console(standard_handle(stream));
}

bool enable_escape_sequences(Stream stream) {
  const HANDLE handle = standard_handle(stream);
  DWORD mode = 0;
  // Not a console: the sequences pass as bytes to whatever reads them.
  if (is_absent(handle) || GetConsoleMode(handle, &mode) == 0)
    return true;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
    return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool use_text_attributes(Stream stream) {
  const HANDLE handle = standard_handle(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (is_absent(handle) || GetConsoleScreenBufferInfo(handle, &info) == 0)
    return false;
  AttributeMode& mode = attribute_modes[static_cast<int>(stream)];
  mode.on = true;
  mode.original = info.wAttributes;
  mode.current = info.wAttributes;
  return true;
}

namespace platform {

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
