import { render } from "preact";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings } from "../src/client";
import { viewComponent } from "../src/shell/views";
import { ClipboardPopupView, TeleprompterView } from "../src/views/clipboard/clipboard-windows-view";
import { SopBarView } from "../src/views/sop/sop-bar-view";
import { MainView } from "../src/views/main/main-view";
import { PhotoEditorView } from "../src/views/photo-editor/photo-editor-view";
import { Icon } from "../src/theme/icon";
import { ICON_SHAPES } from "../src/theme/icon-shapes";
import { installBridge } from "./fake-bridge";

const flush = () => new Promise((r) => setTimeout(r, 0));
const host = () => {
  const el = document.createElement("div");
  document.body.appendChild(el);
  return el;
};

afterEach(() => (document.body.innerHTML = ""));

describe("Icon", () => {
  it("draws an unknown name as an empty box of its size", () => {
    const el = host();
    render(<Icon name="no-such-icon" size={20} />, el);
    const svg = el.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.childElementCount]).toEqual(["20", "20", 0]);
    expect(svg.getAttribute("class")).toBe("cv-icon");
  });

  it("spins the loader and appends the caller's classes", () => {
    const el = host();
    render(<Icon name="loader" class=" big " />, el);
    const svg = el.querySelector("svg")!;
    expect(svg.getAttribute("class")).toBe("cv-icon cv-spin big");
    expect([svg.getAttribute("width"), svg.getAttribute("stroke-width"), svg.getAttribute("aria-hidden")]).toEqual(["16", "1.8", "true"]);
  });

  it("fills parts of the palette only", () => {
    const filled = Object.keys(ICON_SHAPES).filter((name) => {
      const el = host();
      render(<Icon name={name} />, el);
      return el.querySelectorAll("[fill='currentColor']").length > 0;
    });
    expect(filled).toEqual(["palette"]);
  });

  it("does not treat inherited object keys as icon names", () => {
    const el = host();
    render(<Icon name="constructor" />, el);
    expect(el.querySelector("svg")!.childElementCount).toBe(0);
  });
});

describe("views", () => {
  it.each(["main", "", "Pin", "unknown"])("%j shows the main window until its view exists", (name) => {
    expect(viewComponent(name)).toBe(MainView);
  });

  it.each([
    ["clipboard", ClipboardPopupView],
    ["teleprompter", TeleprompterView],
    ["sop", SopBarView],
  ])("%j opens on its window's own view", (name, view) => {
    expect(viewComponent(name)).toBe(view);
  });

  it("shows the photo editor's own view", () => {
    expect(viewComponent("photo-editor")).toBe(PhotoEditorView);
  });

  it("inserts text from the native side as text", async () => {
    const hostile = '<img src="x" onerror="window.__pwned=1">';
    const settings = defaultAppSettings();
    // A native error text reaches the status line as it is.
    const bridge = installBridge((name) => {
      if (name === "get_app_settings") return settings;
      throw hostile;
    });
    const el = host();
    render(<MainView />, el);
    await new Promise((r) => requestAnimationFrame(r));
    await flush();
    bridge.emit("settings-updated", settings);
    await flush();
    expect(el.querySelector("img")).toBeNull();
    expect(el.textContent).toContain(hostile);
  });
});

describe("style sheet tokens", () => {
  const css = readFileSync(path.join(__dirname, "..", "src/theme/styles.css"), "utf8");
  const block = (selector: string) => {
    const start = css.indexOf(selector);
    const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
    return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  };
  const light = block(':root,\n[data-theme="light"]');
  const dark = block('[data-theme="dark"]');

  it("gives the dark palette colours and shadows only", () => {
    expect(Object.keys(dark).filter((k) => /radius|font|width/.test(k))).toEqual([]);
    expect(Object.keys(dark).every((k) => k in light)).toBe(true);
    expect([light["--bg-card"], dark["--bg-card"], light["--radius-lg"]]).toEqual(["#ffffff", "#141a26", "15px"]);
  });

  it("keeps the HUD dark in both themes", () => {
    const hud = Object.keys(light).filter((k) => /hud/.test(k));
    expect(hud.filter((k) => light[k] !== dark[k])).toEqual(["--bg-hud", "--hud-border", "--shadow-hud"]);
  });
});
