/*
 * Pulls the title out of office documents held in memory, with libgsf opening the container and
 * tinyxml2 parsing the XML part. Both readers wrap the caller's bytes as an input, open the
 * container, find the part that holds the properties and copy the title out. A failed step gives
 * an empty string, so a caller cannot tell a broken file from one without a title.
 */
#include "platform/titles/office_titles.h"

#include <gsf/gsf.h>
#include <tinyxml2.h>

#include <cstring>
#include <mutex>

namespace {

// core.xml is a few KiB; anything far larger is not one.
constexpr gsf_off_t max_core_xml = 4 << 20;

// Owns one GObject reference and drops it on every return path. Copying is off because two owners
// would unref the same object twice.
template <typename T>
struct gobject_ref {
    T* p = nullptr;
    explicit gobject_ref(T* o) : p(o) {}
    ~gobject_ref() {
        if (p) g_object_unref(p);
    }
    gobject_ref(const gobject_ref&) = delete;
    gobject_ref& operator=(const gobject_ref&) = delete;
};

GsfInput* memory_input(const char* data, uint32_t size) {
    if (!data || size == 0) return nullptr;
    // FALSE leaves the buffer with the caller, so data must outlive the input and whatever is
    // opened from it.
    return gsf_input_memory_new(reinterpret_cast<const guint8*>(data), size, FALSE);
}

}  // namespace

void office_titles_init() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

std::string ole2_title_utf8(const char* data, uint32_t size) {
    office_titles_init();
    gobject_ref<GsfInput> input(memory_input(data, size));
    if (!input.p) return {};
    GError* err = nullptr;
    gobject_ref<GsfInfile> ole(gsf_infile_msole_new(input.p, &err));
    if (err) g_error_free(err);
    if (!ole.p) return {};
    gobject_ref<GsfInput> summary(gsf_infile_child_by_name(ole.p, "\005SummaryInformation"));
    if (!summary.p) return {};
    gobject_ref<GsfDocMetaData> meta(gsf_doc_meta_data_new());
    GError* read_err = gsf_doc_meta_data_read_from_msole(meta.p, summary.p);
    if (read_err) {
        g_error_free(read_err);
        return {};
    }
    GsfDocProp* prop = gsf_doc_meta_data_lookup(meta.p, GSF_META_NAME_TITLE);
    if (!prop) return {};
    const GValue* v = gsf_doc_prop_get_val(prop);
    if (!v || !G_VALUE_HOLDS_STRING(v)) return {};
    // The string belongs to the metadata object, so it is copied into the result before meta is
    // released.
    const char* text = g_value_get_string(v);
    return text ? text : "";
}

std::string ooxml_title_utf8(const char* data, uint32_t size) {
    office_titles_init();
    gobject_ref<GsfInput> input(memory_input(data, size));
    if (!input.p) return {};
    GError* err = nullptr;
    gobject_ref<GsfInfile> zip(gsf_infile_zip_new(input.p, &err));
    if (err) g_error_free(err);
    if (!zip.p) return {};
    gobject_ref<GsfInput> core(gsf_infile_child_by_vname(zip.p, "docProps", "core.xml", nullptr));
    if (!core.p) return {};
    const gsf_off_t length = gsf_input_size(core.p);
    // Checked before the buffer is allocated, since the size comes from the package itself.
    if (length <= 0 || length > max_core_xml) return {};
    std::string xml(static_cast<std::size_t>(length), '\0');
    if (!gsf_input_read(core.p, static_cast<std::size_t>(length), reinterpret_cast<guint8*>(xml.data()))) return {};

    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return {};
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return {};
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* name = e->Name();
        const char* colon = std::strchr(name, ':');
        // Compares the name without its namespace prefix: dc:title is compared as title. The first
        // match ends the search, even when it has no text.
        if (std::strcmp(colon ? colon + 1 : name, "title") != 0) continue;
        const char* text = e->GetText();
        return text ? text : "";
    }
    return {};
}
