#pragma once
// The program's reversible text scrambler and the base64 codec under it.
// It hides text from casual reading; it is no encryption.
#include <string>
#include <string_view>

std::string base64_encode(std::string_view bytes);
// Every byte outside the alphabet (also '=') counts as 0; a final "=" or
// "==" shortens the output. A length that is not a multiple of four decodes
// its last short group as if padded with zeros.
std::string base64_decode(std::string_view text);

// Wrapping: base64 of the data, each byte XOR the inverted byte of the key's
// base64 form. Unwrapping undoes it. Throws std::invalid_argument for an
// empty key.
std::string xor_scramble(std::string data, std::string_view key, bool unwrap);
