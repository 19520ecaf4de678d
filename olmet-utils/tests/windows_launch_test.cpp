// The Windows build started by a Windows parent, for what a Linux parent
// cannot give it: a chosen argument zero, an absent standard handle, an
// argument that is not valid UTF-16, and the whole exit status.
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

constexpr DWORD fail_fast_status = 0xC0000409;

using test_support::more_info;
using test_support::version_line;

// The program built beside this test.
std::wstring keygen_path() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length =
      GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  std::wstring self(path, length);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"corvane-keygen.exe";
}

enum class Sink {
  Pipe,        // collected
  Absent,      // no handle at all
  ReaderGone,  // a pipe whose reading end is closed before the start
  Dangling,    // a handle value that is not open in the child
  // Open, but refusing writes; each needs the console this test runs on.
  ConsoleInput,    // the console's input
  ReadOnlyScreen,  // the console's screen, opened for reading only
};

struct Outcome {
  DWORD status = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// One pipe for a child's stream; the reading end stays here.
struct ChildPipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  std::string bytes;
  std::thread reader;
  bool dangling = false;

  explicit ChildPipe(Sink sink) {
    if (sink == Sink::Absent)
      return;
    if (sink == Sink::Dangling) {
      dangling = true;
      write = reinterpret_cast<HANDLE>(std::uintptr_t{0x7ffffff0});
      return;
    }
    if (sink == Sink::ConsoleInput || sink == Sink::ReadOnlyScreen) {
      SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
      write = CreateFileW(sink == Sink::ConsoleInput ? L"CONIN$" : L"CONOUT$",
                          GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inheritable, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(write, INVALID_HANDLE_VALUE)
          << "no console: " << GetLastError();
      return;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    EXPECT_NE(CreatePipe(&read, &write, &inheritable, 1 << 16), 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    if (sink == Sink::ReaderGone) {
      CloseHandle(read);
      read = nullptr;
    }
  }
  // Once the child holds its copy: ours of the writing end goes, so that the
  // reader sees the end when the child's does.
  void start_reading() {
    if (write != nullptr && !dangling)
      CloseHandle(write);
    write = nullptr;
    if (read == nullptr)
      return;
    reader = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) != 0 &&
             got > 0)
        bytes.append(buffer, got);
    });
  }
  ~ChildPipe() {
    if (reader.joinable())
      reader.join();
    if (read != nullptr)
      CloseHandle(read);
    if (write != nullptr && !dangling)
      CloseHandle(write);
  }
};

// Starts the program with exactly `command_line` (argument zero included).
Outcome launch(const std::wstring& command_line, Sink out_sink = Sink::Pipe,
               Sink err_sink = Sink::Pipe) {
  Outcome outcome;
  {
    ChildPipe out(out_sink);
    ChildPipe err(err_sink);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION process{};
    std::wstring line = command_line;
    const std::wstring program = keygen_path();
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, nullptr, &startup, &process) == 0) {
      ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
      return outcome;
    }
    out.start_reading();
    err.start_reading();
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the program ran past its deadline; ended";
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &outcome.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (out.reader.joinable())
      out.reader.join();
    if (err.reader.joinable())
      err.reader.join();
    outcome.stdout_bytes = out.bytes;
    outcome.stderr_bytes = err.bytes;
  }
  return outcome;
}

TEST(WindowsLaunch, InvocationNameIsArgumentZerosLastComponent) {
  struct Case {
    std::wstring argv0;
    std::string name;
  };
  const Case cases[] = {
      {L"\"C:\\Program Files\\Corvane\\corvane-keygen.exe\"",
       "corvane-keygen.exe"},
      {L"C:\\Tools/bin\\kg.EXE", "kg.EXE"},
      {L"D:/keys/corvane-keygen", "corvane-keygen"},
      {L"C:\\Tools\\", "corvane-keygen"},
      {L"\u00e9t\u00e9.exe", "\xC3\xA9t\xC3\xA9.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = launch(c.argv0 + L" -x");
    EXPECT_EQ(run.stderr_bytes,
              "error: unexpected argument '-x' found\n\nUsage: " + c.name +
                  " [OPTIONS] --network <NETWORK>" + more_info);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.status, 2u);
  }
  // The version line names the command, whatever argument zero says.
  const Outcome version = launch(L"C:\\x\\kg.exe --version");
  EXPECT_EQ(version.stdout_bytes, version_line);
  EXPECT_EQ(version.status, 0u);
}

