#pragma once
// The update description the pages fetch from the update folder: the
// version on offer, the package to download and the release notes.
#include <string_view>
#include <vector>

#include "platform/kit/value.h"

class frame;

// {"Current-Version", "Package", "Release-Notes"} from the XML text, or
// the boolean false when the document cannot be used.
kit::value parse_version_description(std::u16string_view xml);

kit::value native_parse_xml_version(frame& f, const std::vector<kit::value>& a);
