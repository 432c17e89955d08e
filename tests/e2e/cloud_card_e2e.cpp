// The settings' cloud / NAS card as a user meets it in the real program: a preset, the address and
// the password typed, saved (the password only in the Secret Service, settings.json only saying
// hasSecret), "测试连接" storing its blue square on lighttpd's WebDAV without touching the clipboard,
// the plain-http warning, the sync and the pull. Screenshots of each provider's fields.
#include <gtest/gtest.h>

#include "corvane/platform/image_codec.h"
#include "e2e_support.h"
#include "webdav_peer.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// Builds a script that clicks the button whose aria-label matches exactly. dump() quotes and
// escapes the label for JavaScript. A missing or disabled button gives false, so a caller that
// compares with true notices a click that could not happen.
std::string click(const std::string& aria) {
    return "const b = [...document.querySelectorAll('button')].find(e => e.getAttribute('aria-label') === " +
           Json(aria).dump() + "); if (!b || b.disabled) return false; b.scrollIntoView({ block: 'center' }); b.click(); return true;";
}
// Setting a field's value from a script fires no event, so the input event is sent by hand;
// without it the page would not learn of the new text. It bubbles to reach listeners placed higher
// up. The former content is replaced, not added to.
std::string type(const std::string& aria, const std::string& text) {
    return "const f = document.querySelector('[aria-label=" + Json(aria).dump() + "]'); if (!f) return false;"
           "f.value = " + Json(text).dump() + "; f.dispatchEvent(new Event('input', { bubbles: true })); return true;";
}

// Each test gets a program of its own and works the card by scripts run in the "main" page, so
// neither the pointer nor the keyboard is needed. Outcomes are read from the one status line that
// the card's actions share, and each wait expects wording different from the one before it, so an
// old message cannot pass for a new one. The keyring outlives the process, so it is cleared at
// both ends of a test.
class CloudCard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_test_world()) GTEST_SKIP() << "needs the test world (scripts/test-world.sh)";
        // The keyring belongs to the session and not to the program's own folder, so a password
        // left by an interrupted run would still be there.
        run_command(std::string("secret-tool clear service ") + kAppId + " entry dgghm_ctzsoy_dvfpho_j2 2>/dev/null");
        program = std::make_unique<Program>(ProgramOptions{
            .consent = true,
            .settings = Json{{"onboardingCompleted", true}, {"playShutterSound", false}}});
        ASSERT_TRUE(program->wait_for_page("main"));
        // The page's bridge comes before its first render: the button is waited for.
        ASSERT_TRUE(Program::wait_until([&] { return main(click("切换到设置中心")) == Json(true); }, 10000));
        // The section exists only once the settings tab has been drawn after the click.
        ASSERT_TRUE(Program::wait_until([&] { return main("return !!document.querySelector('#sec-cloud')") == Json(true); }, 10000));
        main("document.querySelector('#sec-cloud').scrollIntoView({ block: 'start' }); return true");
    }
    void TearDown() override {
        // The page itself removes the password, so this has to come before the program is ended.
        // After a skipped SetUp there is no program and nothing to clear.
        if (program) main(click("清除已保存的云盘或 NAS 密钥"));
        program.reset();
    }
    Json main(const std::string& js) { return program->eval("main", js); }
    std::string status() { return main("return document.querySelector('.main-status')?.textContent ?? ''").get<std::string>(); }
    // Only the start of the message is compared, so callers can leave out a part that varies. The
    // last text seen is kept for the failure message, and the result lets the caller stop with
    // ASSERT.
    bool status_becomes(const std::string& prefix) {
        std::string seen;
        const bool ok = Program::wait_until([&] { return (seen = status()).starts_with(prefix); }, 30000);
        EXPECT_TRUE(ok) << seen;
        return ok;
    }
    void show_card(const std::string& name) {
        // click() scrolls its button to the middle of the view, so the card is brought back to the
        // top before each picture.
        main("document.querySelector('#sec-cloud').scrollIntoView({ block: 'start' }); return true");
        screenshot(name);
    }
    std::unique_ptr<Program> program;
};

