// The upload transports and commands against real peers on 127.0.0.1 started here: lighttpd's
// WebDAV module behind Basic authentication, an S3 fake that recomputes every signature with
// botocore the way S3 checks it, and a receiver of multipart posts that records headers and parts.
// The secret lives in the real Secret Service of the test world.
#include <gtest/gtest.h>

#include "commands/upload.h"
#include "settings/settings_secrets.h"
#include "state/app_secrets.h"
#include "upload/upload_config.h"
#include "upload_peers.h"

namespace {

// This needs /dav/corvane to be absent at the start. The other test of this suite that stores over
// WebDAV uses a prefix of its own, so it does not create that folder.
TEST_F(UploadPeers, WebdavMakesMissingFoldersAndStoresTheBytesExactly) {
    // The zero bytes and 0xff show up a transport that treats the body as text or stops at a
    // terminator.
    const std::string gif = bytes_of({'G', 'I', 'F', '8', '9', 'a', 0, 1, 0xff, 0x00, 0x3b});
    const auto link = upload_object(*client, webdav_config(), kDavPassword, "gifs", "a 1.gif", "image/gif", gif);
    ASSERT_TRUE(link) << link.error();
    // The space is percent-encoded in the link, while the file on disk has the plain name, so the
    // server decoded what the client encoded.
    EXPECT_EQ(*link, dav.url("/dav/corvane/gifs/a%201.gif"));
    EXPECT_EQ(read_file(dir / "root" / "dav" / "corvane" / "gifs" / "a 1.gif"), gif);

    const auto back = fetch_object(*client, webdav_config(), kDavPassword, "gifs", "a 1.gif");
    ASSERT_TRUE(back) << back.error();
    // The fallback text turns an absent object into a readable mismatch instead of a read from an
    // empty optional.
    EXPECT_EQ(back->value_or("<absent>"), gif);
    const auto missing = fetch_object(*client, webdav_config(), kDavPassword, "gifs", "none.gif");
    // The result has two layers: a 404 is a success that holds no object, while other refusals,
    // such as the 401 in the next test, are errors.
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());

    // The folders exist now: a second object goes up with one PUT, and a public base shapes the link.
    auto config = webdav_config();
    // The base keeps its spelling and loses its trailing slashes, then prefix, folder and name
    // follow. The /dav of the endpoint is not part of the public link, though the PUT still goes
    // to the endpoint.
    config.publicBaseUrl = "HTTPS://Cdn.Example.com//";
    const auto second_link = upload_object(*client, config, kDavPassword, "gifs", "截图 1.png", "image/png", "png");
    ASSERT_TRUE(second_link) << second_link.error();
    EXPECT_EQ(*second_link, "HTTPS://Cdn.Example.com/corvane/gifs/%E6%88%AA%E5%9B%BE%201.png");
    // The whole conversation in order. The folders are made from the outside in, since a server
    // refuses MKCOL when the parent is missing, and then the PUT is repeated. The file names
    // appear percent-encoded, as they were sent.
    EXPECT_EQ(dav_lines(), (std::vector<std::string>{"PUT /dav/corvane/gifs/a%201.gif 409", "MKCOL /dav/corvane/ 201",
                                                    "MKCOL /dav/corvane/gifs/ 201", "PUT /dav/corvane/gifs/a%201.gif 201",
                                                    "GET /dav/corvane/gifs/a%201.gif 200",
                                                    "GET /dav/corvane/gifs/none.gif 404",
                                                    "PUT /dav/corvane/gifs/%E6%88%AA%E5%9B%BE%201.png 201"}))
        << "MKCOL only after the first 409, never once the folders exist";
}

