/*
 * Spells out, as whole byte strings, what argument parsing must yield on both streams, so a change
 * to wording, spacing or the order of checks shows up as a mismatch. The help texts and shared
 * fragments from test_support.h feed ParseOutcome rows; refusal assembles error rows, and a lambda
 * called in place fills parse_outcomes once during static initialisation. The help texts have to
 * stay defined above the table, since inline variables in one header are initialised in their
 * order of definition. A new option needs an entry in both help texts.
 */
#ifndef OLMET_TESTING_COMMAND_LINES_H_
#define OLMET_TESTING_COMMAND_LINES_H_

// Command lines that end in the parser (help, version, usage errors) with
// what the program writes for each, spelled out here: one table, run both
// against the parser in-process and against the program as a process, so
// that the two can never drift apart.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/test_support.h"

namespace olmet::test_support {

/// The help texts of -h and --help, as the program writes them.
inline const std::string short_help =
    "Generates a Corvane transparent key and its address, offline\n"
    "\n"
    "Usage: corvane-keygen [OPTIONS] --network <NETWORK>\n"
    "\n"
    "Options:\n"
    "      --network <NETWORK>  The network to derive the address for "
    "[possible values: mainnet, testnet, regtest]\n"
    "      --count <COUNT>      How many keys to generate [default: 1]\n"
    "      --secret <SECRET>    Derive from this secret key, 32 bytes as hex, "
    "instead of generating one\n"
    "      --json               Print each key as one line of JSON, with the "
    "fields `network`, `address`, `wif` and `secret_hex`, and nothing on "
    "standard error\n"
    "  -h, --help               Print help (see more with '--help')\n"
    "  -V, --version            Print version\n";

// The three lines of ten spaces are the empty lines inside an entry.
inline const std::string long_help =
    "Generates a Corvane transparent key and its address, offline\n"
    "\n"
    "Usage: corvane-keygen [OPTIONS] --network <NETWORK>\n"
    "\n"
    "Options:\n"
    "      --network <NETWORK>\n"
    "          The network to derive the address for\n"
    "\n"
    "          Possible values:\n"
    "          - mainnet: The production network. Addresses lead with `N1`\n"
    "          - testnet: The public test network. Addresses lead with `nm`\n"
    "          - regtest: A private network for local testing. It shares "
    "Testnet's encodings\n"
    "\n"
    "      --count <COUNT>\n"
    "          How many keys to generate\n"
    "          \n"
    "          [default: 1]\n"
    "\n"
    "      --secret <SECRET>\n"
    "          Derive from this secret key, 32 bytes as hex, instead of "
    "generating one.\n"
    "          \n"
    "          For test vectors and for checking that a secret you hold "
    "derives the address you expect. Never pass a secret you use: a shell "
    "records its arguments, and so does the process list.\n"
    "\n"
    "      --json\n"
    "          Print each key as one line of JSON, with the fields `network`, "
    "`address`, `wif` and `secret_hex`, and nothing on standard error.\n"
    "          \n"
    "          For installers and other programs. The key is still printed in "
    "full, so its output needs the same care as the default output.\n"
    "\n"
    "  -h, --help\n"
    "          Print help (see a summary with '-h')\n"
    "\n"
    "  -V, --version\n"
    "          Print version\n";

/// A command line after the program's name, and the bytes the program writes
/// on each stream for it, with its exit status.
struct ParseOutcome {
  // One element per argument as the process would receive it, with no shell splitting or quoting,
  // so " 1" keeps its space and is refused as a number. How an option and its value are split
  // matters: {"--count=-1"} hands over "-1" as a value and fails on its digits, while {"--count",
  // "-1"} does not.
  std::vector<std::string> args;
  // Filled for help and version rows and empty for refusals, so no row writes to both streams.
  // Options before help add no output of their own: {"--json", "--help"} expects just the long
  // help text.
  std::string stdout_bytes;
  // The complete error, from "error:" through the closing line, and empty for help and version. A
  // tip, when there is one, stands after the value list and before the usage line. Where args
  // holds ill-formed bytes, this must hold the replacement: the lone \xC3 in "main\xC3net" comes
  // back as one U+FFFD, and the truncated pair "\xE2\x82" also as one, not two.
  std::string stderr_bytes;
  // 0 where help or version ends parsing and 2 for a refusal; the table uses no other value.
  // Asking for help after a bad argument does not rescue the status: {"-xh"} expects 2, {"-hx"}
  // expects 0.
  int exit_status;
};

/// A usage error: `message`, then the usage line (if any), then the closing
/// line, on standard error, with status 2.
inline ParseOutcome refusal(std::vector<std::string> args,
                            const std::string& message,
                            std::string_view usage) {
  // Braces fill ParseOutcome by position, so its field order is fixed by this line and by the
  // table's braced rows; the two streams are both strings, and the compiler would not notice them
  // swapped. No separator is added, so usage has to bring its own leading blank line, as
  // "\n\nUsage: ..." does, and message must not already contain more_info. With an empty usage the
  // closing text follows message directly.
  return {std::move(args), "", message + std::string(usage) + more_info, 2};
}

/// Every command line that ends in the parser, but the few kept beside the
/// test they show (argument zero, bytes that only a POSIX parent can pass).
inline const std::vector<ParseOutcome> parse_outcomes = [] {
  // Belongs straight after a complaint about a --network value and ahead of a tip. Both an
  // unusable value such as 'net' and an absent one get this list, whereas --count and --secret
  // errors name no choices. The reference only shortens the name; rows that use
  // network_values_line directly expect the same text.
  const std::string& value_list = network_values_line;
  // Fits behind value_list and opens with its own blank line. 'Main' and 'main\xC3net' both expect
  // it, so a difference in case or one ill-formed byte does not prevent a suggestion, while 'net'
  // expects none although mainnet ends in it. The value is still refused: the status stays 2.
  const std::string tip_mainnet =
      "\n\n  tip: a similar value exists: 'mainnet'";
  // Serves both {"-x"} and {"-xh"}: the letters of a cluster are taken from left to right, and the
  // unknown x stops parsing before h can ask for help. In {"-hx"} h comes first and x is not
  // reported. The string already ends in more_info, so it belongs in braced rows; passing it to
  // refusal would add the closing text twice.
  const std::string unknown_x =
      "error: unexpected argument '-x' found" + generic_usage + more_info;
  // Stops short of more_info, because refusal appends that. Three shapes lead here: "--network=",
  // an empty separate argument, and "--network" followed by another option, which is not swallowed
  // as the value. An empty network thus counts as no value at all, unlike "--count=", whose empty
  // text is refused as an invalid number.
  const std::string network_missing =
      "error: a value is required for '--network <NETWORK>' but none was "
      "supplied" +
      network_values_line;
  // Also left for refusal to close, but with no value list, as a count has no fixed choices. It is
  // expected for {"--count", "--help"}, where a known option follows in place of the value and the
  // error wins over help. With an unknown name there instead, as in {"--count", "--jsn"}, that
  // name is reported and this message is not.
  const std::string count_missing =
      "error: a value is required for '--count <COUNT>' but none was supplied";
  // Parsing runs left to right, so {"--help", "--count", "abc"} prints help but {"--count", "abc",
  // "--help"} fails on abc. A second --count with a value is reported as a repeat, yet {"--count",
  // "2", "--count"} is reported as lacking a value. The number rows pin the limit:
  // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold, while 99999999999999999999x
  // is called an invalid digit even though its digits alone overflow. In the usage line,
  // {"--count", "5", "--jsn"} lists --count, but {"--count", "3", "--json=yes"} does not.
  return std::vector<ParseOutcome>{
      {{"-h"}, short_help, "", 0},
      {{"--help"}, long_help, "", 0},
      {{"--network", "mainnet", "--count", "1", "-h"}, short_help, "", 0},
      {{"--json", "--help"}, long_help, "", 0},
      {{"-V"}, version_line, "", 0},
      {{"--version"}, version_line, "", 0},
      // Help does not win over a problem before it.
      refusal({"--count", "--help"}, count_missing, ""),
      refusal({"--network", "Main", "-h"},
              "error: invalid value 'Main' for '--network <NETWORK>'" +
                  network_values_line +
                  "\n\n  tip: a similar value exists: 'mainnet'",
              ""),
      refusal({"--network=", "--json"}, network_missing, ""),
      refusal({"--network", "", "--json"}, network_missing, ""),
      refusal({"--network", "--count", "1"}, network_missing, ""),
      // The repeat is found before the second value is looked at.
      refusal(
          {"--network", "mainnet", "--count", "1", "--count=abc"},
          "error: the argument '--count <COUNT>' cannot be used multiple times",
          generic_usage),
      refusal({"--count=x", "--network", "mainnet"},
              "error: invalid value 'x' for '--count <COUNT>': invalid digit "
              "found in "
              "string",
              ""),
      refusal({"--network", "mainnet", "--count", "+"},
              "error: invalid value '+' for '--count <COUNT>': invalid digit "
              "found in "
              "string",
              ""),
      refusal({"--network", "mainnet", "--count=-"},
              "error: invalid value '-' for '--count <COUNT>': invalid digit "
              "found in "
              "string",
              ""),
      refusal({"--network", "mainnet", "--count", "++1"},
              "error: invalid value '++1' for '--count <COUNT>': invalid digit "
              "found "
              "in string",
              ""),
      refusal({"--network", "mainnet", "--count", " 1"},
              "error: invalid value ' 1' for '--count <COUNT>': invalid digit "
              "found "
              "in string",
              ""),
      refusal(
          {"--network", "mainnet", "--count", "99999999999999999999x"},
          "error: invalid value '99999999999999999999x' for '--count <COUNT>': "
          "invalid digit found in string",
          ""),
      refusal(
          {"--network", "mainnet", "--count", "+18446744073709551616"},
          "error: invalid value '+18446744073709551616' for '--count <COUNT>': "
          "number too large to fit in target type",
          ""),
      // The open occurrence is settled before the unknown name is reported.
      refusal({"--count", "5", "--jsn"},
              "error: unexpected argument '--jsn' found\n\n"
              "  tip: a similar argument exists: '--json'",
              "\n\nUsage: corvane-keygen --network <NETWORK> --count <COUNT> "
              "--json"),
      // ...but one without a value is dropped, not listed.
      refusal({"--count", "--jsn"},
              "error: unexpected argument '--jsn' found\n\n"
              "  tip: a similar argument exists: '--json'",
              "\n\nUsage: corvane-keygen --network <NETWORK> --json"),
      refusal({"--json", "--verison"},
              "error: unexpected argument '--verison' found\n\n"
              "  tip: a similar argument exists: '--version'",
              "\n\nUsage: corvane-keygen --network <NETWORK> --json --version"),
      refusal({"--json", "--bogus"},
              "error: unexpected argument '--bogus' found",
              "\n\nUsage: corvane-keygen --network <NETWORK> --json"),
      refusal({"--bogus"}, "error: unexpected argument '--bogus' found",
              generic_usage),
      refusal({"---"}, "error: unexpected argument '---' found", generic_usage),
      refusal({"--=x"}, "error: unexpected argument '--' found", generic_usage),
      refusal({"--network", "mainnet", "--help=x"},
              "error: unexpected value 'x' for '--help' found; no more were "
              "expected",
              "\n\nUsage: corvane-keygen --network <NETWORK> --help"),
      refusal({"--json", "--version="},
              "error: unexpected value '' for '--version' found; no more were "
              "expected",
              "\n\nUsage: corvane-keygen --network <NETWORK> --json --version"),
      refusal({"--json", "--json=a=b"},
              "error: unexpected value 'a=b' for '--json' found; no more were "
              "expected",
              "\n\nUsage: corvane-keygen --network <NETWORK> --json"),
      refusal({"-"}, "error: unexpected argument '-' found", generic_usage),
      refusal({"--network", "mainnet", "--", "--"},
              "error: unexpected argument '--' found", generic_usage),
      refusal({"--count", "2", "--count"},
              "error: a value is required for '--count <COUNT>' but none was "
              "supplied",
              ""),
      refusal({"--secret", "a", "--secret", "b"},
              "error: the argument '--secret <SECRET>' cannot be used multiple "
              "times",
              generic_usage),
      refusal({"--secret", "a", "--count", "1", "--secret"},
              "error: a value is required for '--secret <SECRET>' but none was "
              "supplied",
              ""),
      refusal({"--count", "1", "-y"}, "error: unexpected argument '-y' found",
              generic_usage),
      refusal({"--count", "1"}, missing_network,
              "\n\nUsage: corvane-keygen --network <NETWORK> --count <COUNT>"),
      // A refused value still counts as given for the usage line.
      refusal({"--count", "x", "--jsn"},
              "error: unexpected argument '--jsn' found\n\n"
              "  tip: a similar argument exists: '--json'",
              "\n\nUsage: corvane-keygen --network <NETWORK> --count <COUNT> "
              "--json"),
      {{"--network", "Main"},
       "",
       "error: invalid value 'Main' for '--network <NETWORK>'" + value_list +
           tip_mainnet + more_info,
       2},
      {{"--network", "net"},
       "",
       "error: invalid value 'net' for '--network <NETWORK>'" + value_list +
           more_info,
       2},
      // mainnet and testnet score the same; the later candidate is named.
      {{"--network", "aene"},
       "",
       "error: invalid value 'aene' for '--network <NETWORK>'" + value_list +
           "\n\n  tip: a similar value exists: 'testnet'" + more_info,
       2},
      {{"--network", "mainnet", "--network", "testnet"},
       "",
       "error: the argument '--network <NETWORK>' cannot be used multiple "
       "times" +
           generic_usage + more_info,
       2},
      {{"--network", "mainnet", "--json", "--json"},
       "",
       "error: the argument '--json' cannot be used multiple times" +
           generic_usage + more_info,
       2},
      {{"--network="},
       "",
       "error: a value is required for '--network <NETWORK>' but none was "
       "supplied" +
           value_list + more_info,
       2},
      {{"--network", "mainnet", "--count="},
       "",
       "error: invalid value '' for '--count <COUNT>': cannot parse integer "
       "from empty string" +
           more_info,
       2},
      {{"--network", "mainnet", "--count", "18446744073709551616"},
       "",
       "error: invalid value '18446744073709551616' for '--count <COUNT>': "
       "number too large to fit in target type" +
           more_info,
       2},
      {{"--network", "mainnet", "--count=-1"},
       "",
       "error: invalid value '-1' for '--count <COUNT>': invalid digit found "
       "in string" +
           more_info,
       2},
      // "-1" is a short option, and the missing count value is not reported.
      {{"--network", "mainnet", "--count", "-1"},
       "",
       "error: unexpected argument '-1' found" + generic_usage + more_info,
       2},
      {{"--network", "mainnet", "--count", "5", "6"},
       "",
       "error: unexpected argument '6' found" + generic_usage + more_info,
       2},
      {{"--net"},
       "",
       "error: unexpected argument '--net' found\n\n"
       "  tip: a similar argument exists: '--network'\n\n"
       "Usage: corvane-keygen --network <NETWORK>" +
           more_info,
       2},
      {{"--jsn=1"},
       "",
       "error: unexpected argument '--jsn' found\n\n"
       "  tip: a similar argument exists: '--json'\n\n"
       "Usage: corvane-keygen --network <NETWORK> --json" +
           more_info,
       2},
      // --course scores exactly 7/10 against --count: not above it, so no
      // tip, and only --network in the usage line.
      {{"--network", "testnet", "--course", "2"},
       "",
       "error: unexpected argument '--course' found\n\n"
       "Usage: corvane-keygen --network <NETWORK>" +
           more_info,
       2},
      {{"--Network", "mainnet"},
       "",
       "error: unexpected argument '--Network' found\n\n"
       "  tip: a similar argument exists: '--network'\n\n"
       "Usage: corvane-keygen --network <NETWORK>" +
           more_info,
       2},
      {{"-x"}, "", unknown_x, 2},
      {{"-hx"}, short_help, "", 0},
      {{"-xh"}, "", unknown_x, 2},
      {{"-Vh"}, version_line, "", 0},
      {{"--secret", "--json"},
       "",
       "error: a value is required for '--secret <SECRET>' but none was "
       "supplied" +
           more_info,
       2},
      {{"--network", "mainnet", "--", "--json"},
       "",
       "error: unexpected argument '--json' found" + generic_usage + more_info,
       2},
      {{"--count", "abc", "--help"},
       "",
       "error: invalid value 'abc' for '--count <COUNT>': invalid digit found "
       "in string" +
           more_info,
       2},
      {{"--help", "--count", "abc"}, long_help, "", 0},
      {{"--json", "--count", "2"},
       "",
       missing_network +
           "\n\nUsage: corvane-keygen --network <NETWORK> --json --count "
           "<COUNT>" +
           more_info,
       2},
      {{"--count", "3", "--json=yes"},
       "",
       "error: unexpected value 'yes' for '--json' found; no more were "
       "expected\n\nUsage: corvane-keygen --network <NETWORK> --json" +
           more_info,
       2},
      // Bytes that are no UTF-8 are shown with U+FFFD for each ill-formed
      // sequence.
      {{"--network", "main\xC3net"},
       "",
       "error: invalid value 'main\uFFFDnet' for '--network <NETWORK>'" +
           value_list + tip_mainnet + more_info,
       2},
      {{"--network", "mainnet", "\xE2\x82"},
       "",
       "error: unexpected argument '\uFFFD' found" + generic_usage + more_info,
       2},
  };
}();

}  // namespace olmet::test_support

#endif  // OLMET_TESTING_COMMAND_LINES_H_