TEST_F(CloudCard, SavesThePasswordInTheKeyringTestsAndSyncsAgainstWebdav) {
    const testpeer::ScratchWebdav nas;
    ASSERT_GT(nas.pid, 0);
    ASSERT_EQ(main(click("查看 NAS 私有云 预设")), Json(true));
    ASSERT_EQ(main(click("一键套用 群晖 Synology NAS 预设")), Json(true));
    // Typed after the preset, so that it replaces whatever address the preset filled in.
    ASSERT_EQ(main(type("云盘或 NAS 服务端点地址", nas.endpoint())), Json(true));
    ASSERT_EQ(main(type("云盘账号或 AccessKey ID", "alice")), Json(true));
    ASSERT_EQ(main(type("输入云盘或 NAS 访问密码或密钥", "nas-pass-e2e")), Json(true));
    EXPECT_EQ(main("return !!document.querySelector('.cloud-warning')"), Json(false)) << "loopback is not the network";
    // A marker that must survive the connection test; it is read back once the upload has been
    // checked.
    run_command("printf 'untouched' | xclip -selection clipboard >/dev/null 2>&1");
    ASSERT_EQ(main(click("保存云盘账号与 NAS 配置及密钥")), Json(true));
    ASSERT_TRUE(status_becomes("云端图床配置已安全保存"));
    EXPECT_EQ(run_command(std::string("secret-tool lookup service ") + kAppId + " entry dgghm_ctzsoy_dvfpho_j2"), "nas-pass-e2e");
    const std::string settings = read_text_file(program->config_dir() / "settings.json");
    // The search includes the blank after the colon, so it relies on the file being written in
    // indented form.
    EXPECT_NE(settings.find("\"hasSecret\": true"), std::string::npos);
    EXPECT_EQ(settings.find("nas-pass-e2e"), std::string::npos);
    EXPECT_TRUE(Program::wait_until([&] { return main("return document.body.textContent.includes('密码 / 密钥已安全保存在系统钥匙串')") == Json(true); }, 10000));
    show_card("settings_cloud_card_webdav");

    ASSERT_EQ(main(click("测试云盘或 NAS 连接是否通畅")), Json(true));
    ASSERT_TRUE(status_becomes("✓ 云盘 / NAS 连接测试成功！返回地址：" + nas.endpoint() + "/Corvane/"));
    fs::path stored;
    // The connection test is the first to store something in this folder, so the file found is its
    // picture; an empty folder leaves the path empty and fails below.
    for (const auto& f : fs::directory_iterator(nas.served() / "Corvane")) stored = f.path();
    ASSERT_FALSE(stored.empty());
    const auto bytes = read_text_file(stored);
    // The view only points into `bytes`, which therefore has to stay alive while it is decoded.
    const auto frame = platform::decode_own_image_frame(platform::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 16u);
    EXPECT_EQ(frame->height, 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->pixels.begin(), frame->pixels.begin() + 4), (std::vector<std::uint8_t>{0x08, 0x50, 0xE0, 0xFF}));
    EXPECT_EQ(run_command("timeout 10 xclip -o -selection clipboard"), "untouched");

    ASSERT_EQ(main(click("立即将本地图片、视频与剪贴板增量同步到云盘或 NAS")), Json(true));
    // A fresh program has no pictures of its own, so the count is 0.
    ASSERT_TRUE(status_becomes("☁ 同步完成：图片/GIF 0 个"));
    ASSERT_EQ(main(click("从云盘或 NAS 拉取并合并剪贴板历史记录")), Json(true));
    // The rest of the message is left open; the arrow alone shows that the pull came to its end.
    ASSERT_TRUE(status_becomes("⬇ "));

    // The same password to a host on the network over plain http: the card says it travels in clear.
    ASSERT_EQ(main(type("云盘或 NAS 服务端点地址", "http://192.168.1.100:5005/")), Json(true));
    EXPECT_TRUE(Program::wait_until([&] { return main("return !!document.querySelector('.cloud-warning')") == Json(true); }, 5000))
        << main("const q = (a) => document.querySelector('[aria-label=\"' + a + '\"]');"
                "return { endpoint: q('云盘或 NAS 服务端点地址')?.value, secret: q('输入云盘或 NAS 访问密码或密钥')?.placeholder };").dump();
    main("document.querySelector('.cloud-warning').scrollIntoView({ block: 'center' }); return true");
    screenshot("settings_cloud_card_warning");
}

TEST_F(CloudCard, ShowsTheFieldsOfEachProvider) {
    // Looked up among all elements by its label, whereas click() searches only buttons.
    main("document.querySelector('[aria-label=\"启用云盘账号与 NAS 远程存储直连\"]').click(); return true");
    ASSERT_EQ(main(click("查看 对象存储 预设")), Json(true));
    ASSERT_EQ(main(click("一键套用 Cloudflare R2 预设")), Json(true));
    // The card draws the preset's fields on its next render, not within the click.
    EXPECT_TRUE(Program::wait_until([&] { return main("return !!document.querySelector('[aria-label=\"对象存储 Bucket 名称\"]')") == Json(true); }, 5000));
    show_card("settings_cloud_card_s3");
    // Changes the protocol while the object store's fields are still on the card, which is when
    // leftovers could show.
    ASSERT_EQ(main(click("选择连接协议：自定义 HTTP 图床")), Json(true));
    // The wait also proves that the card has been redrawn; without it the two absence checks below
    // could read the old fields.
    EXPECT_TRUE(Program::wait_until([&] { return main("return !!document.querySelector('[aria-label=\"自定义图床认证请求头名称\"]')") == Json(true); }, 5000));
    // A custom host offers no pull of the clipboard history, so its button must be gone.
    EXPECT_EQ(main("return !!document.querySelector('[aria-label=\"从云盘或 NAS 拉取并合并剪贴板历史记录\"]')"), Json(false));
    EXPECT_EQ(main("return document.body.textContent.includes('R2 Secret Access Key')"), Json(false))
        << "an object store's labels are not a custom host's";
    show_card("settings_cloud_card_custom");
}

}  // namespace
}  // namespace corvane::e2e
