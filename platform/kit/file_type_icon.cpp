/*
 * Finds the icon for a file name in three steps: name to content type, type to themed icon, icon
 * to PNG bytes. A failure at any step gives an empty string.
 */
#include "platform/kit/file_type_icon.h"

#include <gtk/gtk.h>

namespace kit {

std::string file_type_icon_png(const std::string& name, int size) {
    if (name.empty()) return {};
    // A bare ".txt" would be taken for a hidden file without an extension, so it is probed as
    // "file.txt".
    std::string probe = name[0] == '.' ? "file" + name : name;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
    if (!type) return {};
    GIcon* icon = g_content_type_get_icon(type);
    g_free(type);
    if (!icon) return {};
    std::string out;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    GtkIconInfo* info = theme ? gtk_icon_theme_lookup_by_gicon(theme, icon, size, GTK_ICON_LOOKUP_FORCE_SIZE) : nullptr;
    if (info) {
        GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
        if (pixbuf) {
            gchar* buffer = nullptr;
            gsize length = 0;
            if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr))
                out.assign(buffer, length);
            // g_free accepts null, which buffer still is if saving failed.
            g_free(buffer);
            g_object_unref(pixbuf);
        }
        g_object_unref(info);
    }
    g_object_unref(icon);
    return out;
}

}  // namespace kit
