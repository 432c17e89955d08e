import { describe, expect, it } from "vitest";
import { keyEffect, type KeyContext, type KeyInput } from "../src/views/overlay/keys";
import { planActionRequest, planUploadRequest, saveFileName, uploadTargetReady } from "../src/views/overlay/actions";
import { buildBinaryBody } from "../src/client/bridge";
import type { BeautifyConfig } from "../src/client/types";

const ctx = (over: Partial<KeyContext> = {}): KeyContext => ({
  mode: "standard",
  hasSelection: false,
  textEditorOpen: false,
  focusInInput: false,
  qrCardOpen: false,
  pageTextSelected: false,
  beautifyOpen: false,
  busy: false,
  displayCount: 1,
  annotationSelected: false,
  tool: "select",
  ...over,
});
const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({ key: k, ctrl: false, shift: false, alt: false, composing: false, ...mods });

describe("keyboard map", () => {
  it.each([
    ["Enter commits the open text editor", key("Enter"), ctx({ textEditorOpen: true, hasSelection: true }), { kind: "commitText" }],
    ["Shift+Enter in the editor is left to the text box", key("Enter", { shift: true }), ctx({ textEditorOpen: true }), null],
    ["Esc cancels the editor first", key("Escape"), ctx({ textEditorOpen: true, qrCardOpen: true }), { kind: "cancelText" }],
    ["Esc closes the QR card before ending", key("Escape"), ctx({ qrCardOpen: true }), { kind: "closeQr" }],
    ["Esc ends the capture", key("Escape"), ctx(), { kind: "cancelCapture" }],
    ["letters typed into the editor do nothing", key("r"), ctx({ textEditorOpen: true }), null],
    ["composing input is ignored", key("Enter", { composing: true }), ctx({ hasSelection: true }), null],
    ["Tab switches with several displays", key("Tab"), ctx({ displayCount: 2 }), { kind: "nextDisplay" }],
    ["Tab never switches in re-annotation", key("Tab"), ctx({ displayCount: 2, mode: "re_annotate" }), null],
    ["Ctrl+C copies a selection", key("c", { ctrl: true }), ctx({ hasSelection: true }), { kind: "action", action: "copy" }],
    ["Ctrl+C leaves selected page text of the QR card alone", key("c", { ctrl: true }), ctx({ hasSelection: true, qrCardOpen: true, pageTextSelected: true }), null],
    ["Ctrl+C copies nothing in recording modes", key("c", { ctrl: true }), ctx({ hasSelection: true, mode: "record_region" }), null],
    ["Ctrl+S saves", key("s", { ctrl: true }), ctx({ hasSelection: true }), { kind: "action", action: "save" }],
    ["Ctrl+D docks", key("d", { ctrl: true }), ctx({ hasSelection: true }), { kind: "action", action: "dock" }],
    ["Enter without a selection copies the whole display", key("Enter"), ctx(), { kind: "copyWholeDisplay" }],
    ["Enter with a selection copies it", key("Enter"), ctx({ hasSelection: true }), { kind: "action", action: "copy" }],
    ["Enter in the eyedropper picks, Shift keeps it open", key("Enter", { shift: true }), ctx({ mode: "eyedropper" }), { kind: "pickColor", keepOpen: true }],
    ["Enter in scroll mode without selection starts full scrolling", key("Enter"), ctx({ mode: "scroll" }), { kind: "startFullScroll" }],
    ["Delete removes the selected annotation", key("Delete"), ctx({ annotationSelected: true, hasSelection: true }), { kind: "deleteAnnotation" }],
    ["Ctrl+Shift+Backspace clears all", key("Backspace", { ctrl: true, shift: true }), ctx({ hasSelection: true }), { kind: "clearAnnotations" }],
    ["arrows move the cursor without a selection, 10 with Shift", key("ArrowLeft", { shift: true }), ctx(), { kind: "moveCursor", dx: -10, dy: 0 }],
    ["W moves the cursor without a selection", key("w"), ctx(), { kind: "moveCursor", dx: 0, dy: -1 }],
    ["arrows move the selection", key("ArrowDown"), ctx({ hasSelection: true }), { kind: "moveSelection", dx: 0, dy: 1 }],
    ["Ctrl+arrow resizes", key("ArrowRight", { ctrl: true, shift: true }), ctx({ hasSelection: true }), { kind: "resizeSelection", dw: 10, dh: 0 }],
    ["Alt+arrow moves the top edge", key("ArrowUp", { alt: true }), ctx({ hasSelection: true }), { kind: "moveEdge", edge: "top", delta: -1 }],
    ["S with a selection is the spotlight tool", key("s"), ctx({ hasSelection: true }), { kind: "tool", tool: "spotlight" }],
    ["comma walks back in history", key(","), ctx(), { kind: "navigateHistory", step: -1 }],
    ["F toggles filling for rect", key("f"), ctx({ hasSelection: true, tool: "rect" }), { kind: "toggleFilled" }],
    ["F otherwise cycles the colour format", key("f"), ctx({ hasSelection: true, tool: "arrow" }), { kind: "nextFormat" }],
    ["3 in the eyedropper picks the rgb format", key("3"), ctx({ mode: "eyedropper" }), { kind: "setFormat", format: "rgb" }],
    ["3 otherwise is the arrow tool", key("3"), ctx({ hasSelection: true }), { kind: "tool", tool: "arrow" }],
    ["P pins a selection", key("p"), ctx({ hasSelection: true }), { kind: "action", action: "pin" }],
    ["tool keys do nothing while recording", key("1"), ctx({ hasSelection: true, mode: "record_region" }), null],
  ] as const)("%s", (_n, input, context, expected) => {
    expect(keyEffect(input, context)).toEqual(expected);
  });
});

