// The settings dialog's window on GTK, from the template built into the
// program, before any window of the show exists. What Run does with the
// buttons is the caller's.
#include "platform/platform.h"

#include <gtk/gtk.h>
#include <cassert>

// The template, its style and the window icon, compiled in from resources/.
extern "C" void zirn_register_resource(void);

// The dialog's widgets while it is up; written only by run_settings_dialog.
struct DialogWidgets {
    GtkWidget* window = nullptr;
    GtkFixed* layout = nullptr;
    GtkToggleButton* mode_640x480 = nullptr;
    GtkToggleButton* mode_800x600 = nullptr;
    GtkToggleButton* mode_1024x768 = nullptr;
    GtkToggleButton* mode_other = nullptr;
    GtkToggleButton* fullscreen = nullptr;
    GtkToggleButton* loop = nullptr;
    GtkWidget* run = nullptr;
    GtkWidget* exit = nullptr;
    DialogButtons* buttons = nullptr;  // the caller's: filled on Run
    int result = -1;                   // 1 Run, 0 Exit, -1 still open
};

static DialogButtons read_buttons(const DialogWidgets& w)
{
    DialogButtons buttons;
    buttons.mode_640x480 = gtk_toggle_button_get_active(w.mode_640x480);
    buttons.mode_800x600 = gtk_toggle_button_get_active(w.mode_800x600);
    buttons.mode_1024x768 = gtk_toggle_button_get_active(w.mode_1024x768);
    buttons.fullscreen = gtk_toggle_button_get_active(w.fullscreen);
    buttons.loop = gtk_toggle_button_get_active(w.loop);
    return buttons;
}

static void show_buttons(DialogWidgets& w, const DialogButtons& buttons)
{
    // A radio group always has one member on: the hidden one stands for "none".
    gtk_toggle_button_set_active(w.mode_other, TRUE);
    if (buttons.mode_640x480) gtk_toggle_button_set_active(w.mode_640x480, TRUE);
    if (buttons.mode_800x600) gtk_toggle_button_set_active(w.mode_800x600, TRUE);
    if (buttons.mode_1024x768) gtk_toggle_button_set_active(w.mode_1024x768, TRUE);
    gtk_toggle_button_set_active(w.fullscreen, buttons.fullscreen);
    gtk_toggle_button_set_active(w.loop, buttons.loop);
}

static void on_run_clicked(GtkButton*, gpointer data)
{
    DialogWidgets& w = *(DialogWidgets*)data;
    *w.buttons = read_buttons(w);
    w.result = 1;
}

static void on_exit_clicked(GtkButton*, gpointer data)
{
    ((DialogWidgets*)data)->result = 0;
}

// The close box means Exit; the window stays until the dialog is taken down.
static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    ((DialogWidgets*)data)->result = 0;
    return TRUE;
}

static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data)
{
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    ((DialogWidgets*)data)->result = 0;
    return TRUE;
}

// Pixels of a dialog unit for the dialog's font, the way the desktop the
// layout was made for measures it: x a quarter of the average character
// width, y an eighth of the line height.
static void dialog_base_units(GtkWidget* window, int& base_x, int& base_y)
{
    PangoLayout* layout =
        gtk_widget_create_pango_layout(window, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    base_x = (width / 26 + 1) / 2;
    base_y = height;
    if (base_x < 4) base_x = 4;
    if (base_y < 8) base_y = 8;
}

static int dialog_units_to_pixels(int units, int base, int divisor)
{
    return (units * base + divisor / 2) / divisor;
}

// The template gives positions and sizes in dialog units; place every control in pixels.
static void lay_out(DialogWidgets& w)
{
    int base_x = 0;
    int base_y = 0;
    dialog_base_units(w.window, base_x, base_y);
    GList* children = gtk_container_get_children(GTK_CONTAINER(w.layout));
    for (GList* item = children; item; item = item->next) {
        GtkWidget* child = GTK_WIDGET(item->data);
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        gtk_container_child_get(GTK_CONTAINER(w.layout), child, "x", &x, "y", &y, nullptr);
        gtk_widget_get_size_request(child, &width, &height);
        gtk_fixed_move(w.layout, child, dialog_units_to_pixels(x, base_x, 4), dialog_units_to_pixels(y, base_y, 8));
        gtk_widget_set_size_request(child, dialog_units_to_pixels(width, base_x, 4),
                                    dialog_units_to_pixels(height, base_y, 8));
    }
    g_list_free(children);
    int width = 0;
    int height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(w.layout), &width, &height);
    gtk_widget_set_size_request(GTK_WIDGET(w.layout), dialog_units_to_pixels(width, base_x, 4),
                                dialog_units_to_pixels(height, base_y, 8));
}

static GtkToggleButton* toggle(GtkBuilder* builder, const char* id)
{
    GObject* object = gtk_builder_get_object(builder, id);
    assert(object && "the dialog template lacks a control");
    return GTK_TOGGLE_BUTTON(object);
}

// Takes the dialog off the screen and lets the display server see it gone, so
// the show's window opens on a clear desktop.
static void take_down(GtkWidget* window)
{
    gtk_widget_destroy(window);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gdk_display_sync(gdk_display_get_default());
}

int run_settings_dialog(DialogButtons& buttons)
{
    // GTK would otherwise switch the C locale to the user's, and every number
    // the program prints or parses (overlay, analysis CSV) would follow it.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) return -1;

    static bool resources_registered = false;  // written only here
    if (!resources_registered) zirn_register_resource();
    resources_registered = true;
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_resource(style, "/zirn/settings_dialog.css");
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkBuilder* builder = gtk_builder_new_from_resource("/zirn/settings_dialog.ui");

    DialogWidgets w;
    w.buttons = &buttons;
    w.window = GTK_WIDGET(gtk_builder_get_object(builder, "settings_dialog"));
    w.layout = GTK_FIXED(gtk_builder_get_object(builder, "layout"));
    w.mode_640x480 = toggle(builder, "mode_640x480");
    w.mode_800x600 = toggle(builder, "mode_800x600");
    w.mode_1024x768 = toggle(builder, "mode_1024x768");
    w.mode_other = toggle(builder, "mode_other");
    w.fullscreen = toggle(builder, "fullscreen");
    w.loop = toggle(builder, "loop");
    w.run = GTK_WIDGET(gtk_builder_get_object(builder, "run"));
    w.exit = GTK_WIDGET(gtk_builder_get_object(builder, "exit"));

    GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/zirn/zirn.xpm", nullptr);
    if (icon) {
        gtk_window_set_icon(GTK_WINDOW(w.window), icon);
        g_object_unref(icon);
    }

    show_buttons(w, buttons);
    lay_out(w);
    g_signal_connect(w.run, "clicked", G_CALLBACK(on_run_clicked), &w);
    g_signal_connect(w.exit, "clicked", G_CALLBACK(on_exit_clicked), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_key), &w);

    // Enter presses Run unless another push button has the focus; the first
    // control one can tab to starts with it.
    gtk_widget_grab_default(w.run);
    gtk_widget_grab_focus(GTK_WIDGET(w.fullscreen));
    gtk_widget_show(w.window);
    gtk_window_present(GTK_WINDOW(w.window));

    while (w.result < 0) gtk_main_iteration();

    const int result = w.result;
    take_down(w.window);
    g_object_unref(builder);
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style));
    g_object_unref(style);
    return result;
}
