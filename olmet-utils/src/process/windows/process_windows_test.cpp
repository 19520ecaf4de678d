// The Windows side of the process module, run under Wine in CI. What Wine
// cannot show (Windows' own message texts, a console that refuses escape
// sequences) is noted where the test stops short of it.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
// Builds on windows.h.
#include <winternl.h>

#include "process/process.h"
#include "process/random.h"
#include "process/stdio.h"
#include "process/windows/command_line.h"
#include "process/windows/console_attributes.h"
#include "testing/recursion.h"

namespace olmet::process {
namespace {

constexpr int fail_fast_status = static_cast<int>(0xC0000409);

// Points a standard handle somewhere else for one scope.
class SwappedHandle {
 public:
  SwappedHandle(DWORD which, HANDLE replacement)
      : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which_, replacement);
  }
  ~SwappedHandle() { SetStdHandle(which_, saved_); }
  SwappedHandle(const SwappedHandle&) = delete;
  SwappedHandle& operator=(const SwappedHandle&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() { EXPECT_NE(CreatePipe(&read, &write, nullptr, 1 << 16), 0); }
  ~Pipe() {
    if (read != nullptr)
      CloseHandle(read);
    if (write != nullptr)
      CloseHandle(write);
  }
  std::string drain() {
    CloseHandle(write);
    write = nullptr;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
      text.append(buffer, got);
    return text;
  }
};

TEST(WindowsStreams, LineFeedsStayLineFeeds) {
  Pipe pipe;
  {
    SwappedHandle out(STD_OUTPUT_HANDLE, pipe.write);
    SwappedHandle err(STD_ERROR_HANDLE, pipe.write);
    EXPECT_EQ(write_stdout("one\ntwo\n"), 0);
    EXPECT_EQ(write_stderr("three\n\n"), 0);
  }
  EXPECT_EQ(pipe.drain(), "one\ntwo\nthree\n\n");
}

TEST(WindowsStreams, AVanishedReaderIsAFailureWithItsNumber) {
  Pipe pipe;
  CloseHandle(pipe.read);
  pipe.read = nullptr;
  int error = 0;
  {
    SwappedHandle err(STD_ERROR_HANDLE, pipe.write);
    error = write_stderr("lost\n");
  }
  // Windows says 232 (no data), or 109 (broken pipe); Wine says 233.
  EXPECT_TRUE(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
              error == ERROR_PIPE_NOT_CONNECTED)
      << error;
}

TEST(WindowsStreams, AnAbsentOrClosedHandleSwallowsTheText) {
  {
    SwappedHandle err(STD_ERROR_HANDLE, nullptr);
    EXPECT_EQ(write_stderr("gone\n"), 0);
    EXPECT_FALSE(is_terminal(Stream::Stderr));
  }
  Pipe pipe;
  HANDLE closed = pipe.write;
  pipe.write = nullptr;
  CloseHandle(closed);
  SwappedHandle err(STD_ERROR_HANDLE, closed);
  EXPECT_EQ(write_stderr("gone\n"), 0);
}

TEST(WindowsStreams, OnlyAConsoleIsATerminal) {
  // The C runtime's _isatty says yes for NUL; the console test does not.
  const HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
  Pipe pipe;
  for (const HANDLE handle : {null_device, pipe.write}) {
    SwappedHandle out(STD_OUTPUT_HANDLE, handle);
    EXPECT_FALSE(is_terminal(Stream::Stdout));
    // Nothing to switch: sequences pass as bytes to a file or a pipe.
    EXPECT_TRUE(enable_escape_sequences(Stream::Stdout));
    EXPECT_FALSE(use_text_attributes(Stream::Stdout));
  }
  CloseHandle(null_device);
}

// What a console that refuses escape sequences gets: use_styles turns to the
// text attributes when the switch fails, which no console under Wine does,
// so the test takes that turn itself. It needs a console: windows-test.sh
// runs it on a pseudo-terminal, where Wine makes one.
TEST(WindowsConsole, EscapeSequencesBecomeTextAttributes) {
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE) << GetLastError();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(GetConsoleScreenBufferInfo(screen, &info), 0) << GetLastError();
  const WORD plain = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  ASSERT_NE(SetConsoleTextAttribute(screen, plain), 0) << GetLastError();
  {
    SwappedHandle err(STD_ERROR_HANDLE, screen);
    ASSERT_TRUE(is_terminal(Stream::Stderr));
    ASSERT_TRUE(use_text_attributes(Stream::Stderr));
    EXPECT_EQ(write_stderr("a\x1b[1m\x1b[31mb\x1b[0mc\x1b[32m\xC3\xA9\x1b[0m"),
              0);
  }
  wchar_t text[4] = {};
  WORD attributes[4] = {};
  DWORD got = 0;
  // Where the cursor stood: four cells on one line.
  const COORD at = info.dwCursorPosition;
  ASSERT_NE(ReadConsoleOutputCharacterW(screen, text, 4, at, &got), 0);
  ASSERT_NE(ReadConsoleOutputAttribute(screen, attributes, 4, at, &got), 0);
  CloseHandle(screen);
  // No escape character reaches the screen; the attributes carry the styles.
  EXPECT_EQ(std::wstring(text, 4), L"abc\u00e9");
  EXPECT_EQ(attributes[0], plain);
  EXPECT_EQ(attributes[1], FOREGROUND_RED | FOREGROUND_INTENSITY);
  EXPECT_EQ(attributes[2], plain);
  EXPECT_EQ(attributes[3], FOREGROUND_GREEN);
}

