/*
 * Turns recovery events into JSON text for a page's callback. The function that
 * recovery_page_events returns owns the callback and builds the text when an event arrives, in the
 * thread that reports it. The event's kind decides which fields are sent.
 */
#include "main/shell/recovery_page_events.h"

#include <utility>

namespace {

using kit::value;

// Script integers are signed, so sizes keep their value up to 2^63 - 1.
value big(uint64_t v) { return value::int64(static_cast<int64_t>(v)); }

}  // namespace

std::string recovery_event_json(const recovery_event& e) {
    value m = value::map();
    switch (e.what) {
    case recovery_event::kind::record:
        m.set_item("name", value::from_utf8(e.name));
        m.set_item("file_name", value::from_utf8(e.file_name));
        m.set_item("block_size", value::integer(static_cast<int32_t>(e.block_size)));
        m.set_item("total", big(e.total));
        m.set_item("msg", value::from_utf8(e.msg));
        m.set_item("code", value::integer(e.code));
        m.set_item("action", value::from_utf8(e.action));
        // A record event leaves the key out when no received total is set, while a read event
        // sends 0 in that case.
        if (e.recv_total) m.set_item("recv_total", big(*e.recv_total));
        break;
    case recovery_event::kind::read:
        m.set_item("code", value::integer(e.code));
        m.set_item("action", value::from_utf8(e.action));
        m.set_item("msg", value::from_utf8(e.msg));
        m.set_item("name", value::from_utf8(e.name));
        m.set_item("block_size", big(e.block_size));
        m.set_item("total", big(e.total));
        m.set_item("recv_total", big(e.recv_total.value_or(0)));
        break;
    case recovery_event::kind::finish:
        m.set_item("code", value::integer(e.code));
        m.set_item("action", value::from_utf8(e.action));
        m.set_item("msg", value::from_utf8(e.msg));
        break;
    }
    return m.to_json();
}

recovery_callback recovery_page_events(value callback) {
    // The empty function returned here tests as false, which lets the recovery tell that nobody
    // listens.
    if (!callback.is_function()) return {};
    return [callback = std::move(callback)](const recovery_event& e) {
        callback.call1(value::from_utf8(recovery_event_json(e)));
    };
}
