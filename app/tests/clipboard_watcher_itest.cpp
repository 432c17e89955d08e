// The clipboard watcher on the test world's X server, fed by xclip and by a stand-in application
// that owns CLIPBOARD from a titled window: nothing before consent, a text in clipboard.json with
// one event and a merge, copies from an ignored password manager left alone (by its process, by
// its window owning the selection with the focus elsewhere or leaving right after the copy, by the
// password-manager hint, and any copy under its focus), our own copies not recorded again, an ID
// number masked, burnt with its queue id and in no file (also after a restart when pinned), and a
// large picture stored as the pixels it had and reused; each copy named after the program that
// made it, not after whichever window was active nor after a copy just before it.
//
// The watcher is one thread for the life of the process, so the steps run in one test, in order.
// A skipped copy is shown to be skipped by a marker copied after it: the watcher looks at every
// change in turn, so once the marker is recorded the copy before it was looked at too.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "clipboard/clipboard_history.h"
#include "commands/clipboard.h"
#include "corvane/content_hash.h"
#include "corvane/platform/atomic_file.h"
#include "corvane/platform/clipboard.h"
#include "corvane/platform/image_codec.h"
#include "corvane/platform/runtime.h"
#include "lib/events.h"
#include "settings/privacy_consent.h"
#include "state/app_state.h"
#include "state/storage_paths.h"
#include "gtk_test_loop.h"
#include "state_test_support.h"

namespace corvane::app {
namespace {
namespace fs = std::filesystem;

using GtkLoop = testing::GtkTestLoop;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

void copy_with(const std::string& program, const std::string& text) {
    run("printf '%s' '" + text + "' | " + program + " -selection clipboard -i >/dev/null 2>&1");
}

std::optional<ClipboardEntry> find_text(AppState& state, const std::string& text) {
    auto list = state.clipboard_entries->lock_ignoring_poison();
    for (const auto& e : *list)
        if (e.textContent == text) return e;
    return std::nullopt;
}

// Where the test is, in its log: a wait that never ends shows which step it was.
void step(const char* what) { std::fprintf(stderr, "-- %s\n", what); }

// Until `done`, for at most 30 s; false (and a failure) when it never came.
bool within_30s(const std::function<bool()>& done, const char* what) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "never: " << what;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Until the watcher has recorded the text; a copy never recorded fails the test at once.
ClipboardEntry wait_for_text(AppState& state, const std::string& text, std::uint32_t copies = 1) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto e = find_text(state, text); e && e->copyCount >= copies) return *e;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "never recorded: " << text;
    return find_text(state, text).value_or(ClipboardEntry{});
}

