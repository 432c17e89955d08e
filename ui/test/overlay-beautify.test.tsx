import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings } from "../src/client";
import type { AppSettings, BeautifyConfig } from "../src/client/types";
import type { CaptureSession } from "../src/client/commands/capture";
import type { FrameLoader } from "../src/views/overlay/overlay-controller";
import { OverlayView } from "../src/views/overlay/overlay-view";
import { findingsToAnnotations } from "../src/views/overlay/redact";
import { installBridge } from "./fake-bridge";

const flush = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};

const session: CaptureSession = {
  sessionId: "cap_abc",
  frameId: "cap_frame1",
  displayId: 7,
  displayOriginX: 0,
  displayOriginY: 0,
  screenWidthPx: 2048,
  screenHeightPx: 1536,
  scaleFactor: 2,
  mode: "standard",
  windowRects: [],
  smartSnapRects: [],
  createdAt: 42,
  availableDisplays: [],
};

// 2048 × 1536 on a 1024 × 768 viewport: two frame pixels per CSS pixel.
const loader: FrameLoader = {
  load: async () => ({ width: 2048, height: 1536, source: {} as CanvasImageSource, read: () => null }),
};

const mounted: HTMLElement[] = [];
afterEach(() => {
  for (const host of mounted.splice(0)) render(null, host);
  document.body.innerHTML = "";
});

async function mount(answer: (name: string, args: unknown) => unknown) {
  Object.defineProperty(window, "innerWidth", { value: 1024, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: 768, configurable: true });
  const bridge = installBridge((name, args) => {
    if (name === "get_active_capture_session") return null;
    if (name === "list_displays" || name === "list_history") return [];
    return answer(name, args);
  });
  const host = document.createElement("div");
  document.body.appendChild(host);
  mounted.push(host);
  render(<OverlayView loader={loader} />, host);
  await flush();
  bridge.emit("capture-session-updated", session);
  await flush();
  const stage = host.querySelector(".overlay-stage")!;
  for (const [type, x, y] of [["pointerdown", 100, 50], ["pointermove", 300, 200], ["pointerup", 300, 200]] as const)
    stage.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }));
  await flush();
  return { bridge, host };
}

