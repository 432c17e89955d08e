// Stores that cannot be read at start: the program keeps what stood at the path aside, starts
// without it and says so; the captures a kept history names stay on disk, and a settings.json that
// is a FIFO or a link to /dev/zero neither hangs the start nor eats memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "e2e_support.h"

namespace corvane::e2e {
namespace {

// Plants a history cut off in the middle of a record, with the capture that record names, then
// starts the program and follows three results: the toast, the renamed file with its bytes
// unchanged, and the capture still in place.
TEST(StartUpStores, AnUnreadableHistoryIsKeptAsideAndTheUserIsTold) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    // The text stops inside the title, with no closing quote, brace or bracket, so it cannot parse
    // as JSON, yet it still names a capture. The same string is compared with the kept file at the
    // end, which is why it has a name.
    const std::string broken = R"([{"id":"hist_aaaaaaaa","filePath":"captures/hist_aaaaaaaa.png","title":"cut)";
    ProgramOptions options;
    options.consent = true;
    options.prepare = [&](const std::filesystem::path& data_root) {
        std::filesystem::create_directories(data_root / "images" / "captures");
        std::ofstream(data_root / "images" / "history.json") << broken;
        // The content is no real PNG: the test checks just that a file of this name still exists
        // afterwards.
        std::ofstream(data_root / "images" / "captures" / "hist_aaaaaaaa.png") << "kept";
    };
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main"));

    // The window can be visible before its page has any text, so the window and the text are
    // waited for separately.
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("toast"); }, 15000)) << "no toast";
    std::string text;
    // The lambda writes each reading into the outer variable, so the last one is there for the
    // failure message and for the check of the second sentence below.
    EXPECT_TRUE(Program::wait_until([&] {
        const Json t = program.eval("toast", "return document.body.innerText");
        text = t.is_string() ? t.get<std::string>() : "";
        return text.find("截图历史文件未能读取") != std::string::npos;
    }, 5000)) << text;
    EXPECT_NE(text.find("已另存为 .corrupt 备份，文件均保留"), std::string::npos) << text;
    screenshot("startup-unreadable-history-toast");

    std::filesystem::path aside;
    // What follows the prefix is chosen by the program at run time, so the entry is found by the
    // start of its name. With several matches the last one visited is used.
    for (const auto& e : std::filesystem::directory_iterator(program.data_root() / "images"))
        if (e.path().filename().string().starts_with("history.json.corrupt-")) aside = e.path();
    // Must be fatal, because the lines below open this path.
    ASSERT_FALSE(aside.empty()) << "the unreadable file was not kept";
    std::ifstream in(aside);
    // Stream-buffer iterators take the raw bytes without skipping white space, so this compares
    // the whole file, not a parsed form of it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
    EXPECT_TRUE(std::filesystem::exists(program.data_root() / "images" / "captures" / "hist_aaaaaaaa.png"));
}

// The toast's text once it holds `wanted`, or what it held when it never did.
std::string toast_text_with(Program& program, const std::string& wanted) {
    // Outlives the polling lambda, which overwrites it at each reading. Callers get the latest
    // text and search it themselves, so a mismatch is reported with what the toast really said.
    std::string text;
    // The marker separates "no window came" from "a window came but stayed empty", which returns
    // an empty string. It holds none of the wanted texts, so the caller's check fails and prints
    // it.
    if (!Program::wait_until([&] { return program.window_visible("toast"); }, 15000)) return "<no toast>";
    // The result of the wait is dropped on purpose: after 5 seconds without a match the function
    // still returns the last text. With the wait for the window, a call can take about 20 seconds.
    Program::wait_until([&] {
        const Json t = program.eval("toast", "return document.body.innerText");
        text = t.is_string() ? t.get<std::string>() : "";
        return text.find(wanted) != std::string::npos;
    }, 5000);
    return text;
}

