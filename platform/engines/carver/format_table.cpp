// Adding a format: one file under formats/ and one line here.
#include "platform/engines/carver/format_def.h"

namespace carver::formats {
// A const object at namespace scope is local to its source file by default, so the definitions
// must say extern too for these names to link.
extern const format_def jpeg, png, gif, bmp, tiff, riff, psd, pdf, ole2, zip, rar, seven_zip, gzip, flac, ogg, isobmff,
    matroska, asf, flv, mpeg_ps, pe, sqlite, rtf, mp3, text, ntfs_record;
}  // namespace carver::formats

namespace carver {

std::span<const format_def* const> format_table() {
    // The array holds only addresses, so it does not depend on the formats being initialised
    // first. Being static, it outlives the returned span.
    static const format_def* const table[] = {
        &formats::jpeg,        &formats::png,       &formats::gif,  &formats::bmp,  &formats::tiff,
        &formats::riff,        &formats::psd,       &formats::pdf,  &formats::ole2, &formats::zip,
        &formats::rar,         &formats::seven_zip, &formats::gzip, &formats::flac, &formats::ogg,
        &formats::isobmff,     &formats::matroska,  &formats::asf,  &formats::flv,  &formats::mpeg_ps,
        &formats::pe,          &formats::sqlite,    &formats::rtf,  &formats::mp3,  &formats::text,
        &formats::ntfs_record,
    };
    return table;
}

}  // namespace carver