TEST(WindowsLaunch, ArgumentsArriveAsUnicode) {
  // Characters outside any ANSI code page, and beyond the first plane.
  const Outcome wide = launch(L"kg --network testnet \u0416\U0001F511");
  EXPECT_EQ(wide.stderr_bytes,
            "error: unexpected argument '\xD0\x96\xF0\x9F\x94\x91' "
            "found\n\nUsage: kg "
            "[OPTIONS] --network <NETWORK>" +
                more_info);
  EXPECT_EQ(wide.status, 2u);

  // An unpaired surrogate is not Unicode: refused in a value, shown as
  // U+FFFD elsewhere.
  const std::string not_unicode =
      "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: kg "
      "[OPTIONS] --network <NETWORK>" +
      more_info;
  for (const std::wstring& line :
       {std::wstring(L"kg --network testnet --secret 01\xD800"),
        std::wstring(L"kg --network testnet --count=\xDC00"
                     L"1")}) {
    const Outcome run = launch(line);
    EXPECT_EQ(run.stderr_bytes, not_unicode);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.status, 2u);
  }
  const Outcome stray = launch(
      L"kg --network testnet a\xD83D"
      L"b");
  EXPECT_EQ(stray.stderr_bytes,
            "error: unexpected argument 'a\xEF\xBF\xBD"
            "b' found\n\nUsage: "
            "kg [OPTIONS] --network <NETWORK>" +
                more_info);
  EXPECT_EQ(stray.status, 2u);
}

TEST(WindowsLaunch, AnAbsentHandleSwallowsItsText) {
  // A handle value the parent never gave it is absent too; with strict
  // handle checks (which Wine does not enforce) a write to it would raise.
  for (const Sink sink : {Sink::Absent, Sink::Dangling}) {
    const Outcome keys = launch(L"kg --network testnet --count 3", sink);
    EXPECT_EQ(keys.status, 0u);
    EXPECT_EQ(keys.stderr_bytes,
              "\nKeep the private key. It is the only way to spend what is "
              "paid to the address, and nothing else in Corvane holds a "
              "copy.\n");
  }

  const Outcome refused =
      launch(L"kg --network testnet --count 0", Sink::Pipe, Sink::Absent);
  EXPECT_EQ(refused.status, 1u);
  EXPECT_EQ(refused.stdout_bytes, "");

  const Outcome usage = launch(L"kg -x", Sink::Absent, Sink::Absent);
  EXPECT_EQ(usage.status, 2u);
}

// A handle that is there but takes no writes is no absent stream: the keys
// would be lost with a status of success. Needs a console, which Wine makes
// only for a program on a terminal: the build runs this suite on one.
TEST(WindowsLaunchOnAConsole, AHandleThatRefusesWritesEndsInTheFailFast) {
  for (const Sink sink : {Sink::ConsoleInput, Sink::ReadOnlyScreen}) {
    SCOPED_TRACE(sink == Sink::ConsoleInput ? "console input"
                                            : "screen opened for reading");
    const Outcome run = launch(L"kg --network testnet", sink);
    EXPECT_EQ(run.status, fail_fast_status);
    // Wine says 6 (invalid handle) for both; Windows may say 5 (access
    // denied) for the screen.
    const std::string head = test_support::crash_report_head +
                             "failed printing to stdout: ";
    EXPECT_EQ(run.stderr_bytes.substr(0, head.size()), head)
        << run.stderr_bytes;
    EXPECT_TRUE(run.stderr_bytes.find(" (os error 6)\x1b[0m\nLocation: ") !=
                    std::string::npos ||
                run.stderr_bytes.find(" (os error 5)\x1b[0m\nLocation: ") !=
                    std::string::npos)
        << run.stderr_bytes;
    // No closing warning: the run did not go on as if the key were shown.
    EXPECT_EQ(run.stderr_bytes.find("Keep the private key."),
              std::string::npos);
  }
}

