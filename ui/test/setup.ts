import { afterEach } from "vitest";

declare global {
  // eslint-disable-next-line no-var
  var __CORVANE_PREVIEW__: boolean;
}

globalThis.__CORVANE_PREVIEW__ = false;

afterEach(() => {
  globalThis.__CORVANE_PREVIEW__ = false;
  delete window.__CORVANE__;
});
