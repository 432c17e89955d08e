import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PhotoEditorSession } from "../src/client/commands/photo";
import { PhotoEditorView } from "../src/views/photo-editor/photo-editor-view";
import { findingsToAnnotations } from "../src/shared/annotate/redact";
import {
  compareFailedText,
  EDITOR_NO_FINDINGS_TEXT,
  EDITOR_REDACT_FAILED_PREFIX,
  EDITOR_REDACTING_LABEL,
  editorMosaicStyle,
  editorRedactedText,
  editorTitle,
  exportBaseName,
  formatBytes,
  siblingPath,
} from "../src/views/photo-editor/photo-editor-state";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

const mounted: HTMLElement[] = [];
afterEach(() => {
  mounted.splice(0).forEach((el) => render(null, el));
  document.body.innerHTML = "";
});

const session = (over: Partial<PhotoEditorSession> = {}): PhotoEditorSession => ({
  sessionId: "photo_1",
  frameId: "photo_f1",
  sourcePath: "/p/orient6.jpg",
  fileName: "orient6.jpg",
  formatLabel: "JPEG",
  width: 40,
  height: 30,
  originalWidth: 40,
  originalHeight: 30,
  fileSizeBytes: 2048,
  exifOrientation: 6,
  canOverwriteOriginal: true,
  siblings: [
    { path: "/p/a.png", fileName: "a.png", formatLabel: "PNG" },
    { path: "/p/B.png", fileName: "B.png", formatLabel: "PNG" },
    { path: "/p/orient6.jpg", fileName: "orient6.jpg", formatLabel: "JPG" },
  ],
  currentSiblingIndex: 2,
  openedAt: 1,
  ...over,
});

describe("the photo editor's rules", () => {
  it("titles the window by the file and steps within the folder only", () => {
    expect(editorTitle(session())).toBe("orient6.jpg — 照片编辑 · 珂梵 Corvane");
    expect(siblingPath(session(), -1)).toBe("/p/B.png");
    expect(siblingPath(session(), 1)).toBeNull();
    expect(siblingPath(session({ currentSiblingIndex: -1 }), -1)).toBeNull();
  });

  it("names the export after the opened file and sizes the file line in its own units", () => {
    expect(exportBaseName("a.b.png")).toBe("a.b_edited");
    expect(exportBaseName("")).toBe("Corvane_Photo_edited");
    expect([512, 2048, 3.5 * 1024 * 1024, 2 * 1024 ** 3].map(formatBytes)).toEqual(["512 B", "2.0 KB", "3.50 MB", "2.00 GB"]);
  });
});

describe("the photo editor's smart redaction", () => {
  it("speaks in the editor's own words", () => {
    const table: [string, string][] = [
      [EDITOR_REDACTING_LABEL, "正在智能检测敏感信息…"],
      [editorRedactedText(3), "已自动打码 3 处敏感信息（可随时撤销或微调）"],
      [EDITOR_NO_FINDINGS_TEXT, "未检测到手机号、身份证、邮箱或密钥等敏感字段"],
      [EDITOR_REDACT_FAILED_PREFIX + "超时", "智能打码失败：超时"],
      [compareFailedText("找不到图片"), "打开分屏对比失败：找不到图片"],
    ];
    for (const [text, want] of table) expect(text).toBe(want);
  });

  it("draws its mosaics in the editor's red, 4 wide, with the panel's block size", () => {
    const findings = [{ kind: "phone", label: "手机号", rect: { x: 10, y: 20, width: 30, height: 8 }, confidence: 0.9, text: "" }];
    const whole = { x: 0, y: 0, width: 200, height: 100 };
    for (const block of [4, 14, 40]) {
      const [a] = findingsToAnnotations(findings as never, whole, whole, whole, 1, editorMosaicStyle(block));
      expect([a.tool, a.color, a.strokeWidth, a.mosaicBlockSize, a.startX, a.startY, a.endX, a.endY]).toEqual(["mosaic", "#EF4444", 4, block, 10, 20, 40, 28]);
    }
    // The overlay keeps its own look.
    const [overlay] = findingsToAnnotations(findings as never, whole, whole, whole, 1);
    expect([overlay.color, overlay.strokeWidth, overlay.mosaicBlockSize]).toEqual(["#000000", 5, 12]);
  });
});

