/*
 * Builds the pages' settings map anew on every call by looking up each listed name in the
 * deployment settings.
 */
#include "main/shell/page_settings.h"

#include "platform/os/deployment_settings.h"

kit::value page_settings() {
    kit::value out = kit::value::map();
    for (const char* name : page_setting_names)
        out.set_item(name, kit::value::from_utf8(deployment_setting(name).value_or("")));
    return out;
}

kit::value native_get_page_settings(frame&, const std::vector<kit::value>&) { return page_settings(); }
