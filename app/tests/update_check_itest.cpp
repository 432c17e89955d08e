// The update check and the signed package against a real HTTPS peer on 127.0.0.1: a test CA made
// with openssl, a signing key made with minisign, python's TLS server serving the files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/platform/atomic_file.h"
#include "corvane/platform/ids.h"
#include "settings/minisign_verify.h"
#include "settings/update_check.h"
#include "settings/shell_hooks.h"
#include "settings/update_install.h"
#include "https_test_peer.h"
#include "state/app_state.h"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {

// The arguments are the served directory, the certificate and the key. Port 0 lets the system
// choose a free port, which the script prints; the flush matters because serve_forever does not
// return and a piped stdout would hold the line back. /status/503 answers with that code and no
// body, /big sends a little over 2 MiB of JSON, and other paths are files below the root.
const char* kServer = R"PY(
import http.server, ssl, sys, os
root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
class H(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k): super().__init__(*a, directory=root, **k)
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path.startswith('/status/'):
            self.send_response(int(self.path.split('/')[2].split('?')[0])); self.end_headers(); return
        if self.path.startswith('/big'):
            body = b'{"notes": "' + b'x' * (2 << 20) + b'"}'
            self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
            try: self.wfile.write(body)
            except OSError: pass  # the client stops reading at its cap
            return
        super().do_GET()
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(cert, key)
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// Returns the raw status of std::system, which is 0 only when the shell ran and the command
// succeeded. In an && chain the first failing step gives the status.
int sh(const std::string& command) { return std::system(command.c_str()); }

// One server, one signing key and one directory serve the whole suite, since making them is slow
// compared with a test. publish replaces a manifest of the same name, so a test that depends on a
// manifest's content publishes it first.
class UpdatePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The random suffix keeps runs at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("corvane-update-" + platform::new_uuid_hex());
        peer = new test::HttpsTestPeer;
        peer->start(dir, kServer);
        const std::string d = dir.string();
        // -W makes a secret key without a password, so the signing commands further on run without
        // a prompt.
        ASSERT_EQ(0, sh("cd " + d + " && minisign -G -W -p pub.key -s sec.key >/dev/null 2>&1"));
        // The body is 15 bytes long, the size that manifest_for states for the package.
        ASSERT_TRUE(platform::write_file_atomically(dir / "www/corvane-desktop_1.11.0_amd64.deb", "package v1.11.0"));
        // -t sets the trusted comment, which is signed too. minisign puts the signature beside the
        // package under the added suffix .minisig, where manifest_for reads it.
        ASSERT_EQ(0, sh("cd " + d + "/www && minisign -S -s ../sec.key -m corvane-desktop_1.11.0_amd64.deb "
                        "-t 'corvane 1.11.0' >/dev/null 2>&1"));
        // Same signature, other bytes.
        ASSERT_TRUE(platform::write_file_atomically(dir / "www/tampered_amd64.deb", "package v1.11.0!"));
    }
    static void TearDownTestSuite() {
        // The peer goes first because it was started on the directory removed next.
        delete peer;
        fs::remove_all(dir);
    }

    static std::string url(const std::string& path, const char* scheme = "https") { return peer->url(path, scheme); }
    static std::string file(const char* name) { return platform::read_file(dir / name).value(); }

    // ASSERT_TRUE needs a function returning void, and a failure here leaves only this helper: the
    // calling test runs on and fails at its own checks.
    static void publish(const std::string& name, const Json& manifest) {
        ASSERT_TRUE(platform::write_file_atomically(dir / "www" / name, manifest.dump()));
    }
    // The signature is the one made for the 1.11.0 package, whatever `package` names. Passing
    // tampered_amd64.deb therefore gives a well-formed signature from the right key over other
    // bytes.
    static Json manifest_for(const std::string& version, const std::string& package) {
        Json m = {{"version", version}, {"notes", ""}};
        m["platforms"][kUpdatePlatformKey] = {{"url", url("/" + package)},
                                              {"signature", file("www/corvane-desktop_1.11.0_amd64.deb.minisig")}};
        // The portable archive comes first, so taking the first asset without looking at the build
        // would show up in assetName. The two entries also use the two spellings of the address
        // key.
        m["assets"] = Json::array({{{"name", "corvane-desktop-1.11.0-x64-portable.tar.gz"}, {"url", url("/p.tgz")}},
                                   {{"name", package}, {"browser_download_url", url("/" + package)}, {"size", 15}}});
        return m;
    }
    // Settings under which the peer is accepted: loopback allowed, the test CA added and the
    // suite's own public key. Tests for refusals start from these and change one of them.
    UpdaterConfig config(const std::string& manifest) const {
        UpdaterConfig c;
        c.manifest_url = url(manifest);
        c.allow_loopback = true;
        c.extra_ca_file = (dir / "ca.pem").string();
        std::string pub = file("pub.key");
        c.public_key = pub;
        // The command `true` does nothing and exits with 0, so an install succeeds without
        // touching the system.
        c.installer_command = {"true"};
        return c;
    }

    // SetUpTestSuite is static and runs before any fixture object exists, so what it makes has to
    // be static as well.
    static inline fs::path dir;
    static inline test::HttpsTestPeer* peer = nullptr;
};

}  // namespace

