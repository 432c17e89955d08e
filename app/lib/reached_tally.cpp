/*
 * Counts arrivals by name in a lock-guarded map and copies the counts out as JSON.
 */
#include "lib/reached_tally.h"

#include <cstdlib>
#include <map>
#include <string>

#include "corvane/guarded.h"

namespace corvane::app {
namespace {

Guarded<std::map<std::string, int, std::less<>>>& tally() {
    static Guarded<std::map<std::string, int, std::less<>>> counts{"reached_tally"};
    return counts;
}

// Looks at the environment once, on the first call; the variable's presence alone counts, even
// with an empty value.
bool test_hook_on() {
    static const bool on = std::getenv("CORVANE_TEST_HOOK_SOCKET") != nullptr;
    return on;
}

}  // namespace

void note_reached(std::string_view name) {
    if (!test_hook_on()) return;
    auto counts = tally().lock_ignoring_poison();
    // std::less<> lets the view be looked up without building a string.
    if (auto it = counts->find(name); it != counts->end()) ++it->second;
    else counts->emplace(std::string(name), 1);
}

Json reached_tally() {
    Json out = Json::object();
    for (const auto& [name, count] : *tally().lock_ignoring_poison()) out[name] = count;
    return out;
}

}  // namespace corvane::app
