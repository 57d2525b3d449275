// The window's modal dialogs for the natives: message boxes and the folder
// chooser. Callers may be on any thread; the dialog runs on the UI thread.
#include <gtk/gtk.h>

#include <string>

#include "platform/kit/app.h"
#include "platform/kit/webkit_window.h"

namespace kit {

// Blocks the calling thread until the user answers. On the UI thread the dialog's own nested loop
// keeps running, so posted work and other events can be handled before this returns.
int webkit_window::message_box(const std::string& text, const std::string& caption, int flags) {
    int answer = id_cancel;
    run_on_ui_and_wait([&] {
        GtkMessageType type = GTK_MESSAGE_INFO;
        // The flags pack two choices: 0x34 splits into 0x30, the warning icon, and 4, the yes/no
        // buttons. An unlisted icon value shows as information.
        switch (flags & 0xF0) {
        case mb_icon_error: type = GTK_MESSAGE_ERROR; break;
        case mb_icon_question: type = GTK_MESSAGE_QUESTION; break;
        case mb_icon_warning: type = GTK_MESSAGE_WARNING; break;
        default: break;
        }
        int buttons = flags & 0x0F;
        GtkButtonsType gtk_buttons = buttons == mb_okcancel ? GTK_BUTTONS_OK_CANCEL
                                     : buttons == mb_yesno  ? GTK_BUTTONS_YES_NO
                                                            : GTK_BUTTONS_OK;
        // The text goes through "%s" so that percent signs in it are not read as format
        // directives.
        GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL, type,
                                                   gtk_buttons, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        switch (response) {
        case GTK_RESPONSE_OK: answer = id_ok; break;
        case GTK_RESPONSE_YES: answer = id_yes; break;
        case GTK_RESPONSE_NO: answer = id_no; break;
        // Reached by the Cancel button and by closing the dialog without a button. The answer is
        // the mildest one the box offers: no for yes/no, cancel for OK/cancel, and OK where that
        // is the only button.
        default: answer = (buttons == mb_ok) ? id_ok : (buttons == mb_yesno ? id_no : id_cancel); break;
        }
    });
    return answer;
}

// Shares message_box's blocking behaviour; chosen stays empty unless the user accepts.
std::string webkit_window::pick_folder(const std::string& caption) {
    std::string chosen;
    run_on_ui_and_wait([&] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(caption.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        // Restricts the choice to local folders, which have a path to return.
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (name) chosen = name;
            // The name was copied into chosen, and g_free accepts null.
            g_free(name);
        }
        gtk_widget_destroy(dialog);
    });
    return chosen;
}

}  // namespace kit