TEST_F(UploadPeers, WebdavRefusalsAreReportedWithoutTheSecret) {
    struct Case { std::string user, password, message; };
    // One row has a wrong password, the other a user name of nothing but spaces with the right
    // password. Both are sent to the server and have to give the same message.
    const Case cases[] = {
        {kDavUser, "wrong", "WebDAV 上传失败（HTTP 401 Unauthorized），请检查目录权限与账号密码"},
        {"   ", kDavPassword, "WebDAV 上传失败（HTTP 401 Unauthorized），请检查目录权限与账号密码"},
    };
    for (const auto& c : cases) {
        auto config = webdav_config();
        config.accessKeyOrUser = c.user;
        // An empty folder adds no segment and no double slash: the path is /dav/corvane/x.png.
        const auto link = upload_object(*client, config, c.password, "", "x.png", "image/png", "x");
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error(), c.message);
        expect_clean(link.error());
    }
    EXPECT_EQ(dav_lines(), (std::vector<std::string>{"PUT /dav/corvane/x.png 401", "PUT /dav/corvane/x.png 401"}))
        << "no MKCOL after a refusal";
    // Missing credentials do not stop a fetch from being sent; the server's 401 is what fails it.
    // This request comes after the marker of dav_lines(), so its log line is left for the next
    // caller, and FileBodiesStreamToEveryTransport discards such leftovers before it starts.
    const auto fetched = fetch_object(*client, [] { auto c = webdav_config(); c.accessKeyOrUser = ""; return c; }(),
                                      "", "", "x.png");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "WebDAV 拉取失败（HTTP 401 Unauthorized），请检查账号权限");

    auto closed = webdav_config();
    // With no listener on the port the connection itself fails and there is no HTTP status to
    // report, so a different message is due.
    closed.endpoint = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/dav";
    const auto unreachable = upload_object(*client, closed, kDavPassword, "", "x.png", "image/png", "x");
    ASSERT_FALSE(unreachable);
    // Just the fixed beginning is compared; the detail after the bracket is left open.
    EXPECT_TRUE(unreachable.error().starts_with("连接 WebDAV 服务失败，请检查网络与地址 (")) << unreachable.error();
}

TEST_F(UploadPeers, S3SignaturesHoldForBothAddressingStyles) {
    struct Case { bool path_style; std::string host, path; };
    // With path style the bucket is a path segment and the host stays localhost. Without it the
    // bucket moves in front of the host in lower case and leaves the path. The port belongs to the
    // expected host because the Host header carries it.
    const Case cases[] = {
        {true, "localhost:" + std::to_string(s3.port), "/s3/Photos/corvane/%E6%88%AA%E5%9B%BE%201.png"},
        {false, "photos.localhost:" + std::to_string(s3.port), "/s3/corvane/%E6%88%AA%E5%9B%BE%201.png"},
    };
    const std::string body = bytes_of({0x89, 'P', 'N', 'G', 0, 0xff});
    for (const auto& c : cases) {
        // Each round starts a new log, so the three records below are this round's PUT and two
        // GETs.
        fs::remove(s3.log);
        const auto link = upload_object(*client, s3_config(c.path_style), kS3Secret, "", "截图 1.png", "image/png", body);
        ASSERT_TRUE(link) << link.error();
        EXPECT_EQ(*link, "http://" + c.host + c.path);
        const auto back = fetch_object(*client, s3_config(c.path_style), kS3Secret, "", "截图 1.png");
        ASSERT_TRUE(back) << back.error();
        // The fake files objects under host plus path, so the second style cannot read back what
        // the first one stored.
        EXPECT_EQ(back->value_or("<absent>"), body);
        const auto missing = fetch_object(*client, s3_config(c.path_style), kS3Secret, "", "none.png");
        ASSERT_TRUE(missing) << missing.error();
        EXPECT_FALSE(missing->has_value());
        const auto seen = s3.records();
        // A fatal check, because the lines below index into the list.
        ASSERT_EQ(seen.size(), 3u);
        for (const auto& r : seen) {
            // A null fault means the fake computed the same signature. This holds for the GET of
            // the missing object too, since the fake verifies before it looks the object up and
            // answers 404.
            EXPECT_TRUE(r["fault"].is_null()) << r.dump();
            EXPECT_EQ(r["host"], c.host);
        }
        EXPECT_EQ(seen[0]["path"], c.path);
        EXPECT_EQ(seen[0]["contentType"], "image/png");
    }
}