const button = (host: Element, text: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const panel = (host: HTMLElement) => host.querySelector(".overlay-beautify")!;

function slide(host: HTMLElement, label: string, value: number) {
  const row = [...host.querySelectorAll(".beautify-row")].find((r) => r.querySelector(".beautify-label")?.textContent === label)!;
  const input = row.querySelector("input") as HTMLInputElement;
  input.value = String(value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const press = (key: string, mods: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...mods }));

describe("overlay beautify panel", () => {
  it("saves slider steps one at a time, the newest last, into the stored settings", async () => {
    let stored: AppSettings = { ...defaultAppSettings(), autoSaveToDownloadDir: true, showMagnifier: false };
    const held: Array<() => void> = [];
    const { bridge, host } = await mount((name, args) => {
      if (name === "get_app_settings") return stored;
      if (name === "save_app_settings") {
        // Each save lands only when the test lets it: without one queue, a later step's save
        // could land before an earlier one and leave the older value stored.
        const next = (args as { settings: AppSettings }).settings;
        return new Promise((resolve) => held.push(() => resolve((stored = next))));
      }
      return { success: true };
    });
    button(host, "美化").click();
    await flush();
    expect(host.querySelector(".overlay-beautify strong")!.textContent).toBe("✨ 截图美化与水印");
    slide(host, "边距", 60);
    await flush();
    slide(host, "边距", 64);
    slide(host, "边距", 72);
    await flush();
    expect(host.querySelector(".beautify-value")!.textContent).toBe("72px");
    const saves = () => bridge.calls.filter((c) => c.name === "save_app_settings");
    expect(saves()).toHaveLength(1);
    held.shift()!();
    await flush();
    expect(saves()).toHaveLength(2);
    held.shift()!();
    await flush();
    expect(saves().map((c) => (c.args as { settings: AppSettings }).settings.beautifyConfig.paddingPx)).toEqual([60, 72]);
    expect(stored.beautifyConfig.paddingPx).toBe(72);
    expect(stored.beautifyConfig.enabled).toBe(true);
    expect(Object.keys(stored.beautifyConfig)).toEqual(Object.keys(defaultAppSettings().beautifyConfig));
  });

  it("an unannotated selection with the panel on goes as a region request with the record switched on", async () => {
    const settings = { ...defaultAppSettings(), autoSaveToDownloadDir: true, showMagnifier: false };
    const { bridge, host } = await mount((name, args) => {
      if (name === "get_app_settings") return settings;
      if (name === "save_app_settings") return (args as { settings: AppSettings }).settings;
      return { success: true };
    });
    button(host, "美化").click();
    await flush();
    button(panel(host), "暮光紫").click();
    button(panel(host), "16:9").click();
    await flush();
    press("c", { ctrlKey: true });
    await flush();
    const call = bridge.calls.find((c) => c.name === "complete_capture_region_action");
    const beautify = (call?.args as { beautify: BeautifyConfig }).beautify;
    expect(beautify).toMatchObject({ enabled: true, presetId: "twilight_purple", gradientStart: "#A855F7", aspectRatio: "16:9" });
    expect(beautify.watermark.enabled).toBe(false);
    // Esc closes the panel before it would end the capture.
    press("Escape");
    await flush();
    expect(host.querySelector(".overlay-beautify")).toBeNull();
    expect(bridge.calls.some((c) => c.name === "cancel_capture")).toBe(false);
  });
});

describe("overlay smart redaction", () => {
  const findings = [
    { category: "phone", maskedPreview: "138****678", rect: { x: 10, y: 4, width: 20, height: 8 }, confidence: 0.94 },
    { category: "email", maskedPreview: "tes****com", rect: { x: 40, y: 4, width: 30, height: 8 }, confidence: 0.96 },
  ];

  it("covers the findings with mosaics in one undo step", async () => {
    const settings = { ...defaultAppSettings(), showMagnifier: false };
    const { bridge, host } = await mount((name) => {
      if (name === "get_app_settings") return settings;
      if (name === "run_smart_auto_redact_region") return findings;
      return null;
    });
    button(host, "智能脱敏").click();
    await flush();
    const call = bridge.calls.find((c) => c.name === "run_smart_auto_redact_region");
    expect(call?.args).toEqual({ frameId: "cap_frame1", cropRect: { x: 200, y: 100, width: 400, height: 300 } });
    expect(host.querySelector(".overlay-notice")!.textContent).toBe("离线智能脱敏已自动打码 2 处敏感信息（支持撤销与微调）");
    const clear = host.querySelector('button[title^="清空全部标注"]') as HTMLButtonElement;
    expect(clear.disabled).toBe(false);
    press("z", { ctrlKey: true });
    await flush();
    expect(clear.disabled).toBe(true);
  });

  it("says so when nothing is found, and names a failure", async () => {
    let answer: unknown = [];
    const { host } = await mount((name) => {
      if (name === "get_app_settings") return { ...defaultAppSettings(), showMagnifier: false };
      if (name === "run_smart_auto_redact_region") {
        if (answer instanceof Error) throw answer.message;
        return answer;
      }
      return null;
    });
    button(host, "智能脱敏").click();
    await flush();
    expect(host.querySelector(".overlay-notice")!.textContent).toBe("未检测到手机号、身份证、银行卡、金额或密钥等敏感信息");
    answer = new Error("选区超出画面边界，请重新框选");
    button(host, "智能脱敏").click();
    await flush();
    expect(host.querySelector(".overlay-notice")!.textContent).toBe("智能脱敏失败：选区超出画面边界，请重新框选");
  });

  it("maps crop pixels back to the page", () => {
    const [a] = findingsToAnnotations(findings as never, { x: 200, y: 100, width: 400, height: 300 }, { width: 2048, height: 1536 }, { x: 0, y: 0, width: 1024, height: 768 }, 7);
    expect(a).toMatchObject({ id: "pii_7_0", tool: "mosaic", color: "#000000", strokeWidth: 5, mosaicBlockSize: 12 });
    expect([a.startX, a.startY, a.endX, a.endY]).toEqual([105, 52, 115, 56]);
  });
});
