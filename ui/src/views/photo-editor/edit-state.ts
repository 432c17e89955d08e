// The photo editor's edit state and its rules: adjustments and filter presets, the turn, crop and
// resize of the picture, the frame and watermark, and the bounded undo history. Plain data only:
// every change returns a modified copy, so a step of the history is a deep copy of one value.
import type { Annotation } from "../../shared/annotate/annotations";
import { clamp } from "../../shared/annotate/shapes";

export type AdjustmentId =
  | "exposure"
  | "brightness"
  | "contrast"
  | "saturation"
  | "temperature"
  | "tint"
  | "highlights"
  | "shadows"
  | "sharpen"
  | "vignette"
  | "blur";
export type Adjustments = Record<AdjustmentId, number>;

export const ADJUSTMENTS: ReadonlyArray<{ id: AdjustmentId; label: string; min: number; max: number; step: number; unit: string }> = [
  { id: "exposure", label: "曝光", min: -100, max: 100, step: 1, unit: "" },
  { id: "brightness", label: "亮度", min: -100, max: 100, step: 1, unit: "" },
  { id: "contrast", label: "对比度", min: -100, max: 100, step: 1, unit: "" },
  { id: "saturation", label: "饱和度", min: -100, max: 100, step: 1, unit: "" },
  { id: "temperature", label: "色温", min: -100, max: 100, step: 1, unit: "" },
  { id: "tint", label: "色调", min: -100, max: 100, step: 1, unit: "" },
  { id: "highlights", label: "高光", min: -100, max: 100, step: 1, unit: "" },
  { id: "shadows", label: "阴影", min: -100, max: 100, step: 1, unit: "" },
  { id: "sharpen", label: "锐化", min: 0, max: 100, step: 1, unit: "" },
  { id: "vignette", label: "暗角", min: 0, max: 100, step: 1, unit: "" },
  { id: "blur", label: "全局柔焦", min: 0, max: 20, step: 0.5, unit: "px" },
];

const NO_ADJUSTMENTS: Adjustments = {
  exposure: 0, brightness: 0, contrast: 0, saturation: 0, temperature: 0, tint: 0,
  highlights: 0, shadows: 0, sharpen: 0, vignette: 0, blur: 0,
};

export interface FilterPreset {
  id: string;
  name: string;
  adjust: Partial<Adjustments>;
  grayscale?: number;
  sepia?: number;
  swatch: [string, string];
}

export const FILTER_PRESETS: readonly FilterPreset[] = [
  { id: "none", name: "原图", adjust: {}, swatch: ["#e2e8f0", "#94a3b8"] },
  { id: "vivid", name: "通透增强", adjust: { exposure: 8, contrast: 14, saturation: 22, sharpen: 18, shadows: 10 }, swatch: ["#22d3ee", "#2563eb"] },
  { id: "fresh", name: "日系清新", adjust: { exposure: 12, brightness: 6, contrast: -8, saturation: -10, temperature: -16, shadows: 18 }, swatch: ["#ecfeff", "#a5f3fc"] },
  { id: "fuji", name: "胶片经典", adjust: { contrast: 12, saturation: 8, temperature: -8, tint: -12, shadows: 12, vignette: 18 }, swatch: ["#86efac", "#0f766e"] },
  { id: "sunset", name: "温暖夕阳", adjust: { exposure: 6, contrast: 10, saturation: 18, temperature: 34, tint: 8, vignette: 20 }, swatch: ["#fdba74", "#db2777"] },
  { id: "teal_orange", name: "青橙电影", adjust: { contrast: 20, saturation: 14, temperature: 14, tint: -14, shadows: -10, vignette: 26 }, swatch: ["#14b8a6", "#f97316"] },
  { id: "mono", name: "极简黑白", adjust: { contrast: 16, sharpen: 12 }, grayscale: 1, swatch: ["#f4f4f5", "#3f3f46"] },
  { id: "noir", name: "高反差黑白", adjust: { exposure: -6, contrast: 42, shadows: -18, sharpen: 20, vignette: 35 }, grayscale: 1, swatch: ["#a1a1aa", "#09090b"] },
  { id: "vintage", name: "复古怀旧", adjust: { contrast: -6, saturation: -18, temperature: 22, vignette: 30 }, sepia: 0.42, swatch: ["#fde68a", "#92400e"] },
  { id: "cool_tech", name: "冷调科技", adjust: { contrast: 18, saturation: 6, temperature: -28, tint: 6, sharpen: 14 }, swatch: ["#93c5fd", "#4338ca"] },
  { id: "soft_portrait", name: "柔和人像", adjust: { exposure: 10, contrast: -10, saturation: 4, temperature: 10, shadows: 22, highlights: -12 }, swatch: ["#fecdd3", "#fb923c"] },
  { id: "night_lift", name: "夜景提亮", adjust: { exposure: 22, contrast: 12, shadows: 42, highlights: -16, sharpen: 16 }, swatch: ["#312e81", "#facc15"] },
];

