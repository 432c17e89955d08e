// Where updates come from and whom they must be signed by. Read by the update check and the
// update installation; tests point it at a peer on 127.0.0.1 with their own CA and key.
#pragma once

#include <string>
#include <vector>

namespace corvane::app {

struct UpdaterConfig {
    // The release manifest; https only.
    std::string manifest_url = "https://corvane.com/downloads/corvane-desktop/latest.json";
    // Opened for a manual download when the manifest names no usable page.
    std::string release_page_url = "https://corvane.com/corvane.html";
    // Base64 of the two-line minisign public-key file of the update-signing key.
    std::string public_key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUYxNUNFQzY4QTQyMjU5QgpSV1NiSlVLS3hzNFZuOFlXR1NJSWp4"
        "RHJjVUw3Z24xbjI5WDRmNjBkMzNoVi9MUHFBRkgwWmZDdAo=";
    // Off except in tests: lets the manifest and packages come from a loopback address.
    bool allow_loopback = false;
    // Trust anchors (PEM file) used instead of the system's, for a test CA. Empty: the system's.
    std::string extra_ca_file;
    // Installs a downloaded package: argv prefix, the package path is appended. No shell.
    std::vector<std::string> installer_command = {"pkexec", "dpkg", "-i"};
};

// A copy of the configuration in force. Any thread.
UpdaterConfig updater_config();
void set_updater_config(UpdaterConfig config);
// Under the test hook only: the manifest address and the CA file from the test's environment.
void apply_updater_test_seam();

}  // namespace corvane::app
