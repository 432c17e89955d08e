// The dock's state and the compare session as the native core writes them, and the small pure
// rules the two views share.
import { defaultSplitDockState } from "../../client/defaults";

export type DockEdge = "left" | "right";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DockItem {
  id: string;
  kind: "image" | "text";
  title: string;
  frameId: string;
  width: number;
  height: number;
  textContent: string;
  createdAt: number;
}

export interface DockState {
  open: boolean;
  collapsed: boolean;
  edge: DockEdge;
  widthLogical: number;
  reserveWorkArea: boolean;
  workAreaReservedActive: boolean;
  excludeFromCapture: boolean;
  displayId: number;
  dockRect: Rect;
  remainingWorkRect: Rect;
  items: DockItem[];
}

export type CompareMode = "curtain" | "side_by_side" | "onion" | "diff";

export interface CompareSlot {
  label: string;
  frameId: string;
  width: number;
  height: number;
  sourceKind: string;
}

export interface CompareSession {
  left?: CompareSlot;
  right?: CompareSlot;
  defaultMode: CompareMode;
  updatedAt: number;
}

export function defaultDockState(): DockState {
  return defaultSplitDockState() as DockState;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export const WIDTH_PRESETS = [320, 380, 460, 560] as const;

// A width from the slider or a preset: rounded and kept within 240..760.
export function clampDockWidth(value: number): number {
  if (!Number.isFinite(value)) return 380;
  return Math.min(760, Math.max(240, Math.round(value)));
}

// The magnifier's wheel step: ±0.15, two decimals, within 0.5..3.5.
export function stepDockZoom(zoom: number, wheelUp: boolean): number {
  const next = Math.round((zoom + (wheelUp ? 0.15 : -0.15)) * 100) / 100;
  return Math.min(3.5, Math.max(0.5, next));
}

// The compare zoom: three decimals within 0.25..8; 1 for a value that is not finite.
export function clampCompareZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 1;
  return Math.min(8, Math.max(0.25, Math.round(zoom * 1000) / 1000));
}

export function clampCurtain(position: number): number {
  if (!Number.isFinite(position)) return 50;
  return Math.min(100, Math.max(0, Math.round(position * 100) / 100));
}

export interface DiffResult {
  pixels: Uint8ClampedArray<ArrayBuffer>;
  ratio: number;
}

