// Scheme requests held across an asynchronous answer.
//
// WebKit ends the requests of a web process that went away even while we still hold a reference to
// them, so a raw pointer kept for the answer may point at freed memory by the time the answer is
// ready. A held request is watched through a weak reference: once WebKit has ended it, the token
// yields nothing and the request is never touched again. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>

namespace corvane::shell {

using HeldRequest = std::uint64_t;

// Takes a reference on the request and watches it.
HeldRequest hold_request(WebKitURISchemeRequest* request);

// The request, or null once WebKit has ended it.
WebKitURISchemeRequest* held_request(HeldRequest token);

// Gives the reference back (when the request still exists) and forgets the token.
void release_request(HeldRequest token);

}  // namespace corvane::shell
