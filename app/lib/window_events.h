// The program's one window-event listener: what closing each kind of window means, what a
// destroyed window releases, and waking a page whose window gains focus. UI thread.
#pragma once

#include <string_view>

#include "corvane/shell/application.h"

namespace corvane::app {

struct AppState;

// Returns true to keep the window open (the close is prevented). `state` may be null before the
// setup hook registered it.
bool on_window_event(shell::Application& app, AppState* state, shell::WebWindow& window,
                     const shell::WindowEvent& event);

// What a destroyed window of a session takes along: the pin of a "pin-…" window, the photo
// editor's, the OCR result's and the compare's sessions, each with the frames only it showed.
// Nothing without a state. Any thread, holding no lock of the state.
void release_state_of_destroyed_window(AppState* state, std::string_view label);

// Whether closing the main window only hides it: consent given (an unusable consent lock counts as
// not given) and minimizeToTrayOnClose on (an unusable settings lock counts as on).
bool main_window_hides_on_close(AppState* state);

}  // namespace corvane::app
