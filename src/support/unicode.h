#pragma once
// Full Unicode case mapping (ICU, root locale): "ß" upper-cases to "SS".

#include <string>
#include <string_view>
#include <vector>

namespace vorda::unicode {

std::string to_upper(std::string_view utf8);
// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// The same, giving well-formed text back as it came, without a copy.
std::string lossy_utf8(std::string&& bytes);
std::string to_lower(std::string_view utf8);
// The runs of `utf8` between Unicode white space (White_Space), as views into it. An ill-formed
// sequence counts as part of a word.
std::vector<std::string_view> white_space_words(std::string_view utf8);

// The display-name rule of region lists: words split at Unicode white space, each word's first
// character in its full upper-case form, joined by single spaces; the rest of each word is kept.
std::string title_case_words(std::string_view text);

}  // namespace vorda::unicode