TEST_F(UploadPeers, S3RefusalsAndChecksBeforeTheNetwork) {
    // The fake signs with the real secret and gets a different signature, so it answers 403.
    // Upload and fetch have separate messages for it.
    const auto wrong = upload_object(*client, s3_config(true), "not-the-secret", "", "a.png", "image/png", "x");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "对象存储上传失败（HTTP 403 Forbidden），请检查存储桶、区域与访问密钥");
    const auto wrong_get = fetch_object(*client, s3_config(true), "not-the-secret", "", "a.png");
    ASSERT_FALSE(wrong_get);
    EXPECT_EQ(wrong_get.error(), "对象存储拉取失败（HTTP 403 Forbidden），请检查存储桶与密钥");
    expect_clean(wrong.error());

    // The two refused requests above were recorded, so they have to go before the log can prove
    // that the cases below sent nothing.
    fs::remove(s3.log);
    struct Case { void (*change)(ImageUploadConfig&); std::string secret, message; };
    // Each row spoils one thing in a setup that otherwise works, so the message can be traced to
    // it. A user name inside the endpoint gives the same message as a wrong scheme, and a query
    // string is refused here although the custom host allows one.
    const Case cases[] = {
        {[](ImageUploadConfig& c) { c.bucket = "my bucket"; }, kS3Secret, "S3 存储桶名称无效"},
        {[](ImageUploadConfig&) {}, "", "请填写完整的 Access Key 与 Secret Key"},
        {[](ImageUploadConfig& c) { c.endpoint = "http://key@localhost/"; }, kS3Secret, "云盘 / NAS 服务地址必须以 https:// 或 http:// 开头"},
        {[](ImageUploadConfig& c) { c.endpoint = "http://localhost/s3?x=1"; }, kS3Secret, "图床服务地址不能包含查询参数或片段标识"},
        {[](ImageUploadConfig& c) { c.provider = UploadProvider::None; }, kS3Secret, "请先在「设置 → 云盘账号与 NAS」中选择存储协议"},
    };
    for (const auto& c : cases) {
        auto config = s3_config(true);
        c.change(config);
        const auto link = upload_object(*client, config, c.secret, "", "a.png", "image/png", "x");
        ASSERT_FALSE(link) << c.message;
        EXPECT_EQ(link.error(), c.message);
    }
    EXPECT_TRUE(s3.records().empty()) << "refused before any request";
}

TEST_F(UploadPeers, CustomHostPostsOnePartAndReadsTheLink) {
    auto config = custom_config("/json?k=v");
    config.customFormField = "image";
    config.customHeaderName = "X-API-Key";
    // The blanks around the token are trimmed before it becomes a header value, and the folder
    // name has no effect on the form or the link. The receiver builds its link from the file name
    // it was sent, so the %20 shows that the name arrived whole.
    const auto link = upload_object(*client, config, "  tok-123 ", "ignored", "shot 1.png", "image/png", "PNGDATA");
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(*link, "https://img.example/shot%201.png");
    auto seen = receiver.records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/json?k=v") << "the query string is the user's and goes along";
    EXPECT_EQ(seen[0]["headers"]["x-api-key"], "tok-123");
    // A named header takes the place of Authorization; the token is not sent twice.
    EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
    // The string is spelled out here, so a change of the client's agent string needs a change in
    // this line too.
    EXPECT_EQ(seen[0]["headers"]["user-agent"], "Corvane-Desktop/1.10.3");
    ASSERT_EQ(seen[0]["parts"].size(), 1u);
    // The receiver logs the content as hex, two digits per byte: P is 50, N is 4e, G is 47, and so
    // on through PNGDATA.
    EXPECT_EQ(seen[0]["parts"][0], (Json{{"name", "image"}, {"filename", "shot 1.png"}, {"type", "image/png"},
                                         {"hex", "504e4744415441"}}));

    // Each row sets either link or message, and the loop picks its checks by which one is there.
    struct Case { std::string path, secret, header; std::optional<std::string> link, message; };
    // A header name without a secret sends no header at all. /html answers 200 but holds no link,
    // which counts as a failure; /full has a link in its body, but the 413 wins. The line break
    // inside the last token is not at an end, so trimming cannot remove it and the token is
    // refused.
    const Case cases[] = {
        {"/plain", "", "X-API-Key", "https://img.example/plain.png", std::nullopt},
        {"/plain", "tok-123", "", "https://img.example/plain.png", std::nullopt},
        {"/html", "", "", std::nullopt, std::string(kCustomHostNoLink)},
        {"/full", "", "", std::nullopt, "自定义图床上传失败（HTTP 413 Payload Too Large），请检查接口参数与鉴权密钥"},
        {"/plain", "tok\n123", "", std::nullopt, "云存储/图床鉴权密钥包含无效控制字符或换行，请重新输入"},
    };
    for (const auto& c : cases) {
        fs::remove(receiver.log);
        auto cfg = custom_config(c.path);
        cfg.customHeaderName = c.header;
        const auto got = upload_object(*client, cfg, c.secret, "", "a.png", "image/png", "x");
        if (c.link) {
            ASSERT_TRUE(got) << c.path << ": " << got.error();
            EXPECT_EQ(*got, *c.link);
            const auto headers = receiver.records().at(0)["headers"];
            // The successful row that has a secret leaves the header name empty, so the token is
            // expected in Authorization.
            if (c.secret.empty()) {
                EXPECT_FALSE(headers.contains("x-api-key") || headers.contains("authorization")) << headers.dump();
            } else {
                EXPECT_EQ(headers["authorization"], c.secret) << "no scheme word is added";
            }
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error(), *c.message);
            expect_clean(got.error());
        }
    }
    // A custom host offers no way to read an object back, so a fetch fails with a fixed message.
    const auto fetched = fetch_object(*client, custom_config("/json"), "", "", "a.png");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), kCustomHostCannotFetch);
    // A type without a slash cannot go into the form, so the upload fails while the form is being
    // built.
    const auto bad_type = upload_object(*client, custom_config("/json"), "", "", "a.png", "image png", "x");
    ASSERT_FALSE(bad_type);
    EXPECT_TRUE(bad_type.error().starts_with("构建上传表单失败: ")) << bad_type.error();
}

