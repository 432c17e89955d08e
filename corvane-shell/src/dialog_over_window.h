// A native dialog that a window of ours opens stands above that window, on its monitor, even
// when the window is one no window manager stacks (the capture overlay), and the keyboard goes
// back to whoever had it once the dialog is answered.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace corvane::shell {

// Call before the dialog is shown; `owner` may be null (then only the keyboard is handed back).
// The arrangement ends with the dialog's first response, or when the dialog is destroyed.
void stand_dialog_over(GtkWindow* dialog, GtkWindow* owner);

}  // namespace corvane::shell