// A Ctrl+C while the reader of the output takes nothing: the run is
// blocked in a write that will not return, and ends a second after the
// event all the same, with the status of a stop. The pipe is a Windows one:
// Wine cannot end a thread blocked writing to a Unix pipe (a pipeline of a
// Linux shell), where the run ends only when its reader leaves, so a screen
// test could not show this. Needs a console for the event, as above.
TEST(WindowsLaunchOnAConsole, AStopEndsARunWhoseReaderTakesNothing) {
  constexpr DWORD stopped_status = 0xC000013A;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_NE(CreatePipe(&read, &write, &inheritable, 4096), 0);
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION process{};
  std::wstring line = L"kg --network testnet --count 100000000";
  ASSERT_NE(CreateProcessW(keygen_path().c_str(), line.data(), nullptr,
                           nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process),
            0)
      << GetLastError();
  CloseHandle(write);
  // Keys fill the pipe at once; then the run waits in its write, and what
  // the pipe holds stays as it is.
  DWORD queued = 0;
  for (int i = 0; i < 100 && queued < 4096; ++i) {
    Sleep(50);
    PeekNamedPipe(read, nullptr, 0, nullptr, &queued, nullptr);
  }
  Sleep(300);
  DWORD still = 0;
  PeekNamedPipe(read, nullptr, 0, nullptr, &still, nullptr);
  EXPECT_GE(queued, 4096u) << "the run never filled its pipe";
  EXPECT_EQ(still, queued) << "the run was not held in its write";
  // The Ctrl+C reaches every process on the console: this one lets it pass
  // (set after the start, so that the run does not inherit it).
  SetConsoleCtrlHandler(nullptr, TRUE);
  ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0) << GetLastError();
  // A second's grace, and time to spare; the reader still takes nothing.
  const DWORD ended = WaitForSingleObject(process.hProcess, 5000);
  EXPECT_EQ(ended, WAIT_OBJECT_0)
      << "still running 5 s after the event, its reader taking nothing";
  CloseHandle(read);
  if (ended != WAIT_OBJECT_0)
    WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  EXPECT_EQ(status, stopped_status);
  if (status == STILL_ACTIVE)
    TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// What other processes read as a process's command line: the copy in its
// process environment block.
std::wstring command_line_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic,
                                sizeof basic, nullptr) < 0)
    return L"(no process information)";
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb,
                        nullptr) == 0 ||
      ReadProcessMemory(process, peb.ProcessParameters, &parameters,
                        sizeof parameters, nullptr) == 0)
    return L"(unreadable)";
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                        parameters.CommandLine.Length, nullptr) == 0)
    return L"(unreadable)";
  return line;
}

// The program held at its first write, into a pipe filled beforehand that
// takes both its streams, once it has read its arguments: what others see
// of the running process can be read while it waits.
class HeldRun {
 public:
  explicit HeldRun(const std::wstring& command_line) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (CreatePipe(&read_, &write_, &inheritable, 4096) == 0) {
      ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
      return;
    }
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    DWORD mode = PIPE_NOWAIT;
    EXPECT_NE(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr), 0)
        << GetLastError();
    const char byte = 'x';
    for (DWORD put = 1; put == 1 && filled_ < (1u << 22); filled_ += put)
      if (WriteFile(write_, &byte, 1, &put, nullptr) == 0)
        put = 0;
    mode = PIPE_WAIT;
    EXPECT_NE(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr), 0)
        << GetLastError();
    if (filled_ >= (1u << 22)) {
      ADD_FAILURE() << "the pipe never filled";
      return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_;
    startup.hStdError = write_;
    std::wstring line = command_line;
    if (CreateProcessW(keygen_path().c_str(), line.data(), nullptr, nullptr,
                       TRUE, 0, nullptr, nullptr, &startup, &process_) == 0)
      ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    CloseHandle(write_);
    write_ = nullptr;
  }
  ~HeldRun() {
    if (process_.hProcess != nullptr)
      finish();
    if (read_ != nullptr)
      CloseHandle(read_);
    if (write_ != nullptr)
      CloseHandle(write_);
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  HANDLE process() const { return process_.hProcess; }

  // Lets the run go on; its status, and what it wrote to both streams.
  Outcome finish() {
    Outcome outcome;
    if (process_.hProcess == nullptr)
      return outcome;
    std::string bytes;
    std::thread reader([&] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) != 0 &&
             got > 0)
        bytes.append(buffer, got);
    });
    if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the program ran past its deadline; ended";
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, INFINITE);
    }
    GetExitCodeProcess(process_.hProcess, &outcome.status);
    reader.join();
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
    outcome.stdout_bytes = bytes.substr(bytes.size() < filled_ ? 0 : filled_);
    return outcome;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  std::size_t filled_ = 0;
  PROCESS_INFORMATION process_{};
};

