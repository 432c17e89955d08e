import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings, defaultOcrEngineStatus } from "../src/client";
import type { OcrResult, OcrTextBlock } from "../src/client/commands/ocr";
import { OcrView } from "../src/views/ocr/ocr-view";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

const mounted: HTMLElement[] = [];
afterEach(() => {
  // Unmounted, so no earlier view still answers keys or events.
  mounted.splice(0).forEach((el) => render(null, el));
  document.body.innerHTML = "";
});

const block = (id: string, text: string, x: number, y: number, width: number, height = 16): OcrTextBlock => ({
  id,
  text,
  bounds: { x, y, width, height },
  confidence: 0.9,
});

function result(fullText: string, blocks: OcrTextBlock[] = []): OcrResult {
  return {
    resultId: "ocr_1", sourceFrameId: "ocr_f", sourceWidth: 400, sourceHeight: 200, fullText, blocks,
    charCount: 3, lineCount: 2, elapsedMs: 41, engineName: "系统原生离线 OCR (zh-Hans)", languageUsed: "zh-Hans",
    enhancedApplied: false, createdAt: 1,
  };
}

type Answers = Record<string, (args: unknown) => unknown>;

function mountWith(answers: Answers) {
  const mounted = mount(answers);
  const calls = (name: string) => mounted.bridge.calls.filter((c) => c.name === name).map((c) => c.args);
  return { ...mounted, calls };
}

function mount(answers: Answers) {
  const bridge = installBridge((name, args) => {
    const answer = answers[name];
    if (answer) return answer(args);
    if (name === "get_app_settings") return defaultAppSettings();
    if (name === "copy_text_to_clipboard") return null;
    if (name === "get_ocr_engine_status") throw "Command get_ocr_engine_status not found";
    return null;
  });
  const el = document.createElement("div");
  document.body.appendChild(el);
  render(<OcrView />, el);
  mounted.push(el);
  return { el, bridge };
}

const button = (el: Element, label: string) =>
  [...el.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.getAttribute("aria-label") === label)!;
const toast = (el: Element) => el.querySelector("[role=status]")?.textContent ?? "";

