// The debug outputs switched on into a fresh folder for one test, and the
// CSV rows read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "journal/core/debug_outputs.h"
#include "journal/core/parse_state.h"
#include "journal/core/zentrel.h"
#include "journal_builders.h"

namespace journal_test {

// Owns a temporary folder but switches outputs that are global, so two of these must not live at
// the same time.
struct debug_folder {
    std::string path = temp_dir();

    debug_folder() {
        // The order matters: the folder is set before the files are opened in it, and they are
        // open before the headers are written.
        showDebugMessage(true, path.c_str());
        zentrel::open_debug_csv();
        zentrel::write_debug_csv_headers();
    }
    // The three CSV files are closed before their folder is removed.
    ~debug_folder() {
        showDebugMessage(false, nullptr);
        zentrel::close_debug_file(zentrel::state.i30_csv);
        zentrel::close_debug_file(zentrel::state.data_runs_csv);
        zentrel::close_debug_file(zentrel::state.usn_csv);
        std::filesystem::remove_all(path);
    }
    // A copy would close the same files and remove the same folder a second time.
    debug_folder(const debug_folder&) = delete;
    debug_folder& operator=(const debug_folder&) = delete;

    std::string file(const std::string& name) const {
        const bytes b = read_whole_file(path + "/" + name);
        return std::string(b.begin(), b.end());
    }
    // The lines of a CSV file, each without its CR LF.
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        const std::string text = file(name);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            // Text after the last CR LF is dropped: "a\r\nb" gives just "a".
            if (end == std::string::npos) break;
            out.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // The order of directory entries is unspecified, so callers must not rely on it.
        for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
        return names;
    }
};

// The quoted fields of one CSV line ("" inside a field is one quote).
inline std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Looks one character ahead before taking a quote as the end of the field: "a""b",c
            // gives a"b and c.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it; for the same reason an empty line gives one empty
    // field.
    fields.push_back(field);
    return fields;
}

}  // namespace journal_test