describe("the photo editor page", () => {
  const mount = (active: PhotoEditorSession | null, answers: Record<string, (args: unknown) => unknown> = {}) => {
    const bridge = installBridge((name, args) => {
      if (name === "get_active_photo_editor_session") return active;
      const answer = answers[name];
      if (!answer) throw `Command ${name} not found`;
      return answer(args);
    });
    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<PhotoEditorView />, el);
    mounted.push(el);
    return { el, bridge };
  };

  it("says so when nothing is open and follows the session the event brings", async () => {
    const { el, bridge } = mount(null);
    await settle();
    expect(el.textContent).toContain("全格式照片编辑工作台");
    expect([...el.querySelectorAll("button")].some((b) => b.textContent === "选择本地照片")).toBe(true);
    bridge.emit("photo-editor-updated", true);
    await settle();
    expect(el.textContent).toContain("全格式照片编辑工作台");
    bridge.emit("photo-editor-updated", session());
    await settle();
    expect(document.title).toBe("orient6.jpg — 照片编辑 · 珂梵 Corvane");
    expect(el.querySelector(".pe-sibling.active")?.textContent).toBe("orient6.jpg");
  });

  it("steps to the previous sibling with the left arrow key", async () => {
    const { bridge } = mount(session(), { open_photo_in_editor: () => session({ fileName: "B.png", currentSiblingIndex: 1 }) });
    await settle();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft" }));
    await settle();
    expect(bridge.calls.filter((c) => c.name === "open_photo_in_editor").map((c) => c.args)).toEqual([{ filePath: "/p/B.png" }]);
  });

  it("offers the upload only once the picture is ready, sending nothing before", async () => {
    const { el, bridge } = mount(session(), { upload_edited_photo_binary: () => ({ url: "https://h/p.png" }) });
    await settle();
    [...el.querySelectorAll(".pe-rail-item")].find((b) => b.textContent === "保存导出")?.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await settle();
    const button = [...el.querySelectorAll("button")].find((b) => b.textContent === "上传云盘 / NAS 图床并复制链接");
    expect(button?.disabled).toBe(true);
    button?.click();
    await settle();
    expect(bridge.calls.some((c) => c.name.startsWith("upload"))).toBe(false);
  });

  const button = (el: HTMLElement, label: string) => [...el.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);
  const status = (el: HTMLElement) => el.querySelector(".pe-status")?.textContent ?? "";
  // The picture as loaded: happy-dom never loads images, so the page is told it did.
  const loaded = async (el: HTMLElement) => {
    el.querySelector("img.pe-image")?.dispatchEvent(new Event("load"));
    await settle();
  };

  // A 2D context that draws nothing and reads back blank pixels: enough for the page to export.
  const fakeCanvas = () => {
    const context = new Proxy({} as Record<string | symbol, unknown>, {
      get: (target, key) => {
        if (key in target) return target[key];
        if (key === "getImageData") return (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) });
        if (key === "measureText") return () => ({ width: 10 });
        if (key === "canvas") return undefined;
        return () => undefined;
      },
      set: (target, key, value) => ((target[key] = value), true),
    });
    return vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as never);
  };
  const openPanel = async (el: HTMLElement, label: string) => {
    [...el.querySelectorAll(".pe-rail-item")].find((b) => b.textContent === label)?.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await settle();
  };

  it("redacts with the editor's texts and says its failures so", async () => {
    const spy = fakeCanvas();
    try {
      const finding = { kind: "phone", label: "手机号", rect: { x: 2, y: 2, width: 20, height: 6 }, confidence: 0.9, text: "" };
      let answer: () => unknown = () => [finding, finding];
      const { el } = mount(session(), {
        run_smart_auto_redact_binary: () => answer(),
        open_split_compare: () => {
          throw "源图片已不存在";
        },
      });
      await settle();
      await loaded(el);
      // The mosaics found last: the blank context cannot draw them afterwards.
      const cases: [() => unknown, string][] = [
        [() => [], "未检测到手机号、身份证、邮箱或密钥等敏感字段"],
        [() => { throw "检测服务异常"; }, "智能打码失败：检测服务异常"],
        [() => [finding, finding], "已自动打码 2 处敏感信息（可随时撤销或微调）"],
      ];
      await openPanel(el, "标注打码");
      for (const [given, want] of cases) {
        answer = given;
        button(el, "敏感隐私一键智能打码")!.click();
        await settle();
        expect(status(el)).toBe(want);
      }
      await openPanel(el, "保存导出");
      button(el, "打开双图分屏对比")!.click();
      await settle();
      expect(status(el)).toBe("打开分屏对比失败：源图片已不存在");
    } finally {
      spy.mockRestore();
    }
  });

  it("closes at once with nothing unsaved, and asks before dropping unsaved changes", async () => {
    const spy = fakeCanvas();
    const { el, bridge } = mount(session(), { close_photo_editor: () => null });
    await settle();
    await loaded(el);
    el.querySelector<HTMLButtonElement>('button[aria-label="关闭"]')!.click();
    await settle();
    expect(bridge.calls.filter((c) => c.name === "close_photo_editor")).toHaveLength(1);

    el.querySelector<HTMLButtonElement>(".pe-filter:not(.active)")!.click();
    await settle();
    expect(el.textContent).toContain("未保存修改");
    el.querySelector<HTMLButtonElement>('button[aria-label="关闭"]')!.click();
    await settle();
    expect(bridge.calls.filter((c) => c.name === "close_photo_editor")).toHaveLength(1);
    const question = button(el, "放弃未保存的修改？");
    expect(question).toBeDefined();
    question!.click();
    await settle();
    expect(bridge.calls.filter((c) => c.name === "close_photo_editor")).toHaveLength(2);
    spy.mockRestore();
  });
});