const beautify = (watermarkText: string, enabled = true): BeautifyConfig => ({
  enabled: false,
  presetId: "glacier_blue",
  paddingPx: 40,
  cornerRadiusPx: 12,
  shadowBlurPx: 24,
  showWindowChrome: false,
  gradientStart: "#38BDF8",
  gradientEnd: "#2563EB",
  angleDeg: 135,
  aspectRatio: "auto",
  autoEdgeGradient: false,
  watermark: { enabled, text: watermarkText, opacity: 0.4, position: "bottom_right", fontSizePx: 14 },
});

describe("which request an action sends", () => {
  const base = {
    frameId: "cap_f",
    cropRect: { x: 2, y: 4, width: 60, height: 40 },
    rect: { x: 2, y: 4, width: 60, height: 40 },
    targetPath: null,
    beautifyActive: false,
    beautify: null,
  };

  it("an unannotated copy is a region request, never pixels", () => {
    expect(planActionRequest({ ...base, action: "copy", annotationCount: 0 })).toEqual({
      kind: "region",
      request: { frameId: "cap_f", cropRect: base.cropRect, action: "copy", rect: base.rect, beautify: null, targetPath: null },
    });
  });

  it("annotations force the pixel request", () => {
    const plan = planActionRequest({ ...base, action: "save", annotationCount: 1, targetPath: "/tmp/a.png" });
    expect(plan).toEqual({
      kind: "binary",
      meta: { action: "save", pixelFormat: "rgba", rect: base.rect, beautify: null, targetPath: "/tmp/a.png" },
      watermark: null,
    });
  });

  it("beautify without a watermark stays a region request, with the watermark switched off", () => {
    const plan = planActionRequest({ ...base, action: "copy", annotationCount: 0, beautifyActive: true, beautify: beautify("  ") });
    expect(plan.kind).toBe("region");
    if (plan.kind !== "region") return;
    expect(plan.request.beautify?.enabled).toBe(true);
    expect(plan.request.beautify?.watermark.enabled).toBe(false);
  });

  it.each([
    ["copy", "binary"],
    ["pin", "binary"],
    ["dock", "binary"],
    ["ocr", "region"],
    ["qr", "region"],
  ] as const)("a watermark is burnt into %s → %s", (action, kind) => {
    const plan = planActionRequest({ ...base, action, annotationCount: 0, beautifyActive: true, beautify: beautify("珂梵") });
    expect(plan.kind).toBe(kind);
  });

  it("builds the binary body as length, JSON head and pixels", () => {
    const pixels = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);
    const meta = { action: "copy", pixelFormat: "rgba", width: 2, height: 1, rect: null, beautify: null, targetPath: "/tmp/图.png" };
    const body = buildBinaryBody(meta, pixels);
    const headLength = new DataView(body.buffer).getUint32(0, true);
    expect(JSON.parse(new TextDecoder().decode(body.slice(4, 4 + headLength)))).toEqual(meta);
    expect(Array.from(body.slice(4 + headLength))).toEqual(Array.from(pixels));
  });
});

describe("which request an upload sends", () => {
  const base = { frameId: "cap_f", cropRect: { x: 2, y: 4, width: 60, height: 40 }, beautifyActive: false, beautify: null };
  it("plain selection → the region upload", () => {
    expect(planUploadRequest({ ...base, annotationCount: 0 })).toEqual({ kind: "region", frameId: "cap_f", cropRect: base.cropRect });
  });
  it.each([
    ["annotations", { annotationCount: 2 }, null, null],
    ["beautify without a watermark", { annotationCount: 0, beautifyActive: true, beautify: beautify("  ") }, true, null],
    ["a watermark", { annotationCount: 0, beautifyActive: true, beautify: beautify("珂梵") }, true, "珂梵"],
    ["no frame id", { annotationCount: 0, frameId: "" }, null, null],
  ] as const)("%s → the page's pixels", (_name, over, beautified, watermark) => {
    const plan = planUploadRequest({ ...base, ...over });
    expect(plan.kind).toBe("binary");
    if (plan.kind !== "binary") return;
    expect(plan.beautify?.enabled ?? null).toBe(beautified);
    expect(plan.beautify?.watermark.enabled ?? false).toBe(false);
    expect(plan.watermark?.text ?? null).toBe(watermark);
  });
  it.each([
    [{ enabled: true, provider: "webdav" }, true],
    [{ enabled: false, provider: "webdav" }, false],
    [{ enabled: true, provider: "none" }, false],
    [undefined, false],
  ])("target %j ready: %s", (upload, ready) => {
    expect(uploadTargetReady(upload as never)).toBe(ready);
  });
});

describe("save names", () => {
  const when = new Date(2025, 2, 4, 5, 6, 7);
  it.each([
    ["", false, "jpeg", { baseName: "Corvane_shot_20250304_050607", extension: "jpg", filterName: "JPG 图片" }],
    ["{type}-{seq}", true, "webp", { baseName: "beautify-001", extension: "png", filterName: "PNG 图片" }],
    ["a/b:c", false, "png", { baseName: "a_b_c", extension: "png", filterName: "PNG 图片" }],
  ])("template %j", (template, beautifyActive, format, expected) => {
    expect(saveFileName(template, beautifyActive, format, when)).toEqual(expected);
  });
});