export const CROP_PRESETS: ReadonlyArray<{ id: string; label: string; ratio: number | "original" | null }> = [
  { id: "free", label: "自由裁剪", ratio: null },
  { id: "original", label: "原图比例", ratio: "original" },
  { id: "1:1", label: "1:1 头像", ratio: 1 },
  { id: "4:3", label: "4:3 常规", ratio: 4 / 3 },
  { id: "3:2", label: "3:2 相机", ratio: 3 / 2 },
  { id: "16:9", label: "16:9 宽屏", ratio: 16 / 9 },
  { id: "9:16", label: "9:16 竖屏", ratio: 9 / 16 },
  { id: "3:4", label: "3:4 笔记", ratio: 3 / 4 },
  { id: "2:3", label: "2:3 证件", ratio: 2 / 3 },
];

export const RESIZE_PRESETS = ["50%", "75%", "1080p", "2k", "4k"] as const;
export type ResizePreset = (typeof RESIZE_PRESETS)[number];

export const FRAME_PRESETS: ReadonlyArray<{ id: string; name: string; from: string; to: string; angle: number }> = [
  { id: "ocean", name: "海天蔚蓝", from: "#2563eb", to: "#06b6d4", angle: 135 },
  { id: "aurora", name: "极光紫青", from: "#6366f1", to: "#22d3ee", angle: 135 },
  { id: "sunset", name: "落日绯橙", from: "#f97316", to: "#ec4899", angle: 135 },
  { id: "mint", name: "青提微风", from: "#10b981", to: "#3b82f6", angle: 135 },
  { id: "obsidian", name: "暗夜石板", from: "#1e293b", to: "#0f172a", angle: 135 },
  { id: "paper", name: "极简留白", from: "#ffffff", to: "#f1f5f9", angle: 180 },
  { id: "sand", name: "暖杏画廊", from: "#fef3c7", to: "#fde68a", angle: 145 },
  { id: "ink", name: "纯粹深黑", from: "#09090b", to: "#18181b", angle: 180 },
];

export const WATERMARK_POSITIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: "bottom_right", label: "右下角" },
  { value: "bottom_left", label: "左下角" },
  { value: "top_right", label: "右上角" },
  { value: "top_left", label: "左上角" },
  { value: "center_tile", label: "全图平铺防伪" },
];

export interface CropBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface PhotoEditState {
  adjustments: Adjustments;
  filterId: string;
  filterStrength: number;
  transform: {
    rotate90: 0 | 90 | 180 | 270;
    straightenDeg: number;
    flipH: boolean;
    flipV: boolean;
    crop: CropBox;
    aspectPreset: string;
    resizeEnabled: boolean;
    resizeWidth: number;
    resizeHeight: number;
    lockAspect: boolean;
  };
  frame: {
    enabled: boolean;
    presetId: string;
    paddingPx: number;
    borderRadiusPx: number;
    shadowStrength: number;
    watermark: { enabled: boolean; text: string; opacity: number; position: string; fontSizePx: number };
  };
  annotations: Annotation[];
}

export interface Size {
  width: number;
  height: number;
}

export const FULL_CROP: CropBox = { x: 0, y: 0, w: 1, h: 1 };

export function defaultEditState(width: number, height: number): PhotoEditState {
  return {
    adjustments: { ...NO_ADJUSTMENTS },
    filterId: "none",
    filterStrength: 100,
    transform: {
      rotate90: 0, straightenDeg: 0, flipH: false, flipV: false, crop: { ...FULL_CROP }, aspectPreset: "free",
      resizeEnabled: false, resizeWidth: width, resizeHeight: height, lockAspect: true,
    },
    frame: {
      enabled: false, presetId: "ocean", paddingPx: 48, borderRadiusPx: 18, shadowStrength: 45,
      watermark: { enabled: false, text: "珂梵 Corvane", opacity: 0.36, position: "bottom_right", fontSizePx: 18 },
    },
    annotations: [],
  };
}

export const cloneEditState = (s: PhotoEditState): PhotoEditState => structuredClone(s);

// ---- colour ----

