#include "platform/shown_text.h"

#include "platform/codepage.h"

namespace quilvane::platform {
namespace {

std::string Shown(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (keep_lines && text[i] == '\r') {
      const bool pair = i + 1 < text.size() && text[i + 1] == '\n';
      out += pair ? "\r\n" : "\n";
      i += pair ? 2 : 1;
      continue;
    }
    if (keep_lines && text[i] == '\n') {
      out += '\n';
      ++i;
      continue;
    }
    // Invalid bytes come back as U+FFFD, the placeholder itself.
    const char32_t cp = NextUtf8CodePoint(text, i);
    if (IsSteeringCharacter(cp)) {
      out += kShownPlaceholder;
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace

bool IsSteeringCharacter(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string ShownText(std::string_view text) { return Shown(text, false); }

std::string ShownLines(std::string_view text) { return Shown(text, true); }

}  // namespace quilvane::platform