// A report is coloured whatever decided the parser's styles: its first
// escape sequence switches a console that takes none to virtual-terminal
// processing (or, where that fails, to text attributes), and plain text
// before it leaves the console as it was. Wine shows sequences in any mode,
// so the console's mode is what tells here. Needs a console, as above.
TEST(WindowsConsole, TheFirstEscapeSequenceSwitchesTheConsole) {
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD original = 0;
  ASSERT_NE(GetConsoleMode(screen, &original), 0) << GetLastError();
  const DWORD without = original & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING};
  ASSERT_NE(SetConsoleMode(screen, without), 0) << GetLastError();
  DWORD after_plain = 0;
  DWORD after_report = 0;
  {
    SwappedHandle err(STD_ERROR_HANDLE, screen);
    EXPECT_EQ(write_stderr("plain\n"), 0);
    GetConsoleMode(screen, &after_plain);
    EXPECT_EQ(write_stderr("\x1b[31mred\x1b[0m\n"), 0);
    GetConsoleMode(screen, &after_report);
  }
  SetConsoleMode(screen, original);
  CloseHandle(screen);
  EXPECT_EQ(after_plain, without);
  EXPECT_EQ(after_report, without | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

TEST(OsErrorText, IsTheSystemsMessageWithoutItsLineBreak) {
  // The wording is the system's and its language's; Wine's differs from
  // Windows'. What holds everywhere is the form.
  for (const int error : {ERROR_NO_DATA, ERROR_BROKEN_PIPE, ERROR_DISK_FULL}) {
    char buffer[256];
    const std::string text(os_error_text(error, buffer));
    const std::string tail = " (os error " + std::to_string(error) + ")";
    SCOPED_TRACE(text);
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Unknown error"), std::string::npos);
  }
  char buffer[256];
  EXPECT_EQ(os_error_text(0x3FFFFFFF, buffer),
            "Unknown error (os error 1073741823)");
}

// A narrow argument of the runtime's, in the ANSI code page, as UTF-8.
std::string utf8_from_ansi(const char* narrow) {
  const int wide_size = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), wide_size);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr,
                                       0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size,
                      nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

