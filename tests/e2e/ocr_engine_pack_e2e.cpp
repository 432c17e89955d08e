// The engine pack panel of the settings tab in the real program: the download from an HTTPS peer
// on 127.0.0.1 (the address set through the test hook) with its progress bar, the installed line,
// the uninstall that turns the model mode back to automatic, and the import of a local ZIP picked
// in the real file dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "e2e_x11.h"
#include "https_test_peer.h"
#include "ocr_fixtures.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// The test models as a pack, in a folder of its own as a published ZIP would have them.
void write_pack_zip(const fs::path& zip) {
    const std::string script = "import zipfile, sys\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.write(sys.argv[2] + '/ch_PP-OCRv4_det_infer.onnx', 'ppocrv5/det.onnx')\n"
                               "z.write(sys.argv[2] + '/ch_PP-OCRv4_rec_infer.onnx', 'ppocrv5/rec.onnx')\n"
                               "z.write(sys.argv[2] + '/ppocr_keys_v1.txt', 'ppocrv5/dict.txt')\n"
                               "z.close()\n";
    run_command("python3 -c \"" + script + "\" '" + zip.string() + "' '" + test::kPpocrTestModels.string() + "'");
}

std::string js(const std::string& text) { return Json(text).dump(); }

std::string click(const std::string& label) {
    return "const el = document.querySelector('[aria-label=' + JSON.stringify(" + js(label) +
           ") + ']'); if (!el || el.disabled) return false; el.click(); return true;";
}

std::vector<std::pair<std::string, std::string>> with_peer(const test::HttpsTestPeer& peer) {
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("CORVANE_TEST_OCR_MANIFEST_URL", peer.url("/manifest.json"));
    env.emplace_back("CORVANE_TEST_OCR_CA_FILE", peer.ca_file().string());
    return env;
}

