// How many terminal columns a UTF-8 text takes: CJK ideographs, kana,
// Hangul and full-width forms take two, combining marks none, the rest one.
// The list table and the progress bar line up by this, not by bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

size_t DisplayWidth(std::string_view utf8);

// `text` followed by blanks up to `width` columns (unchanged when it is as
// wide already).
std::string PadToWidth(std::string_view text, size_t width);

// The rows as columns two blanks apart, each as wide as its widest text on
// the terminal (a Chinese heading takes two columns a character); a line
// each, newline included.
std::string TableText(const std::vector<std::vector<std::string>>& rows);
