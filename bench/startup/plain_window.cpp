// The baseline of the start-up bench: a plain GTK window of the main
// window's size, painted in one flat colour, and nothing else.
#include <gtk/gtk.h>

namespace {

gboolean paint(GtkWidget* widget, cairo_t* cr, gpointer) {
    // The disk cards' border colour, the one the probe looks for.
    cairo_set_source_rgb(cr, 0xe6 / 255.0, 0xeb / 255.0, 0xf3 / 255.0);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1124, 726);
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(paint), nullptr);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
