#include "bin/corvane-keygen/json_line.h"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace olmet::keygen {
namespace {

TEST(JsonString, EscapesByTheTable) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"\"\\\t\x1f", R"("\"\\\t\u001f")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x01\x1b", 3), R"("\u0000\u0001\u001b")"},
      // DEL, the solidus and non-ASCII characters pass unchanged.
      {"\x7f/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\x7f/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Bytes pass one by one, so even broken UTF-8 comes out unchanged.
      {"\xff\xc3(\xe2\x82", "\"\xff\xc3(\xe2\x82\""},
      {"", R"("")"},
      {"plain ASCII 123", R"("plain ASCII 123")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

TEST(JsonString, FindsAnEscapeAtAnyPositionOfALongText) {
  // Texts are checked for escapes in one pass over all their bytes, which
  // the compiler may do many bytes at a time: every position and every kind
  // of byte that needs one, in a text longer than a vector register.
  const std::string plain(70, 'x');
  const std::pair<char, std::string_view> escapes[] = {
      {'"', R"(\")"}, {'\\', R"(\\)"}, {'\n', R"(\n)"}, {'\x1f', R"(\u001f)"},
      {'\0', R"(\u0000)"}};
  for (const auto& [byte, escaped] : escapes) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string text = plain;
      text[at] = byte;
      SCOPED_TRACE(at);
      ASSERT_EQ(json_string(text), '"' + plain.substr(0, at) + std::string(escaped) +
                                       plain.substr(at + 1) + '"');
    }
  }
}

TEST(RenderJsonKey, OrdersKeysByteWiseWhateverTheInsertion) {
  EXPECT_EQ(render_json_key("Regtest", "nmAddr", "cWif", "00ff"),
            R"({"address":"nmAddr","network":"Regtest","secret_hex":"00ff","wif":"cWif"})");
}

}  // namespace
}  // namespace olmet::keygen
