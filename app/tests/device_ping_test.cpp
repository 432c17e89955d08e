/*
 * Checks the two decisions made before a ping, which address to use and whether the user opted
 * out, without any network. Both tests walk a table of inputs; the address is passed in as a
 * value, while the opt-out is read from the process environment, which the test must set and clean
 * up itself.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "qerb_telemetry/device_ping.h"

using namespace corvane::app;

namespace {

const std::string kDefault = "https://corvane.com/api/v1/inquiry/device-ping";

TEST(PingAddress, OverrideIsParsedNotPrefixMatched) {
    struct Case { std::optional<std::string> value; std::string chosen; };
    const Case cases[] = {
        {"  https://ping.example/api/v1/inquiry/device-ping \n", "https://ping.example/api/v1/inquiry/device-ping"},
        {"http://127.0.0.1:8123/api/v1/inquiry/device-ping", "http://127.0.0.1:8123/api/v1/inquiry/device-ping"},
        // A prefix test admits both of these and sends the device id in clear to another host.
        {"http://127.0.0.1.evil.example/api/v1/inquiry/device-ping", kDefault},
        {"http://127.0.0.1@evil.example/api/v1/inquiry/device-ping", kDefault},
        {"http://127.0.0.1:80@evil.example/", kDefault},
        {"http://localhost:8123/", kDefault},
        {"http://example.com/", kDefault},
        {"HTTPS://ping.example/", kDefault},
        {"   ", kDefault},
        {std::string("https://ping.example/\xff"), kDefault},
        {std::nullopt, kDefault},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_ping_address(c.value, kDefault), c.chosen) << c.value.value_or("<unset>");
}

// Case and surrounding blanks are ignored, but "y" is not among the accepted words. In the second
// row "2" does not count, so the result comes from "On" in the other variable.
TEST(PingOptOut, EitherVariableAndOnlyItsWords) {
    struct Case { const char* first; const char* second; bool out; };
    const Case cases[] = {
        {" YES ", nullptr, true}, {"2", "On", true}, {"y", nullptr, false}, {"false", "0", false},
        {nullptr, "true", true},  {nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        // A null entry removes the variable, or the value from the previous row would still decide
        // this one.
        c.first ? setenv("CORVANE_TELEMETRY_OPT_OUT", c.first, 1) : unsetenv("CORVANE_TELEMETRY_OPT_OUT");
        c.second ? setenv("QERB_TELEMETRY_OPT_OUT", c.second, 1) : unsetenv("QERB_TELEMETRY_OPT_OUT");
        EXPECT_EQ(is_telemetry_opted_out(), c.out) << (c.first ? c.first : "-") << " / " << (c.second ? c.second : "-");
    }
    unsetenv("CORVANE_TELEMETRY_OPT_OUT");
    unsetenv("QERB_TELEMETRY_OPT_OUT");
}

}  // namespace