// The panel in view and painted (the page paints some frames after a change under load).
void shoot_panel(Program& program, const std::string& name) {
    program.eval("main", "document.querySelector('.engine-pack')?.scrollIntoView({block: 'center'}); return 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    screenshot(name);
}

const char* kPanelText = "return document.querySelector('.engine-pack')?.textContent ?? ''";

TEST(OcrEnginePack, SettingsPanelDownloadsUninstallsAndImportsAPack) {
    if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
    const fs::path peer_dir = fs::temp_directory_path() / ("corvane-e2e-pack-" + std::to_string(::getpid()));
    test::HttpsTestPeer peer;
    peer.start(peer_dir, test::kPackServerScript);
    write_pack_zip(peer.www() / "pack.zip");
    const std::string sha = run_command("sha256sum '" + (peer.www() / "pack.zip").string() + "' | cut -c1-64 | tr -d '\\n'");
    const auto size = fs::file_size(peer.www() / "pack.zip");
    // The pack arrives in two parts: the bar is seen while the peer waits for /go.
    const Json manifest = {{"version", "ppocrv5-e2e"},
                           {"platforms",
                            {{"linux-x64", {{"url", peer.url("/pack/slow/4000000")}, {"sha256", sha}, {"bytes", size}}}}}};
    std::ofstream(peer.www() / "manifest.json") << manifest.dump();

    X11InputLock input;
    const Json settings = {{"onboardingCompleted", true}, {"ocrEngineMode", "auto"}};
    Program program(ProgramOptions{.consent = true,
                                   .settings = settings,
                                   .env = with_peer(peer)});
    ASSERT_TRUE(program.wait_for_page("main"));
    program.eval("main", invoke_script("show_main_window", "{}"));
    ASSERT_TRUE(Program::wait_until([&] { return program.window_visible("main"); }, 15000));
    ASSERT_EQ(program.eval("main", click("切换到设置中心")), Json(true));
    const auto panel = [&] { return program.eval("main", kPanelText).get<std::string>(); };
    ASSERT_TRUE(Program::wait_until([&] { return panel().find("可选升级") != std::string::npos; }, 15000)) << panel();
    EXPECT_EQ(panel().find("不增加安装包体积"), std::string::npos);
    shoot_panel(program, "engine-pack-not-installed");

    // The download: the bar while the second part is held back, then the installed line.
    ASSERT_EQ(program.eval("main", click("一键在线下载并安装 PaddleOCR PP-OCRv5 离线引擎")), Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return panel().find("正在下载高精度离线引擎") != std::string::npos; }, 20000))
        << panel();
    EXPECT_EQ(program.eval("main", "return !!document.querySelector('.engine-pack-bar')"), Json(true));
    EXPECT_NE(panel().find("正在下载安装…"), std::string::npos) << panel();
    shoot_panel(program, "engine-pack-downloading");
    run_command("curl -s --cacert '" + peer.ca_file().string() + "' " + peer.url("/go"));
    ASSERT_TRUE(Program::wait_until([&] {
        return panel().find("高精度引擎：PaddleOCR PP-OCRv5 Mobile · 版本 ppocrv5-e2e") != std::string::npos;
    }, 60000)) << panel();
    shoot_panel(program, "engine-pack-installed");
    const fs::path live = program.config_dir() / "ocr_models" / "ppocrv5";
    const Json meta = Json::parse(std::ifstream(live / "installed.json"));
    EXPECT_EQ(meta["packSha256"], sha);

    // The model mode, then the uninstall: the settings change is announced before the engine's.
    ASSERT_EQ(program.eval("main", click("设置默认 OCR 引擎为 PP-OCRv5 高精度")), Json(true));
    const auto saved_mode = [&] {
        try {
            return Json::parse(std::ifstream(program.config_dir() / "settings.json")).value("ocrEngineMode", "");
        } catch (...) {
            return std::string();
        }
    };
    ASSERT_TRUE(Program::wait_until([&] { return saved_mode() == "ppocr_v5"; }, 10000));
    program.eval("main", "window.__order = []; for (const name of ['settings-updated', 'ocr-engine-updated']) "
                         "window.__CORVANE__.listen(name, () => window.__order.push(name)); return 0");
    ASSERT_EQ(program.eval("main", click("卸载 PP-OCRv5 高精度离线引擎释放磁盘空间")), Json(true));
    ASSERT_TRUE(Program::wait_until([&] { return panel().find("可选升级") != std::string::npos; }, 20000)) << panel();
    // The mode's own announcement may still be on its way when the listeners start: what counts
    // is that the uninstall's settings change comes before the engine's, which comes once.
    const Json order = program.eval("main", "return window.__order");
    ASSERT_TRUE(order.is_array() && order.size() >= 2) << order.dump();
    EXPECT_EQ(Json(std::vector<Json>(order.end() - 2, order.end())), (Json{"settings-updated", "ocr-engine-updated"})) << order.dump();
    EXPECT_EQ(std::count(order.begin(), order.end(), Json("ocr-engine-updated")), 1) << order.dump();
    EXPECT_EQ(saved_mode(), "auto");
    EXPECT_FALSE(fs::exists(live));

    // The local import through the file dialog.
    const fs::path local = program.dir() / "local-pack.zip";
    write_pack_zip(local);
    ASSERT_EQ(program.eval("main", click("从本地 ZIP 压缩包离线导入 PP-OCRv5 引擎")), Json(true));
    std::string dialog;
    ASSERT_TRUE(Program::wait_until([&] {
        dialog = run_command("xdotool search --onlyvisible --name '^选择 PP-OCRv5 高精度离线引擎压缩包 \\(.zip\\)$' "
                             "2>/dev/null | head -1 | tr -d '\\n'");
        return !dialog.empty();
    }, 15000)) << "no file dialog";
    run_command("xdotool windowactivate --sync " + dialog + " 2>/dev/null; sleep 0.3");
    run_command("xdotool key ctrl+l && sleep 0.4 && xdotool type --delay 20 '" + local.string() +
                "' && sleep 0.4 && xdotool key Return");
    ASSERT_TRUE(Program::wait_until([&] {
        return panel().find("高精度引擎：PaddleOCR PP-OCRv5 Mobile · 版本 ppocrv5-mobile-ort1.20.1") != std::string::npos;
    }, 60000)) << panel() << "\nstatus: " << program.eval("main", "return document.querySelector('.main-status')?.textContent");
    EXPECT_TRUE(fs::exists(live / "det.onnx"));
    fs::remove_all(peer_dir);
}

}  // namespace
}  // namespace corvane::e2e
