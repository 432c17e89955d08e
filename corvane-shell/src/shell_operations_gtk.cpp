// The shell's own operations for the calling page's window: file dialogs, the URL opener and
// the window itself. Each is allowed or refused by the program's access check first.
#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "application_impl.h"
#include "dialog_over_window.h"
#include "corvane/platform/recording_border.h"

// After our headers: Xlib's macros (None, Status, …) would rename their names.
#include <gdk/gdkx.h>
#undef Status

namespace corvane::shell {
namespace {

using Done = std::function<void(Result<Json>)>;

std::string text_arg(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

bool flag_arg(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Filters as the page gives them: [{name, extensions: ["png", …]}]; an empty list or "*" lets
// every file through.
void add_filters(GtkFileChooser* chooser, const Json& args) {
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
    for (const auto& f : args["filters"]) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array() || f["extensions"].empty()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
        for (const auto& ext : f["extensions"]) {
            if (!ext.is_string()) continue;
            const std::string e = ext.get<std::string>();
            if (e == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Case-insensitive: "PNG" and "png" alike.
            std::string pattern = "*.";
            for (unsigned char c : e) {
                if (std::isalpha(c)) {
                    pattern += '[';
                    pattern += char(std::tolower(c));
                    pattern += char(std::toupper(c));
                    pattern += ']';
                } else {
                    pattern += char(c);
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

struct DialogRun {
    Application::Impl* impl;
    bool multiple;
    bool directory;
    Done done;
    std::uint32_t xid = 0;  // the dialog's window once mapped
};

// The dialog window GTK made for a native dialog it shows itself: the file chooser dialog that
// is new since `before`, a list taken before the native dialog was made.
GtkWindow* dialog_window_since(GList* before) {
    GtkWindow* found = nullptr;
    GList* now = gtk_window_list_toplevels();
    for (GList* it = now; it; it = it->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && !g_list_find(before, it->data)) found = GTK_WINDOW(it->data);
    g_list_free(now);
    return found;
}

// A recording border stays below the dialog while it is up.
void keep_border_below_when_mapped(GtkWindow* dialog, DialogRun* run) {
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return FALSE;
        auto* run = static_cast<DialogRun*>(data);
        run->xid = std::uint32_t(gdk_x11_window_get_xid(gdk));
        platform::keep_border_below(run->xid);
        return FALSE;
    }), run);
}

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    if (run->xid != 0 && platform::border_kept_below() == run->xid) platform::keep_border_below(std::nullopt);
    Json chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        if (run->multiple) {
            chosen = Json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* it = files; it; it = it->next) chosen.push_back(std::string(static_cast<char*>(it->data)));
            g_slist_free_full(files, g_free);
        } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::string(name);
            g_free(name);
        }
        // The folder of what was chosen (a path typed into the name field names its own).
        const Json* first = chosen.is_array() ? (chosen.empty() ? nullptr : &chosen[0]) : &chosen;
        if (first && first->is_string()) {
            const std::filesystem::path path(first->get<std::string>());
            run->impl->last_dialog_folder = (run->directory ? path : path.parent_path()).string();
        }
    }
    run->done(std::move(chosen));
    g_object_unref(native);
}

// The folder a save dialog starts in when the page gave a bare file name: the one the user last
// chose, else the one the program keeps such files in; never the program's working directory.
std::string save_start_folder(const Application::Impl& impl, const std::string& file_name) {
    std::error_code ec;
    if (!impl.last_dialog_folder.empty() && std::filesystem::is_directory(impl.last_dialog_folder, ec))
        return impl.last_dialog_folder;
    std::string folder = impl.save_folder_provider ? impl.save_folder_provider(file_name) : std::string();
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) folder = g_get_home_dir();
    return folder;
}

// Open or save, answered when the user closes the dialog: the path (a list with "multiple"), or
// null when cancelled.
void file_dialog(Application::Impl& impl, WebWindow* owner, bool save, const Json& args, Done done) {
    const bool directory = !save && flag_arg(args, "directory");
    const bool multiple = !save && flag_arg(args, "multiple");
    std::string title = text_arg(args, "title");
    if (title.empty()) title = save ? "保存文件" : directory ? "选择文件夹" : "打开文件";
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = owner && owner->gtk_window() ? GTK_WINDOW(owner->gtk_window()) : nullptr;
    // GTK makes the dialog's window with the native dialog, when it shows one of its own.
    GList* before = gtk_window_list_toplevels();
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "保存" : "选择", "取消");
    GtkWindow* shown = dialog_window_since(before);
    g_list_free(before);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, args);

    const std::filesystem::path start(text_arg(args, "defaultPath"));
    std::error_code ec;
    if (!start.empty() && std::filesystem::is_directory(start, ec)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (save) {
        const bool in_folder = start.has_parent_path() && std::filesystem::is_directory(start.parent_path(), ec);
        const std::string folder = in_folder ? start.parent_path().string() : save_start_folder(impl, start.filename().string());
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (!start.empty()) gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
    } else if (!start.empty() && std::filesystem::exists(start, ec)) {
        gtk_file_chooser_set_filename(chooser, start.c_str());
    }
    auto* run = new DialogRun{&impl, multiple, directory, std::move(done)};
    if (shown) stand_dialog_over(shown, parent);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!shown) before = gtk_window_list_toplevels();
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    if (!shown) {
        // A dialog GTK makes only when shown: stood over its owner as it maps, wherever GTK put it.
        if ((shown = dialog_window_since(before))) stand_dialog_over(shown, parent);
        g_list_free(before);
    }
    if (shown) keep_border_below_when_mapped(shown, run);
}

