/*
 * Builds small documents as byte strings, without touching the disk. The PDF is assembled as text,
 * with its cross-reference table computed from the real offsets; the OLE2 and zip files are
 * written through libgsf into a memory output. In those two, each child is closed before its
 * container, and the container before the bytes are taken.
 */
#include "tests/titles/document_makers.h"

#include <gsf/gsf.h>

#include <cstdio>
#include <vector>

std::string make_pdf(const std::string& title, int pages) {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // An object's number is its index in objects plus one: 1 is the catalog, 2 the page tree, 3
    // the info. Page i then gets 4 + 2i and its content 5 + 2i, so two pages list kids 4 and 6.
    // Pushing objects in another order would break these references.
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    // An empty title leaves the Title key out altogether, giving a PDF without a title and not one
    // with a blank title.
    objects.push_back(title.empty() ? "<< /Producer (test) >>" : "<< /Title (" + title + ") /Producer (test) >>");
    for (int i = 0; i < pages; ++i) {
        std::string content =
            "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET 0 0 1 rg 72 100 200 80 re f";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * i) +
            " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
        // Length counts the content alone, without the line breaks around it.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's first byte; the first
        // is 9, the length of the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The count includes the free entry 0: one page makes five objects and a table of six.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, including the space before the newline, because
        // readers find entries by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

namespace {
// Copies the bytes, since the buffer belongs to mem and goes with it.
std::string output_bytes(GsfOutput* mem) {
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(gsf_output_size(mem)));
}
}  // namespace

std::string make_ole2_with_title(const std::string& title) {
    gsf_init();
    GsfOutput* mem = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(mem);
    GsfOutput* summary = gsf_outfile_new_child(ole, "\005SummaryInformation", FALSE);
    GsfDocMetaData* meta = gsf_doc_meta_data_new();
    GValue* v = g_new0(GValue, 1);
    g_value_init(v, G_TYPE_STRING);
    g_value_set_string(v, title.c_str());
    // The metadata takes ownership of both the name and the value, which is why they are heap
    // copies and are not freed here.
    gsf_doc_meta_data_insert(meta, g_strdup(GSF_META_NAME_TITLE), v);
    gsf_doc_meta_data_write_to_msole(meta, summary, FALSE);
    gsf_output_close(summary);
    g_object_unref(summary);
    GsfOutput* body = gsf_outfile_new_child(ole, "WordDocument", FALSE);
    const char text[] = "document body";
    // sizeof counts the terminating zero too, so 14 bytes are written.
    gsf_output_write(body, sizeof text, reinterpret_cast<const guint8*>(text));
    gsf_output_close(body);
    g_object_unref(body);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    g_object_unref(meta);
    std::string out = output_bytes(mem);
    g_object_unref(mem);
    return out;
}

std::string make_docx_with_title(const std::string& title) {
    gsf_init();
    GsfOutput* mem = gsf_output_memory_new();
    GsfOutfile* zip = gsf_outfile_zip_new(mem, nullptr);
    auto add = [&](GsfOutfile* dir, const char* name, const std::string& content) {
        GsfOutput* f = gsf_outfile_new_child(dir, name, FALSE);
        gsf_output_write(f, content.size(), reinterpret_cast<const guint8*>(content.data()));
        gsf_output_close(f);
        g_object_unref(f);
    };
    add(zip, "[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    // TRUE makes a directory, so the child added below becomes docProps/core.xml.
    GsfOutput* props = gsf_outfile_new_child(zip, "docProps", TRUE);
    add(GSF_OUTFILE(props), "core.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>me</dc:creator><dc:title>" +
            title + "</dc:title></cp:coreProperties>");
    gsf_output_close(props);
    g_object_unref(props);
    GsfOutput* word = gsf_outfile_new_child(zip, "word", TRUE);
    add(GSF_OUTFILE(word), "document.xml", "<w:document/>");
    gsf_output_close(word);
    g_object_unref(word);
    // Closing writes the zip's central directory; bytes taken earlier would not form a complete
    // archive.
    gsf_output_close(GSF_OUTPUT(zip));
    g_object_unref(zip);
    std::string out = output_bytes(mem);
    g_object_unref(mem);
    return out;
}