// Runs the same start three times with a different obstacle at settings.json, each in a Program of
// its own. Opening a FIFO to read blocks until a writer comes, and /dev/zero never ends, so a
// plain read of either would not return; the malformed file covers the ordinary parse failure.
TEST(StartUpStores, ASettingsFileThatCannotBeReadIsKeptAsideAndTheProgramStaysResponsive) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        // The type of the entry itself, not of what it points to; the checks below read it with
        // symlink_status for that reason.
        std::filesystem::file_type kept_as;
    };
    // An ASSERT inside one of these lambdas leaves just the lambda. The failure is recorded, but
    // the loop body goes on to start the program.
    const Case cases[] = {
        {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         std::filesystem::file_type::symlink},
        {"malformed", [](const std::filesystem::path& p) { std::ofstream(p) << R"({"themeMode": "dark", "themeMode")"; },
         std::filesystem::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        options.consent = true;
        // Runs once the launcher made the configuration folder (data root: <dir>/bin/Corvane_Data).
        options.prepare = [&](const std::filesystem::path& data_root) {
            // Two steps up from the data root and down again: <dir>/bin/Corvane_Data gives <dir>,
            // and the file is <dir>/config/, then kAppId, then settings.json.
            c.make(data_root.parent_path().parent_path() / "config" / kAppId / "settings.json");
        };
        Program program(std::move(options));
        ASSERT_TRUE(program.wait_for_page("main")) << "the start hung";

        const std::string text = toast_text_with(program, "设置文件未能读取");
        EXPECT_NE(text.find("设置文件未能读取"), std::string::npos) << text;
        EXPECT_NE(text.find("已另存为 .invalid 备份，已使用默认设置"), std::string::npos) << text;

        // Commands are answered, on the defaults.
        const Json settings = program.eval("main", invoke_script("get_app_settings", "{}"));
        ASSERT_TRUE(settings.contains("ok")) << settings.dump();
        // The malformed case contains a complete "themeMode": "dark" before it breaks off. Getting
        // "system" shows that nothing was taken over from the part that could be read.
        EXPECT_EQ(settings["ok"]["themeMode"], "system");

        std::filesystem::path aside;
        for (const auto& e : std::filesystem::directory_iterator(program.config_dir()))
            if (e.path().filename().string().starts_with("settings.json.invalid-")) aside = e.path();
        ASSERT_FALSE(aside.empty()) << "what stood at settings.json was not kept";
        // status() would follow the link and report the character device behind /dev/zero.
        // symlink_status() looks at the entry alone and opens nothing, so the check cannot block
        // on the FIFO either.
        EXPECT_EQ(std::filesystem::symlink_status(aside).type(), c.kept_as);

        // A save writes a new settings.json and leaves the kept entry alone.
        Json changed = settings["ok"];
        // Starts from the full settings the program returned and changes one value. The value has
        // to differ from the default "system", or finding it in the file would not prove that the
        // save wrote it.
        changed["themeMode"] = "dark";
        const Json saved = program.eval("main", invoke_script("save_app_settings", "{settings: " + changed.dump() + "}"));
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        // Read at once, without polling: the file must be written by the time the command is
        // answered. The searched text includes the space after the colon, so it also depends on
        // how the file is formatted.
        EXPECT_NE(read_text_file(program.config_dir() / "settings.json").find("\"themeMode\": \"dark\""), std::string::npos);
        // Compares the type again rather than the content, since reading the kept FIFO or the link
        // to /dev/zero would not end.
        EXPECT_EQ(std::filesystem::symlink_status(aside).type(), c.kept_as);
    }
}