export interface MergedLook {
  values: Adjustments;
  grayscale: number;
  sepia: number;
}

export function mergedLook(state: PhotoEditState): MergedLook {
  const preset = FILTER_PRESETS.find((p) => p.id === state.filterId) ?? FILTER_PRESETS[0];
  const f = clamp(state.filterStrength / 100, 0, 1);
  const values = { ...NO_ADJUSTMENTS };
  for (const a of ADJUSTMENTS) values[a.id] = clamp(state.adjustments[a.id] + (preset.adjust[a.id] ?? 0) * f, a.min, a.max);
  return { values, grayscale: (preset.grayscale ?? 0) * f, sepia: (preset.sepia ?? 0) * f };
}

// The browser's filter functions for the look; "none" when everything is neutral.
export function filterString(look: MergedLook): string {
  const v = look.values;
  const parts: string[] = [];
  const near1 = (x: number) => Math.abs(x - 1) <= 0.005;
  const brightness = Math.max(0.1, (1 + v.exposure * 0.0065) * (1 + v.brightness * 0.006));
  const contrast = Math.max(0.1, 1 + v.contrast * 0.009);
  const saturate = Math.max(0, 1 + v.saturation * 0.01);
  if (!near1(brightness)) parts.push(`brightness(${brightness.toFixed(3)})`);
  if (!near1(contrast)) parts.push(`contrast(${contrast.toFixed(3)})`);
  if (!near1(saturate)) parts.push(`saturate(${saturate.toFixed(3)})`);
  if (look.grayscale > 0.005) parts.push(`grayscale(${look.grayscale.toFixed(3)})`);
  if (look.sepia > 0.005) parts.push(`sepia(${look.sepia.toFixed(3)})`);
  if (v.blur > 0.05) parts.push(`blur(${v.blur.toFixed(1)}px)`);
  return parts.length ? parts.join(" ") : "none";
}

export function needsPixelPass(look: MergedLook): boolean {
  const v = look.values;
  return [v.temperature, v.tint, v.highlights, v.shadows].some((x) => Math.abs(x) > 0.5) || v.sharpen > 0.5 || v.vignette > 0.5;
}

// Temperature, tint, shadows, highlights, vignette and sharpening on RGBA8 pixels, in place.
export function pixelPass(data: Uint8ClampedArray, width: number, height: number, look: MergedLook): void {
  const v = look.values;
  const t = v.temperature / 100, n = v.tint / 100, hl = v.highlights / 100, sh = v.shadows / 100;
  const vg = v.vignette / 100, k = v.sharpen / 100;
  const on = (x: number) => Math.abs(x) > 0.005;
  const hw = Math.max(1, width / 2), hh = Math.max(1, height / 2);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (data[i + 3] === 0) continue;
      let r = data[i], g = data[i + 1], b = data[i + 2];
      if (on(t)) { r += 26 * t; g += 4 * t; b -= 26 * t; }
      if (on(n)) { r += 14 * n; g -= 18 * n; b += 14 * n; }
      if (on(sh) || on(hl)) {
        const l = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
        const add = (on(sh) ? 58 * sh * (1 - l) ** 2 : 0) + (on(hl) ? 48 * hl * l * l : 0);
        r += add; g += add; b += add;
      }
      if (on(vg)) {
        const dx = (x - width / 2) / hw, dy = (y - height / 2) / hh;
        const e = Math.max(0, dx * dx + dy * dy - 0.35);
        const m = Math.max(0.18, 1 - e * vg * 0.62);
        r *= m; g *= m; b *= m;
      }
      data[i] = r; data[i + 1] = g; data[i + 2] = b;  // the clamped array rounds and clamps
    }
  }
  if (k <= 0.01 || width < 3 || height < 3) return;
  const src = data.slice();
  const amount = 0.85 * k;
  for (let y = 1; y < height - 1; y++) {
    for (let x = 1; x < width - 1; x++) {
      const i = (y * width + x) * 4;
      if (src[i + 3] === 0) continue;
      for (let c = 0; c < 3; c++) {
        const value = src[i + c];
        const mean = (src[i - 4 + c] + src[i + 4 + c] + src[i - width * 4 + c] + src[i + width * 4 + c]) / 4;
        data[i + c] = value + (value - mean) * amount;
      }
    }
  }
}

export const AUTO_ENHANCE: Partial<Adjustments> = { exposure: 6, contrast: 12, saturation: 14, highlights: -8, shadows: 14, sharpen: 16 };

export function autoEnhanced(s: PhotoEditState): PhotoEditState {
  return { ...s, adjustments: { ...s.adjustments, ...AUTO_ENHANCE } };
}

