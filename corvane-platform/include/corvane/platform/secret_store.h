// Named secrets in the desktop's credential store (the Secret Service), one item per entry name
// under the caller's service (the application identifier). Secrets never go to a file.
//
// The calls block on D-Bus, each for at most kSecretStoreAnswerTime: call them from worker threads.
// A store that did not answer in time counts as stalled: later calls give up at once (not
// answered) while a probe in the background asks it every second until it answers again, for at
// most kStalledWatchLimit; after that the next call asks it once itself (waiting at most the
// limit again) and, if it still does not answer, starts another such watch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/result.h"

namespace corvane::platform {

inline constexpr std::chrono::seconds kSecretStoreAnswerTime{3};
inline constexpr std::chrono::minutes kStalledWatchLimit{5};
// The error of a write that the store did not answer.
inline constexpr std::string_view kSecretStoreStalledError = "storage error: the credential store does not answer";

struct SecretLookup {
    std::optional<std::string> value;  // as read_secret gives it
    bool answered = true;              // false: the store did not answer, the item may well exist
};
SecretLookup lookup_secret(std::string_view service, std::string_view entry);

// The stored text; none when there is no item, the store refuses or is absent, or the value is
// empty.
std::optional<std::string> read_secret(std::string_view service, std::string_view entry);

// Fails with a storage error text ("storage error: …") when the store refuses the write.
Status store_secret(std::string_view service, std::string_view entry, std::string_view value);

// Every failure, a missing item included, is ignored.
void delete_secret(std::string_view service, std::string_view entry);

// Whether the last call found the store not answering.
bool secret_store_stalled();
// Asks the store once, within the time limit; true (and no longer stalled) when it answered.
// A write cut off while it stalled is taken back then if it landed after all.
bool secret_store_answers();
// Called each time a stalled store answers again, on the thread that found it answering (the
// probe's, or a caller's), with no lock of the store held: it may use the store. Replaces the
// handler before and returns once a call in progress on another thread has ended; the handler
// itself may replace it too.
void on_secret_store_back(std::function<void()> handler);
// Shortens (or restores) how long a stalled store is watched; the program keeps the default.
void set_stalled_watch_limit(std::chrono::milliseconds limit);

// Names the calling thread as one that must never wait on the store (the UI thread). A call made
// on it anyway goes ahead, is counted and logged with the entry it asked for ("credential store
// called on the UI thread"), and stops a debug build.
void forbid_secret_store_on_this_thread();
std::uint64_t secret_store_calls_on_forbidden_thread();

}  // namespace corvane::platform