// Another application holding CLIPBOARD from a window with this title; it copies on trigger().
class OwnerApp {
public:
    OwnerApp(const fs::path& dir, const std::string& title, const std::string& text, const std::string& flags = "")
        : m_title(title), m_trigger(dir / ("trigger-" + std::to_string(++s_count))) {
        const fs::path pid = m_trigger.string() + ".pid";
        run("'" CORVANE_CLIPBOARD_OWNER "' '" + title + "' '" + text + "' '" + m_trigger.string() + "' " + flags +
            " >/dev/null 2>&1 & echo $! > '" + pid.string() + "'");
        std::ifstream(pid) >> m_pid;
        run("xdotool search --sync --name '^" + title + "$' >/dev/null 2>&1");
    }
    // Gone before the next one starts, so a search by title finds one window.
    ~OwnerApp() {
        std::system(("kill " + std::to_string(m_pid) + " 2>/dev/null").c_str());
        while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void activate() { run("xdotool search --sync --onlyvisible --name '^" + m_title + "$' windowactivate --sync >/dev/null 2>&1"); }
    void trigger() {
        std::ofstream(m_trigger) << "go";
        while (!fs::exists(m_trigger.string() + ".done")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    bool running() const {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";  // a zombie has gone for the X server
    }
    static inline int s_count = 0;
    std::string m_title;
    fs::path m_trigger;
    long m_pid = 0;
};

// Every file under the folder whose bytes hold any of the needles.
std::vector<std::string> files_holding(const fs::path& root, const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    for (const auto& f : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (!f.is_regular_file()) continue;
        auto bytes = platform::read_file(f.path());
        if (!bytes) continue;
        for (const auto& n : needles)
            if (bytes->find(n) != std::string::npos) found.push_back(f.path().string() + " holds " + n);
    }
    return found;
}

// Two poll periods: the watcher has taken the change as seen before anything else is copied.
void let_the_watcher_look() { std::this_thread::sleep_for(std::chrono::milliseconds(1400)); }

TEST(ClipboardWatcher, RecordsWhatOtherProgramsCopy) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    GtkLoop loop;
    testing::TempHome home;
    // The watcher thread never ends; the state it borrows stays for the whole process.
    AppState& state = *init_app_state(home.config, home.data, false).release();
    start_clipboard_watcher(state);

    std::mutex mutex;
    int updates = 0;
    set_event_listener([&](std::string_view name, const Json&) {
        std::lock_guard lk(mutex);
        if (name == kClipboardUpdated) ++updates;
    });
    auto updates_now = [&] {
        std::lock_guard lk(mutex);
        return updates;
    };
    const fs::path store = clipboard_storage_dir(state) / "clipboard.json";
    auto stored_copies = [&](const std::string& text) -> std::uint32_t {
        auto bytes = platform::read_file(store);
        auto list = bytes ? parse_clipboard_entries(*bytes) : Result<std::vector<ClipboardEntry>>(fail("none"));
        if (list)
            for (const auto& e : *list)
                if (e.textContent == text) return e.copyCount;
        return 0;
    };

    copy_with("xclip", "before consent");
    let_the_watcher_look();
    {
        auto consent = state.privacy_consent.lock_ignoring_poison();
        consent->accepted = true;
        ASSERT_TRUE(save_privacy_consent(home.config, *consent));  // for the restart below
    }
    const int before_first = updates_now();
    copy_with("xclip", "first text");
    // In the file itself, which the writer replaces shortly after the watcher recorded it.
    within_30s([&] { return stored_copies("first text") == 1; }, "first text in clipboard.json");
    let_the_watcher_look();
    EXPECT_EQ(updates_now() - before_first, 1);
    const auto first = *find_text(state, "first text");
    EXPECT_FALSE(find_text(state, "before consent"));

    copy_with("xclip", "second text");
    wait_for_text(state, "second text");
    copy_with("xclip", "first text");
    EXPECT_EQ(wait_for_text(state, "first text", 2).id, first.id);
    within_30s([&] { return stored_copies("first text") == 2; }, "copyCount 2 in clipboard.json");

    step("ignored process");
    // A password manager's own copy: its process is on the ignore list whatever has the focus.
    const fs::path keepass = home.root / "keepassxc";
    fs::copy_file("/usr/bin/xclip", keepass);
    // In the foreground (-quiet): a forked xclip's X client names a process that has gone.
    run("printf '%s' 'secret from the manager' | '" + keepass.string() + "' -selection clipboard -i -quiet >/dev/null 2>&1 &");
    let_the_watcher_look();
    copy_with("xclip", "marker one");
    wait_for_text(state, "marker one");
    EXPECT_FALSE(find_text(state, "secret from the manager"));

    step("owner window title");
    // Its window owns the selection: skipped by that window's title with the focus elsewhere, and
    // when the window goes 100 ms after the copy (the focus gone before a poll could look).
    {
        OwnerApp other(home.root, "Elsewhere", "unused");
        OwnerApp manager(home.root, "KeePassXC", "owned while another window is active");
        other.activate();
        manager.trigger();
        let_the_watcher_look();
    }
    {
        OwnerApp manager(home.root, "KeePassXC", "owned and left at once", "--leave-after-ms 100");
        manager.activate();
        manager.trigger();
        let_the_watcher_look();
    }
    step("password-manager hint");
    // Any application's copy marked with the password-manager hint.
    {
        OwnerApp notes(home.root, "Notes", "marked as a password", "--hint");
        notes.activate();
        notes.trigger();
        let_the_watcher_look();
    }
    copy_with("xclip", "marker two");
    wait_for_text(state, "marker two");
    EXPECT_FALSE(find_text(state, "owned while another window is active"));
    EXPECT_FALSE(find_text(state, "owned and left at once"));
    EXPECT_FALSE(find_text(state, "marked as a password"));

    step("copy under its focus");
    // Any program's copy while a window titled KeePassXC is active.
    {
        OwnerApp manager(home.root, "KeePassXC", "unused");
        manager.activate();
        copy_with("xclip", "copied under its focus");
        let_the_watcher_look();
    }
    copy_with("xclip", "marker three");
    wait_for_text(state, "marker three");
    EXPECT_FALSE(find_text(state, "copied under its focus"));

    step("own copy");
    // Our own copy back is not a new recording: only the copy itself counts.
    auto copied = copy_clipboard_entry_to(state, system_clipboard_sink(), first.id, false);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->copyCount, 3u);
    let_the_watcher_look();
    copy_with("xclip", "marker four");
    wait_for_text(state, "marker four");
    EXPECT_EQ(find_text(state, "first text")->copyCount, 3u);

    step("source");
    // A copy is named after the program that owns the selection, even with one of our windows
    // active: xclip (which forks and leaves the connection to its child), a titled application;
    // only our own write is named after us.
    static GtkWidget* ours = nullptr;
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
            ours = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(ours), "Watcher's own window");
            gtk_window_set_default_size(GTK_WINDOW(ours), 200, 120);
            gtk_widget_show_all(ours);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    run("xdotool search --sync --onlyvisible --name \"^Watcher's own window$\" windowactivate --sync >/dev/null 2>&1");
    const std::string us = fs::read_symlink("/proc/self/exe").filename().string();
    copy_with("xclip", "copied by xclip");
    EXPECT_EQ(wait_for_text(state, "copied by xclip").sourceApp, "xclip");
    {
        OwnerApp notes(home.root, "Notes", "copied by notes");
        run("xdotool search --sync --onlyvisible --name \"^Watcher's own window$\" windowactivate --sync >/dev/null 2>&1");
        notes.trigger();
        const auto noted = wait_for_text(state, "copied by notes");
        EXPECT_EQ(noted.sourceApp, fs::path(CORVANE_CLIPBOARD_OWNER).filename().string());
        EXPECT_EQ(noted.sourceTitle, "Notes");
    }
    ASSERT_TRUE(platform::write_text_to_clipboard("copied by us"));
    EXPECT_EQ(wait_for_text(state, "copied by us").sourceApp, us);
    for (int round = 0; round < 5; ++round) {
        // Two copies close together, the second ours: it is named after us, not after the program
        // whose change woke the watcher.
        const std::string theirs = "noted just before " + std::to_string(round), mine = "ours just after " + std::to_string(round);
        OwnerApp notes(home.root, "Notes", theirs);
        notes.trigger();
        ASSERT_TRUE(platform::write_text_to_clipboard(mine));
        EXPECT_EQ(wait_for_text(state, mine).sourceApp, us) << "round " << round;
    }
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
            gtk_widget_destroy(ours);
            return G_SOURCE_REMOVE;
        },
        nullptr);

    step("sensitive");
    // An ID number: masked, queued, burnt within 8 polls of its time with its queue id, and
    // written nowhere; a pinned card number outlives a restart, sealed.
    const std::string id_number = "11010519491231002X", card = "4111 1111 1111 1111";
    state.settings.lock_ignoring_poison()->clipboardSensitiveAutoBurnSecs = 5;
    state.clipboard_queue_mode.store(true);
    copy_with("xclip", id_number);
    const auto burning = wait_for_text(state, id_number);
    state.clipboard_queue_mode.store(false);
    EXPECT_EQ(burning.previewText, "1101••••••••002X");
    ASSERT_TRUE(burning.expiresAt);
    EXPECT_EQ(*state.clipboard_queue.lock_ignoring_poison(), std::vector<std::string>{burning.id});
    auto pinned = record_clipboard_text(state, card, "", true, "", "");
    ASSERT_TRUE(pinned);
    // The watcher's purge takes it (this loop only watches; the test's time limit bounds it).
    within_30s([&] { return !find_text(state, id_number); }, "the ID number burnt");
    EXPECT_TRUE(state.clipboard_queue.lock_ignoring_poison()->empty());
    state.clipboard_writer->schedule();
    state.clipboard_writer->flush();
    const std::vector<std::string> secrets{id_number, burning.contentHash, card, pinned->contentHash};
    EXPECT_EQ(files_holding(home.root, secrets), std::vector<std::string>{});
    {
        auto restarted = init_app_state(home.config, home.data, false);
        const auto kept = find_text(*restarted, card);
        ASSERT_TRUE(kept) << "the pinned card did not outlive the restart";
        EXPECT_EQ(kept->id, pinned->id);
        EXPECT_TRUE(kept->pinned);
        EXPECT_FALSE(find_text(*restarted, id_number));
        EXPECT_TRUE(find_text(*restarted, "first text"));
    }
    EXPECT_EQ(files_holding(home.root, secrets), std::vector<std::string>{});

    step("picture");
    // A 4K picture is stored as the pixels it had.
    RgbaFrame picture{3840, 2160, {}};
    picture.pixels.resize(std::size_t(3840) * 2160 * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = std::uint8_t((i * 7) ^ (i >> 11));
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    auto png = platform::encode_png_fast(picture);
    ASSERT_TRUE(png);
    const fs::path source = home.root / "source.png";
    home.write(source, std::string(png->begin(), png->end()));
    run("xclip -selection clipboard -t image/png -i '" + source.string() + "' >/dev/null 2>&1");
    auto newest_image = [&]() -> std::optional<ClipboardEntry> {
        auto list = state.clipboard_entries->lock_ignoring_poison();
        if (list->empty() || list->front().kind != ClipboardEntryKind::Image) return std::nullopt;
        return list->front();
    };
    ASSERT_TRUE(within_30s([&] { return newest_image().has_value(); }, "the picture recorded"));
    const auto image = newest_image();
    EXPECT_EQ(image->previewText, "图片 3840×2160");
    ASSERT_TRUE(image->imagePath);
    EXPECT_TRUE(fs::path(*image->imagePath).filename().string().starts_with("cb_"));
    auto stored = platform::load_own_image_file(*image->imagePath);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixels, picture.pixels);

    step("picture again");
    // The same picture again after another copy: the stored file and the entry are reused.
    copy_with("xclip", "between the pictures");
    wait_for_text(state, "between the pictures");
    run("xclip -selection clipboard -t image/png -i '" + source.string() + "' >/dev/null 2>&1");
    ASSERT_TRUE(within_30s([&] { return newest_image().has_value(); }, "the picture recorded again"));
    const auto again = newest_image();
    EXPECT_EQ(again->id, image->id);
    EXPECT_EQ(again->imagePath, image->imagePath);
    EXPECT_EQ(again->copyCount, 2u);
    // One stored file: no copy of the picture was written beside it.
    std::vector<std::string> pngs;
    for (const auto& f : fs::directory_iterator(clipboard_images_dir(state))) pngs.push_back(f.path().filename().string());
    EXPECT_EQ(pngs, std::vector<std::string>{image->id + ".png"});
    set_event_listener(nullptr);
}

}  // namespace
}  // namespace corvane::app
