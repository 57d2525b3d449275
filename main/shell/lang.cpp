/*
 * Loads the interface texts, answers lookups in the current language and switches that language.
 * All languages share one map whose key is the language id followed by the text key, so a switch
 * replaces only the id and reloads nothing. The same texts are kept as a script table for the
 * pages. lang() has to run first, before worker threads translate, because the map has no lock;
 * the current id does, as it can change at any time.
 */
#include "main/shell/lang.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/utf_convert.h"
#include "platform/os/state_folder.h"

namespace lang {

namespace {

constexpr const char* ini_file = "lang.ini";
constexpr const char* locales_dir = "./locales";
constexpr std::size_t ini_limit = 256;
const std::u16string fallback_language = u"en";

// Written on the UI thread at start-up, then only read.
std::unordered_map<std::u16string, std::u16string> translation_map;
kit::value locale_table;
// The ids of the loaded languages: the only ones set_locale switches to.
std::unordered_set<std::u16string> loaded_ids;

// set_locale swaps the current language while workers translate.
std::mutex language_mutex;  // guards language
// The string itself is never altered, only replaced. A reader holds its own pointer, so the id it
// took stays valid through a switch.
std::shared_ptr<const std::u16string> language = std::make_shared<const std::u16string>(u"zh-cn");

std::shared_ptr<const std::u16string> language_now() {
    std::lock_guard<std::mutex> lock(language_mutex);
    return language;
}

void set_language(std::u16string id) {
    // Built before the lock is taken, so readers do not wait for the allocation.
    auto next = std::make_shared<const std::u16string>(std::move(id));
    std::lock_guard<std::mutex> lock(language_mutex);
    language = std::move(next);
}

kit::value parse_language(std::string_view text) { return kit::value::parse(base::text_to_utf16(text)); }

void insert_entries(const std::u16string& id, const kit::value& map) {
    // A text that did not parse to a map adds no entries.
    if (!map.is_map()) return;
    // With id "en" and key "OK" the entry is stored under "enOK", the same joined key translate()
    // builds.
    for (const auto& [key, text] : *map.entries())
        translation_map.emplace(id + key, text.to_wstring(0));  // the first text stays
}

std::string read_whole(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

void lang(std::string_view builtin_file) {
    // A built-in text replaces everything: Simplified Chinese becomes the only language, and
    // neither the ini file nor the locales folder is read.
    if (!builtin_file.empty()) {
        set_language(u"zh-cn");
        translation_map.clear();
        loaded_ids = {u"zh-cn"};
        kit::value map = parse_language(builtin_file);
        insert_entries(u"zh-cn", map);
        kit::value item = kit::value::map();
        item.set_item("id", kit::value::from_utf8("zh-cn"));
        item.set_item("name", kit::value::from_utf8("简体中文"));
        kit::value list = kit::value::array();
        list.append(item);
        kit::value table = kit::value::map();
        table.set_item("list", list);
        table.set_item("default", kit::value::string(*language_now()));
        table.set_item("zh-cn", map);
        locale_table = table;
        return;
    }

    {
        // The user's choice first, then the default shipped beside the
        // program; English without either.
        set_language(fallback_language);
        const std::string own = os::config_folder(false);
        std::ifstream ini;
        if (!own.empty()) ini.open(own + "/" + ini_file, std::ios::binary);
        // Tried only when the user's own file did not open; it is looked for in the current
        // folder.
        if (!ini.is_open()) ini.open(ini_file, std::ios::binary);
        std::string bytes(ini_limit, '\0');
        ini.read(bytes.data(), static_cast<std::streamsize>(ini_limit));
        // A file shorter than the limit ends the read early, and gcount tells how much came: for
        // "zh-cn" the 256 bytes shrink to 5. With no file open it is 0, and English stays.
        bytes.resize(static_cast<std::size_t>(ini.gcount()));
        if (auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
        if (!bytes.empty()) set_language(base::text_to_utf16(bytes));
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(locales_dir, ec)) {
        spdlog::debug("lang::lang locales dir no exist: {}", locales_dir);
        return;
    }
    // Cleared only once the folder is known to exist. Without this the texts of an earlier load
    // would win, since emplace does not overwrite.
    translation_map.clear();
    loaded_ids.clear();
    kit::value list = kit::value::array();
    kit::value table = kit::value::map();
    try {
        for (const auto& entry : std::filesystem::directory_iterator(locales_dir)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
            // Language files are read whole: a cut file would parse as nothing.
            std::string text = read_whole(entry.path());
            if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            // The file name is the language id: "en.json" gives "en". The name shown to the user
            // comes from the NAME entry inside.
            const std::u16string id = base::text_to_utf16(entry.path().stem().string());
            kit::value map = parse_language(text);
            insert_entries(id, map);
            loaded_ids.insert(id);
            kit::value item = kit::value::map();
            item.set_item("name", kit::value::string(map.get_item("NAME").to_wstring(0)));
            item.set_item("id", kit::value::string(id));
            list.append(item);
            table.set_item(base::utf16_to_utf8(id), map);
        }
    } catch (const std::filesystem::filesystem_error& e) {
        spdlog::debug("lang::lang filesystem error: {}", e.what());
    }
    table.set_item("list", list);
    table.set_item("default", kit::value::string(*language_now()));
    locale_table = table;
}

std::u16string translate(std::u16string_view key) {
    // Taken once, so the whole lookup uses one language even if set_locale runs meanwhile.
    auto id = language_now();
    auto it = translation_map.find(*id + std::u16string(key));
    // A missing text yields a visible marker instead of an empty string or an error.
    return it == translation_map.end() ? u"NoText" : it->second;
}

std::string translate8(std::string_view key) { return base::utf16_to_utf8(translate(base::text_to_utf16(key))); }

kit::value get_locales() { return locale_table; }

std::u16string set_locale(const std::u16string& id) {
    // A language without a table would turn every native text into "NoText"
    // (the recovery folder among them): the current one stays, and the reply
    // names it.
    if (!loaded_ids.count(id)) {
        spdlog::debug("set_locale: no language table for the id {}", base::utf16_to_utf8(id));
        return *language_now();
    }
    // The switch takes effect before anything is saved. If saving fails, the new language still
    // holds for this run and its id is returned.
    set_language(id);
    const std::string folder = os::config_folder();
    if (folder.empty()) return id;
    // Write beside and rename, so a crash never leaves a cut lang.ini.
    const std::string bytes = base::utf16_to_utf8(id);
    const std::string target = folder + "/" + ini_file;
    const std::string temp = target + ".tmp";
    // O_TRUNC clears what an interrupted save left behind, and O_NOFOLLOW makes the open fail if
    // the temporary name is a symbolic link.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        // The data is flushed before the rename, so the final name cannot come to stand for
        // unwritten content. The call stands left of ok so that it runs even after a short write;
        // close below does the same, which frees the descriptor on every path.
        ok = (::fsync(fd) == 0) && ok;
        ok = (::close(fd) == 0) && ok;
        // On any failure only the temporary file is removed, and the earlier lang.ini stays as it
        // was.
        if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
    }
    return id;
}

std::u16string current_language() { return *language_now(); }

}  // namespace lang