// Marks every pixel whose largest channel difference exceeds the tolerance; the others become a
// dimmed grey of A. The ratio is the share of marked pixels in percent, two decimals.
export function diffPixels(a: Uint8ClampedArray, b: Uint8ClampedArray, pixelCount: number, tolerance: number): DiffResult {
  const t = Math.min(255, Math.max(0, Math.round(tolerance)));
  const out = new Uint8ClampedArray(new ArrayBuffer(pixelCount * 4));
  // Channels a buffer does not have count as 0 for colour and 255 for alpha.
  const bytes = pixelCount * 4;
  const pa = a.length >= bytes ? a : padded(a, bytes);
  const pb = b.length >= bytes ? b : padded(b, bytes);
  const differing = LITTLE_ENDIAN && pa.byteOffset % 4 === 0 && pb.byteOffset % 4 === 0
    ? diffWords(pa, pb, out, pixelCount, t)
    : diffBytes(pa, pb, out, bytes, t);
  const ratio = pixelCount > 0 ? Math.round((differing / pixelCount) * 10000) / 100 : 0;
  return { pixels: out, ratio };
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function markRgb(d: number): [number, number, number] {
  const w = Math.min(1, 0.55 + (0.45 * d) / 255);
  return [Math.round(244 * w + 11), Math.round(63 * (1 - 0.35 * w)), Math.round(94 * w + 12)];
}

function greyOf(r: number, g: number, b: number): number {
  return Math.round((0.299 * r + 0.587 * g + 0.114 * b) * 0.42 + 18);
}

// The marked colour of each largest channel difference as one little-endian RGBA word.
let markWords: Uint32Array | null = null;
function markWordTable(): Uint32Array {
  if (markWords) return markWords;
  markWords = new Uint32Array(256);
  for (let d = 0; d < 256; d += 1) {
    const [r, g, b] = markRgb(d);
    markWords[d] = (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;
  }
  return markWords;
}

// A pixel at a time as 32-bit words: one read per image and one write per pixel, with the grey of
// a run of equal A pixels worked out once.
function diffWords(pa: Uint8ClampedArray, pb: Uint8ClampedArray, out: Uint8ClampedArray, n: number, t: number): number {
  const wa = new Uint32Array(pa.buffer, pa.byteOffset, n);
  const wb = new Uint32Array(pb.buffer, pb.byteOffset, n);
  const wo = new Uint32Array(out.buffer, 0, n);
  const marks = markWordTable();
  let differing = 0;
  let lastA = -1, lastGrey = 0;
  for (let i = 0; i < n; i += 1) {
    const x = wa[i], y = wb[i];
    if (x !== y) {
      let d = (x & 0xff) - (y & 0xff);
      if (d < 0) d = -d;
      let e = ((x >>> 8) & 0xff) - ((y >>> 8) & 0xff);
      if (e < 0) e = -e;
      if (e > d) d = e;
      e = ((x >>> 16) & 0xff) - ((y >>> 16) & 0xff);
      if (e < 0) e = -e;
      if (e > d) d = e;
      e = (x >>> 24) - (y >>> 24);
      if (e < 0) e = -e;
      if (e > d) d = e;
      if (d > t) {
        differing += 1;
        wo[i] = marks[d];
        continue;
      }
    }
    if (x !== lastA) {
      const g = greyOf(x & 0xff, (x >>> 8) & 0xff, (x >>> 16) & 0xff);
      lastA = x;
      lastGrey = (0xff000000 | (g << 16) | (g << 8) | g) >>> 0;
    }
    wo[i] = lastGrey;
  }
  return differing;
}

// The same, a byte at a time, for buffers that cannot be read as words.
function diffBytes(pa: Uint8ClampedArray, pb: Uint8ClampedArray, out: Uint8ClampedArray, bytes: number, t: number): number {
  let differing = 0;
  for (let o = 0; o < bytes; o += 4) {
    const ar = pa[o], ag = pa[o + 1], ab = pa[o + 2];
    let d = 0;
    for (let c = 0; c < 4; c += 1) {
      const e = Math.abs(pa[o + c] - pb[o + c]);
      if (e > d) d = e;
    }
    if (d > t) {
      differing += 1;
      const [r, g, b] = markRgb(d);
      out[o] = r;
      out[o + 1] = g;
      out[o + 2] = b;
    } else {
      const g = greyOf(ar, ag, ab);
      out[o] = g;
      out[o + 1] = g;
      out[o + 2] = g;
    }
    out[o + 3] = 255;
  }
  return differing;
}

function padded(source: Uint8ClampedArray, bytes: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(bytes);
  out.set(source.subarray(0, Math.min(source.length, bytes)));
  for (let o = source.length - (source.length % 4); o < bytes; o += 4) if (o + 3 >= source.length) out[o + 3] = 255;
  return out;
}

// The size both images are compared at: at most 2048 a side.
export function diffCanvasSize(refWidth: number, refHeight: number): { width: number; height: number; scale: number } {
  const w = Math.max(1, refWidth), h = Math.max(1, refHeight);
  const scale = Math.min(1, 2048 / w, 2048 / h);
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)), scale };
}

// The index of the first code point where `name` leaves `other`; none when `name` holds nothing
// `other` does not (the same name, or a prefix of it).
export function firstDifference(name: string, other: string | undefined): number | undefined {
  if (other === undefined) return undefined;
  const a = Array.from(name), b = Array.from(other);
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i += 1;
  return i < a.length ? i : undefined;
}