describe("OcrView", () => {
  it("shows the header and the full text, and reloads on ocr-result-updated", async () => {
    let current: OcrResult | null = null;
    const { el, bridge } = mount({ get_active_ocr_result: () => current });
    await settle();
    expect(el.textContent).toContain("暂无 OCR 识别结果，请先框选需要识别的屏幕区域。");
    current = result("你好\nHello");
    bridge.emit("ocr-result-updated", true);
    await settle();
    expect(el.querySelector("[data-testid=ocr-header]")!.textContent).toBe(
      "系统原生离线 OCR (zh-Hans) · 3 字 · 2 行 · 41ms · 默认 100% 本地识字",
    );
    expect(el.querySelector("textarea")!.value).toBe("你好\nHello");
    expect(el.textContent).toContain("系统原生增强");
  });

  it("puts recognised text in as text, never as markup", async () => {
    const text = '<img src=x onerror="window.__ocrInjected=1"><b>bold</b>';
    const { el } = mount({ get_active_ocr_result: () => result(text, [block("b0", text, 10, 10, 100)]) });
    await settle();
    expect(el.querySelector("textarea")!.value).toBe(text);
    expect(el.querySelector(".ocr-figure b, .ocr-figure img[src=x]")).toBeNull();
    expect(button(el, `复制识别文本行：${text}`).title).toBe(text);
    expect((window as unknown as { __ocrInjected?: number }).__ocrInjected).toBeUndefined();
  });

  it("translates in place: one bubble per block, the toast, the tab and the bilingual rows", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    const blocks = [block("b0", "File", 10, 10, 40), block("b1", "Edit", 100, 10, 40), block("b2", " ", 200, 10, 10)];
    const { el, bridge } = mount({
      get_active_ocr_result: () => result("File Edit", blocks),
      translate_ocr_blocks: () => ({
        targetLang: "zh-CN",
        providerLabel: "本地接口 · qwen2.5:7b",
        items: [
          { id: "b0", sourceText: "File", translatedText: "文件" },
          { id: "b1", sourceText: "Edit", translatedText: evil },
        ],
        elapsedMs: 12,
      }),
    });
    await settle();
    button(el, "在原画面位置执行外语气泡覆盖翻译").click();
    await settle();
    const call = bridge.calls.find((c) => c.name === "translate_ocr_blocks")!;
    expect(call.args).toEqual({ blocks, targetLang: "zh-CN" });
    expect(toast(el)).toBe("原位翻译完成（本地接口 · qwen2.5:7b · 2 块 · 12ms）");
    const bubbles = [...el.querySelectorAll(".ocr-bubble")];
    expect(bubbles.map((b) => b.textContent)).toEqual(["文件", evil]);
    expect(el.querySelector(".ocr-figure img[src=x]")).toBeNull();
    expect(el.textContent).toContain("原位译文覆盖层 (2)");
    const rows = [...el.querySelectorAll<HTMLInputElement>(".ocr-bi-input")];
    expect(rows.map((r) => r.value)).toEqual(["文件", evil]);
    expect(el.querySelector(".ocr-bilingual img")).toBeNull();

    // Emptying a row removes that block's bubble.
    rows[0].value = "";
    rows[0].dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    expect([...el.querySelectorAll(".ocr-bubble")].map((b) => b.textContent)).toEqual([evil]);
    button(el, "切换为查看原始截图").click();
    await settle();
    expect(el.querySelectorAll(".ocr-bubble").length).toBe(0);
    expect(el.querySelectorAll(".ocr-box").length).toBe(3);
  });

  it("shows a translation failure with its prefix and keeps the view", async () => {
    const { el } = mount({
      get_active_ocr_result: () => result("x", [block("b0", "x", 0, 0, 10)]),
      translate_ocr_blocks: () => {
        throw "尚未配置屏幕翻译服务，请先在「设置 → 屏幕原位翻译」中选择本地 Ollama 或兼容接口";
      },
    });
    await settle();
    button(el, "在原画面位置执行外语气泡覆盖翻译").click();
    await settle();
    expect(toast(el)).toBe("翻译失败：尚未配置屏幕翻译服务，请先在「设置 → 屏幕原位翻译」中选择本地 Ollama 或兼容接口");
    expect(button(el, "在原画面位置执行外语气泡覆盖翻译").disabled).toBe(false);
  });

  it("copies the cleaned table as TSV and counts its numbers", async () => {
    const blocks = [
      block("h0", "项目", 0, 0, 36),
      block("h1", "金额", 200, 0, 36),
      block("r0", "房租", 0, 30, 36),
      block("r1", "¥1,234.50", 200, 30, 72),
      block("s0", "退款", 0, 60, 36),
      block("s1", "(1,200)", 200, 60, 56),
    ];
    const { el, bridge } = mount({ get_active_ocr_result: () => result("", blocks) });
    await settle();
    button(el, "切换到智能表格工作台 Excel 与 JSON 视图").click();
    await settle();
    expect(el.textContent).toContain("3 行 × 2 列 · 2 个数值单元格");
    expect(el.querySelector(".ocr-badge")!.textContent).toBe("3×2");
    button(el, "复制为 Excel 制表符分列格式").click();
    await settle();
    expect(bridge.calls.find((c) => c.name === "copy_text_to_clipboard")?.args).toEqual({
      text: "项目\t金额\n房租\t1234.50\n退款\t-1200",
    });
    expect(toast(el)).toBe("已复制 Excel 表格（3×2），直接 Ctrl+V 粘贴即可分列求和");
    expect([...el.querySelectorAll("td.num")].map((c) => c.textContent)).toEqual(["1234.50", "-1200"]);
  });

  it("re-recognises with the chosen engine and discards the translations", async () => {
    let current = result("old", [block("b0", "old", 0, 0, 10)]);
    const { el, calls } = mountWith({
      get_active_ocr_result: () => current,
      rerun_ocr_on_active_frame: () => {
        current = { ...result("new", [block("n0", "new", 0, 0, 10)]), engineName: "系统原生离线 OCR (eng)", charCount: 3, elapsedMs: 9 };
        return current;
      },
      translate_ocr_blocks: () => ({ targetLang: "zh-CN", providerLabel: "DeepL", items: [{ id: "b0", sourceText: "old", translatedText: "旧" }], elapsedMs: 1 }),
    });
    await settle();
    button(el, "在原画面位置执行外语气泡覆盖翻译").click();
    await settle();
    expect(el.querySelectorAll(".ocr-bubble").length).toBe(1);
    button(el, "使用系统原生 0-MB 离线 OCR 引擎").click();
    await settle();
    expect(calls("rerun_ocr_on_active_frame")).toEqual([{ engineMode: "native", language: "auto", enhancePreprocessing: true }]);
    expect(toast(el)).toBe("已使用 系统原生离线 OCR (eng) 重新识别（3 字 · 9ms）");
    expect(el.querySelector(".ocr-bi-input")).toBeNull();
    button(el, "切换到识别文本编辑视图").click();
    await settle();
    expect(el.querySelector("textarea")!.value).toBe("new");
    expect(el.querySelectorAll(".ocr-bubble").length).toBe(0);
    expect(el.textContent).toContain("原始截图与定位框 (1)");
  });

  it("installs the pack, then recognises again with it", async () => {
    const installed = { ...defaultOcrEngineStatus(), ppocrInstalled: true };
    const { el, calls } = mountWith({
      get_active_ocr_result: () => result("x", [block("b0", "x", 0, 0, 10)]),
      download_ppocr_engine: () => installed,
      rerun_ocr_on_active_frame: () => ({ ...result("y"), engineName: "PP-OCRv5 Mobile" }),
    });
    await settle();
    button(el, "一键下载并安装 PP-OCRv5 高精度离线引擎").click();
    await settle();
    expect(calls("rerun_ocr_on_active_frame")).toEqual([{ engineMode: "ppocr_v5", language: "auto", enhancePreprocessing: true }]);
    expect(el.textContent).toContain("PP-OCRv5 高精度");
    expect(el.querySelector(".ocr-banner")).toBeNull();
  });

  it("exports text through save_text_file and refuses blank content", async () => {
    const settings = { ...defaultAppSettings(), autoSaveToDownloadDir: true, translationConfig: { ...defaultAppSettings().translationConfig, targetLang: "ja" } };
    const { el, calls, bridge } = mountWith({
      get_active_ocr_result: () => result("   ", [block("h", "名称", 0, 0, 36), block("v", "价格", 200, 0, 36), block("r", "茶", 0, 30, 18), block("p", "¥5", 200, 30, 16)]),
      get_app_settings: () => settings,
      save_text_file: () => "/home/u/Corvane_table.csv",
    });
    await settle();
    button(el, "导出识别结果为 TXT 文件").click();
    await settle();
    expect(toast(el)).toBe("当前没有可导出的内容");
    expect(calls("save_text_file")).toEqual([]);
    button(el, "切换到智能表格工作台 Excel 与 JSON 视图").click();
    await settle();
    button(el, "导出 UTF-8 BOM CSV 文件供 Excel 直接打开").click();
    await settle();
    expect(calls("save_text_file")).toEqual([{ content: "\uFEFF名称,价格\r\n茶,5", targetPath: null, prefix: "table" }]);
    expect(toast(el)).toBe("已保存文件：/home/u/Corvane_table.csv");
    // The stored target language is taken, and taken again when the settings change.
    const target = () => el.querySelector<HTMLSelectElement>('[aria-label="选择原位覆盖翻译的目标语言"]')!.value;
    expect(target()).toBe("ja");
    settings.translationConfig = { ...settings.translationConfig, targetLang: "ko" };
    bridge.emit("settings-updated", settings);
    await settle();
    expect(target()).toBe("ko");
  });

  it("says why the pack could not be installed, and lets the user try again", async () => {
    const { el } = mount({
      get_active_ocr_result: () => result("x", [block("b0", "x", 0, 0, 10)]),
      download_ppocr_engine: () => {
        throw "下载失败：网络连接失败";
      },
    });
    await settle();
    button(el, "一键下载并安装 PP-OCRv5 高精度离线引擎").click();
    await settle();
    expect(toast(el)).toBe("安装失败：下载失败：网络连接失败");
    expect(button(el, "一键下载并安装 PP-OCRv5 高精度离线引擎").disabled).toBe(false);
  });

  it("Escape leaves a text field first, then closes the window", async () => {
    const { el, bridge } = mount({ get_active_ocr_result: () => result("abc") });
    await settle();
    const area = el.querySelector("textarea")!;
    area.focus();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(document.activeElement).not.toBe(area);
    expect(bridge.calls.some((c) => c.name === "close_ocr_result_window")).toBe(false);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(bridge.calls.some((c) => c.name === "close_ocr_result_window")).toBe(true);
  });

  it("removes its listeners when unmounted", async () => {
    const { el, bridge } = mount({ get_active_ocr_result: () => null });
    await settle();
    expect(bridge.listenerCount("ocr-engine-progress")).toBe(1);
    render(null, el);
    expect(bridge.listenerCount("ocr-engine-progress")).toBe(0);
  });
});