TEST(Arguments, AgreeWithTheRuntimesOnAnAsciiCommandLine) {
  // The wide arguments split by the same rules as the narrow ones; the
  // options ctest gives this test are plain ASCII, where both read the same.
  // The test's own path may hold letters beyond ASCII (a checkout in a
  // folder named so), which the runtime's narrow copy has in the ANSI code
  // page.
  Arguments arguments(__argc, __argv);
  ASSERT_EQ(arguments.argc(), __argc);
  for (int i = 0; i < __argc; ++i)
    EXPECT_EQ(arguments.argv()[i], utf8_from_ansi(__argv[i]));
  EXPECT_EQ(arguments.argv()[__argc], nullptr);
}

TEST(Arguments, AHiddenValueLeavesEveryCopyOfTheCommandLine) {
  // ctest runs each test with a --gtest_filter argument of its own: read by
  // then, its value stands in for a secret.
  Arguments arguments(__argc, __argv);
  const std::string_view option = "--gtest_filter=";
  int index = -1;
  for (int i = 1; i < arguments.argc(); ++i)
    if (std::string_view(arguments.argv()[i]).starts_with(option))
      index = i;
  if (index < 0)
    GTEST_SKIP() << "run without a --gtest_filter argument: nothing to hide";
  const std::string value(arguments.argv()[index] + option.size());
  ASSERT_FALSE(value.empty());
  conceal_argument(arguments.argv(), index, option.size());
  const std::string hidden =
      std::string(option) + std::string(value.size(), '*');
  const std::wstring wide_hidden(hidden.begin(), hidden.end());
  const std::wstring wide_value(value.begin(), value.end());
  // Found as other processes find it: NtCurrentTeb's inline read of the gs
  // segment trips GCC's bounds warning.
  PROCESS_BASIC_INFORMATION basic{};
  ASSERT_GE(NtQueryInformationProcess(GetCurrentProcess(),
                                      ProcessBasicInformation, &basic,
                                      sizeof basic, nullptr),
            0);
  const UNICODE_STRING& system_line =
      basic.PebBaseAddress->ProcessParameters->CommandLine;
  const std::wstring_view wide_lines[] = {
      {system_line.Buffer, system_line.Length / sizeof(wchar_t)},
      GetCommandLineW(),
      _wcmdln};
  for (const std::wstring_view line : wide_lines) {
    EXPECT_NE(line.find(wide_hidden), line.npos) << line.size();
    EXPECT_EQ(line.find(wide_value), line.npos);
  }
  for (const std::string_view line :
       {std::string_view(GetCommandLineA()), std::string_view(_acmdln)}) {
    EXPECT_NE(line.find(hidden), line.npos) << line;
    EXPECT_EQ(line.find(value), line.npos) << line;
  }
}

TEST(TakeRandom, FillsFromTheSystemsGenerator) {
  std::uint8_t first[32] = {};
  std::uint8_t second[32] = {};
  ASSERT_EQ(take_random(first), 0);
  ASSERT_EQ(take_random(second), 0);
  // Equal halves, or a block of zeros, would mean nothing was drawn.
  EXPECT_NE(std::string(first, first + 32), std::string(second, second + 32));
  EXPECT_NE(std::string(first, first + 32), std::string(32, '\0'));
}

using test_support::recurse_forever;

TEST(FailFastDeathTest, EndsWithTheFailFastStatus) {
  EXPECT_EXIT(abort_now(), ::testing::ExitedWithCode(fail_fast_status), "");
  EXPECT_EXIT(
      {
        start();
        (void)recurse_forever(0);
      },
      ::testing::ExitedWithCode(fail_fast_status),
      "^\nstack overflow in thread main\n$");
  EXPECT_EXIT(
      {
        volatile std::size_t size = std::numeric_limits<std::size_t>::max();
        char* volatile memory = new char[size];
        memory[0] = 1;
      },
      ::testing::ExitedWithCode(fail_fast_status),
      "^memory allocation of 18446744073709551615 bytes failed\n$");
}