// `text` as it fits in `room` (by `width`): whole, or cut once with "…" between a head and a tail
// grown evenly, so that two names that share their start still show how they end. Where the
// names part at `differsAt`, the cut keeps that place in view when the room allows.
export function cutMiddle(text: string, width: (candidate: string) => number, room: number, differsAt?: number): string {
  if (width(text) <= room) return text;
  const points = Array.from(text);
  const n = points.length;
  const form = (h: number, t: number) => points.slice(0, h).join("") + "…" + points.slice(n - t).join("");
  const fits = (h: number, t: number) => h + t < n && width(form(h, t)) <= room;
  let head = 0, tail = 0;
  if (differsAt !== undefined && differsAt > 0) {
    const fromBefore = n - (differsAt - 1);
    // The rest from just before the difference as the tail, else the head to just past it.
    if (fits(1, fromBefore)) [head, tail] = [1, fromBefore];
    else if (fits(differsAt + 2, 1)) [head, tail] = [differsAt + 2, 1];
  }
  for (;;) {
    const canHead = fits(head + 1, tail), canTail = fits(head, tail + 1);
    if (!canHead && !canTail) break;
    const headFirst = canHead && (!canTail || width(points.slice(0, head).join("")) < width(points.slice(n - tail).join("")));
    if (headFirst) head += 1;
    else tail += 1;
  }
  return form(head, tail);
}

// The curtain's cut of both pictures in their own pixels: A is shown up to the divider and B from
// it (B nudged by `offset`), so past the divider B stands on the stage's ground, never on A.
export function curtainClips(
  content: { width: number; height: number },
  a: { width: number; height: number },
  offset: { x: number; y: number },
  curtain: number,
  leftRight: boolean,
): { a: string; b: string } {
  const at = ((leftRight ? content.width : content.height) * curtain) / 100;
  const aCut = Math.max(0, (leftRight ? a.width : a.height) - at);
  const bCut = Math.max(0, at - (leftRight ? offset.x : offset.y));
  return leftRight
    ? { a: `inset(0 ${aCut}px 0 0)`, b: `inset(0 0 0 ${bCut}px)` }
    : { a: `inset(0 0 ${aCut}px 0)`, b: `inset(${bCut}px 0 0 0)` };
}

export interface CurtainPainter {
  fillStyle: string | CanvasGradient | CanvasPattern;
  save(): void;
  restore(): void;
  beginPath(): void;
  rect(x: number, y: number, w: number, h: number): void;
  clip(): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  drawImage(image: CanvasImageSource, x: number, y: number, w?: number, h?: number): void;
}

// The saved curtain picture of `width` × `height`: the ground, A up to the divider, B past it on
// its own ground, and the divider's 2 px line.
export function paintCurtain(
  g: CurtainPainter,
  width: number,
  height: number,
  pictures: { a: CanvasImageSource; b: CanvasImageSource; bWidth: number; bHeight: number },
  offset: { x: number; y: number },
  curtain: number,
  leftRight: boolean,
  ground: string,
): void {
  const p = Math.round(((leftRight ? width : height) * curtain) / 100);
  g.fillStyle = ground;
  g.fillRect(0, 0, width, height);
  g.save();
  g.beginPath();
  if (leftRight) g.rect(0, 0, p, height);
  else g.rect(0, 0, width, p);
  g.clip();
  g.drawImage(pictures.a, 0, 0);
  g.restore();
  g.save();
  g.beginPath();
  if (leftRight) g.rect(p, 0, width - p, height);
  else g.rect(0, p, width, height - p);
  g.clip();
  g.drawImage(pictures.b, offset.x, offset.y, pictures.bWidth, pictures.bHeight);
  g.restore();
  g.fillStyle = "#38BDF8";
  if (leftRight) g.fillRect(p - 1, 0, 2, height);
  else g.fillRect(0, p - 1, width, 2);
}