// A video goes up from its file in chunks: after a 409 the body is sent again from its start, S3
// hashes it in a first pass (botocore checks the hash), and the custom host gets it as its part.
TEST_F(UploadPeers, FileBodiesStreamToEveryTransport) {
    // 3,145,745 bytes. The count is odd, so with any even chunk size the last chunk is a partial
    // one.
    std::string video(3 * 1024 * 1024 + 17, '\0');
    // Takes the low byte of i * 7919 / 8, so neighbouring bytes differ and the body holds zeros
    // and high values: i = 1 gives 989, which is stored as 0xDD.
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>((i * 7919) >> 3);
    const fs::path file = dir / "clip.mp4";
    ASSERT_TRUE(platform::write_file_atomically(file, video));
    auto dav_cfg = webdav_config();
    // A new prefix guarantees that the folders are missing, which is what forces the 409 and the
    // second sending of the body.
    dav_cfg.pathPrefix = "stream-" + platform::new_uuid_hex().substr(0, 6);
    struct Case { ImageUploadConfig config; std::string secret; };
    const Case cases[] = {{dav_cfg, kDavPassword}, {s3_config(true), kS3Secret}, {custom_config("/json"), ""}};
    (void)dav_lines();
    for (const auto& c : cases) {
        fs::remove(s3.log);
        fs::remove(receiver.log);
        auto body = UploadBody::of_file(file);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(body->size(), video.size());
        const auto link = upload_object(*client, c.config, c.secret, "videos", "clip.mp4", "video/mp4", *body);
        ASSERT_TRUE(link) << link.error();
        switch (c.config.provider) {
            case UploadProvider::Webdav:
                // Read from lighttpd's folder on disk, so the check does not depend on
                // fetch_object.
                EXPECT_EQ(read_file(dir / "root" / "dav" / dav_cfg.pathPrefix / "videos" / "clip.mp4"), video);
                EXPECT_EQ(dav_lines(), (std::vector<std::string>{
                                           "PUT /dav/" + dav_cfg.pathPrefix + "/videos/clip.mp4 409",
                                           "MKCOL /dav/" + dav_cfg.pathPrefix + "/ 201",
                                           "MKCOL /dav/" + dav_cfg.pathPrefix + "/videos/ 201",
                                           "PUT /dav/" + dav_cfg.pathPrefix + "/videos/clip.mp4 201"}));
                break;
            case UploadProvider::S3Compatible: {
                const auto seen = s3.records();
                // One request: the pass that computes the hash reads the file without sending
                // anything.
                ASSERT_EQ(seen.size(), 1u);
                EXPECT_TRUE(seen[0]["fault"].is_null()) << seen[0].dump();
                EXPECT_EQ(seen[0]["length"], video.size());
                const auto back = fetch_object(*client, c.config, c.secret, "videos", "clip.mp4");
                ASSERT_TRUE(back && *back);
                // Compared as a bool so that a mismatch does not print megabytes of binary data.
                EXPECT_EQ(**back == video, true);
                break;
            }
            // Of the three cases only the custom host is left for this branch.
            default: {
                const auto seen = receiver.records();
                ASSERT_EQ(seen.size(), 1u);
                EXPECT_EQ(seen[0]["parts"][0]["type"], "video/mp4");
                // Two hex digits per byte make 6,291,490 characters. Length and the first 32 bytes
                // are checked here, not the whole content.
                EXPECT_EQ(seen[0]["parts"][0]["hex"].get<std::string>().size(), video.size() * 2);
                EXPECT_EQ(seen[0]["parts"][0]["hex"].get<std::string>().substr(0, 64), encode_hex_lower(video.substr(0, 32)));
            }
        }
    }
    // A file that shrinks once its size was taken fails as a read, not as the network.
    auto body = UploadBody::of_file(file);
    ASSERT_TRUE(body);
    // The body still stands for 3,145,745 bytes while the file now ends after 1000, so the
    // announced length cannot be met.
    fs::resize_file(file, 1000);
    // The folders of this prefix exist from the first round, so no MKCOL is needed before the body
    // is read.
    const auto cut = upload_object(*client, dav_cfg, kDavPassword, "videos", "cut.mp4", "video/mp4", *body);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "读取媒体文件失败: 文件在上传途中变短");
    // A file that does not exist already fails when the body is made, before there is an upload.
    const auto missing = UploadBody::of_file(dir / "none.mp4");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("读取媒体文件失败: ")) << missing.error();
}

