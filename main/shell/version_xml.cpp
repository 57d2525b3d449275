/*
 * Turns the update description from XML into a map for the pages. The text is converted to UTF-8,
 * parsed, and its required elements are checked before the reply is built, so a caller gets either
 * the whole map or the boolean false.
 */
#include "main/shell/version_xml.h"

#include <spdlog/spdlog.h>
#include <tinyxml2.h>

#include <cstdio>
#include <string>

#include "main/shell/script_args.h"
#include "platform/base/utf_convert.h"

namespace {

using kit::value;

// A note without text stands for a blank line.
constexpr const char* blank_note = "&nbsp;";

// Shared exit for an unusable document: the reason goes to the debug log, the caller sees only
// false.
value unusable(const char* why) {
    spdlog::debug("{}", why);
    return value::boolean(false);
}

}  // namespace

value parse_version_description(std::u16string_view xml) {
    const std::string text = base::utf16_to_utf8(xml);
    tinyxml2::XMLDocument doc;
    if (text.empty() || doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        // Diagnostics go to standard error here: standard output may be a
        // driver's reply channel.
        const char* what = text.empty() ? "empty document" : doc.ErrorStr();
        std::fprintf(stderr, "%s\n", what ? what : "");
        return unusable("Error parsing XML string!");
    }
    const tinyxml2::XMLElement* info = doc.FirstChildElement("version_info");
    if (!info) return unusable("No <version_info> element found!");

    // An element that is present but holds no text gives a null GetText and is treated like a
    // missing one.
    const tinyxml2::XMLElement* current = info->FirstChildElement("current_version");
    const char* version = current ? current->GetText() : nullptr;
    if (!version) return unusable("No <current_version> element found!");

    const tinyxml2::XMLElement* package = info->FirstChildElement("package");
    const char* package_text = package ? package->GetText() : nullptr;
    std::string package_name;
    if (package_text) {
        package_name = package_text;
    } else {
        spdlog::debug("No <package> element found!");
        // A missing package name is not an error; it is derived from the version, so 2.1 gives
        // "update-2.1.zip".
        package_name = std::string("update-") + version + ".zip";
    }

    const tinyxml2::XMLElement* notes = info->FirstChildElement("release_notes");
    if (!notes) return unusable("No <release_notes> element found!");

    value reply = value::map();
    reply.set_item("Current-Version", value::from_utf8(version));
    reply.set_item("Package", value::from_utf8(package_name));
    const tinyxml2::XMLElement* note = notes->FirstChildElement("note");
    if (!note) {
        // Without any note the key is still set, to a default value instead of an array, so
        // readers must accept both forms.
        reply.set_item("Release-Notes", value());
        return reply;
    }
    value list = value::array();
    for (; note; note = note->NextSiblingElement("note")) {
        const char* line = note->GetText();
        // An empty note keeps its place in the list as a blank line.
        list.append(value::from_utf8(line ? line : blank_note));
    }
    reply.set_item("Release-Notes", list);
    return reply;
}

value native_parse_xml_version(frame&, const std::vector<value>& a) { return parse_version_description(as_text(a[0])); }
