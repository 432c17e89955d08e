import { describe, expect, it } from "vitest";
import {
  canvasSize,
  cropSize,
  defaultEditState,
  draggedCrop,
  filterString,
  formatFromLabel,
  HISTORY_DEPTH,
  mergedLook,
  needsPixelPass,
  outputSize,
  pixelPass,
  recorded,
  redone,
  resizedTo,
  rotatedBy,
  transformReset,
  undone,
  withCropPreset,
  withResizePreset,
  type EditHistory,
  type PhotoEditState,
} from "../src/views/photo-editor/edit-state";
import { draftAnnotation, keepsPhotoDraft, placeTextDraft, toOutputPoint } from "../src/views/photo-editor/annotation-pointer";
import { DEFAULT_TOOL_SETTINGS } from "../src/views/photo-editor/panels";
import { renderLayout } from "../src/views/photo-editor/render";

const img = (width: number, height: number) => ({ width, height });
const withLook = (over: Partial<PhotoEditState>) => ({ ...defaultEditState(100, 100), ...over });

describe("the look of a photo", () => {
  it("adds a preset at its strength to the user's values, clamped to each range", () => {
    const mono = mergedLook(withLook({ filterId: "mono", filterStrength: 50 }));
    expect(mono.values.contrast).toBe(8);
    expect(mono.values.sharpen).toBe(6);
    expect(mono.grayscale).toBe(0.5);
    const over = mergedLook(withLook({ filterId: "noir", adjustments: { ...defaultEditState(1, 1).adjustments, contrast: 90 } }));
    expect(over.values.contrast).toBe(100);
    expect(mergedLook(withLook({ filterId: "vintage", filterStrength: 250 })).sepia).toBeCloseTo(0.42);
  });

  it.each([
    ["neutral", {}, "none"],
    ["exposure and brightness multiply", { exposure: 20, brightness: 10 }, "brightness(1.198)"],
    ["contrast and saturation", { contrast: -100, saturation: 50 }, "contrast(0.100) saturate(1.500)"],
    ["a soft focus of one decimal", { blur: 2.5 }, "blur(2.5px)"],
    ["a change too small to write", { brightness: 0.5 }, "none"],
  ])("writes the browser filter for %s", (_name, adjust, expected) => {
    const s = withLook({});
    s.adjustments = { ...s.adjustments, ...adjust };
    expect(filterString(mergedLook(s))).toBe(expected);
  });

  it("runs the pixel pass only for the values the browser filters cannot give", () => {
    expect(needsPixelPass(mergedLook(withLook({ filterId: "mono" })))).toBe(true);  // sharpen 12
    const s = withLook({});
    s.adjustments = { ...s.adjustments, contrast: 40, saturation: -20, blur: 3 };
    expect(needsPixelPass(mergedLook(s))).toBe(false);
  });

  it("warms, lifts shadows and darkens corners per pixel, leaving transparent pixels alone", () => {
    const w = 9, h = 9;
    const data = new Uint8ClampedArray(w * h * 4).fill(100);
    data[3] = 0;  // the transparent corner pixel
    const s = withLook({});
    s.adjustments = { ...s.adjustments, temperature: 100, vignette: 100 };
    pixelPass(data, w, h, mergedLook(s));
    const at = (x: number, y: number) => [...data.slice((y * w + x) * 4, (y * w + x) * 4 + 3)];
    expect(at(4, 4)).toEqual([126, 104, 74]);  // the centre: warmed, no vignette
    expect(at(8, 8)[0]).toBeLessThan(126);      // a corner darkened
    expect(at(0, 0)).toEqual([100, 100, 100]);
    const lift = new Uint8ClampedArray([0, 0, 0, 255]);
    const shadows = withLook({});
    shadows.adjustments = { ...shadows.adjustments, shadows: 100 };
    pixelPass(lift, 1, 1, mergedLook(shadows));
    expect([...lift.slice(0, 3)]).toEqual([58, 58, 58]);
  });

  it("sharpens an interior pixel against its four neighbours", () => {
    const data = new Uint8ClampedArray(3 * 3 * 4).fill(100);
    data.set([200, 200, 200], 4 * 4);
    const s = withLook({});
    s.adjustments = { ...s.adjustments, sharpen: 100 };
    pixelPass(data, 3, 3, mergedLook(s));
    expect(data[16]).toBe(255);  // 200 + (200 - 100) × 0.85, clamped
    expect(data[0]).toBe(100);   // the border stays
  });
});

