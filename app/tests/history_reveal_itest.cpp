// Revealing a history item goes to the desktop's file manager over the session bus: a fake
// org.freedesktop.FileManager1 on the test world's bus records what it is asked to show.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/history.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

// Both methods take a list of URIs and a startup id, so one handler can unpack either call.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Owns the file manager's name on its own connection and main loop thread.
class FakeFileManager {
public:
    // One request as it arrived: the method name and its URIs in the order sent.
    struct Call {
        std::string method;
        std::vector<std::string> uris;
    };

    // Waits until the thread has tried to take the name, so the context and loop pointers are set
    // before another thread reads them. `ready` is a local passed by reference, which also makes
    // this wait necessary.
    FakeFileManager() {
        std::promise<bool> ready;
        auto owned = ready.get_future();
        m_thread = std::thread([this, &ready] { run(ready); });
        m_owned = owned.get();
    }
    ~FakeFileManager() {
        // The quit is queued on the loop's own context. If the loop has not started yet, the
        // request waits there, whereas a direct quit before the run would be lost.
        g_main_context_invoke(m_context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, m_loop);
        // The thread uses the mutex and the call list, so it has to end before the members are
        // destroyed.
        m_thread.join();
    }
    bool owned() const { return m_owned; }
    // Returns a copy made under the lock, because the loop thread may be adding a call.
    std::vector<Call> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void run(std::promise<bool>& ready) {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, false);
        // GDBus delivers method calls to the context that is the thread's default at registration,
        // so this has to come before the object is registered.
        g_main_context_push_thread_default(m_context);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A connection of its own, not the process-wide shared one, can be closed at the end
        // without cutting off the code under test. Without a bus address it stays null and
        // `owned()` turns out false.
        GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                             address,
                                             static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr)
                                       : nullptr;
        g_free(address);
        bool ok = false;
        if (bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so whoever sees the name
            // taken also finds the methods behind it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                // If the name already has an owner, the flag makes the bus answer 3 instead of
                // queueing, and `ok` stays false.
                ok = code == 1;  // primary owner
                g_variant_unref(reply);
            }
            // The registration holds its own reference to the interface description, so the parsed
            // node can go now.
            g_dbus_node_info_unref(node);
        }
        ready.set_value(ok);
        // Runs even when the bus or the name was not obtained, so the destructor can stop the
        // thread in the same way.
        g_main_loop_run(m_loop);
        if (bus) {
            // Closing the connection also gives up the bus name, so a later fake can take it.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(m_context);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        Call call{method, {}};
        GVariantIter* iter = nullptr;
        const gchar* startup = nullptr;
        // `&s` borrows the text from `parameters`, and emplace_back below makes the copies that
        // outlast this call.
        g_variant_get(parameters, "(as&s)", &iter, &startup);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) call.uris.emplace_back(uri);
        g_variant_iter_free(iter);
        {
            auto* fake = static_cast<FakeFileManager*>(self);
            std::lock_guard lock(fake->m_mutex);
            fake->m_calls.push_back(std::move(call));
        }
        // The reply goes out after the call is stored, so a sender that has waited for it can
        // count on finding the call in the list. The null value is an empty answer, and the
        // invocation is used up here.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    bool m_owned = false;
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Looks the handler up by name in the command table. The arguments are moved only for the matching
// row, which returns at once.
CommandResult call(AppState& state, std::string_view name, Json args) {
    for (auto& row : history_commands())
        if (row.name == name) return row.handler(state, CommandArgs(std::string(name), std::move(args)));
    return fail("no such command");
}

TEST(HistoryReveal, ShowsTheFileWhereItLiesNow) {
    testing::TempHome home;
    auto state = init_app_state(home.config, home.config, false);
    // Recorded in a folder that has since moved: the file is found in the current captures folder.
    const std::string id = "hist_0123456789abcdef0123456789abcdef";
    const fs::path now_here = captures_dir(*state) / (id + ".png");
    home.write(now_here, "png");
    CaptureHistoryItem item;
    item.id = id;
    item.filePath = "/old/place/captures/" + id + ".png";
    item.title = "t";
    state->history->lock_ignoring_poison()->push_back(item);

    FakeFileManager fake;
    // Without the name, the request would go to another file manager or to none, and the list of
    // calls would say nothing.
    ASSERT_TRUE(fake.owned());
    auto r = call(*state, "reveal_history_item_in_folder", {{"historyId", id}});
    ASSERT_TRUE(r) << r.error();
    // Success carries a JSON null, not a missing result.
    EXPECT_EQ(*r, nullptr);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    // Plain joining gives the right URI only while the path has no characters that need
    // percent-escaping.
    EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file://" + now_here.string()});
}

}  // namespace
}  // namespace corvane::app
