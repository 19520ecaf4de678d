// Runs the program beside it on the console this process has, as a shell
// does, and shows the console's output mode before and after the run: the
// mode is the console's, shared with whoever started the run, and a run that
// leaves it changed has changed it for them.
// Usage: windows_console_mode.exe [--reader-gone] ARGS...
//   Before the run the mode is set to the console's own without
//   virtual-terminal processing, as a console that starts with it off has
//   it. --reader-gone: the run's standard output is a pipe whose reader has
//   left, its standard error the console.
#include <cstdio>
#include <string>

#include <windows.h>

namespace {

DWORD output_mode(HANDLE console) {
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0)
    return 0xFFFFFFFF;
  return mode;
}

void say(HANDLE console, const std::string& line) {
  DWORD written = 0;
  WriteConsoleA(console, line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);
}

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}

// Each argument quoted as the C runtime reads it back; these have no quotes
// or backslashes before quotes of their own.
std::wstring quoted(const wchar_t* argument) {
  return L"\"" + std::wstring(argument) + L"\"";
}

}  // namespace

int main() {
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = output_mode(console);
  if (mode == 0xFFFFFFFF) {
    std::fputs("windows_console_mode: standard output is no console\n", stderr);
    return 3;
  }
  SetConsoleMode(console, mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING});
  say(console, "<mode before " + hex(output_mode(console)) + ">\n");

  wchar_t self[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring program(self, length);
  program = program.substr(0, program.find_last_of(L"\\/") + 1) +
            L"corvane-keygen.exe";
  std::wstring line = quoted(program.c_str());
  int first = 1;
  const bool reader_gone =
      __argc > 1 && std::wstring(__wargv[1]) == L"--reader-gone";
  if (reader_gone)
    first = 2;
  for (int i = first; i < __argc; ++i)
    line += L" " + quoted(__wargv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (reader_gone) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (CreatePipe(&read, &write, &inheritable, 1 << 16) == 0)
      return 3;
    CloseHandle(read);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process) == 0) {
    std::fprintf(stderr, "windows_console_mode: CreateProcessW failed: %lu\n",
                 GetLastError());
    return 3;
  }
  if (write != nullptr)
    CloseHandle(write);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  say(console, "<status " + hex(status) + ">\n");
  say(console, "<mode after " + hex(output_mode(console)) + ">\n");
  return 0;
}
