// Start of the page: mounting, the wake-paint routine and the page-wide handlers.
import { h, render } from "preact";
import { RootView } from "./root-view";

export const REMOUNT_WINDOW_MS = 10_000;
export const MAX_REMOUNTS_PER_WINDOW = 2;

declare global {
  interface Window {
    __corvaneWakePaint?: () => void;
  }
}

export interface PageHooks {
  mount?: (root: HTMLElement) => void;
  reload?: () => void;
  now?: () => number;
}

export function mountRoot(root: HTMLElement): void {
  render(null, root);
  root.textContent = "";
  render(h(RootView, null), root);
}

export function startPage(hooks: PageHooks = {}): void {
  const root = document.getElementById("app");
  if (!root) throw new Error("Root #app element not found");
  const mount = hooks.mount ?? mountRoot;
  const reload = hooks.reload ?? (() => window.location.reload());
  const now = hooks.now ?? (() => Date.now());
  let remounts: number[] = [];

  const wakePaint = () => {
    const style = document.documentElement.style;
    style.setProperty("will-change", "transform");
    requestAnimationFrame(() => style.setProperty("will-change", ""));
    if (root.childElementCount > 0) return;
    const t = now();
    remounts = remounts.filter((at) => t - at < REMOUNT_WINDOW_MS);
    if (remounts.length >= MAX_REMOUNTS_PER_WINDOW) return;
    remounts.push(t);
    try {
      mount(root);
    } catch {
      reload();
    }
  };
  // A frame time handed in by requestAnimationFrame is ignored.
  window.__corvaneWakePaint = () => wakePaint();
  const wakeNextFrame = () => requestAnimationFrame(() => wakePaint());

  window.addEventListener("error", () => {
    if (root.childElementCount === 0) wakeNextFrame();
  });
  window.addEventListener("unhandledrejection", (event) => event.preventDefault());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") wakeNextFrame();
  });
  window.addEventListener("focus", wakeNextFrame);

  mount(root);
}
