// A small HTTP/1.1 server on 127.0.0.1 that serves media files to <video> and <audio>, which
// WebKitGTK cannot load from a custom URI scheme. It answers only GET and HEAD for
// "/<token>/media/<id>" with byte ranges; any other path gets 403 and the token is random per run.
//
// Any local user can connect, so the server runs on one thread of its own with a poll loop and
// never on the shared pools: at most 32 connections are open, each has 2 s from its connection to
// the end of its request head (the token in the request line is checked before anything else),
// and running out of descriptors pauses accepting instead of spinning.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "corvane/result.h"

namespace corvane::shell {

// Media id -> the file to serve, or none (404). Called on the server's thread, so it must be quick.
using MediaResolver = std::function<std::optional<std::string>(const std::string& id)>;

class LoopbackMediaServer {
public:
    // Binds 127.0.0.1 on a free port and starts accepting. `allowed_origin` is echoed in
    // Access-Control-Allow-Origin when a request carries exactly that Origin.
    static Result<std::unique_ptr<LoopbackMediaServer>> start(MediaResolver resolver, std::string allowed_origin);
    ~LoopbackMediaServer();  // closes every connection and joins the server's thread

    std::uint16_t port() const;
    const std::string& token() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>/<token>"
    void set_resolver(MediaResolver resolver);

    struct Impl;

private:
    LoopbackMediaServer();
    std::unique_ptr<Impl> m_impl;
};

}  // namespace corvane::shell