TEST(ConsoleAttributes, SplitsAtEachCompleteSgrSequence) {
  struct Case {
    std::string_view text;
    std::string_view before;
    std::optional<std::string_view> parameters;
    std::string_view rest;
  };
  const Case cases[] = {
      {"plain", "plain", std::nullopt, ""},
      {"a\x1b[1mb", "a", "1", "b"},
      {"\x1b[37;1mline\x1b[0m", "", "37;1", "line\x1b[0m"},
      {"\x1b[m", "", "", ""},
      // Not SGR, or not complete: text as it stands.
      {"a\x1b[2Jb", "a\x1b[2Jb", std::nullopt, ""},
      {"cut\x1b[3", "cut\x1b[3", std::nullopt, ""},
      {"\x1b\x1b[4mx", "\x1b", "4", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const SgrSplit split = split_at_sgr(c.text);
    EXPECT_EQ(split.text, c.before);
    EXPECT_EQ(split.parameters, c.parameters);
    EXPECT_EQ(split.rest, c.rest);
  }
}

TEST(ConsoleAttributes, MapTheStylesOfHelpAndReports) {
  const std::uint16_t original =
      FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_BLUE;
  const std::uint16_t background = BACKGROUND_BLUE;
  struct Case {
    std::string_view parameters;
    std::uint16_t current;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"1", original, original | FOREGROUND_INTENSITY},
      {"4", original, original | COMMON_LVB_UNDERSCORE},
      // Bold stays when the colour changes, as on a terminal.
      {"31", original | FOREGROUND_INTENSITY,
       background | FOREGROUND_RED | FOREGROUND_INTENSITY},
      {"32", original, background | FOREGROUND_GREEN},
      {"33", original, background | FOREGROUND_RED | FOREGROUND_GREEN},
      {"35", original, background | FOREGROUND_RED | FOREGROUND_BLUE},
      {"36", original, background | FOREGROUND_GREEN | FOREGROUND_BLUE},
      {"91", original, background | FOREGROUND_RED | FOREGROUND_INTENSITY},
      {"96", original,
       background | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY},
      {"37;1", background | FOREGROUND_RED, original | FOREGROUND_INTENSITY},
      {"1;31", original, background | FOREGROUND_RED | FOREGROUND_INTENSITY},
      {"0", background | FOREGROUND_GREEN | COMMON_LVB_UNDERSCORE, original},
      {"", background | FOREGROUND_GREEN, original},
      {"39", background | FOREGROUND_GREEN | FOREGROUND_INTENSITY,
       original | FOREGROUND_INTENSITY},
      // Codes a console cannot show change nothing.
      {"3", original, original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parameters));
    EXPECT_EQ(apply_sgr(c.parameters, c.current, original), c.expected);
  }
}

std::vector<std::wstring> arguments_of(std::wstring_view line, QuoteRule rule) {
  const std::vector<RawArgument> raw = split_command_line(line, rule);
  std::vector<std::wstring> texts;
  for (std::size_t i = 0; i < raw.size(); ++i)
    texts.push_back(argument_text(line, rule, raw[i], i));
  return texts;
}

constexpr QuoteRule ends = QuoteRule::PairEndsQuote;
constexpr QuoteRule stays = QuoteRule::PairStaysQuoted;

