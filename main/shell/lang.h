#pragma once
// The UI language tables: the script value the pages get whole, and the
// map the native side translates its folder and message texts with.
#include <string>
#include <string_view>

#include "platform/kit/value.h"

namespace lang {

// A non-empty text is the built-in language file (one language, "zh-cn");
// an empty text reads lang.ini (the user's, else the one beside the
// program) and loads every file of ./locales; English when there is no
// lang.ini.
void lang(std::string_view builtin_file);
// The text of an i18n key in the current language; "NoText" when missing.
std::u16string translate(std::u16string_view key);
// UTF-8 form of translate.
std::string translate8(std::string_view key);
// A copy of the table the pages get (undefined before loading).
kit::value get_locales();
// Switches the current language to a loaded one and remembers it in
// lang.ini of the configuration folder (os::config_folder); the id of the language now current (unchanged for an id
// that names no loaded language).
std::u16string set_locale(const std::u16string& id);
std::u16string current_language();

}  // namespace lang
