/*
 * Copies a file record field by field into a new script map, the form in which the pages receive
 * it.
 */
#include "main/shell/file_node_value.h"

#include <string>

#include "platform/base/utf_convert.h"

namespace {
// A script number is a double, exact for whole numbers only up to 2^53: 9007199254740993 would
// arrive as 9007199254740992. As text it stays whole, but scripts must convert it before they
// calculate.
kit::value decimal(uint64_t v) { return kit::value::from_utf8(std::to_string(v)); }
}  // namespace

void file_node_to_value(const file_node& r, kit::value& map) {
    // Starting from a new map leaves no keys from whatever the caller passed in.
    map = kit::value::map();
    map.set_item("key", kit::value::integer(r.key));
    map.set_item("disk", kit::value::integer(r.disk));
    map.set_item("part", kit::value::integer(r.part));
    map.set_item("name", kit::value::string(r.name));
    map.set_item("realname", kit::value::string(r.realname));
    map.set_item("date", kit::value::string(base::text_to_utf16(r.date)));
    map.set_item("size", decimal(r.size));
    map.set_item("ext", kit::value::string(r.ext));
    map.set_item("type", kit::value::string(r.type));
    map.set_item("path", kit::value::string(r.path));
    map.set_item("raw_path", kit::value::string(r.raw_path));
    map.set_item("from", kit::value::integer(r.from));
    map.set_item("inode", decimal(r.inode));
    map.set_item("img_offset", decimal(r.img_offset));
    map.set_item("src", kit::value::string(r.src));
    map.set_item("folder", kit::value::boolean(r.folder));
    map.set_item("checked", kit::value::boolean(r.checked));
    map.set_item("partial", kit::value::boolean(r.partial));
}