export function lookReset(s: PhotoEditState): PhotoEditState {
  return { ...s, adjustments: { ...NO_ADJUSTMENTS }, filterId: "none", filterStrength: 100 };
}

// ---- geometry ----

export function rotatedSize(image: Size, s: PhotoEditState): Size {
  return s.transform.rotate90 % 180 === 0 ? { ...image } : { width: image.height, height: image.width };
}

export function effectiveCrop(c: CropBox): CropBox {
  const w = clamp(c.w, 0.02, 1);
  const h = clamp(c.h, 0.02, 1);
  return { x: clamp(c.x, 0, 1 - w), y: clamp(c.y, 0, 1 - h), w, h };
}

export function cropSize(image: Size, s: PhotoEditState): Size {
  const r = rotatedSize(image, s);
  const c = effectiveCrop(s.transform.crop);
  return { width: Math.max(1, Math.round(r.width * c.w)), height: Math.max(1, Math.round(r.height * c.h)) };
}

const side = (v: number) => clamp(Math.round(v), 1, 8192);

export function outputSize(image: Size, s: PhotoEditState): Size {
  if (!s.transform.resizeEnabled) return cropSize(image, s);
  return { width: side(s.transform.resizeWidth), height: side(s.transform.resizeHeight) };
}

export function framePadding(s: PhotoEditState): number {
  return s.frame.enabled ? Math.round(clamp(s.frame.paddingPx, 0, 200)) : 0;
}

export function canvasSize(image: Size, s: PhotoEditState): Size {
  const o = outputSize(image, s);
  const p = framePadding(s);
  return { width: o.width + 2 * p, height: o.height + 2 * p };
}

export function rotatedBy(s: PhotoEditState, image: Size, by: 90 | -90): PhotoEditState {
  const rotate90 = ((((s.transform.rotate90 + by) % 360) + 360) % 360) as PhotoEditState["transform"]["rotate90"];
  const next = { ...s, transform: { ...s.transform, rotate90, crop: { ...FULL_CROP } } };
  const r = rotatedSize(image, next);
  next.transform.resizeWidth = r.width;
  next.transform.resizeHeight = r.height;
  return next;
}

function presetRatio(id: string, rotated: Size): number | null {
  const preset = CROP_PRESETS.find((p) => p.id === id);
  if (!preset || preset.ratio === null) return null;
  return preset.ratio === "original" ? rotated.width / rotated.height : preset.ratio;
}

export function withCropPreset(s: PhotoEditState, image: Size, id: string): PhotoEditState {
  const r0 = rotatedSize(image, s);
  let crop: CropBox = { ...FULL_CROP };
  if (id !== "free" && id !== "original") {
    const r = presetRatio(id, r0) ?? 1;
    const c = r0.width / r0.height;
    if (c > r) {
      const w = Math.max(0.05, Math.min(1, r / c));
      crop = { x: (1 - w) / 2, y: 0, w, h: 1 };
    } else {
      const h = Math.max(0.05, Math.min(1, c / r));
      crop = { x: 0, y: (1 - h) / 2, w: 1, h };
    }
  }
  const next = { ...s, transform: { ...s.transform, aspectPreset: id, crop } };
  if (!next.transform.resizeEnabled) {
    const size = cropSize(image, next);
    next.transform.resizeWidth = size.width;
    next.transform.resizeHeight = size.height;
  }
  return next;
}

export type CropHandle = "move" | "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const CROP_HANDLES: readonly Exclude<CropHandle, "move">[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

// The crop box after a drag of `handle` by (dx, dy) fractions of the shown image, from the box as
// it was when the drag began; a preset's ratio is kept.
export function draggedCrop(start: CropBox, handle: CropHandle, dx: number, dy: number, presetId: string, rotated: Size): CropBox {
  if (handle === "move") {
    return effectiveCrop({ ...start, x: clamp(start.x + dx, 0, 1 - start.w), y: clamp(start.y + dy, 0, 1 - start.h) });
  }
  let west = start.x, east = start.x + start.w, north = start.y, south = start.y + start.h;
  if (handle.includes("w")) west = clamp(west + dx, 0, east - 0.04);
  if (handle.includes("e")) east = clamp(east + dx, west + 0.04, 1);
  if (handle.includes("n")) north = clamp(north + dy, 0, south - 0.04);
  if (handle.includes("s")) south = clamp(south + dy, north + 0.04, 1);
  let box: CropBox = { x: west, y: north, w: east - west, h: south - north };
  const ratio = presetId === "free" ? null : presetRatio(presetId, rotated);
  if (ratio !== null) {
    const k = ratio / (rotated.width / rotated.height);  // w / h in fractions
    if (handle === "n" || handle === "s") {
      let w = box.h * k;
      let h = box.h;
      if (box.x + w > 1) {
        w = 1 - box.x;
        h = w / k;
      }
      box = { x: box.x, y: handle === "n" ? south - h : north, w, h };
    } else {
      let h = box.w / k;
      let w = box.w;
      const keepSouth = handle.includes("n");
      const room = keepSouth ? south : 1 - north;
      if (h > room) {
        h = room;
        w = h * k;
      }
      const x = handle.includes("w") ? east - w : west;
      box = { x, y: keepSouth ? south - h : north, w, h };
    }
  }
  return effectiveCrop(box);
}

