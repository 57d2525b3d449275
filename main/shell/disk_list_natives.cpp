#include "main/shell/disk_list_natives.h"

#include <string>
#include <thread>
#include <utility>

#include "main/scan/disk_lists.h"

namespace {

using kit::value;

value text(const std::string& s) { return value::from_utf8(s); }
value decimal(uint64_t v) { return text(std::to_string(v)); }

value disk_map(const disk_row& d) {
    value m = value::map();
    m.set_item("name", text(d.name));
    m.set_item("size", decimal(d.size));
    m.set_item("index", value::integer(d.index));
    m.set_item("disk_index", value::integer(d.index));
    m.set_item("removable", value::boolean(d.removable));
    m.set_item("is_encrypted", value::boolean(d.encrypted));
    m.set_item("is_unlocked", value::boolean(d.unlocked));
    m.set_item("not_responding", value::boolean(d.not_responding));
    return m;
}

value part_map(const part_row& p) {
    value m = value::map();
    m.set_item("index", value::integer(p.index));
    m.set_item("disk_index", value::integer(p.disk_index));
    m.set_item("part_index", value::integer(p.part_index));
    m.set_item("drive", value::string(p.drive));
    m.set_item("name", value::string(p.name));
    m.set_item("noname", value::boolean(p.noname));
    m.set_item("space_total", decimal(p.space_total));
    m.set_item("space_use", decimal(p.space_use));
    m.set_item("type", value::integer(p.type));
    m.set_item("format", text(p.format));
    m.set_item("unable", value::boolean(p.unable));
    m.set_item("icon", text(p.icon));
    m.set_item("is_encrypted", value::boolean(p.encrypted));
    m.set_item("is_unlocked", value::boolean(p.unlocked));
    m.set_item("mount_point", text(p.mount_point));
    return m;
}

}  // namespace

value disk_get_disks() {
    const std::vector<disk_row> rows = list_disks();
    if (rows.empty()) return {};
    value list = value::array();
    for (const auto& d : rows) list.append(disk_map(d));
    return list;
}

value disk_get_parts() {
    const auto rows = list_parts();
    if (!rows) return value::from_utf8("");
    value list = value::array();
    for (const auto& p : *rows) list.append(part_map(p));
    return list;
}

void disk_get_disks_parts_async(std::function<void(value, value)> done) {
    std::thread([done = std::move(done)] {
        value disks = disk_get_disks();
        value parts = disk_get_parts();
        if (done) done(disks, parts);
    }).detach();
}
