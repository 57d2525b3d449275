/*
 * Gives a test a private folder to run in and a way to call a window's natives by name.
 * Constructing scratch_folder changes state shared by the whole process, the current folder and
 * the environment, and its destructor puts that back, so two of them may nest but must not overlap
 * in any other order.
 */
#pragma once
// A scratch folder for one test: the working folder (where the program's
// data files sit) and the user's data folder point into it, and both come
// back afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "main/shell/frame.h"
#include "platform/kit/value.h"

class scratch_folder {
public:
    scratch_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "restomel-shell-XXXXXX").string();
        // mkdtemp writes the unique suffix over the XXXXXX in place, so pattern has to be a
        // mutable string.
        root_ = mkdtemp(pattern.data());
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(root_);
        // Saving comes before the setenv below. HOME is not changed here, but a test that changes
        // it gets the old value back.
        save("XDG_DATA_HOME");
        save("HOME");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    ~scratch_folder() {
        std::filesystem::current_path(old_cwd_);
        for (const auto& [name, v] : saved_) {
            // A variable that was unset is removed again instead of being left as an empty string.
            if (v) setenv(name.c_str(), v->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path store() const { return root_ / "data" / "Tavrin Restomel" / "users.dat"; }

    static void write(const std::filesystem::path& p, const std::string& bytes) {
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }

    std::filesystem::path root_;
    std::filesystem::path old_cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Calls a published native as the kit does: exactly its arity of arguments.
inline kit::value call_native(frame& f, const std::string& name, std::vector<kit::value> args = {}) {
    for (const auto& m : f.get_passport().methods) {
        if (m.name != name) continue;
        // Absent arguments become default values and surplus ones are dropped.
        args.resize(static_cast<std::size_t>(m.arity));
        return m.entry(args);
    }
    return kit::value::make_error("no such native: " + name);
}
