import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings } from "../src/client";
import type { CaptureSession } from "../src/client/commands/capture";
import { OverlayController, type FrameLoader } from "../src/views/overlay/overlay-controller";
import { OverlayState } from "../src/views/overlay/overlay-state";
import type { HeldInput } from "../src/views/overlay/held-input";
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

// A 1024 × 768 page whose start-up reads find the default settings and nothing else.
function quietBridge() {
  Object.defineProperty(window, "innerWidth", { value: 1024, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: 768, configurable: true });
  return installBridge((name) => {
    if (name === "get_app_settings") return { ...defaultAppSettings(), showMagnifier: false };
    if (name === "list_displays" || name === "list_history") return [];
    return null;
  });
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

  it("shows a session made while the page was still reading its start-up state", async () => {
    // The first capture key after login: the session is made, and its news sent, between the
    // page's subscription and the answer to its own read, which still says there is none.
    Object.defineProperty(window, "innerWidth", { value: 1024, configurable: true });
    Object.defineProperty(window, "innerHeight", { value: 768, configurable: true });
    let bridge: ReturnType<typeof installBridge> | null = null;
    bridge = installBridge((name) => {
      if (name === "get_app_settings") return { ...defaultAppSettings(), showMagnifier: false };
      if (name === "get_active_capture_session") {
        bridge!.emit("capture-session-updated", session);
        return null;
      }
      return [];
    });
    const host = document.createElement("div");
    document.body.appendChild(host);
    mounted.push(host);
    const urls: string[] = [];
    render(<OverlayView loader={loader(urls)} />, host);
    await flush();
    expect(urls).toEqual(["corvane://localhost/frame/cap_frame1?t=42"]);
    await dragSelection(host, [100, 50], [150, 90]);
    expect(host.querySelector(".overlay-size-pill")!.textContent).toContain("100 × 80");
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

  it("a drag in QR mode scans the selection and lists the codes beside it", async () => {
    const wifi = { rawValue: "WIFI:S:my\\;net;P:pa\\:ss;;", displayTitle: "Wi-Fi · my;net", wifiPassword: "pa:ss", safeHttpUrl: "" };
    const link = { rawValue: "https://corvane.example/a", displayTitle: "网页链接", wifiPassword: "", safeHttpUrl: "https://corvane.example/a" };
    const cases: { name: string; answer: () => unknown; buttons: string[]; notice: string | null }[] = [
      { name: "two codes", answer: () => ({ items: [link, wifi], elapsedMs: 3, errorMessage: "" }), buttons: ["复制", "打开链接 ↗", "复制", "复制密码"], notice: null },
      { name: "none", answer: () => ({ items: [], elapsedMs: 3, errorMessage: "选区内未检测到有效二维码" }), buttons: [], notice: "选区内未检测到可解码的二维码" },
      { name: "failure", answer: () => { throw "源图像帧不存在或已释放"; }, buttons: [], notice: "扫码失败：源图像帧不存在或已释放" },
    ];
    for (const c of cases) {
      const { bridge, host } = mount((name) => (name === "scan_qr_on_region" ? c.answer() : null));
      await flush();
      bridge.emit("capture-session-updated", { ...session, mode: "qr_scan" });
      await flush();
      await dragSelection(host, [100, 50], [300, 250]);
      const call = bridge.calls.find((x) => x.name === "scan_qr_on_region");
      expect(call?.args, c.name).toEqual({ frameId: "cap_frame1", cropRect: { x: 200, y: 100, width: 400, height: 400 } });
      expect(bridge.calls.some((x) => x.name === "complete_capture_region_action"), c.name).toBe(false);
      const card = host.querySelector(".overlay-qr-card");
      expect([...(card?.querySelectorAll(".overlay-qr-actions button") ?? [])].map((b) => b.textContent), c.name).toEqual(c.buttons);
      if (c.notice) expect(host.querySelector(".overlay-notice")?.textContent, c.name).toBe(c.notice);
      if (card) {
        expect(card.querySelector(".overlay-qr-head")!.textContent).toContain("🔍 离线扫码结果 (2)");
        expect([...card.querySelectorAll(".overlay-qr-text")].map((t) => t.textContent)).toEqual(["网页链接", "Wi-Fi · my;net"]);
        // The link's address shows under its title, so the user sees where "打开链接 ↗" goes.
        expect([...card.querySelectorAll(".overlay-qr-url")].map((t) => t.textContent)).toEqual([link.safeHttpUrl]);
        (card.querySelectorAll(".overlay-qr-actions")[1].querySelectorAll("button")[1] as HTMLButtonElement).click();
        await flush();
        expect(bridge.calls.find((x) => x.name === "copy_text_to_clipboard")?.args).toEqual({ text: "pa:ss" });
        expect(host.querySelector(".overlay-notice")!.textContent).toBe("已复制 Wi-Fi 密码");
        press("Escape");
        await flush();
        expect(host.querySelector(".overlay-qr-card")).toBeNull();
      }
      for (const h of mounted.splice(0)) render(null, h);
      document.body.innerHTML = "";
    }
  });

  it("the toolbar's QR button reads 识别中… while its scan runs", async () => {
    let finish: (value: unknown) => void = () => {};
    const pending = new Promise((resolve) => (finish = resolve));
    const { bridge, host } = mount((name) => (name === "scan_qr_on_region" ? pending : null));
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    await dragSelection(host, [100, 50], [300, 250]);
    const button = () => [...host.querySelectorAll(".overlay-toolbar button")].find((b) => b.textContent === "扫二维码" || b.textContent === "识别中…") as HTMLButtonElement;
    button().click();
    await flush();
    expect(button().textContent).toBe("识别中…");
    expect(button().disabled).toBe(true);
    finish({ items: [{ rawValue: "tel:10086", displayTitle: "电话号码", wifiPassword: "", safeHttpUrl: "" }], elapsedMs: 2, errorMessage: "" });
    await flush();
    expect(host.querySelector(".overlay-qr-head")!.textContent).toContain("🔍 离线扫码结果 (1)");
    expect(bridge.calls.some((x) => x.name === "complete_capture_region_action")).toBe(false);
    press("Escape");
    await flush();
    expect(button().textContent).toBe("扫二维码");
    expect(button().disabled).toBe(false);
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

  it("lets go of the ended session's frame: nothing of it is read again", async () => {
    const bridge = quietBridge();
    const reads: string[] = [];
    // The next session's frame is still on its way when it is sampled.
    const frames: FrameLoader = {
      load: (url) =>
        url.includes("cap_frame2")
          ? new Promise(() => {})
          : Promise.resolve({
              width: 2048,
              height: 1536,
              source: {} as CanvasImageSource,
              read: () => {
                reads.push(url);
                return { data: new Uint8ClampedArray(4), width: 1, height: 1 } as ImageData;
              },
            }),
    };
    const state = new OverlayState();
    const controller = new OverlayController(state, frames);
    await controller.start();
    bridge.emit("capture-session-updated", session);
    await flush();
    expect(state.ensurePixelCache()).not.toBeNull();
    expect(reads).toHaveLength(1);

    for (const end of [() => bridge.emit("capture-session-cleared", true), () => bridge.emit("capture-session-updated", { ...session, sessionId: "cap_next", frameId: "cap_frame2" })]) {
      end();
      await new Promise((r) => setTimeout(r, 0));
      expect(state.ensurePixelCache()).toBeNull();
    }
    expect(reads).toHaveLength(1);
    controller.dispose();
  });

  describe("an ended session leaves nothing in the hidden page", () => {
    // A hidden page runs no animation frames: nothing may wait for the next paint.
    const hiddenPage = () => vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);

    function mountWith(frames: FrameLoader) {
      const bridge = quietBridge();
      const host = document.createElement("div");
      document.body.appendChild(host);
      mounted.push(host);
      render(<OverlayView loader={frames} />, host);
      return { bridge, host };
    }

    const frame = { width: 2048, height: 1536, source: {} as CanvasImageSource, read: () => null };

    afterEach(() => vi.restoreAllMocks());

    it("lets go of the frames' canvas and empties the stage as the session ends, not at the next paint", async () => {
      const release = vi.fn();
      const { bridge, host } = mountWith({ load: async () => frame, release });
      await flush();
      bridge.emit("capture-session-updated", session);
      await flush();
      const stage = host.querySelector<HTMLCanvasElement>(".overlay-stage")!;
      // As the painter left it for a 2048 × 1536 frame.
      stage.width = 2048;
      stage.height = 1536;
      // Another display's session in the same showing keeps the canvas for its frame.
      bridge.emit("capture-session-updated", { ...session, sessionId: "cap_other", frameId: "cap_frame2" });
      await flush();
      expect(release).not.toHaveBeenCalled();
      hiddenPage();
      bridge.emit("capture-session-cleared", true);
      await flush();
      expect(release).toHaveBeenCalledTimes(1);
      expect(stage.width * stage.height).toBeLessThanOrEqual(1);
    });

    it("lets go of a frame that comes after its session ended", async () => {
      const release = vi.fn();
      let arrive: (f: typeof frame) => void = () => {};
      const { bridge } = mountWith({ load: () => new Promise((resolve) => (arrive = resolve)), release });
      await flush();
      bridge.emit("capture-session-updated", session);
      await flush();
      hiddenPage();
      bridge.emit("capture-session-cleared", true);
      await flush();
      expect(release).toHaveBeenCalledTimes(1);
      arrive(frame);
      await flush();
      expect(release).toHaveBeenCalledTimes(2);
    });
  });

  it("takes a settings save that lands while the page is still reading them at start", async () => {
    let stored = { ...defaultAppSettings(), autoSaveToDownloadDir: true };
    const pending: Array<() => void> = [];
    const bridge = installBridge((name) => {
      if (name === "get_app_settings") {
        const answer = structuredClone(stored);
        // The first read answers late, with what it read before the save.
        return pending.length === 0 ? new Promise((resolve) => pending.push(() => resolve(answer))) : answer;
      }
      if (name === "list_displays" || name === "list_history") return [];
      return null;
    });
    const state = new OverlayState();
    const controller = new OverlayController(state, loader([]));
    const started = controller.start();
    await flush();
    stored = { ...stored, autoSaveToDownloadDir: false };
    bridge.emit("settings-updated", stored);
    await flush();
    pending[0]();
    await started;
    expect(state.settings.autoSaveToDownloadDir).toBe(false);
    controller.dispose();
  });

  it("a drag ends where the button came up, also when its last moves never came", async () => {
    const { bridge, host } = mount(() => ({ success: true }));
    await flush();
    bridge.emit("capture-session-updated", session);
    await flush();
    const stage = host.querySelector(".overlay-stage")!;
    pointer(stage, "pointerdown", 100, 50);
    pointer(stage, "pointermove", 120, 60);
    await flush();
    pointer(stage, "pointerup", 150, 90);
    await flush();
    expect(host.querySelector(".overlay-size-pill")!.textContent).toContain("100 × 80");
    press("c", { ctrlKey: true });
    await flush();
    const call = bridge.calls.find((c) => c.name === "complete_capture_region_action");
    expect((call?.args as { cropRect: unknown }).cropRect).toEqual({ x: 200, y: 100, width: 100, height: 80 });
  });

  describe("shutter sound", () => {
    const param = () => ({ value: 0, setValueAtTime() {}, exponentialRampToValueAtTime() {} });
    const node = () => ({ gain: param(), connect: (next: unknown) => next });
    // A context as WebKit gives one to a page after a key: running, and its sources ending when told.
    class FakeSource extends EventTarget {
      onended: ((e: Event) => void) | null = null;
      frequency = param();
      connect = (next: unknown) => next;
      start() {}
      stop() {}
      end() {
        const e = new Event("ended");
        this.onended?.(e);
        this.dispatchEvent(e);
      }
    }
    class FakeAudioContext {
      static made: FakeAudioContext[] = [];
      state: "suspended" | "running" | "closed" = "running";
      currentTime = 0;
      sampleRate = 48_000;
      destination = {};
      sources: FakeSource[] = [];
      constructor() {
        FakeAudioContext.made.push(this);
      }
      async resume() {
        this.state = "running";
      }
      async suspend() {
        this.state = "suspended";
      }
      async close() {
        this.state = "closed";
      }
      createGain() {
        return node();
      }
      createOscillator() {
        const source = new FakeSource();
        this.sources.push(source);
        return source;
      }
    }

    it("plays every copy's sound on one context, suspended between copies", async () => {
      vi.stubGlobal("AudioContext", FakeAudioContext);
      try {
        const { bridge, host } = mount(() => ({ success: true }), { playShutterSound: true });
        await flush();
        for (let i = 0; i < 40; i++) {
          bridge.emit("capture-session-updated", { ...session, sessionId: `cap_${i}`, frameId: `cap_frame${i}`, createdAt: i });
          await flush();
          await dragSelection(host, [100 + i, 50], [150 + i, 90]);
          press("c", { ctrlKey: true });
          await flush();
          expect(FakeAudioContext.made, `copy ${i}`).toHaveLength(1);
          const audio = FakeAudioContext.made[0];
          expect(audio.sources.length, `copy ${i}`).toBe(i + 1);
          expect(audio.state).toBe("running");
          audio.sources[i].end();
          await flush();
          expect(audio.state, `after copy ${i}'s sound`).toBe("suspended");
        }
        expect(bridge.calls.filter((c) => c.name === "complete_capture_region_action")).toHaveLength(40);
      } finally {
        vi.unstubAllGlobals();
      }
      // Forty whole captures, each a drag and a copy: on a busy machine that is more than the default allows.
    }, 60_000);
  });

  describe("input held natively until the page showed the session", () => {
    type Held = Partial<HeldInput> & Pick<HeldInput, "kind">;
    const held = (e: Held): HeldInput => ({ x: 0, y: 0, button: 0, dx: 0, dy: 0, key: "", shift: false, ctrl: false, alt: false, meta: false, ...e });
    const drag = (from: [number, number], to: [number, number]): Held[] => [
      { kind: "motion", x: from[0], y: from[1] },
      { kind: "press", x: from[0], y: from[1], button: 1 },
      { kind: "motion", x: (from[0] + to[0]) / 2, y: (from[1] + to[1]) / 2 },
      { kind: "motion", x: to[0], y: to[1] },
      { kind: "release", x: to[0], y: to[1], button: 1 },
    ];
    const replay = (sessionId: string, events: Held[]) =>
      (window as unknown as { __corvaneOverlayReplay: (id: string, e: HeldInput[]) => void }).__corvaneOverlayReplay(sessionId, events.map(held));

    // The held input lands where the pointer was: the stage, or whatever the page has put there by then.
    async function mountWithSession() {
      const m = mount(() => ({ success: true }));
      await flush();
      m.bridge.emit("capture-session-updated", session);
      await flush();
      const stage = m.host.querySelector(".overlay-stage")!;
      document.elementFromPoint = (x: number, y: number) => {
        const button = [...m.host.querySelectorAll(".overlay-btn")].find((b) => b.getAttribute("data-at") === `${x},${y}`);
        return button ?? stage;
      };
      return m;
    }

    const cases: Array<{ name: string; events: Held[]; sessionId?: string; command: string | null; args?: unknown }> = [
      {
        name: "a drag and Ctrl+C copy that region, as when given live",
        events: [...drag([100, 50], [150.4, 90]), { kind: "key", key: "c", ctrl: true }],
        command: "complete_capture_region_action",
        args: { frameId: "cap_frame1", cropRect: { x: 200, y: 100, width: 100, height: 80 }, action: "copy", rect: { x: 200, y: 100, width: 100, height: 80 }, beautify: null, targetPath: null },
      },
      { name: "Escape ends the capture", events: [{ kind: "key", key: "Escape" }], command: "cancel_capture" },
      { name: "Enter without a selection copies the whole display", events: [{ kind: "key", key: "Enter" }], command: "complete_capture_region_action" },
      { name: "a right press without a selection ends the capture", events: [{ kind: "press", x: 30, y: 30, button: 3 }, { kind: "release", x: 30, y: 30, button: 3 }], command: "cancel_capture" },
      { name: "another session's input is dropped", events: [{ kind: "key", key: "Escape" }], sessionId: "cap_other", command: null },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const { bridge } = await mountWithSession();
        replay(c.sessionId ?? session.sessionId, c.events);
        await flush();
        const sent = bridge.calls.filter((call) => call.name === "cancel_capture" || call.name.startsWith("complete_capture"));
        if (c.command === null) return expect(sent).toEqual([]);
        expect(sent.map((call) => call.name)).toEqual([c.command]);
        if (c.args) expect(sent[0].args).toEqual(c.args);
      });
    }

    it("a drag handed over in two rounds selects from its press to its release, whatever lies under the pointer then", async () => {
      const { bridge, host } = await mountWithSession();
      const [hover, down, ...rest] = drag([100, 50], [150, 90]);
      await replay(session.sessionId, [hover, down]);
      await flush();
      // The second round finds the drag's own size pill under the pointer.
      const pill = host.querySelector(".overlay-size-pill")!;
      document.elementFromPoint = () => pill;
      await replay(session.sessionId, [...rest, { kind: "key", key: "c", ctrl: true }]);
      await flush();
      const call = bridge.calls.find((c) => c.name === "complete_capture_region_action");
      expect((call?.args as { cropRect: unknown }).cropRect).toEqual({ x: 200, y: 100, width: 100, height: 80 });
    });

    it("keeps the order: a tool key after the selection, then a drag inside draws instead of moving it", async () => {
      const { bridge, host } = await mountWithSession();
      replay(session.sessionId, [...drag([10, 10], [300, 200]), { kind: "key", key: "1" }, ...drag([50, 50], [120, 100]), { kind: "key", key: "c", ctrl: true }]);
      await flush();
      const pill = host.querySelector<HTMLElement>(".overlay-size-pill")!;
      expect(pill.textContent).toContain("580 × 380");
      expect(pill.style.left).toBe("10px");
      expect(host.querySelector(".overlay-tool.is-active")!.getAttribute("title")).toMatch(/\(1\)$/);
      // The drawn rectangle is burnt in, so the copy is not the plain region request.
      expect(bridge.calls.some((c) => c.name === "complete_capture_region_action")).toBe(false);
    });
  });
});
