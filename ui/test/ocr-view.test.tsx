import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import type { OcrResult } from "../src/client/commands/ocr";
import { OcrView } from "../src/views/ocr/ocr-view";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

afterEach(() => (document.body.innerHTML = ""));

function result(fullText: string): OcrResult {
  return {
    resultId: "ocr_1", sourceFrameId: "ocr_f", sourceWidth: 10, sourceHeight: 10, fullText, blocks: [],
    charCount: 3, lineCount: 2, elapsedMs: 41, engineName: "系统原生离线 OCR (zh-Hans)", languageUsed: "zh-Hans",
    enhancedApplied: false, createdAt: 1,
  };
}

describe("OcrView", () => {
  it("shows the header and the full text, and refetches on ocr-result-updated", async () => {
    let current: OcrResult | null = null;
    const bridge = installBridge((name) => (name === "get_active_ocr_result" ? current : null));
    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<OcrView />, el);
    await settle();
    expect(el.querySelector("[data-testid=ocr-header]")!.textContent).toBe("暂无识别结果");
    current = result("你好\nHello");
    bridge.emit("ocr-result-updated", true);
    await settle();
    expect(el.querySelector("[data-testid=ocr-header]")!.textContent).toBe("系统原生离线 OCR (zh-Hans) · 2 行 · 3 字 · 41 ms");
    expect(el.querySelector("[data-testid=ocr-full-text]")!.textContent).toBe("你好\nHello");
  });

  it("puts recognised text in as text, never as markup", async () => {
    const text = '<img src=x onerror="window.__ocrInjected=1"><b>bold</b>';
    installBridge((name) => (name === "get_active_ocr_result" ? result(text) : null));
    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<OcrView />, el);
    await settle();
    const pre = el.querySelector("[data-testid=ocr-full-text]")!;
    expect(pre.textContent).toBe(text);
    expect(pre.querySelector("img, b")).toBeNull();
    expect((window as unknown as { __ocrInjected?: number }).__ocrInjected).toBeUndefined();
  });
});
