// UTF-8 as every part of the tool reads and writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The code point at utf8[*at], moving *at past it. A byte that does not
// begin a whole, shortest, valid sequence (no surrogate, nothing above
// U+10FFFF) reads as U+FFFD and is one byte long, so that what follows it
// is read as it stands.
uint32_t CMNextCodePoint(std::string_view utf8, size_t* at);

void CMAppendUtf8(std::string& out, uint32_t codePoint);