// A kill during an export leaves its render in transcode_tmp and, during the copy into place, a
// temporary film in the videos folder: the next start removes them by their names, and nothing
// of the user's that only looks alike.
TEST(StartUpStores, WhatAKilledExportLeftGoesAtTheStartAndTheUsersFilesStay) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    namespace fs = std::filesystem;
    // Sixteen digits twice, so 32 lower-case hexadecimal characters, the form of the marker in the
    // names that are to be removed.
    const std::string hex = "0123456789abcdef0123456789abcdef";
    // Two temporary films in the videos folder, one with a name in the program's style and one
    // with a name of the user's choosing, and two renders in transcode_tmp. The marker and the
    // extensions around it decide, not the film's own name.
    const std::vector<std::string> ours = {"videos/Corvane_Studio_20261228_235959.mp4." + hex + ".tmp",
                                           "videos/我的片子.gif." + hex + ".tmp", "transcode_tmp/studio_" + hex + ".mp4",
                                           "transcode_tmp/tx_" + hex + ".webm"};
    // Each name misses the pattern in one respect: no marker at all, another ending, no film
    // extension before the marker, a marker of 4 digits instead of 32, 32 characters in upper
    // case, and a word where the render's marker belongs. Loosening the clean-up's match would
    // delete one of them.
    const std::vector<std::string> users = {"videos/家庭录像.mp4.tmp", "videos/Corvane_Studio_1.mp4.part",
                                            "videos/notes." + hex + ".tmp", "videos/Corvane_Studio_2.mp4.0123.tmp",
                                            "videos/Corvane_Studio_3.mp4." + std::string(32, 'E') + ".tmp",
                                            "transcode_tmp/studio_draft.mp4"};
    // The two folders have different parents: "transcode_tmp/..." lies under the configuration
    // folder, while "videos/..." lies under the data root. Planting and checking both go through
    // this function, so they cannot disagree about a path.
    const auto place = [](const fs::path& data_root, const std::string& name) {
        const bool config = name.starts_with("transcode_tmp/");
        return (config ? data_root.parent_path().parent_path() / "config" / kAppId : data_root) / name;
    };
    ProgramOptions options;
    options.prepare = [&](const fs::path& data_root) {
        for (const auto* list : {&ours, &users})
            for (const auto& name : *list) {
                const fs::path file = place(data_root, name);
                fs::create_directories(file.parent_path());
                std::ofstream(file) << std::string(4096, 'x');
            }
    };
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main")) << "the start hung";
    // There is no wait here, so the removal has to be finished by the time the main page is up.
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(place(program.data_root(), name))) << name;
    for (const auto& name : users) EXPECT_TRUE(fs::exists(place(program.data_root(), name))) << name;
}

