/*
 * Starts the program: it answers a version request at once, otherwise prepares the process and
 * hands control to run with the setup and exit hooks.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvane/platform/process_limits.h"
#include "corvane/shell/application.h"
#include "lib/run.h"
#include "lib/setup.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("corvane 1.10.3");
        return 0;
    }
    // Before any thread starts.
    corvane::shell::prepare_process_environment();
    corvane::platform::raise_open_file_limit();
    // The setup hook captures this vector by reference, so it must live until run returns.
    const std::vector<std::string> arguments(argv, argv + argc);
    corvane::app::run(argc, argv,
                      corvane::app::RunHooks{
                          [&arguments](corvane::shell::Application& app) { corvane::app::setup_application(app, arguments); },
                          corvane::app::run_exit_steps});
}