TEST_F(UploadPeers, ARedirectIsAFailureAndReachesNoOtherHost) {
    // The receiver answers 307 with the second receiver's /json as its target. A client that
    // followed would repeat the POST with its body there and get a link, so the upload would
    // wrongly look successful.
    auto config = custom_config("/redirect");
    const auto got = upload_object(*client, config, "tok-123", "", "a.png", "image/png", "secret bytes");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "自定义图床上传失败（HTTP 307 Temporary Redirect），请检查接口参数与鉴权密钥");
    // SetUp removed the second receiver's log, so an empty list means that no POST reached it.
    EXPECT_TRUE(second.records().empty()) << "neither the body nor the token went to the second host";
}

// The commands through the real keyring and the WebDAV peer.
class UploadCommands : public UploadPeers {
protected:
    void SetUp() override {
        UploadPeers::SetUp();
        if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
        // Each test has its own folder, so settings saved by one are not loaded by the next. The
        // environment is set before init_app_state, so that whatever it looks up there already
        // points below this root.
        root = dir / platform::new_uuid_hex();
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
        state = init_app_state(root / "config", root / "data", false);
        // The keyring outlives a test and its folder. Removing the entry before as well as after
        // keeps a leftover of an interrupted run from being taken for a stored secret.
        delete_secret(kImageUploadSecretEntry);
        // The listener holds a pointer to this fixture, so TearDown has to replace it before the
        // object goes away.
        set_event_listener([this](std::string_view name, const Json& payload) {
            if (name == "settings-updated") events.push_back(payload);
        });
    }
    void TearDown() override {
        delete_secret(kImageUploadSecretEntry);
        set_event_listener({});
        state.reset();
    }
    // Finds the handler by name in the command table and runs it on this test's state. The
    // arguments can be moved inside the loop because the first match returns.
    CommandResult call(std::string_view name, Json args) {
        for (auto& row : upload_commands())
            if (row.name == name) return row.handler(*state, CommandArgs(std::string(name), std::move(args)));
        return fail("no such command");
    }
    Json dav_config_json() {
        Json c = json_write(webdav_config());
        // The padding is two spaces in front and an ideographic space behind, so trimming has to
        // know more than ASCII blanks. The prefix below loses its blanks but keeps its slashes in
        // the saved record.
        c["endpoint"] = "  " + dav.url("/dav") + "\u3000";
        c["pathPrefix"] = " /tests/ ";
        return c;
    }
    fs::path root;
    std::unique_ptr<AppState> state;
    std::vector<Json> events;
};

