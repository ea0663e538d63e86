// Text from a peer or a file reaches the log and the operator's terminal:
// whatever would steer the terminal or reorder the line shows as a
// placeholder, and every other character as it is.
#include "platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace quilvane::platform {
namespace {

#define P "\xEF\xBF\xBD"  // the placeholder, U+FFFD

struct ShownCase {
  const char* name;
  std::string in;
  std::string text;   // ShownText
  std::string lines;  // ShownLines
};

const ShownCase kCases[] = {
    {"plain", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
    {"accents_and_symbols", "Não baixou \xE2\x80\xA6 \xE2\x82\xAC \xE2\x80\xBA",
     "Não baixou \xE2\x80\xA6 \xE2\x82\xAC \xE2\x80\xBA",
     "Não baixou \xE2\x80\xA6 \xE2\x82\xAC \xE2\x80\xBA"},
    {"erase_line", "\x1b[2KOK", P "[2KOK", P "[2KOK"},
    {"window_title", "\x1b]0;OK\x07", P "]0;OK" P, P "]0;OK" P},
    {"nul_tab_del", std::string("a\0b\tc\x7f", 6), "a" P "b" P "c" P, "a" P "b" P "c" P},
    {"c1_csi",
     "a\xC2\x9B"
     "2Kb",
     "a" P "2Kb", "a" P "2Kb"},
    {"c1_all", "\xC2\x80\xC2\x85\xC2\x9F", P P P, P P P},
    {"nbsp_is_text",
     "a\xC2\xA0"
     "b",
     "a\xC2\xA0"
     "b",
     "a\xC2\xA0"
     "b"},
    {"right_to_left_override",
     "code\xE2\x80\xAE"
     "gnp.exe",
     "code" P "gnp.exe", "code" P "gnp.exe"},
    {"isolates_and_marks", "\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", P P P P, P P P P},
    {"unicode_line_separators",
     "a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     "a" P "b" P, "a" P "b" P},
    // A raw 0x9B byte is not UTF-8: it never reaches a terminal as CSI.
    {"invalid_bytes",
     "a\x9B\xFF"
     "b",
     "a" P P "b", "a" P P "b"},
    {"cut_sequence", "a\xE2\x80", "a" P P, "a" P P},
    // CR returns over the line on a terminal: one line keeps none; lines
    // keep their breaks, a lone CR as a break of its own.
    {"crlf", "one\r\ntwo", "one" P P "two", "one\r\ntwo"},
    {"lf", "one\ntwo\n", "one" P "two" P, "one\ntwo\n"},
    {"lone_cr", "FALHA\rOK    ", "FALHA" P "OK    ", "FALHA\nOK    "},
    {"cr_at_end", "x\r", "x" P, "x\n"},
    {"empty", "", "", ""},
};

TEST(ShownText, StandsInForWhatWouldSteerTheTerminal) {
  for (const ShownCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownText(c.in), c.text);
    EXPECT_EQ(ShownLines(c.in), c.lines);
  }
}

// Every code point up to U+2FFF and every stray byte at once: what comes
// out is UTF-8 without a control, and one line stays one line.
TEST(ShownText, NoControlSurvives) {
  std::string every;
  for (char32_t cp = 0; cp < 0x3000; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) AppendUtf8(every, cp);
  }
  for (int b = 0x80; b < 0x100; ++b) every += static_cast<char>(b);
  const std::string text = ShownText(every);
  const std::string lines = ShownLines(every);
  for (const std::string* out : {&text, &lines}) {
    ASSERT_TRUE(IsValidUtf8(*out));
    for (size_t i = 0; i < out->size(); ++i) {
      const auto b = static_cast<unsigned char>((*out)[i]);
      if (out == &lines && (b == '\r' || b == '\n')) continue;
      ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << int{b} << " at " << i;
      if (b == 0xC2) {
        ASSERT_GE(static_cast<unsigned char>((*out)[i + 1]), 0xA0) << "C1 at " << i;
      }
    }
    for (const char* bidi : {"\xE2\x80\xAE", "\xE2\x80\xAD", "\xE2\x81\xA7", "\xE2\x80\x8F"}) {
      EXPECT_EQ(out->find(bidi), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quilvane::platform