describe("turning, cropping and resizing", () => {
  it("resets the crop and follows the turned size on a quarter turn", () => {
    let s = withCropPreset(defaultEditState(4000, 3000), img(4000, 3000), "1:1");
    s = rotatedBy(s, img(4000, 3000), 90);
    expect(s.transform.crop).toEqual({ x: 0, y: 0, w: 1, h: 1 });
    expect([s.transform.resizeWidth, s.transform.resizeHeight]).toEqual([3000, 4000]);
    expect(rotatedBy(s, img(4000, 3000), -90).transform.rotate90).toBe(0);
    expect(rotatedBy(defaultEditState(1, 1), img(1, 1), -90).transform.rotate90).toBe(270);
  });

  it.each([
    ["16:9", 1000, 1000, { x: 0, y: 0.21875, w: 1, h: 0.5625 }],
    ["1:1", 2000, 1000, { x: 0.25, y: 0, w: 0.5, h: 1 }],
    ["9:16", 1600, 900, { x: (1 - 0.31640625) / 2, y: 0, w: 0.31640625, h: 1 }],
    ["original", 1600, 900, { x: 0, y: 0, w: 1, h: 1 }],
    ["free", 1600, 900, { x: 0, y: 0, w: 1, h: 1 }],
  ])("the preset %s on %i × %i", (id, w, h, crop) => {
    const s = withCropPreset(defaultEditState(w, h), img(w, h), id);
    expect(s.transform.aspectPreset).toBe(id);
    for (const k of ["x", "y", "w", "h"] as const) expect(s.transform.crop[k]).toBeCloseTo(crop[k], 6);
    expect(s.transform.resizeWidth).toBe(cropSize(img(w, h), s).width);
  });

  it("a turned picture crops to 16:9 of its turned sides", () => {
    const image = img(1000, 2000);
    const s = withCropPreset(rotatedBy(defaultEditState(1000, 2000), image, 90), image, "16:9");
    expect(cropSize(image, s)).toEqual({ width: 1778, height: 1000 });
  });

  it.each([
    ["a move stays inside", "move", { x: 0.5, y: 0.5, w: 0.4, h: 0.4 }, 0.3, -0.9, "free", { x: 0.6, y: 0, w: 0.4, h: 0.4 }],
    ["a west edge stops short of the east edge", "w", { x: 0.2, y: 0, w: 0.5, h: 1 }, 0.9, 0, "free", { x: 0.66, y: 0, w: 0.04, h: 1 }],
    ["an east edge stops at the border", "e", { x: 0.2, y: 0.1, w: 0.5, h: 0.5 }, 0.9, 0, "free", { x: 0.2, y: 0.1, w: 0.8, h: 0.5 }],
    ["a square's corner keeps the ratio and the north edge", "se", { x: 0, y: 0, w: 0.5, h: 0.5 }, 0.1, 0.4, "1:1", { x: 0, y: 0, w: 0.6, h: 0.6 }],
    ["a square's north handle keeps the south edge", "n", { x: 0.1, y: 0.5, w: 0.4, h: 0.4 }, 0, -0.2, "1:1", { x: 0.1, y: 0.3, w: 0.6, h: 0.6 }],
    ["a square's east handle is cut at the bottom", "e", { x: 0, y: 0.5, w: 0.4, h: 0.4 }, 0.4, 0, "1:1", { x: 0, y: 0.5, w: 0.5, h: 0.5 }],
  ] as const)("%s", (_name, handle, start, dx, dy, preset, expected) => {
    const box = draggedCrop(start, handle, dx, dy, preset, img(1000, 1000));
    for (const k of ["x", "y", "w", "h"] as const) expect(box[k]).toBeCloseTo(expected[k], 6);
  });

  it("a locked custom size follows the crop's ratio and stays within 1 to 8192", () => {
    const image = img(4000, 3000);
    const s = defaultEditState(4000, 3000);
    const typed = resizedTo({ ...s, transform: { ...s.transform, resizeEnabled: true } }, image, "width", 1000);
    expect(outputSize(image, typed)).toEqual({ width: 1000, height: 750 });
    expect(resizedTo(typed, image, "height", 99999).transform.resizeHeight).toBe(8192);
    const free = { ...typed, transform: { ...typed.transform, lockAspect: false } };
    expect(outputSize(image, resizedTo(free, image, "width", 10))).toEqual({ width: 10, height: 750 });
  });

  it.each([
    ["50%", { width: 2000, height: 1500 }],
    ["75%", { width: 3000, height: 2250 }],
    ["1080p", { width: 1920, height: 1440 }],
    ["4k", { width: 3840, height: 2880 }],
  ] as const)("the resize preset %s", (preset, size) => {
    expect(outputSize(img(4000, 3000), withResizePreset(defaultEditState(4000, 3000), img(4000, 3000), preset))).toEqual(size);
  });

  it("resets the transform to the picture's own size, or 1920 × 1080 before one is known", () => {
    const s = rotatedBy(defaultEditState(10, 20), img(10, 20), 90);
    expect(transformReset(s, img(10, 20)).transform).toEqual(defaultEditState(10, 20).transform);
    expect(transformReset(s, null).transform.resizeWidth).toBe(1920);
  });

  it("pads the canvas by the frame, and the preview is at most 2048 on its longer side", () => {
    const s = defaultEditState(1000, 800);
    const framed = { ...s, frame: { ...s.frame, enabled: true } };
    expect(canvasSize(img(1000, 800), framed)).toEqual({ width: 1096, height: 896 });
    const big = renderLayout(img(6000, 4000), defaultEditState(6000, 4000), { preview: true, cropView: false, comparing: false, decorate: true });
    expect(big.canvas).toEqual({ width: 2048, height: 1365 });
    const cropView = renderLayout(img(1000, 800), withCropPreset(framed, img(1000, 800), "1:1"), { preview: false, cropView: true, comparing: false, decorate: true });
    expect(cropView.canvas).toEqual({ width: 1000, height: 800 });  // the whole picture, no frame
  });

  it.each([
    ["JPG", "jpeg"], ["jpeg", "jpeg"], ["WEBP", "webp"], ["BMP", "bmp"], ["TIF", "tiff"], ["ICO", "ico"], ["HEIC", "png"], ["PNG", "png"],
  ])("preselects the export format for %s", (label, format) => {
    expect(formatFromLabel(label)).toBe(format);
  });
});

