// A GTK 3 application with one focused text entry: the target of a synthetic paste on Wayland.
// GTK 3 takes modifiers only from the keymap and the modifier events a keyboard sends, so it
// catches key senders that Qt lets through.
//
// Lines on stdout, as voxendo_pastetarget writes them:
//   READY                  the entry has the keyboard focus (the compositor sent keyboard enter)
//   TEXT <base64 utf-8>    the entry's text changed
//   FOCUS <in|out>         the window gained or lost the keyboard focus (after READY)
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

bool ready = false;

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void textChanged(GtkEditable *editable, gpointer)
{
    const gchar *text = gtk_entry_get_text(GTK_ENTRY(editable));
    gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(text), std::strlen(text));
    gchar *line = g_strconcat("TEXT ", encoded, nullptr);
    say(line);
    g_free(line);
    g_free(encoded);
}

gboolean focusIn(GtkWidget *, GdkEvent *, gpointer entry)
{
    if (!ready && gtk_widget_has_focus(GTK_WIDGET(entry))) {
        ready = true;
        say("READY");
    } else if (ready) {
        say("FOCUS in");
    }
    return FALSE;
}

gboolean focusOut(GtkWidget *, GdkEvent *, gpointer)
{
    if (ready)
        say("FOCUS out");
    return FALSE;
}

} // namespace

int main(int argc, char *argv[])
{
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Voxendo GTK paste target");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 60);
    GtkWidget *entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(textChanged), nullptr);
    // After the default handler, which is what makes the window the one with the focus.
    g_signal_connect_after(window, "focus-in-event", G_CALLBACK(focusIn), entry);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focusOut), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
