// A stand-in for the parser library with the same exports. The "device"
// path names a script file whose lines say what to report:
//   emit  UNITS PARENT REF TIME SIZE   one result; UNITS is the name as 4-hex-digit
//                                      UTF-16 units; "-" is a null text, "~" an empty
//                                      one, '_' a blank
//   repeat N UNITS PARENT REF TIME SIZE   the same result N times
//   echo                               a name "DEVICE|OFFSET|LENGTH" of the request
//   wait_stop                          blocks until set_resp(2), then reports a name
//                                      "controls=..." with every control seen, returns 1
//   emit_empty                         five empty texts, as the library does on a failed read
//   fail                               returns -1
// An unreadable script returns -1.
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "journal/core/zentrel.h"

namespace {

std::mutex control_mutex;
std::condition_variable control_changed;
bool stop_flag = false;
std::string controls_seen;

std::u16string units_of(const std::string& hex) {
    std::u16string text;
    if (hex == "~" || hex == "-") return text;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
        text.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    }
    return text;
}

// Script words hold no blanks; '_' stands for one.
const char* text_of(std::string& field) {
    if (field == "-") return nullptr;
    if (field == "~") return "";
    for (char& c : field) c = c == '_' ? ' ' : c;
    return field.c_str();
}

std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

extern "C" {

int get_resp(const char* devicePath, uint64_t volumeOffset, uint64_t volumeLength, int, void* context,
             parse_result_callback callback) {
    {
        std::lock_guard lock(control_mutex);
        stop_flag = false;
        controls_seen.clear();
    }
    std::ifstream script(devicePath != nullptr ? devicePath : "");
    if (!script) return -1;
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "emit" || verb == "repeat") {
            long count = 1;
            if (verb == "repeat") words >> count;
            std::string units, parent, ref, time, size;
            words >> units >> parent >> ref >> time >> size;
            std::u16string name = units_of(units);
            for (long i = 0; i < count; ++i) {
                callback(units == "-" ? nullptr : name.c_str(), text_of(parent), text_of(ref), text_of(time),
                         text_of(size), context);
            }
        } else if (verb == "echo") {
            std::u16string name = ascii16(std::string(devicePath) + "|" + std::to_string(volumeOffset) + "|" +
                                          std::to_string(volumeLength));
            callback(name.c_str(), "5", "6", "2024-01-02 03:04:05.6780000", "7", context);
        } else if (verb == "wait_stop") {
            std::string seen;
            {
                std::unique_lock lock(control_mutex);
                control_changed.wait(lock, [] { return stop_flag; });
                seen = controls_seen;
            }
            std::u16string name = ascii16("controls=" + seen);
            callback(name.c_str(), "5", "6", "0000-00-00 00:00:00", "0", context);
            return 1;
        } else if (verb == "emit_empty") {
            callback(u"", "", "", "", "", context);
        } else if (verb == "fail") {
            return -1;
        }
    }
    return 0;
}

int set_resp(int resp) {
    std::lock_guard lock(control_mutex);
    if (!controls_seen.empty()) controls_seen += ",";
    controls_seen += std::to_string(resp);
    if (resp == 2) stop_flag = true;
    control_changed.notify_all();
    return 0;
}

bool get_state(void) { return !stop_flag; }

bool showDebugMessage(bool flag, const char*) { return flag; }

int get_logfile(const char*) { return 0; }

}  // extern "C"