// Moves the window with the pointer while the primary button stays down, as a title bar does.
// The page asks after its press reached it; a tap may already be over by then, and a move begun
// without the button held would leave the window following the pointer until the next click.
void start_dragging(WebWindow& window) {
    GtkWidget* widget = window.gtk_window();
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdk) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, gdk, nullptr, &buttons);
    if ((buttons & GDK_BUTTON1_MASK) == 0) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, x, y, GDK_CURRENT_TIME);
}

bool window_state_has(WebWindow& window, GdkWindowState flag) {
    GdkWindow* gdk = window.gtk_window() ? gtk_widget_get_window(window.gtk_window()) : nullptr;
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

// The window operations pages use; null when done.
Result<Json> window_operation(WebWindow& window, std::string_view op, const Json& args) {
    GtkWindow* gtk = window.gtk_window() ? GTK_WINDOW(window.gtk_window()) : nullptr;
    if (!gtk) return fail("window unavailable");
    if (op == "start_dragging") start_dragging(window);
    else if (op == "set_focus") window.focus();
    else if (op == "show") window.show();
    else if (op == "hide") window.hide();
    else if (op == "set_always_on_top") window.set_always_on_top(flag_arg(args, "alwaysOnTop"));
    else if (op == "is_fullscreen") return Json(window_state_has(window, GDK_WINDOW_STATE_FULLSCREEN));
    else if (op == "set_fullscreen") flag_arg(args, "fullscreen") ? gtk_window_fullscreen(gtk) : gtk_window_unfullscreen(gtk);
    else if (op == "is_maximized") return Json(gtk_window_is_maximized(gtk) == TRUE);
    else if (op == "maximize") gtk_window_maximize(gtk);
    else if (op == "set_title") gtk_window_set_title(gtk, text_arg(args, "title").c_str());
    else return fail("shell operation window:" + std::string(op) + " is not available");
    return Json(nullptr);
}

}  // namespace

void run_shell_operation(Application::Impl& impl, const IpcCall& call, Done done) {
    const std::string operation = call.name.substr(kShellOperationPrefix.size());
    const Json args = call.is_bytes ? Json::object() : call.json;
    if (!impl.shell_access_check) return done(fail("shell operation " + operation + " not permitted"));
    if (auto allowed = impl.shell_access_check(operation, call.window_label, args); !allowed)
        return done(fail(allowed.error()));
    auto it = impl.windows.find(call.window_label);
    WebWindow* window = it == impl.windows.end() ? nullptr : it->second.get();

    if (operation == "dialog:open" || operation == "dialog:save")
        return file_dialog(impl, window, operation == "dialog:save", args, std::move(done));
    if (operation == "opener:open_url") {
        auto opened = impl.self->open_external(text_arg(args, "url"));
        return done(opened ? Result<Json>(Json(nullptr)) : Result<Json>(fail(opened.error())));
    }
    if (operation.starts_with("window:")) {
        if (!window) return done(fail("window unavailable"));
        return done(window_operation(*window, std::string_view(operation).substr(7), args));
    }
    done(fail("shell operation " + operation + " is not available"));
}

}  // namespace corvane::shell