describe("the edit history", () => {
  it("keeps the last 50 steps, and a new step clears what could be redone", () => {
    let h: EditHistory = { undo: [], redo: [] };
    let s = defaultEditState(10, 10);
    for (let i = 1; i <= HISTORY_DEPTH + 1; i++) {
      h = recorded(h, s);
      s = { ...s, filterStrength: i };
    }
    expect(h.undo.length).toBe(50);
    expect(h.undo[0].filterStrength).toBe(1);  // the first state (100) was dropped
    const back = undone(h, s);
    expect(back?.state.filterStrength).toBe(50);
    const again = redone(back!.history, back!.state);
    expect(again?.state.filterStrength).toBe(51);
    expect(recorded(back!.history, back!.state).redo).toEqual([]);
    expect(undone({ undo: [], redo: [] }, s)).toBeNull();
  });

  it("a recorded step is a deep copy, untouched by later changes", () => {
    const s = defaultEditState(10, 10);
    const h = recorded({ undo: [], redo: [] }, s);
    s.transform.crop.x = 0.5;
    expect(h.undo[0].transform.crop.x).toBe(0);
  });
});

describe("annotations on the photo", () => {
  const layout = renderLayout(img(1000, 800), { ...defaultEditState(1000, 800), frame: { ...defaultEditState(1, 1).frame, enabled: true } }, {
    preview: false, cropView: false, comparing: false, decorate: true,
  });

  it.each([
    ["the photo's corner inside the frame", { x: 48, y: 48 }, { x: 0, y: 0 }],
    ["the middle of the canvas", { x: 548, y: 448 }, { x: 500, y: 400 }],
    ["the padding outside, clamped", { x: 1090, y: 2 }, { x: 1000, y: 0 }],
  ])("maps %s to output pixels", (_name, at, expected) => {
    // The canvas shown at half size.
    const p = toOutputPoint({ x: at.x / 2, y: at.y / 2 }, { width: 548, height: 448 }, layout);
    expect(p.x).toBeCloseTo(expected.x, 6);
    expect(p.y).toBeCloseTo(expected.y, 6);
  });

  it("adds a stroke of two points or a shape of 4 px, nothing less", () => {
    const pen = draftAnnotation({ ...DEFAULT_TOOL_SETTINGS, tool: "pen" }, { x: 5, y: 5 }, "a");
    expect(keepsPhotoDraft(pen)).toBe(false);
    expect(keepsPhotoDraft({ ...pen, points: [...pen.points, { x: 6, y: 5 }] })).toBe(true);
    const rect = draftAnnotation(DEFAULT_TOOL_SETTINGS, { x: 5, y: 5 }, "b");
    expect(keepsPhotoDraft({ ...rect, endX: 8, endY: 5 })).toBe(false);
    expect(keepsPhotoDraft({ ...rect, endX: 9, endY: 5 })).toBe(true);
    const mosaic = draftAnnotation({ ...DEFAULT_TOOL_SETTINGS, tool: "mosaic" }, { x: 0, y: 0 }, "c");
    expect([mosaic.tool, mosaic.mosaicBlockSize, mosaic.color]).toEqual(["mosaic", 14, "#EF4444"]);
  });

  it.each([
    ["room enough", { x: 100, y: 100 }, { left: 100, top: 100 }],
    ["near the right and bottom", { x: 880, y: 600 }, { left: 640, top: 530 }],
    ["a stage too small: 16 px wins", { x: 100, y: 100 }, { left: 16, top: 16 }, { width: 200, height: 100 }],
  ])("places the text editor with %s", (_name, press, expected, stage = { width: 900, height: 640 }) => {
    expect(placeTextDraft(press, stage)).toEqual(expected);
  });
});