TEST_F(UpdatePeer, NewerSignedReleaseIsOfferedWithThePackageForThisPlatform) {
    // The skip is decided in the test body, after SetUpTestSuite has already run.
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    // The leading v is dropped from latestVersion, and the empty notes are replaced by the stock
    // text that names the version.
    publish("latest.json", manifest_for("v1.11.0", "corvane-desktop_1.11.0_amd64.deb"));
    auto r = check_for_updates(config("/latest.json"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->currentVersion, "1.10.3");
    EXPECT_EQ(r->latestVersion, "1.11.0");
    EXPECT_TRUE(r->hasUpdate);
    EXPECT_EQ(r->notes, "发现新版本 v1.11.0，可前往官网下载最新安装包");
    EXPECT_EQ(r->assetName, "corvane-desktop_1.11.0_amd64.deb");
    EXPECT_EQ(r->assetUrl, url("/corvane-desktop_1.11.0_amd64.deb"));
    EXPECT_EQ(r->assetSize, 15u);

    auto update = find_signed_update(config("/latest.json"));
    // The result has two layers: the outer one is empty on an error, the inner one when there is
    // no newer release. Both are tested before `**update` is used.
    ASSERT_TRUE(update && *update) << (update ? "none" : update.error());
    auto package = download_signed_update(**update, config("/latest.json"));
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(*package, "package v1.11.0");
    EXPECT_TRUE(install_signed_update(**update, *package, config("/latest.json")));
}

TEST_F(UpdatePeer, TamperedPackageOrForeignKeyIsRefused) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    publish("tampered.json", manifest_for("1.11.0", "tampered_amd64.deb"));
    // Finding the update succeeds although the package is bad, because the signature is held
    // against the bytes only once they are downloaded.
    auto update = find_signed_update(config("/tampered.json"));
    ASSERT_TRUE(update && *update);
    auto package = download_signed_update(**update, config("/tampered.json"));
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "signature verification failed");

    publish("latest.json", manifest_for("1.11.0", "corvane-desktop_1.11.0_amd64.deb"));
    auto foreign = config("/latest.json");
    // The default configuration's key replaces the suite's. The package itself is intact here, so
    // the refusal is about who signed it and has its own text.
    foreign.public_key = UpdaterConfig{}.public_key;
    auto good = find_signed_update(foreign);
    ASSERT_TRUE(good && *good);
    auto refused = download_signed_update(**good, foreign);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "signature made with another key");
}

