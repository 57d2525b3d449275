/*
 * Turns each dialog into one JSON event passed to emit_, then takes the answer from the
 * environment without waiting for input.
 */
#include "tests/driver/headless_host.h"

#include <cstdlib>

#include "platform/kit/value.h"

// The event goes out before the answer is read; a set but non-numeric or empty variable gives 0
// through atoi, not id_ok.
int headless_host::message_box(const std::string& text, const std::string& caption, int flags) {
    kit::value box = kit::value::map();
    box.set_item("text", kit::value::from_utf8(text));
    box.set_item("caption", kit::value::from_utf8(caption));
    box.set_item("flags", kit::value::integer(flags));
    kit::value event = kit::value::map();
    event.set_item("msgbox", box);
    emit_(event.to_json());
    const char* answer = std::getenv("RESTOMEL_DRIVER_MSGBOX");
    return answer ? std::atoi(answer) : kit::id_ok;
}

// The path is returned unchecked, and a variable set to nothing also reads as cancelled.
std::string headless_host::pick_folder(const std::string& caption) {
    kit::value event = kit::value::map();
    event.set_item("pick_folder", kit::value::from_utf8(caption));
    emit_(event.to_json());
    const char* folder = std::getenv("RESTOMEL_DRIVER_FOLDER");
    return folder ? folder : "";
}