// A typed width (or height) of the custom output size; with the lock on the other side follows
// the crop's ratio.
export function resizedTo(s: PhotoEditState, image: Size, axis: "width" | "height", value: number): PhotoEditState {
  const crop = cropSize(image, s);
  const ratio = crop.width / crop.height;
  const t = { ...s.transform };
  if (axis === "width") {
    t.resizeWidth = side(value);
    if (t.lockAspect) t.resizeHeight = side(t.resizeWidth / ratio);
  } else {
    t.resizeHeight = side(value);
    if (t.lockAspect) t.resizeWidth = side(t.resizeHeight * ratio);
  }
  return { ...s, transform: t };
}

export function withResizePreset(s: PhotoEditState, image: Size, preset: ResizePreset): PhotoEditState {
  const crop = cropSize(image, s);
  const longer = Math.max(crop.width, crop.height);
  const scale = { "50%": 0.5, "75%": 0.75, "1080p": 1920 / longer, "2k": 2560 / longer, "4k": 3840 / longer }[preset];
  const w = Math.max(1, Math.round(crop.width * scale));
  const h = Math.max(1, Math.round(crop.height * scale));
  return { ...s, transform: { ...s.transform, resizeEnabled: true, resizeWidth: w, resizeHeight: h } };
}

export function withResizeEnabled(s: PhotoEditState, image: Size, on: boolean): PhotoEditState {
  const t = { ...s.transform, resizeEnabled: on };
  if (on) {
    const c = cropSize(image, s);
    t.resizeWidth = c.width;
    t.resizeHeight = c.height;
  }
  return { ...s, transform: t };
}

export function transformReset(s: PhotoEditState, image: Size | null): PhotoEditState {
  const base = defaultEditState(image?.width ?? 1920, image?.height ?? 1080).transform;
  return { ...s, transform: base };
}

// ---- history ----

export const HISTORY_DEPTH = 50;

export interface EditHistory {
  undo: PhotoEditState[];
  redo: PhotoEditState[];
}

export const emptyHistory = (): EditHistory => ({ undo: [], redo: [] });

// Records `current` as a step before a change.
export function recorded(h: EditHistory, current: PhotoEditState): EditHistory {
  const undo = [...h.undo, cloneEditState(current)];
  return { undo: undo.length > HISTORY_DEPTH ? undo.slice(undo.length - HISTORY_DEPTH) : undo, redo: [] };
}

export function undone(h: EditHistory, current: PhotoEditState): { history: EditHistory; state: PhotoEditState } | null {
  const last = h.undo[h.undo.length - 1];
  if (!last) return null;
  return { history: { undo: h.undo.slice(0, -1), redo: [...h.redo, cloneEditState(current)] }, state: last };
}

export function redone(h: EditHistory, current: PhotoEditState): { history: EditHistory; state: PhotoEditState } | null {
  const next = h.redo[h.redo.length - 1];
  if (!next) return null;
  return { history: { undo: [...h.undo, cloneEditState(current)], redo: h.redo.slice(0, -1) }, state: next };
}

// The export format preselected from the file's format label.
export function formatFromLabel(label: string): "png" | "jpeg" | "webp" | "bmp" | "tiff" | "ico" {
  const l = label.toUpperCase();
  if (l === "JPEG" || l === "JPG") return "jpeg";
  if (l === "WEBP") return "webp";
  if (l === "BMP") return "bmp";
  if (l === "TIFF" || l === "TIF") return "tiff";
  if (l === "ICO") return "ico";
  return "png";
}

export function signedValue(value: number, unit: string): string {
  const text = Number.isInteger(value) ? String(value) : value.toFixed(1);
  return `${value > 0 ? "+" : ""}${text}${unit}`;
}
