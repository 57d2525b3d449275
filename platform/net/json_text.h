#pragma once
// The little JSON the server API sender writes: quoted texts, and a check
// that a caller's header lines are an array of texts.
#include <string>
#include <string_view>

// text as a JSON string literal with its quotes. Quotes, backslashes and
// control bytes are escaped; bytes that are not UTF-8 become U+FFFD, so no
// outside text can end the literal or upset the reader's decoder.
std::string json_quoted(std::string_view text);

// Whether text is one JSON array whose items are all strings (blanks
// around tokens allowed), with valid escapes and no raw control bytes.
bool is_json_text_array(std::string_view text);
