#pragma once
// Percent-encoding of form names and values for the server API.
#include <string>
#include <string_view>

// Keeps ASCII letters, digits and "-_.~"; every other byte becomes "%XX"
// in upper-case hex. Stops at the first zero byte.
std::string url_encode(std::string_view text);