// The sealed clipboard entries, the pin groups, the swatches and the consent: a FIFO or a link to
// /dev/zero as the sealed file does not hang the start, and each refused file is kept aside with a
// word.
TEST(StartUpStores, TheSmallerStoresAreKeptAsideWithANotice) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& config, const std::filesystem::path& data_root)> make;
        std::vector<std::pair<std::string, std::string>> told;  // title, detail
        // Beginnings of file names, not whole names: the program adds its own ending after the
        // last hyphen.
        std::vector<std::filesystem::path> kept;                 // relative to the configuration folder or data root
    };
    // Does more than name a path: it creates the folder and a valid empty clipboard.json, and
    // returns the path of the sealed file without creating it. The caller can then put a FIFO or a
    // link there, both of which would fail on an existing entry.
    const auto sealed = [](const std::filesystem::path& data_root) {
        std::filesystem::create_directories(data_root / "clipboard");
        std::ofstream(data_root / "clipboard" / "clipboard.json") << "[]";
        return data_root / "clipboard" / "sensitive.sealed";
    };
    const Case cases[] = {
        {"sealed file is a fifo",
         [&](const auto&, const auto& data) { ASSERT_EQ(::mkfifo(sealed(data).c_str(), 0600), 0); },
         {{"敏感剪贴板记录未能读取", "已另存为 .corrupt 备份，文件均保留"}}, {"clipboard/sensitive.sealed.corrupt-"}},
        {"sealed file links to /dev/zero",
         [&](const auto&, const auto& data) { std::filesystem::create_symlink("/dev/zero", sealed(data)); },
         {{"敏感剪贴板记录未能读取", "已另存为 .corrupt 备份，文件均保留"}}, {"clipboard/sensitive.sealed.corrupt-"}},
        {"malformed pin groups and swatches",
         [](const auto& config, const auto&) {
             // This is complete JSON, so it is the content of the group that has to be refused.
             // The swatches on the next line break off before a value and fail in the parser
             // instead.
             std::ofstream(config / "pin_groups.json") << R"([{"id":"g1","name":"工作"}])";
             std::ofstream(config / "swatches.json") << R"([{"id":"s1","hex":)";
         },
         {{"贴图分组文件未能读取", "已另存为 .corrupt 备份，已使用默认分组"}, {"色板记录文件未能读取", "已另存为 .invalid 备份，文件均保留"}},
         {"pin_groups.json.corrupt-", "swatches.json.invalid-"}},
        {"privacy.json is a symbolic link",
         [](const auto& config, const auto&) {
             // The rename throws if privacy.json is missing, so the consent must be on disk before
             // this runs. The link then leads to that same consent, unchanged: what is refused is
             // the link, not the content.
             std::filesystem::rename(config / "privacy.json", config / "consent-elsewhere.json");
             std::filesystem::create_symlink(config / "consent-elsewhere.json", config / "privacy.json");
         },
         {{"隐私授权文件未能读取", "已另存为 .corrupt 备份，需重新确认授权"}}, {"privacy.json.corrupt-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        options.consent = true;
        options.prepare = [&](const std::filesystem::path& data_root) {
            c.make(data_root.parent_path().parent_path() / "config" / kAppId, data_root);
        };
        Program program(std::move(options));
        ASSERT_TRUE(program.wait_for_page("main")) << "the start hung";
        // The notices are looked for in the listed order, and each is waited for in turn. A notice
        // that came and went before its turn would be missed, so the order in the table matters.
        for (const auto& [title, detail] : c.told) {
            const std::string text = toast_text_with(program, title);
            EXPECT_NE(text.find(title), std::string::npos) << text;
            EXPECT_NE(text.find(detail), std::string::npos) << text;
        }
        for (const auto& kept : c.kept) {
            // "clipboard/sensitive.sealed.corrupt-" is split into the folder "clipboard" under the
            // data root and the prefix "sensitive.sealed.corrupt-". "pin_groups.json.corrupt-" has
            // no parent part, so the configuration folder itself is searched.
            const bool in_data = kept.string().starts_with("clipboard/");
            const std::filesystem::path folder = (in_data ? program.data_root() : program.config_dir()) / kept.parent_path();
            bool found = false;
            for (const auto& e : std::filesystem::directory_iterator(folder))
                found |= e.path().filename().string().starts_with(kept.filename().string());
            EXPECT_TRUE(found) << "not kept: " << kept;
        }
        // Commands are answered.
        const Json groups = program.eval("main", invoke_script("list_pin_groups", "{}"));
        ASSERT_TRUE(groups.contains("ok")) << groups.dump();
    }
}

// A clipboard folder that refuses writes (for root too: the immutable attribute): a pinned snippet
// is not reported saved, the user is told why, and once the folder takes files again the list is
// written.
TEST(StartUpStores, AClipboardFolderThatCannotBeWrittenIsToldAndAPinnedSnippetIsNotReportedSaved) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    ProgramOptions options;
    options.consent = true;
    options.prepare = [](const std::filesystem::path& data_root) {
        std::filesystem::create_directories(data_root / "clipboard");
        std::ofstream(data_root / "clipboard" / "clipboard.json") << "[]";
    };
    Program program(std::move(options));
    ASSERT_TRUE(program.wait_for_page("main"));
    const std::filesystem::path folder = program.data_root() / "clipboard";
    {
        // Holds the folder closed for the length of this block. The snippet after the block counts
        // on the folder taking files again once this object is gone, so that part must stay
        // outside the braces.
        ReadOnlyFolder refusing(folder);
        // Tries the folder rather than assuming the lock worked; where it did not, the refusals
        // below could not happen and the test is skipped.
        if (refusing.writable()) GTEST_SKIP() << "no way to make a folder refuse files here";
        const Json added = program.eval(
            "main", invoke_script("add_manual_clipboard_snippet", R"({text: "常用签名 张三", note: "", pinned: true})"));
        ASSERT_TRUE(added.contains("err")) << "reported saved: " << added.dump();
        EXPECT_EQ(added["err"], "保存常用片段失败：没有写入权限") << added.dump();
        const std::string text = toast_text_with(program, "剪贴板记录保存失败");
        EXPECT_NE(text.find("剪贴板记录保存失败：没有写入权限"), std::string::npos) << text;
        screenshot("clipboard-store-unwritable-toast");
        const Json listed = program.eval("main", invoke_script("list_clipboard_entries", "{}"));
        ASSERT_TRUE(listed.contains("ok")) << listed.dump();
        // A refused snippet must not stay in the running program's list either, or the user would
        // see an entry that is lost at the next start. The whole serialised list is searched, so
        // no field is left out.
        EXPECT_EQ(listed["ok"].dump().find("常用签名 张三"), std::string::npos) << "listed as if saved: " << listed.dump();
    }
    // Writable again: the next snippet is saved and reaches the file.
    const Json added = program.eval(
        "main", invoke_script("add_manual_clipboard_snippet", R"({text: "常用签名 李四", note: "", pinned: true})"));
    ASSERT_TRUE(added.contains("ok")) << added.dump();
    EXPECT_NE(read_text_file(folder / "clipboard.json").find("常用签名 李四"), std::string::npos);
}

