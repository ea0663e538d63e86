#pragma once

#include <string>
#include <string_view>

namespace quilvane::platform {

// Text that came from a peer or a file (a server's reply, a database's error,
// an archive's member name, a settings value), made safe to log or print. A
// terminal obeys control characters (ESC sequences, BEL, CR, and the C1 set,
// where U+009B is a CSI) and a viewer reorders the text around direction
// marks and overrides, so such text could rewrite or retitle what the operator
// reads. Each of these characters, and each byte that is not UTF-8, becomes
// the placeholder, which shows that something stood there.
inline constexpr std::string_view kShownPlaceholder = "\xEF\xBF\xBD";  // U+FFFD

// Whether a terminal or a text viewer would act on `cp` rather than show it:
// C0 controls, DEL, C1 controls, direction marks, embeddings, overrides and
// isolates, and the Unicode line and paragraph separators.
bool IsSteeringCharacter(char32_t cp);

// `text` as one line of valid UTF-8: every steering character, line breaks
// included, as the placeholder.
std::string ShownText(std::string_view text);

// As ShownText, but the line breaks of a text of several lines stay: CR LF
// and LF as they are, a lone CR as LF (the log splits lines there too, and a
// terminal would return over the line).
std::string ShownLines(std::string_view text);

}  // namespace quilvane::platform
