#pragma once
// Texts of i18n keys for folder names. The language tables live in the
// shell, above this layer, so the shell installs its lookup here at start-up.
#include <string>
#include <string_view>

using translate_fn = std::u16string (*)(std::string_view key);

void set_translate_hook(translate_fn fn);

// The installed lookup's text, or "NoText" (the text of a missing key)
// while none is installed.
std::u16string translate_key(std::string_view key);