// The clipboard folder refusing files in the ways a user's machine does, before the start and
// after it: whatever the cause, the user is told it, and neither a pinned snippet nor a pin is
// reported saved.
TEST(StartUpStores, EveryCauseOfAClipboardFolderRefusingFilesIsTold) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    namespace fs = std::filesystem;
    // Before the start, the program meets the closed folder while loading its store; after it, a
    // store already loaded loses its folder under the running program.
    enum class When { BeforeTheStart, AfterTheStart };
    struct Case {
        const char* name;
        When when;
        // Root is not stopped by mode bits, so the permission cases run the program as an ordinary
        // user. A file in the folder's place stops root too and needs no such switch.
        bool ordinary_user;
        // A pair: allow has to undo exactly what refuse did, because the second half of the loop
        // expects the same running program to save again.
        std::function<void(const fs::path& folder)> refuse, allow;
        const char* cause;
    };
    // Read and execute for the owner give mode 0500: the files inside can be listed and opened,
    // but none can be created or renamed there. The call replaces the mode, so group and others
    // lose their bits as well.
    const auto read_only = [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); };
    const auto writable = [](const fs::path& folder) { fs::permissions(folder, fs::perms::owner_all); };
    // A file where the folder was: nothing can be made inside it, for root either.
    const auto file_in_place = [](const fs::path& folder) {
        // += appends to the name itself, so "clipboard" becomes "clipboard.away" beside it, where
        // /= would name something inside the folder. It works on a copy, and the rename keeps the
        // contents for the way back.
        fs::rename(folder, fs::path(folder) += ".away");
        std::ofstream(folder) << "not a folder";
    };
    const auto folder_back = [](const fs::path& folder) {
        // The file has to go first, since a directory cannot be renamed onto a regular file.
        fs::remove(folder);
        fs::rename(fs::path(folder) += ".away", folder);
    };
    const Case cases[] = {
        {"mode 0500 from the start", When::BeforeTheStart, true, read_only, writable, "没有写入权限"},
        {"mode 0500 after the start", When::AfterTheStart, true, read_only, writable, "没有写入权限"},
        {"a file in its place after the start", When::AfterTheStart, false, file_in_place, folder_back, "存储目录不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        options.consent = true;
        options.ordinary_user = c.ordinary_user;
        options.prepare = [&](const fs::path& data_root) {
            // The folders and the list are created before the refusal below, as nothing could be
            // added to a folder of mode 0500 afterwards.
            fs::create_directories(data_root / "clipboard" / "images");
            std::ofstream(data_root / "clipboard" / "clipboard.json") << "[]";
            if (c.when == When::BeforeTheStart) c.refuse(data_root / "clipboard");
        };
        Program program(std::move(options));
        ASSERT_TRUE(program.wait_for_page("main")) << "the start hung";
        const fs::path folder = program.data_root() / "clipboard";
        if (c.when == When::AfterTheStart) c.refuse(folder);
        // A copy the store cannot keep is told; once that notice has gone, the snippet's failure
        // is a new one and told again.
        ASSERT_TRUE(put_clipboard_text("复制的文字 " + std::string(c.name)));
        const std::string first = toast_text_with(program, "剪贴板记录保存失败");
        EXPECT_NE(first.find("剪贴板记录保存失败：" + std::string(c.cause)), std::string::npos) << first;
        // The later failure has the same text as this one, so a toast still on screen would
        // satisfy the next check without the snippet being reported at all.
        ASSERT_TRUE(Program::wait_until([&] { return !program.window_visible("toast"); }, 15000)) << "the toast stays";
        const Json added = program.eval(
            "main", invoke_script("add_manual_clipboard_snippet", R"({text: "常用签名 王五", note: "", pinned: true})"));
        ASSERT_TRUE(added.contains("err")) << "reported saved: " << added.dump();
        EXPECT_EQ(added["err"], std::string("保存常用片段失败：") + c.cause) << added.dump();
        const std::string title = std::string("剪贴板记录保存失败：") + c.cause;
        const std::string text = toast_text_with(program, title);
        EXPECT_NE(text.find(title), std::string::npos) << text << "\n" << program.log();
        screenshot(std::string("clipboard-store-refused-") + (c.ordinary_user ? "as-user-" : "") + "toast");
        const Json listed = program.eval("main", invoke_script("list_clipboard_entries", "{}"));
        ASSERT_TRUE(listed.contains("ok")) << listed.dump();
        EXPECT_EQ(listed["ok"].dump().find("常用签名 王五"), std::string::npos) << "listed as if saved: " << listed.dump();
        // Pinning the copied entry is refused as well, and the entry is not shown pinned.
        std::string copied_id;
        // The copied text is expected in the list although it could not be written: a failed save
        // of a copy leaves the entry in the running program, unlike the snippet, which is turned
        // down as a whole. The case name follows the prefix in the text, hence starts_with.
        for (const auto& e : listed["ok"])
            if (e.value("textContent", "").starts_with("复制的文字")) copied_id = e["id"].get<std::string>();
        ASSERT_FALSE(copied_id.empty()) << "the copy is not listed: " << listed.dump();
        // dump() supplies the quotes and any escapes, so the id becomes a string literal inside
        // the script. The same arguments serve for the refused attempt and the later successful
        // one.
        const std::string pin_args = "{entryId: " + Json(copied_id).dump() + "}";
        const Json pinned = program.eval("main", invoke_script("toggle_clipboard_entry_pinned", pin_args));
        ASSERT_TRUE(pinned.contains("err")) << "reported pinned: " << pinned.dump();
        EXPECT_EQ(pinned["err"], std::string("收藏置顶失败：") + c.cause) << pinned.dump();
        // Asks the program afresh at each call. It also answers false when the command fails or
        // the entry is gone, so the true result expected at the end proves that the entry is still
        // listed.
        const auto pinned_in_list = [&] {
            const Json now = program.eval("main", invoke_script("list_clipboard_entries", "{}"));
            for (const auto& e : now.value("ok", Json::array()))
                if (e["id"] == copied_id) return e.value("pinned", false);
            return false;
        };
        EXPECT_FALSE(pinned_in_list()) << "shown pinned though not saved";
        // The program is not restarted: the store has to recover by itself at the next write.
        c.allow(folder);
        const Json again = program.eval(
            "main", invoke_script("add_manual_clipboard_snippet", R"({text: "常用签名 赵六", note: "", pinned: true})"));
        ASSERT_TRUE(again.contains("ok")) << again.dump();
        EXPECT_NE(read_text_file(folder / "clipboard.json").find("常用签名 赵六"), std::string::npos);
        // Writable again: the pin is taken and is on disk when it is answered.
        const Json pinned_again = program.eval("main", invoke_script("toggle_clipboard_entry_pinned", pin_args));
        // The command toggles, so this result also checks the refusal before it. Had the failed
        // attempt left the entry pinned in memory, this second call would have unpinned it.
        ASSERT_TRUE(pinned_again.contains("ok")) << pinned_again.dump();
        EXPECT_EQ(pinned_again["ok"]["pinned"], true) << pinned_again.dump();
        EXPECT_TRUE(pinned_in_list());
        bool on_disk = false;
        // Parses the file instead of searching its text, because the pinned snippet saved just
        // before is in there too and the flag has to belong to the copied entry.
        for (const auto& e : Json::parse(read_text_file(folder / "clipboard.json")))
            if (e["id"] == copied_id) on_disk = e.value("pinned", false);
        EXPECT_TRUE(on_disk) << read_text_file(folder / "clipboard.json");
    }
}

}  // namespace
}  // namespace corvane::e2e
