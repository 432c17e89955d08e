// Whether this bundle was built for previewing the interface in an ordinary browser.
// The program's own build fixes the flag to `false`: a page inside the program that has lost its
// bridge fails its calls and never takes a canned answer (consent accepted, a save done) for a
// real one.
declare const __CORVANE_PREVIEW__: boolean;

export function isPreviewBuild(): boolean {
  return __CORVANE_PREVIEW__;
}
