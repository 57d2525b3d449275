/*
 * Keeps a JSON key/value store in the user's data folder and reads three small files from the
 * current folder by relative name. A set reads the whole store, changes one entry and writes the
 * full text back; a get parses the file again, so no store content is held between calls. The
 * scrambled records pass through read_record, which keeps the last bytes read under a mutex.
 * load_dist_profile reads its file itself, but channel_id decodes just what an earlier
 * read_channel_file left behind, so that call has to come first.
 */
#include "main/shell/local_data.h"

#include <limits.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>

#include "main/shell/scrambler.h"
#include "main/shell/text_convert.h"
#include "platform/base/utf_convert.h"
#include "platform/os/deployment_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* store_folder = "Tavrin Restomel";
constexpr const char* store_file = "users.dat";
constexpr const char* profile_file = "profile.cfg";
constexpr const char* channel_file = "platform.dll";
constexpr const char* config_file = "config.ini";
// Bytes of a record past the first 512 KiB are not read.
constexpr std::size_t record_limit = 0x80000;
// A store this large was not written by the pages; it is left alone rather
// than cut short and rewritten.
constexpr std::size_t store_limit = 16u << 20;

std::mutex records_mutex;  // guards channel_record_text and profile_text; any thread
std::string channel_record_text;
std::string profile_text;

// A relative or empty XDG_DATA_HOME counts as unset and HOME is tried next, so the store cannot
// land somewhere that depends on the current folder.
std::string data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share";
    return {};
}

std::string store_dir() {
    std::string base = data_home();
    if (base.empty() || base.size() >= PATH_MAX) return {};
    return base + "/" + store_folder;
}

// The store's text up to its first NUL; nothing when it does not open or
// is too large to be ours.
std::optional<std::string> read_store(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 when the stream cannot seek; that and a size over 16 MiB are refused before
    // the size is used to allocate.
    if (size < 0 || static_cast<std::uintmax_t>(size) > store_limit) return std::nullopt;
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    // The file may have shrunk since it was measured, so the text keeps just the bytes that were
    // really read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// Writes a sibling temporary file and renames it over the target: a crash
// leaves the old store whole, and a symbolic link at the target is replaced,
// never followed.
bool replace_file(const std::string& folder, const std::string& path, const std::string& text) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp fills in the six X's in place, so temp holds the real name for the later rename or
    // unlink.
    std::string temp = folder + "/." + store_file + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken; a call
        // broken off by a signal is repeated.
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the store's name does not come to point at text
    // that is not yet on disk. close stands left of its && so that it runs after a failure too;
    // rename runs only when all before it went well.
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

void append_quoted(std::string& out, std::u16string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : base::utf16_to_utf8(text)) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 15];
                out += hex[c & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Six ASCII letters, as the tool that writes profile.cfg and platform.dll
// uses; nothing when the deployment has not set it.
std::optional<std::string> distribution_key() {
    auto key = deployment_setting("distribution_key");
    if (!key) return std::nullopt;
    bool letters = key->size() == 6;
    for (char c : *key) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (!letters) {
        spdlog::debug("distribution_key is not six ASCII letters");
        return std::nullopt;
    }
    return key;
}

// The record as last read; nothing when the file does not open (the record
// then stays as it was).
std::optional<std::string> read_record(const char* name, std::string& record) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return std::nullopt;
    std::string bytes(record_limit, '\0');
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(got);
    // The file is read before the lock is taken, so a slow disk does not hold up other threads. An
    // empty file leaves the earlier record in place, and the returned copy is made while the lock
    // is still held.
    std::lock_guard lock(records_mutex);
    if (got > 0) record = std::move(bytes);
    return record;
}

kit::value default_profile() {
    kit::value profile = kit::value::map();
    profile.set_item("dist", kit::value::from_utf8("default"));
    profile.set_item("title", kit::value::from_utf8("Velmora"));
    return profile;
}

}  // namespace

std::string users_store_path() {
    std::string dir = store_dir();
    return dir.empty() ? std::string() : dir + "/" + store_file;
}

// Undefined values are left out and add no comma; values other than strings are written as their
// own JSON. A map with "a" set to "1" gives {, a line break and tab, "a", a tab, :"1" and }; a
// value without entries gives {}.
std::string users_store_text(const kit::value& map) {
    std::string out = "{";
    bool first = true;
    if (const auto* entries = map.entries()) {
        for (const auto& [key, v] : *entries) {
            if (v.is_undefined()) continue;
            if (!first) out += ',';
            first = false;
            out += "\r\n\t";
            append_quoted(out, key);
            out += "\t:";
            if (v.is_string()) append_quoted(out, v.get_string());
            else out += v.to_json();
        }
    }
    out += '}';
    return out;
}

int users_store_set(const std::string& key, std::u16string_view value) {
    const std::string dir = store_dir();
    if (dir.empty()) return 1;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A creation error is only reported; the folder check that follows decides whether the set
    // goes on.
    if (ec) std::cerr << "Failed to create directory: " << ec.message() << "\n";
    if (!fs::is_directory(dir, ec)) return 1;

    const std::string path = dir + "/" + store_file;
    kit::value store;
    // symlink_status looks at the link itself, so a dangling link counts as an existing store. It
    // then fails to open and the set returns 1, as for any store that is there but cannot be read,
    // instead of writing a new one over it.
    if (fs::exists(fs::symlink_status(path, ec))) {
        auto text = read_store(path);
        if (!text) return 1;
        store = kit::value::parse(std::string_view(*text));
    }
    // A store that holds no map is started afresh.
    if (!store.is_map()) store = kit::value::map();
    store.set_item(key, kit::value::from_utf8(wide_to_ansi(value).str()));
    return replace_file(dir, path, users_store_text(store)) ? 0 : 1;
}

// An absent key, an unreadable store and a stored empty text all come back as the same empty
// string.
std::string users_store_get(const std::string& key) {
    const std::string dir = store_dir();
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return {};
    auto text = read_store(dir + "/" + store_file);
    if (!text) return {};
    kit::value store = kit::value::parse(std::string_view(*text));
    if (!store.is_map() || store.length() == 0) return {};
    return store.get_item(std::string_view(key)).to_utf8();
}

// "000" stands in only for a file that does not open; one that opens empty gives the text kept
// from before, which is empty at first.
std::string read_channel_file() { return read_record(channel_file, channel_record_text).value_or("000"); }

std::string read_profile_file() { return read_record(profile_file, profile_text).value_or(""); }

kit::value load_dist_profile() {
    std::string scrambled = read_profile_file();
    auto key = distribution_key();
    if (!key || scrambled.empty()) return default_profile();
    std::string text = xor_scramble(std::move(scrambled), *key, true);
    if (text.empty()) return default_profile();
    return kit::value::parse(std::string_view(text));
}

std::string channel_id() {
    std::string record;
    {
        // The copy is taken under the lock so that unscrambling and splitting run without it. A
        // record that unscrambles to "A12,x" gives "A12".
        std::lock_guard lock(records_mutex);
        record = channel_record_text;
    }
    auto key = distribution_key();
    if (!key || record.empty()) return "000";
    auto fields = split_text(xor_scramble(std::move(record), *key, true), ',', false);
    return fields.empty() ? std::string("000") : fields.front();
}

std::string trace_code() {
    std::ifstream in(config_file);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "1=AB7" with a trailing carriage return loses that first, then its first two characters,
    // leaving "AB7"; "1=" alone is too short and gives empty, as does a file that does not open.
    if (line.size() > 2 && line[0] == '1') return line.substr(2);
    return {};
}