TEST_F(UpdatePeer, StatusesAndTransportFailuresGiveTheirTexts) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    // A 404 counts as "nothing published" and gives an up-to-date result, while another bad status
    // such as the 503 below is an error.
    auto not_found = check_for_updates(config("/missing.json"));
    ASSERT_TRUE(not_found) << not_found.error();
    EXPECT_FALSE(not_found->hasUpdate);
    EXPECT_EQ(not_found->notes, "当前已是最新版本 v1.10.3");
    EXPECT_EQ(not_found->releaseUrl, "https://corvane.com/corvane.html");

    auto unavailable = check_for_updates(config("/status/503"));
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), "更新服务器响应异常 (HTTP 503)");

    auto big = check_for_updates(config("/big"));
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("检查更新失败，请确认网络连接正常 (response larger than")) << big.error();

    // The suffix is left out of the comparison, so 1.10.3-beta.2 equals the running 1.10.3 and is
    // not an update, yet latestVersion still shows it in full.
    publish("current.json", manifest_for("1.10.3-beta.2", "corvane-desktop_1.11.0_amd64.deb"));
    auto same = check_for_updates(config("/current.json"));
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(same->hasUpdate);
    EXPECT_EQ(same->latestVersion, "1.10.3-beta.2");
    auto none = find_signed_update(config("/current.json"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // The three cases from here each change one setting. A manifest that was not there would read
    // as up to date, so a failure comes from the connection or address and not from a missing
    // file.
    auto untrusted = config("/latest.json");
    untrusted.extra_ca_file.clear();  // the system's anchors do not know the test CA
    auto tls = check_for_updates(untrusted);
    ASSERT_FALSE(tls);
    EXPECT_TRUE(tls.error().starts_with("检查更新失败，请确认网络连接正常 (")) << tls.error();

    auto loopback = config("/latest.json");
    loopback.allow_loopback = false;  // the default
    EXPECT_FALSE(check_for_updates(loopback));

    auto plain = config("/latest.json");
    plain.manifest_url = url("/latest.json", "http");
    EXPECT_FALSE(check_for_updates(plain));
}

TEST_F(UpdatePeer, LegacyAndPrehashedSignaturesVerifyAndCommentsAreBound) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    const std::string d = dir.string();
    ASSERT_TRUE(platform::write_file_atomically(dir / "blob", "some bytes"));
    // -l asks for the legacy form, which signs the bytes themselves; the default form signs their
    // hash. -x gives each signature its own file, so both exist for the same blob.
    ASSERT_EQ(0, sh("cd " + d + " && minisign -S -l -s sec.key -m blob -x blob.legacy >/dev/null 2>&1 && "
                    "minisign -S -s sec.key -m blob -x blob.hashed >/dev/null 2>&1"));
    const std::string pub = file("pub.key");
    EXPECT_TRUE(verify_minisign("some bytes", file("blob.legacy"), pub));
    EXPECT_TRUE(verify_minisign("some bytes", file("blob.hashed"), pub));
    EXPECT_FALSE(verify_minisign("some bytez", file("blob.legacy"), pub));

    // The Base64 forms that a manifest and the configuration carry.
    auto b64 = [](const std::string& s) {
        static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Three bytes become four characters, and a short last group is padded with '='. "Ma"
        // gives v = 0x4D6100, whose six-bit parts 19, 22 and 4 read "TWE", followed by one '='.
        for (std::size_t i = 0; i < s.size(); i += 3) {
            // Without the cast, a byte from 0x80 up could be negative as a char and spill ones
            // over the higher bits.
            unsigned v = static_cast<unsigned char>(s[i]) << 16;
            if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
            if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
            out += t[(v >> 18) & 63];
            out += t[(v >> 12) & 63];
            out += i + 1 < s.size() ? t[(v >> 6) & 63] : '=';
            out += i + 2 < s.size() ? t[v & 63] : '=';
        }
        return out;
    };
    EXPECT_TRUE(verify_minisign("some bytes", b64(file("blob.hashed")), b64(pub)));

    std::string forged = file("blob.hashed");
    // The newline in the search text passes over the first line, "untrusted comment: ", which
    // contains the same words. The search text is 18 characters long, so at + 18 is where the
    // comment's own text begins.
    auto at = forged.find("\ntrusted comment: ");
    forged.insert(at + 18, "x");
    // The signature over the blob still holds, so it is the second signature, the one covering the
    // trusted comment, that fails.
    auto r = verify_minisign("some bytes", forged, pub);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "trusted comment verification failed");
}

TEST_F(UpdatePeer, InstallRefusesATamperedPackageBeforePreparingForExit) {
    if (!std::getenv("CORVANE_TEST_WORLD")) GTEST_SKIP() << "needs the test world";
    auto state = init_app_state(dir / "state-config", dir / "state-data", false);
    int prepared = 0;
    ExitPreparationHooks hooks;
    // Counts how often the app is prepared for exit, which is the step that must wait for a
    // verified package.
    hooks.stop_active_recordings = [&](AppState&) { ++prepared; };
    set_exit_preparation_hooks(hooks);

    publish("tampered.json", manifest_for("1.11.0", "tampered_amd64.deb"));
    auto refused = install_app_update(*state, config("/tampered.json"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "下载更新包失败: signature verification failed");
    EXPECT_EQ(prepared, 0) << "nothing is stopped for a package that is refused";

    // Being up to date is a success carrying a text, not an error, and no installer runs.
    publish("current.json", manifest_for("1.10.3", "corvane-desktop_1.11.0_amd64.deb"));
    auto current = install_app_update(*state, config("/current.json"));
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(*current, "当前已是最新版本 v1.10.3");

    publish("latest.json", manifest_for("1.11.0", "corvane-desktop_1.11.0_amd64.deb"));
    auto failing = config("/latest.json");
    // `false` exits with 1, so the download and signature pass and only the installer fails. The
    // count of 1 shows that preparation happens between the two, and that neither earlier call
    // reached it.
    failing.installer_command = {"false"};
    auto not_installed = install_app_update(*state, failing);
    ASSERT_FALSE(not_installed);
    EXPECT_TRUE(not_installed.error().starts_with("安装更新失败: ")) << not_installed.error();
    EXPECT_EQ(prepared, 1);

    bool restarted = false;
    // The third hook is the restart, called after a successful install; here it only sets a flag.
    set_shell_hooks(ShellHooks{{}, {}, [&] { restarted = true; }});
    EXPECT_TRUE(install_app_update(*state, config("/latest.json")));
    EXPECT_TRUE(restarted);
    // Both sets of hooks refer to locals of this test, so they are cleared before those go out of
    // scope.
    set_shell_hooks({});
    set_exit_preparation_hooks({});
}