TEST_F(UploadCommands, SavedSecretLivesOnlyInTheKeyringAndTheTestUploadsABlueSquare) {
    // A new secret is refused without this consent, as the last row of refusals in the next test
    // shows.
    state->privacy_consent.lock_ignoring_poison()->accepted = true;
    const auto saved = call("save_image_upload_config", Json{{"config", dav_config_json()}, {"secret", "  " + std::string(kDavPassword) + "\n"}});
    ASSERT_TRUE(saved) << saved.error();
    const Json record = *saved;
    EXPECT_EQ(record["endpoint"], dav.url("/dav"));
    EXPECT_EQ(record["pathPrefix"], "/tests/");
    EXPECT_EQ(record["hasSecret"], true);
    EXPECT_EQ(read_secret(kImageUploadSecretEntry), kDavPassword);
    // The settings file may say that a secret exists but must not contain it. The search below
    // includes the space after the colon, so it depends on how the file is formatted.
    const std::string settings_text = read_file(root / "config" / "settings.json");
    EXPECT_EQ(settings_text.find(kDavPassword), std::string::npos);
    EXPECT_NE(settings_text.find("\"hasSecret\": true"), std::string::npos) << settings_text;
    // One save sends one event, and its payload carries the same record that the command returned.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["imageUpload"], record);

    // Called without arguments, so it works from the configuration and the secret saved above.
    const auto tested = call("test_image_upload_config", Json::object());
    ASSERT_TRUE(tested) << tested.error();
    const Json result = *tested;
    EXPECT_EQ(result["copiedToClipboard"], false);
    EXPECT_EQ(result["provider"], "webdav");
    // The name is generated, so its two ends are checked and the rest is taken over to build the
    // expected URL, the Markdown link and the path on disk.
    const std::string name = result["fileName"];
    EXPECT_TRUE(name.starts_with("Corvane_Test_") && name.ends_with(".png")) << name;
    // The saved prefix /tests/ joins without doubled slashes: /dav/tests/ and then the name.
    EXPECT_EQ(result["url"], dav.url("/dav/tests/" + name));
    EXPECT_EQ(result["formattedLink"], "![Test](" + dav.url("/dav/tests/" + name) + ")");
    const std::string png = read_file(dir / "root" / "dav" / "tests" / name);
    EXPECT_EQ(result["byteSize"], png.size());
    const auto decoded = platform::decode_own_image_frame(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 16u);
    ASSERT_EQ(decoded->height, 16u);
    // Four bytes make a pixel, so a 16 by 16 frame takes 256 steps, and each pixel has to have the
    // same opaque colour.
    for (std::size_t i = 0; i < decoded->pixels.size(); i += 4)
        ASSERT_EQ(std::vector<std::uint8_t>(decoded->pixels.begin() + i, decoded->pixels.begin() + i + 4),
                  (std::vector<std::uint8_t>{0x08, 0x50, 0xE0, 0xFF}));

    // A blank secret keeps the stored one; a clear removes it even when a new one comes along.
    const auto kept = call("save_image_upload_config", Json{{"config", dav_config_json()}, {"secret", "   "}});
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["hasSecret"], true);
    const auto cleared = call("save_image_upload_config",
                              Json{{"config", dav_config_json()}, {"secret", "new"}, {"clearSecret", true}});
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["hasSecret"], false);
    EXPECT_FALSE(read_secret(kImageUploadSecretEntry).has_value());
    const auto refused = call("test_image_upload_config", Json::object());
    ASSERT_FALSE(refused);
    // Clearing the secret left the configuration in place, so the upload is still tried and it is
    // the server that refuses it. With S3 a missing secret is caught before any request.
    EXPECT_EQ(refused.error(), "WebDAV 上传失败（HTTP 401 Unauthorized），请检查目录权限与账号密码");
}

