import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountRoot, startPage } from "../src/shell/page";
import { applyThemeMode } from "../src/shell/theme";
import { installBridge } from "./fake-bridge";

// Animation frames run only when the test says so.
let frames: FrameRequestCallback[] = [];
const runFrames = () => {
  const due = frames;
  frames = [];
  due.forEach((cb) => cb(0));
};

function fakeDarkQuery(initial: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: initial,
    addEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: MediaQueryListEvent) => void) => listeners.delete(l),
  };
  vi.spyOn(window, "matchMedia").mockReturnValue(query as unknown as MediaQueryList);
  return {
    flip(dark: boolean) {
      query.matches = dark;
      listeners.forEach((l) => l({ matches: dark } as MediaQueryListEvent));
    },
    listenerCount: () => listeners.size,
  };
}

const theme = () => document.documentElement.getAttribute("data-theme");
const flush = () => new Promise((r) => setTimeout(r, 0));
// Effects of the views run after the next paint.
const settle = async () => {
  runFrames();
  await flush();
  await flush();
};

beforeEach(() => {
  frames = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => (frames.push(cb), frames.length));
  document.body.innerHTML = '<div id="app"></div>';
  document.documentElement.removeAttribute("data-theme");
  history.replaceState(null, "", "/index.html");
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__corvaneWakePaint;
});

describe("applyThemeMode", () => {
  it("follows the system only in system mode", () => {
    const system = fakeDarkQuery(false);
    expect(applyThemeMode("system")).toBe("light");
    system.flip(true);
    expect(theme()).toBe("dark");

    expect(applyThemeMode("light")).toBe("light");
    expect(system.listenerCount()).toBe(0);
    system.flip(false);
    system.flip(true);
    expect(theme()).toBe("light");
  });

  it("resolves an unknown mode once from the system and then leaves it", () => {
    const system = fakeDarkQuery(true);
    expect(applyThemeMode("sepia")).toBe("dark");
    system.flip(false);
    expect(theme()).toBe("dark");
  });

  it("keeps at most one system listener", () => {
    const system = fakeDarkQuery(false);
    applyThemeMode("system");
    applyThemeMode("system");
    expect(system.listenerCount()).toBe(1);
  });
});

describe("start of the page", () => {
  it("stops without a mount element and installs nothing", () => {
    document.body.innerHTML = "";
    expect(() => startPage()).toThrow("Root #app element not found");
    expect(window.__corvaneWakePaint).toBeUndefined();
  });

  it("leaves an intact page alone and clears will-change in the next frame", () => {
    const mount = vi.fn((root: HTMLElement) => (root.innerHTML = "<main>ok</main>"));
    startPage({ mount });
    window.__corvaneWakePaint!();
    expect(document.documentElement.style.getPropertyValue("will-change")).toBe("transform");
    runFrames();
    expect(document.documentElement.style.getPropertyValue("will-change")).toBe("");
    expect(mount).toHaveBeenCalledTimes(1);
  });

  it("repairs an empty page at most twice in ten seconds", () => {
    let now = 1_000_000;
    const mount = vi.fn();
    startPage({ mount, now: () => now });
    const wake = window.__corvaneWakePaint!;
    wake();
    now += 4_000;
    wake();
    now += 4_000;
    wake();
    expect(mount).toHaveBeenCalledTimes(3); // the first mount and two repairs
    now += 2_000; // the first repair is now exactly 10 s old
    wake();
    expect(mount).toHaveBeenCalledTimes(4);
  });

  it("reloads when a repair throws", () => {
    const reload = vi.fn();
    let calls = 0;
    startPage({
      mount: () => {
        if (calls++ > 0) throw new Error("broken view");
      },
      reload,
    });
    window.__corvaneWakePaint!();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("wakes on focus in the next frame", () => {
    const mount = vi.fn();
    startPage({ mount });
    window.dispatchEvent(new Event("focus"));
    expect(mount).toHaveBeenCalledTimes(1);
    runFrames();
    expect(mount).toHaveBeenCalledTimes(2);
  });
});

describe("root view theme", () => {
  it("applies the stored theme, then each settings-updated payload", async () => {
    // The toast view reads no settings itself, so every read counted here is the root view's.
    window.history.replaceState(null, "", "/index.html?view=toast");
    fakeDarkQuery(false);
    const bridge = installBridge((name) => (name === "get_app_settings" ? { themeMode: "light", hotkeys: [] } : null));
    mountRoot(document.getElementById("app")!);
    await settle();
    expect(theme()).toBe("light");
    expect(bridge.listenerCount("settings-updated")).toBeGreaterThan(0);

    const reads = () => bridge.calls.filter((c) => c.name === "get_app_settings").length;
    const before = reads();
    bridge.emit("settings-updated", { themeMode: "dark", hotkeys: [] });
    expect(theme()).toBe("dark");
    expect(reads()).toBe(before);

    bridge.emit("settings-updated", "not a record");
    await settle();
    expect(reads()).toBe(before + 1);
    expect(theme()).toBe("light");
    window.history.replaceState(null, "", "/index.html");
  });

  it("keeps a theme announced while its first read is on its way", async () => {
    window.history.replaceState(null, "", "/index.html?view=toast");
    fakeDarkQuery(false);
    let readIn = () => {};
    const bridge = installBridge((name) =>
      name === "get_app_settings"
        ? new Promise((resolve) => (readIn = () => resolve({ themeMode: "light", hotkeys: [] })))
        : null,
    );
    mountRoot(document.getElementById("app")!);
    await settle();
    bridge.emit("settings-updated", { themeMode: "dark", hotkeys: [] });
    readIn();
    await settle();
    expect(theme()).toBe("dark");
    window.history.replaceState(null, "", "/index.html");
  });

  it("applies the system theme when the settings cannot be read", async () => {
    fakeDarkQuery(true);
    installBridge(() => {
      throw "settings lock poisoned";
    });
    mountRoot(document.getElementById("app")!);
    await settle();
    expect(theme()).toBe("dark");
  });

  it("applies nothing after it is destroyed", async () => {
    fakeDarkQuery(false);
    const bridge = installBridge(() => ({ themeMode: "dark", hotkeys: [] }));
    const root = document.getElementById("app")!;
    mountRoot(root);
    await settle();
    mountRoot(root); // the old root view is torn down; the new one subscribes again
    await settle();
    document.documentElement.setAttribute("data-theme", "light");
    const { render } = await import("preact");
    render(null, root);
    bridge.emit("settings-updated", { themeMode: "dark" });
    expect(theme()).toBe("light");
    expect(bridge.listenerCount("settings-updated")).toBe(0);
  });
});
