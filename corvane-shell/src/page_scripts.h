// The scripts the shell puts into every page before the page's own scripts run.
#pragma once

#include <string>

namespace corvane::shell {

// window.__CORVANE__: invoke/listen/__emit, the invoke key, the window label and the media base.
std::string bridge_script(const std::string& invoke_key, const std::string& window_label, const std::string& media_base);
// Native alert/confirm come from the web view's dialog signal; this script sends qualifying link
// clicks (http, https, mailto, tel; _blank or Ctrl/Shift) to the system opener.
std::string opener_script();

}  // namespace corvane::shell
