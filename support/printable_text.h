// Text from outside (a file name, a field of a history record, a service's
// date or description, a library's error text) as a terminal, a message
// box or a log line may show it. Escape sequences, carriage returns and
// backspaces would let whoever wrote the text clear or retitle the user's
// terminal or forge a line; bidirectional overrides and zero-width
// characters would make it read as something else than it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class CMTextLines {
    One,   // a field of one line: a line break or tab becomes a space
    Many,  // a description: newlines and tabs stay
};

// The UTF-8 text without the characters that CMIsControlCharacter names. A
// newline or tab stays in a text of many lines and becomes a space in one
// of one line; a line or paragraph separator (U+2028, U+2029) becomes a
// newline in a text of many lines and is dropped from one of one line. A
// byte that is no part of valid UTF-8 becomes U+FFFD. With maxChars above
// 0, a longer result keeps its beginning and its end with "..." between:
// the end of a message is where the system's reason stands.
std::string CMPrintableText(std::string_view utf8, CMTextLines lines = CMTextLines::One, size_t maxChars = 0);

// C0 controls (newline and tab among them), DEL, C1 controls (U+0080 to
// U+009F), Unicode's format characters (category Cf: the bidirectional
// embeddings, overrides and isolates, zero-width spaces and joiners, the
// byte order mark, the tag characters) and the line and paragraph
// separators.
bool CMIsControlCharacter(uint32_t codePoint);

// Whether the UTF-8 text holds a character CMIsControlCharacter names: a
// setting that holds one is refused rather than shown changed.
bool CMHoldsControlCharacters(std::string_view utf8);