TEST(CommandLine, CutsAsTheRuntimeDoes) {
  struct Case {
    std::wstring_view line;
    QuoteRule rule;
    std::vector<std::wstring> arguments;
  };
  const Case cases[] = {
      {L"kg  a\tb ", ends, {L"kg", L"a", L"b"}},
      // Argument zero: quotes delimit it, backslashes are path separators.
      {L"\"C:\\Program Files\\kg.exe\" x",
       ends,
       {L"C:\\Program Files\\kg.exe", L"x"}},
      {L"C:\\a\\\"b x", ends, {L"C:\\a\\\"b", L"x"}},
      {L"kg \"a b\" c\"d e\"", ends, {L"kg", L"a b", L"cd e"}},
      // 2n+1 backslashes and a quote: n and a quote character; 2n: n, and
      // the quote opens or closes; before anything else: themselves.
      {L"kg a\\\\\\\"b a\\\\\"b c\" a\\\\b",
       ends,
       {L"kg", L"a\\\"b", L"a\\b c", L"a\\\\b"}},
      {L"kg 00\"\"11 \"\"", ends, {L"kg", L"0011", L""}},
      // A pair inside quotes: one quote character, and then the rules part.
      {L"kg \"a\"\"b\" c", ends, {L"kg", L"a\"b c"}},
      {L"kg \"a\"\"b\" c", stays, {L"kg", L"a\"b", L"c"}},
      {L"kg \"open to the end", ends, {L"kg", L"open to the end"}},
      {std::wstring_view(L"kg a\0b", 6), ends, {L"kg", L"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    EXPECT_EQ(arguments_of(c.line, c.rule), c.arguments);
  }
}

TEST(CommandLine, HidesAnArgumentsTailAndKeepsTheRest) {
  struct Case {
    std::wstring_view line;
    QuoteRule rule;
    std::size_t index;
    std::size_t offset;
    std::wstring_view concealed;
  };
  const Case cases[] = {
      {L"kg --secret=0011 -j", ends, 1, 9, L"kg --secret=**** -j"},
      {L"kg --secret 0\"01\"1 -j", ends, 2, 0, L"kg --secret ****** -j"},
      {L"kg --secret 00\"\"11 -j", ends, 2, 0, L"kg --secret ****** -j"},
      // Quotes between the option and its value go with the value.
      {L"kg --secret=\"00 11\" -j", ends, 1, 9, L"kg --secret=******* -j"},
      // Begun inside quotes: a quote still closes the argument.
      {L"kg \"--secret=0011\" -j", ends, 1, 9, L"kg \"--secret=****\" -j"},
      {L"kg \"--secret=00\"11 -j", ends, 1, 9, L"kg \"--secret=****\" -j"},
      {L"kg --secret \"0011", ends, 2, 0, L"kg --secret *****"},
      {L"kg --secret 0\\\\\"1 1\" -j", ends, 2, 0, L"kg --secret ******** -j"},
      {L"kg --secret 0\\\"1 -j", ends, 2, 0, L"kg --secret **** -j"},
      {L"kg \"ab\"\"cd\" -j", stays, 1, 2, L"kg \"ab****\" -j"},
      {L"kg \"ab\"\"cd\" -j", ends, 1, 2, L"kg \"ab********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    std::wstring line(c.line);
    const std::vector<std::wstring> before = arguments_of(line, c.rule);
    const std::vector<RawArgument> raw =
        split_command_line(std::wstring_view(line), c.rule);
    ASSERT_LT(c.index, raw.size());
    EXPECT_TRUE(conceal_argument_tail(std::span<wchar_t>(line), c.rule,
                                      raw[c.index], c.offset));
    EXPECT_EQ(line, c.concealed);
    // Read again, only the hidden part has changed.
    std::vector<std::wstring> after = arguments_of(line, c.rule);
    ASSERT_EQ(after.size(), before.size());
    const std::wstring& hidden = after[c.index];
    EXPECT_EQ(hidden.substr(0, c.offset), before[c.index].substr(0, c.offset));
    EXPECT_EQ(hidden.find_first_not_of(L'*', c.offset), std::wstring::npos);
    after[c.index] = before[c.index];
    EXPECT_EQ(after, before);
  }
  // Narrow lines follow the same rules; an offset past the end changes
  // nothing.
  std::string narrow = "kg --secret 0\"01\"1";
  const std::vector<RawArgument> raw =
      split_command_line(std::string_view(narrow), ends);
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_FALSE(conceal_argument_tail(std::span<char>(narrow), ends, raw[2], 4));
  EXPECT_EQ(narrow, "kg --secret 0\"01\"1");
  EXPECT_TRUE(conceal_argument_tail(std::span<char>(narrow), ends, raw[2], 3));
  EXPECT_EQ(narrow, "kg --secret 0\"01**");
}

}  // namespace
}  // namespace olmet::process