TEST_F(UploadCommands, SaveNormalisesAndRefusesBadInputWithoutTouchingAnything) {
    const auto defaults = call("save_image_upload_config", Json{{"config", Json::object()}});
    ASSERT_TRUE(defaults) << defaults.error();
    // An empty object stands for the defaults in every field, so the record equals a newly made
    // configuration.
    EXPECT_EQ(*defaults, json_write(ImageUploadConfig{}));

    // The ftp address passes because enabled is false; the same address with enabled set to true
    // is the first refusal below. A blank region falls back to auto.
    const auto trimmed = call("save_image_upload_config",
                              Json{{"config", {{"region", "   "}, {"customFormField", ""}, {"pathPrefix", " /a/b/ "},
                                               {"enabled", false}, {"endpoint", "ftp://nas/"}}}});
    ASSERT_TRUE(trimmed) << trimmed.error();
    EXPECT_EQ((*trimmed)["region"], "auto");
    EXPECT_EQ((*trimmed)["customFormField"], "file");
    EXPECT_EQ((*trimmed)["pathPrefix"], "/a/b/");
    // Drops the events of the two good saves, so the list can show that the refused ones sent
    // none.
    events.clear();

    // A row without a secret leaves the key out of the arguments altogether, which is not the same
    // input as a blank one.
    struct Case { Json config; std::optional<std::string> secret; std::string message; };
    // No consent is given in this test. The two malformed tokens still get the message about the
    // token, so that check comes before the one for consent, which the well-formed secret in the
    // last row runs into.
    const Case cases[] = {
        {{{"enabled", true}, {"endpoint", "ftp://nas/"}}, std::nullopt, "云盘 / NAS 服务地址必须以 https:// 或 http:// 开头"},
        {{{"publicBaseUrl", "cdn.example.com"}}, std::nullopt, "自定义访问域名必须以 https:// 或 http:// 开头"},
        // Links are shared: a base carrying credentials would hand them to everyone.
        {{{"publicBaseUrl", "https://bob:pw@cdn.example.com/img"}}, std::nullopt, std::string(kUploadPublicBaseUserInfo)},
        {{{"publicBaseUrl", " http://token@cdn.example.com"}}, std::nullopt, std::string(kUploadPublicBaseUserInfo)},
        {{{"customHeaderName", "X API"}}, std::nullopt, std::string(kCustomHeaderNameRefused)},
        {{{"customHeaderName", "X-Key:"}}, std::nullopt, std::string(kCustomHeaderNameRefused)},
        {{{"provider", "custom_http"}}, "tok\n123", std::string(kUploadSecretRefused)},
        {{{"provider", "custom_http"}}, "tökén", std::string(kUploadSecretRefused)},
        {{{"provider", "webdav"}}, "has secret", "请先同意隐私声明后再保存图床密钥"},
    };
    for (const auto& c : cases) {
        Json args{{"config", c.config}};
        if (c.secret) args["secret"] = *c.secret;
        const auto got = call("save_image_upload_config", args);
        ASSERT_FALSE(got) << c.config.dump();
        EXPECT_EQ(got.error(), c.message);
    }
    EXPECT_TRUE(events.empty()) << "nothing saved after a refusal";
    EXPECT_FALSE(read_secret(kImageUploadSecretEntry).has_value());
    // The stored settings still hold the prefix of the last good save, so a refusal left them
    // unchanged.
    EXPECT_EQ(load_settings_snapshot(*state).imageUpload.pathPrefix, "/a/b/");

    // Provider names have to match exactly: capitals and a short form are refused, while webdav is
    // accepted just below.
    for (const char* word : {"WEBDAV", "s3"}) {
        const auto got = call("save_image_upload_config", Json{{"config", {{"provider", word}}}});
        EXPECT_FALSE(got) << word;
    }
    // Without consent a save that brings no secret still works, and reports no secret.
    const auto without = call("save_image_upload_config", Json{{"config", {{"provider", "webdav"}}}});
    ASSERT_TRUE(without);
    EXPECT_EQ((*without)["hasSecret"], false);
}

}  // namespace