// Polled until it reads `expected` or a few seconds have passed: the
// program hides the secret just after it starts.
std::wstring command_line_once_hidden(HANDLE process,
                                      const std::wstring& expected) {
  std::wstring seen;
  for (int i = 0; i < 100 && seen != expected; ++i) {
    Sleep(50);
    seen = command_line_of(process);
  }
  return seen;
}

std::string narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

TEST(WindowsLaunch, TheSecretLeavesTheCommandLineOthersRead) {
  // Every form the runtime reads a value from: quotes around it, quotes and
  // pairs of quotes inside it, backslashes before quotes. All of the value's
  // characters go, its quotes included, and the arguments after it stay.
  const std::wstring hex = std::wstring(63, L'0') + L"1";
  const std::string key_line = "secret (hex): " + narrow(hex) + "\n";
  const std::wstring stars64(64, L'*');
  const std::wstring stars66(66, L'*');
  const std::wstring network = L" --network testnet";
  struct Case {
    std::wstring typed;      // after "kg"
    std::wstring concealed;  // after "kg"
    std::string output_end;  // or the error this value gives
  };
  const Case cases[] = {
      {L" --secret=" + hex + network, L" --secret=" + stars64 + network,
       key_line},
      {L" --secret " + hex + network, L" --secret " + stars64 + network,
       key_line},
      {L" --secret \"" + hex + L"\"" + network,
       L" --secret " + stars66 + network, key_line},
      {L" --secret 0000\"0000\"" + hex.substr(8) + network,
       L" --secret " + stars66 + network, key_line},
      {L" --secret 0000\"\"" + hex.substr(4) + network,
       L" --secret " + stars66 + network, key_line},
      {L" --secret=\"" + hex + L"\"" + network,
       L" --secret=" + stars66 + network, key_line},
      {L" \"--secret=" + hex + L"\"" + network,
       L" \"--secret=" + stars64 + L"\"" + network, key_line},
      {L" --secret 00\\\"111" + network, L" --secret *******" + network,
       "--secret is not hex: Invalid character '\"' at position 2"},
      // A pair of quotes inside quotes: the runtimes differ on what follows
      // it, not at the end of the line.
      {network + L" --secret \"00\"\"111\"", network + L" --secret *********",
       "--secret is not hex: Invalid character '\"' at position 2"},
      {L" --secret 00\\\\\"1 1\"" + network, L" --secret *********" + network,
       "--secret is not hex: Invalid character '\\\\' at position 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.typed));
    HeldRun run(L"kg" + c.typed);
    ASSERT_NE(run.process(), nullptr);
    const std::wstring concealed = L"kg" + c.concealed;
    const std::wstring seen =
        command_line_once_hidden(run.process(), concealed);
    EXPECT_TRUE(seen == concealed)
        << "the command line reads: " << testing::PrintToString(narrow(seen));
    const Outcome outcome = run.finish();
    if (c.output_end == key_line) {
      EXPECT_EQ(outcome.status, 0u);
      EXPECT_NE(outcome.stdout_bytes.find(key_line), std::string::npos)
          << outcome.stdout_bytes;
    } else {
      EXPECT_EQ(outcome.status, 1u);
      EXPECT_EQ(outcome.stdout_bytes,
                test_support::error_report_head(c.output_end) +
                    test_support::hints_without_trace);
    }
  }
}

// A run held once its start-up settings are made (it hides the secret
// after them), for what others can read of it.
class HeldKeyRun : public HeldRun {
 public:
  HeldKeyRun() : HeldRun(L"kg --network testnet --secret " + hex()) {
    const std::wstring hidden =
        L"kg --network testnet --secret " + std::wstring(hex().size(), L'*');
    settled_ = process() != nullptr &&
               command_line_once_hidden(process(), hidden) == hidden;
  }
  bool settled() const { return settled_; }
  // It goes on and makes its key as ever.
  void expect_its_key() {
    const Outcome outcome = finish();
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_NE(
        outcome.stdout_bytes.find("secret (hex): " + std::string(64, '1')),
        std::string::npos)
        << outcome.stdout_bytes;
  }

 private:
  static std::wstring hex() { return std::wstring(64, L'1'); }
  bool settled_ = false;
};

TEST(WindowsLaunch, ARunIsInAJobOfItsOwn) {
  BOOL parent_in_job = FALSE;
  ASSERT_NE(IsProcessInJob(GetCurrentProcess(), nullptr, &parent_in_job), 0);
  // A job of this process's would hold the program as well.
  if (parent_in_job)
    GTEST_SKIP() << "this test runs in a job: the program's own cannot be "
                    "told from it";
  HeldKeyRun run;
  ASSERT_TRUE(run.settled());
  BOOL in_job = FALSE;
  EXPECT_NE(IsProcessInJob(run.process(), nullptr, &in_job), 0)
      << GetLastError();
  EXPECT_TRUE(in_job);
  run.expect_its_key();
}

TEST(WindowsLaunch, ARunRefusesWhatItNeverDoes) {
  // Whether this system reports mitigation policies back at all: this test
  // sets one on itself that changes nothing for it, and reads it.
  PROCESS_MITIGATION_FONT_DISABLE_POLICY own_fonts{};
  own_fonts.DisableNonSystemFonts = 1;
  const BOOL set = SetProcessMitigationPolicy(ProcessFontDisablePolicy,
                                              &own_fonts, sizeof own_fonts);
  own_fonts.Flags = 0;
  const BOOL got =
      GetProcessMitigationPolicy(GetCurrentProcess(), ProcessFontDisablePolicy,
                                 &own_fonts, sizeof own_fonts);

  HeldKeyRun run;
  ASSERT_TRUE(run.settled());
  struct Policy {
    PROCESS_MITIGATION_POLICY which;
    DWORD flags;
    const char* name;
  };
  const Policy policies[] = {
      {ProcessChildProcessPolicy, 0x1, "no child process"},
      {ProcessDynamicCodePolicy, 0x1, "no dynamic code"},
      {ProcessExtensionPointDisablePolicy, 0x1, "no extension points"},
      {ProcessImageLoadPolicy, 0x7,
       "no remote or low-label image, System32 first"},
      {ProcessFontDisablePolicy, 0x1, "no font but the system's"},
      {ProcessStrictHandleCheckPolicy, 0x3, "strict handle checks, for good"},
  };
  DWORD seen[std::size(policies)] = {};
  for (std::size_t i = 0; i < std::size(policies); ++i)
    GetProcessMitigationPolicy(run.process(), policies[i].which, &seen[i],
                               sizeof seen[i]);
  // With all of them in force the run makes its key.
  run.expect_its_key();
  if (got == 0 || own_fonts.DisableNonSystemFonts == 0)
    GTEST_SKIP() << "this system accepts mitigation policies and reports none "
                    "back (Wine): only Windows itself shows them in force "
                    "(set: "
                 << set << ", read: " << got
                 << ", flags read: " << own_fonts.Flags << ")";
  for (std::size_t i = 0; i < std::size(policies); ++i)
    EXPECT_EQ(seen[i] & policies[i].flags, policies[i].flags)
        << policies[i].name;
}

TEST(WindowsLaunch, AVanishedReaderEndsInTheFailFast) {
  const Outcome run = launch(L"kg --network mainnet", Sink::ReaderGone);
  EXPECT_EQ(run.status, fail_fast_status);
  // The message is the system's: its wording is Windows' (or Wine's) own.
  const std::string head =
      "\x1b[31mThe application panicked (crashed).\x1b[0m\nMessage:  \x1b[36m"
      "failed printing to stdout: ";
  EXPECT_EQ(run.stderr_bytes.substr(0, head.size()), head);
  // Windows says 232 (no data) or 109 (broken pipe), Wine 233.
  std::size_t found = 0;
  for (const char* number : {"232", "109", "233"})
    found += run.stderr_bytes.find(std::string(" (os error ") + number +
                                   ")\x1b[0m\nLocation: ") != std::string::npos;
  EXPECT_EQ(found, 1u) << run.stderr_bytes;
  EXPECT_EQ(run.stderr_bytes.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace olmet::keygen
