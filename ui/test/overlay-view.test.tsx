import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings } from "../src/client";
import type { CaptureSession } from "../src/client/commands/capture";
import type { FrameLoader } from "../src/views/overlay/overlay-controller";
import { OverlayView } from "../src/views/overlay/overlay-view";
import { installBridge } from "./fake-bridge";

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

const session: CaptureSession = {
  sessionId: "cap_abc",
  frameId: "cap_frame1",
  displayId: 7,
  displayOriginX: 1920,
  displayOriginY: 0,
  screenWidthPx: 2048,
  screenHeightPx: 1536,
  scaleFactor: 2,
  mode: "standard",
  windowRects: [{ windowId: 1, title: "编辑器", appName: "x", rect: { x: 200, y: 100, width: 800, height: 600 }, zOrder: 0 }],
  smartSnapRects: [],
  createdAt: 42,
  availableDisplays: [],
};

// The frame is 2048 × 1536 on a 1024 × 768 viewport: two frame pixels per CSS pixel.
const loader = (urls: string[]): FrameLoader => ({
  load: async (url) => {
    urls.push(url);
    return { width: 2048, height: 1536, source: {} as CanvasImageSource, read: () => null };
  },
});

function mount(answer: (name: string, args: unknown) => unknown, settings: Record<string, unknown> = {}) {
  Object.defineProperty(window, "innerWidth", { value: 1024, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: 768, configurable: true });
  const bridge = installBridge((name, args) => {
    if (name === "get_app_settings") return { ...defaultAppSettings(), autoSaveToDownloadDir: false, showMagnifier: false, ...settings };
    if (name === "get_active_capture_session") return null;
    if (name === "list_displays") return [];
    if (name === "list_history") return [];
    return answer(name, args);
  });
  const host = document.createElement("div");
  document.body.appendChild(host);
  mounted.push(host);
  const urls: string[] = [];
  render(<OverlayView loader={loader(urls)} />, host);
  return { bridge, host, urls };
}

function pointer(target: Element, type: string, x: number, y: number) {
  target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }));
}

async function dragSelection(host: HTMLElement, from: [number, number], to: [number, number]) {
  const stage = host.querySelector(".overlay-stage")!;
  pointer(stage, "pointerdown", ...from);
  pointer(stage, "pointermove", ...to);
  pointer(stage, "pointerup", ...to);
  await flush();
}

const press = (key: string, mods: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...mods }));

const mounted: HTMLElement[] = [];
afterEach(() => {
  for (const host of mounted.splice(0)) render(null, host);
  document.body.innerHTML = "";
});

describe("overlay page", () => {
  it("loads the session's frame and copies a dragged selection as a region request", async () => {
    const { bridge, host, urls } = mount(() => ({ success: true }));
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    expect(urls).toEqual(["corvane://localhost/frame/cap_frame1?t=42"]);
    await dragSelection(host, [100, 50], [150.4, 90]);
    expect(host.querySelector(".overlay-size-pill")!.textContent).toContain("100 × 80");
    press("c", { ctrlKey: true });
    await flush();
    const call = bridge.calls.find((c) => c.name === "complete_capture_region_action");
    expect(call?.args).toEqual({
      frameId: "cap_frame1",
      cropRect: { x: 200, y: 100, width: 100, height: 80 },
      action: "copy",
      rect: { x: 200, y: 100, width: 100, height: 80 },
      beautify: null,
      targetPath: null,
    });
  });

  it("a click without dragging takes the highlighted window", async () => {
    const { bridge, host } = mount(() => ({ success: true }));
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    const stage = host.querySelector(".overlay-stage")!;
    pointer(stage, "pointermove", 300, 300);
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await dragSelection(host, [300, 300], [302, 301]);
    press("Enter");
    await flush();
    const call = bridge.calls.find((c) => c.name === "complete_capture_region_action");
    expect((call?.args as { cropRect: unknown }).cropRect).toEqual({ x: 200, y: 100, width: 800, height: 600 });
  });

  it("cancelling the save dialog sends nothing and shows nothing", async () => {
    const { bridge, host } = mount((name) => (name === "shell:dialog:save" ? null : { success: true }));
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    await dragSelection(host, [10, 10], [60, 60]);
    press("s", { ctrlKey: true });
    await flush();
    expect(bridge.calls.map((c) => c.name)).toContain("shell:dialog:save");
    const dialog = bridge.calls.find((c) => c.name === "shell:dialog:save")!.args as { defaultPath: string; filters: unknown };
    expect(dialog.defaultPath).toMatch(/^Corvane_shot_\d{8}_\d{6}\.png$/);
    expect(dialog.filters).toEqual([{ name: "PNG 图片", extensions: ["png"] }]);
    expect(bridge.calls.some((c) => c.name.startsWith("complete_capture"))).toBe(false);
    expect(host.querySelector(".overlay-notice")).toBeNull();
  });

  it("shows the native side's refusal and keeps the selection for another try", async () => {
    const { bridge, host } = mount((name) => {
      if (name === "complete_capture_region_action") throw "贴图功能尚未就绪";
      return null;
    });
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    await dragSelection(host, [10, 10], [60, 60]);
    press("p");
    await flush();
    expect(host.querySelector(".overlay-notice")!.textContent).toBe("贴图功能尚未就绪");
    expect(host.querySelector(".overlay-toolbar")).not.toBeNull();
    expect(host.querySelector(".overlay-toolbar .is-primary")!.textContent).toBe("✓ 复制");
  });

  it("right click drops the selection first, then ends the capture", async () => {
    const { bridge, host } = mount(() => null, { rightClickExitsCapture: false });
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    await dragSelection(host, [10, 10], [60, 60]);
    const view = host.querySelector(".overlay-view")!;
    view.dispatchEvent(new MouseEvent("contextmenu", { clientX: 20, clientY: 20, bubbles: true }));
    await flush();
    expect(host.querySelector(".overlay-notice")!.textContent).toBe("已取消选区 · 再次右键退出截图");
    expect(bridge.calls.some((c) => c.name === "cancel_capture")).toBe(false);
    view.dispatchEvent(new MouseEvent("contextmenu", { clientX: 20, clientY: 20, bubbles: true }));
    await flush();
    expect(bridge.calls.some((c) => c.name === "cancel_capture")).toBe(true);
  });

  it("clears everything when the session ends", async () => {
    const { bridge, host } = mount(() => null);
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    await dragSelection(host, [10, 10], [60, 60]);
    bridge.emit("capture-session-cleared", true);
    await flush();
    expect(host.querySelector(".overlay-toolbar")).toBeNull();
    expect(host.querySelector(".overlay-topbars")).toBeNull();
  });
});
