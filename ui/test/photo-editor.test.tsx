import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import type { PhotoEditorSession } from "../src/client/commands/photo";
import { PhotoEditorView } from "../src/views/photo-editor/photo-editor-view";
import { editorTitle, exportBaseName, formatBytes, siblingPath } from "../src/views/photo-editor/photo-editor-state";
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
  svgDataUrl: null,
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

  it("shows an SVG only through an image element", async () => {
    const url = "data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9InguYT0xIi8+";
    const { el } = mount(session({ svgDataUrl: url, formatLabel: "SVG", fileName: "x.svg" }));
    await settle();
    const img = el.querySelector("img.pe-image");
    expect(img?.getAttribute("src")).toBe(url);
    expect(el.querySelector("svg[onload], object, iframe, embed")).toBeNull();
  });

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
});
