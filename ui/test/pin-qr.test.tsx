import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import type { PinMeta } from "../src/views/pin/pin-state";
import { PinView } from "../src/views/pin/pin-view";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = "";
});

const pin: PinMeta = {
  pinId: "pin_a", windowLabel: "pin-a", frameId: "pin_f", x: 0, y: 0, width: 400, height: 300, originalWidth: 400,
  originalHeight: 300, scale: 1, opacity: 1, collapsed: false, topmost: true, createdAt: 1, groupId: "", clickThrough: false,
  rotationDeg: 0, flipHorizontal: false, flipVertical: false, grayscale: false, thumbnailMode: false, locked: false,
  isTextCard: false,
};

const link = { rawValue: "https://corvane.example/a", kind: "url", displayTitle: "网页链接", wifiPassword: "", safeHttpUrl: "https://corvane.example/a" };
const wifi = { rawValue: "WIFI:S:home;P:pw;;", kind: "wifi", displayTitle: "Wi-Fi · home", wifiPassword: "pw", safeHttpUrl: "" };
const untitled = { rawValue: "plain words", kind: "text", displayTitle: "", wifiPassword: "", safeHttpUrl: "" };

const press = (key: string) => window.dispatchEvent(new KeyboardEvent("keydown", { key }));

describe("pin page QR scan", () => {
  it("shows the codes it found over the pin, or says why there are none", async () => {
    const cases: { name: string; answer: () => unknown; titles: string[]; buttons: string[][]; notice: string | null }[] = [
      {
        name: "three codes",
        answer: () => ({ items: [link, wifi, untitled], elapsedMs: 4, errorMessage: "" }),
        titles: ["网页链接", "Wi-Fi · home", "plain words"],
        buttons: [["复制", "打开 ↗"], ["复制"], ["复制"]],
        notice: null,
      },
      { name: "none", answer: () => ({ items: [], elapsedMs: 4, errorMessage: "选区内未检测到有效二维码" }), titles: [], buttons: [], notice: "未检测到二维码" },
      { name: "failure", answer: () => { throw "未找到目标贴图"; }, titles: [], buttons: [], notice: "未找到目标贴图" },
    ];
    for (const c of cases) {
      const bridge = installBridge((name) => {
        if (name === "get_pin_meta") return pin;
        if (name === "scan_qr_on_pin") return c.answer();
        return null;
      });
      const host = document.createElement("div");
      document.body.appendChild(host);
      render(<PinView pinId="pin_a" />, host);
      await settle();
      bridge.emit("pin-context-action", { pinId: "pin_b", action: "qr" });
      await settle();
      expect(bridge.calls.some((x) => x.name === "scan_qr_on_pin"), `${c.name}: another pin's choice`).toBe(false);
      bridge.emit("pin-context-action", { pinId: "pin_a", action: "qr" });
      await settle();
      expect(bridge.calls.find((x) => x.name === "scan_qr_on_pin")?.args, c.name).toEqual({ pinId: "pin_a" });
      const card = host.querySelector(".cv-pin-qr");
      expect([...host.querySelectorAll(".cv-pin-qr-text")].map((t) => t.textContent), c.name).toEqual(c.titles);
      expect([...host.querySelectorAll(".cv-pin-qr-actions")].map((a) => [...a.querySelectorAll("button")].map((b) => b.textContent)), c.name)
        .toEqual(c.buttons);
      if (c.notice) expect(host.querySelector(".cv-pin-notice")?.textContent, c.name).toBe(c.notice);
      if (card) {
        expect(card.querySelector(".cv-pin-qr-head span")!.textContent).toBe("二维码 (3)");
        expect([...card.querySelectorAll(".cv-pin-qr-url")].map((t) => t.textContent)).toEqual([link.safeHttpUrl]);
        (card.querySelectorAll(".cv-pin-qr-actions")[1].querySelector("button") as HTMLButtonElement).click();
        await settle();
        expect(bridge.calls.find((x) => x.name === "copy_text_to_clipboard")?.args).toEqual({ text: wifi.rawValue });
        expect(host.querySelector(".cv-pin-notice")!.textContent).toBe("已复制");
        // Esc closes the results and leaves the pin; the next Esc closes the pin.
        press("Escape");
        await settle();
        expect(host.querySelector(".cv-pin-qr")).toBeNull();
        expect(bridge.calls.some((x) => x.name === "close_pin_window")).toBe(false);
      }
      press("Escape");
      await settle();
      expect(bridge.calls.find((x) => x.name === "close_pin_window")?.args, c.name).toEqual({ pinId: "pin_a" });
      render(null, host);
      host.remove();
    }
  });
});
