import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings, type AppSettings } from "../src/client";
import { PinView } from "../src/views/pin/pin-view";
import type { PinMeta } from "../src/views/pin/pin-state";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

const pin: PinMeta = {
  pinId: "pin_a", windowLabel: "pin-a", frameId: "pin_f", x: 0, y: 0, width: 400, height: 300, originalWidth: 400,
  originalHeight: 300, scale: 1, opacity: 1, collapsed: false, topmost: true, createdAt: 0, groupId: "default",
  clickThrough: false, rotationDeg: 0, flipHorizontal: false, flipVertical: false, grayscale: false,
  thumbnailMode: false, locked: false, isTextCard: false,
};

const mounted: HTMLElement[] = [];
afterEach(() => {
  mounted.splice(0).forEach((el) => render(null, el));
  document.body.innerHTML = "";
});

type Answers = Record<string, (args: unknown) => unknown>;

async function mountPin(settings: Partial<AppSettings>, answers: Answers, afterRender?: () => void) {
  const all: Answers = {
    get_pin_meta: () => pin,
    get_app_settings: () => ({ ...defaultAppSettings(), filenameTemplate: "{type}-{seq}", ...settings }),
    ...answers,
  };
  const bridge = installBridge((name, args) => {
    const answer = all[name];
    if (!answer) throw `未知命令：${name}`;
    return answer(args);
  });
  const host = document.createElement("div");
  document.body.appendChild(host);
  mounted.push(host);
  render(<PinView pinId="pin_a" />, host);
  afterRender?.();
  await settle();
  return { bridge, host };
}

const notice = (host: HTMLElement) => host.querySelector(".cv-pin-notice")?.textContent ?? "";

describe("the pin page's image", () => {
  it.each([
    [1, "corvane://localhost/frame/pin_f"],
    [0.5, "corvane://localhost/frame/pin_f?shrink=2"],
    [0.24, "corvane://localhost/frame/pin_f?shrink=4"],
  ])("at scale %s loads %s", async (scale, url) => {
    const { host } = await mountPin({}, { get_pin_meta: () => ({ ...pin, scale }) });
    expect(host.querySelector<HTMLImageElement>(".cv-pin-image")?.getAttribute("src")).toBe(url);
  });
});

describe("saving from the pin page", () => {
  const beautifyConfig = { ...defaultAppSettings().beautifyConfig, enabled: false, paddingPx: 40 };
  it.each([
    {
      title: "asks where and writes there, named by the export format",
      action: "save", settings: { exportFormat: "jpeg", autoSaveToDownloadDir: false },
      chosen: "/home/u/图/a.jpg" as string | null,
      dialog: { defaultPath: "pin-001.jpg", filters: [{ name: "JPG 图片", extensions: ["jpg"] }] },
      sent: { pinId: "pin_a", targetPath: "/home/u/图/a.jpg", beautify: null }, said: "已保存文件",
    },
    {
      title: "a beautified save is a PNG and carries the beautifier's settings, switched on",
      action: "save_beautify", settings: { exportFormat: "webp", autoSaveToDownloadDir: false, beautifyConfig },
      chosen: "/tmp/b.png",
      dialog: { defaultPath: "beautify-001.png", filters: [{ name: "PNG 图片", extensions: ["png"] }] },
      sent: { pinId: "pin_a", targetPath: "/tmp/b.png", beautify: { ...beautifyConfig, enabled: true } }, said: "美化图已保存",
    },
    {
      title: "saving straight into the images folder asks nothing",
      action: "save", settings: { exportFormat: "png", autoSaveToDownloadDir: true },
      chosen: "/never", dialog: null, sent: { pinId: "pin_a", targetPath: null, beautify: null }, said: "已保存文件",
    },
    {
      title: "a cancelled dialog ends the action",
      action: "save", settings: { exportFormat: "webp", autoSaveToDownloadDir: false },
      chosen: null, dialog: { defaultPath: "pin-001.webp", filters: [{ name: "WEBP 图片", extensions: ["webp"] }] },
      sent: null, said: "",
    },
  ])("$title", async ({ action, settings, chosen, dialog, sent, said }) => {
    const { bridge, host } = await mountPin(settings, {
      "shell:dialog:save": () => chosen,
      save_pin_image: (args) => (args as { targetPath: string | null }).targetPath ?? "/pictures/pin-001.png",
    });
    bridge.emit("pin-context-action", { pinId: "pin_a", action });
    await settle();
    const asked = bridge.calls.filter((c) => c.name === "shell:dialog:save").map((c) => c.args);
    expect(asked).toEqual(dialog ? [dialog] : []);
    const saves = bridge.calls.filter((c) => c.name === "save_pin_image").map((c) => c.args);
    expect(saves).toEqual(sent ? [sent] : []);
    expect(notice(host)).toBe(said);
  });

  it("says why the native side refused, and Ctrl+S saves without the beautifier", async () => {
    const { bridge, host } = await mountPin({ autoSaveToDownloadDir: true }, {
      save_pin_image: () => {
        throw "磁盘已满";
      },
    });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    await settle();
    expect(bridge.calls.filter((c) => c.name === "save_pin_image").map((c) => c.args)).toEqual([{ pinId: "pin_a", targetPath: null, beautify: null }]);
    expect(notice(host)).toBe("保存失败：磁盘已满");
  });

  it("ignores a menu choice meant for another pin", async () => {
    const { bridge } = await mountPin({ autoSaveToDownloadDir: true }, { save_pin_image: () => "/p.png" });
    bridge.emit("pin-context-action", { pinId: "pin_other", action: "save" });
    await settle();
    expect(bridge.calls.some((c) => c.name === "save_pin_image" || c.name === "get_app_settings")).toBe(false);
  });
});

describe("the pin page's size", () => {
  const sizeWindow = (width: number, height: number) => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
    Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
  };
  afterEach(() => sizeWindow(1024, 768));

  // The window is made at one size and set to the pin's before its page's effects have run.
  it("lays out at the window's size when the resize came before the page listened", async () => {
    sizeWindow(420, 160);
    const { host } = await mountPin({}, {}, () => sizeWindow(150, 60));
    host.querySelector(".cv-pin-stage")?.dispatchEvent(new MouseEvent("mouseenter"));
    await settle();
    const buttons = [...host.querySelectorAll(".cv-pin-toolbar button")].map((b) => b.textContent);
    expect(buttons).toEqual(["⋯", "✕"]);
  });
});
