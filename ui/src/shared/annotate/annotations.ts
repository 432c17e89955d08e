// The shared annotation model: records, tool styles, undo history, bounds, handles and hit
// testing. Coordinates are pixels of whatever surface the annotations lie on.
import type { Point, Rect } from "./shapes";

export type ToolId =
  | "select"
  | "rect"
  | "ellipse"
  | "arrow"
  | "line"
  | "pen"
  | "highlight"
  | "stepNumber"
  | "text"
  | "ruler"
  | "mosaic"
  | "blur"
  | "eraser"
  | "loupe"
  | "spotlight";

export interface Annotation {
  id: string;
  tool: Exclude<ToolId, "select">;
  color: string;
  strokeWidth: number;
  startX: number;
  startY: number;
  endX: number;
  endY: number;
  points: Point[];
  text?: string;
  stepNumber?: number;
  fontSize?: number;
  backgroundColor?: string;
  filled?: boolean;
  mosaicBlockSize?: number;
  blurRadius?: number;
}

export interface ToolStyle {
  color: string;
  strokeWidth: number;
  backgroundColor?: string;
}

export interface ToolStylePreset {
  color?: unknown;
  strokeWidth?: unknown;
  backgroundColor?: unknown;
}

const TOOL_DEFAULTS: Record<string, ToolStyle> = {
  select: { color: "#EF4444", strokeWidth: 4 },
  rect: { color: "#EF4444", strokeWidth: 3 },
  ellipse: { color: "#EF4444", strokeWidth: 3 },
  arrow: { color: "#EF4444", strokeWidth: 3 },
  line: { color: "#EF4444", strokeWidth: 3 },
  pen: { color: "#EF4444", strokeWidth: 4 },
  highlight: { color: "#FACC15", strokeWidth: 16 },
  stepNumber: { color: "#EF4444", strokeWidth: 4 },
  text: { color: "#EF4444", strokeWidth: 4, backgroundColor: "transparent" },
  mosaic: { color: "#111827", strokeWidth: 6 },
  blur: { color: "#111827", strokeWidth: 6 },
  spotlight: { color: "#FFFFFF", strokeWidth: 2 },
  ruler: { color: "#0EA5E9", strokeWidth: 2 },
  loupe: { color: "#0EA5E9", strokeWidth: 3 },
  eraser: { color: "#FFFFFF", strokeWidth: 4 },
};

const HEX6 = /^#[0-9a-fA-F]{6}$/;

export function normalizeBackground(value: unknown): string {
  if (typeof value !== "string") return "transparent";
  const t = value.trim();
  if (HEX6.test(t)) return t.toUpperCase();
  return "transparent";
}

export function toolStyle(tool: string, presets: Record<string, ToolStylePreset> | null | undefined): ToolStyle {
  const base = Object.prototype.hasOwnProperty.call(TOOL_DEFAULTS, tool) ? TOOL_DEFAULTS[tool] : { color: "#EF4444", strokeWidth: 4 };
  const preset = presets && Object.prototype.hasOwnProperty.call(presets, tool) ? presets[tool] : undefined;
  if (!preset) return { ...base };
  const colour = typeof preset.color === "string" ? preset.color.trim().toUpperCase() : "";
  const width = typeof preset.strokeWidth === "number" && Number.isFinite(preset.strokeWidth) ? Math.min(32, Math.max(1, Math.round(preset.strokeWidth))) : 4;
  const style: ToolStyle = { color: HEX6.test(colour) ? colour : base.color, strokeWidth: width };
  if (tool === "text" || preset.backgroundColor !== undefined || base.backgroundColor !== undefined) {
    style.backgroundColor = normalizeBackground(preset.backgroundColor ?? base.backgroundColor);
  }
  return style;
}

export const cloneAnnotation = (a: Annotation): Annotation => ({ ...a, points: a.points.map((p) => ({ ...p })) });
export const cloneList = (list: Annotation[]) => list.map(cloneAnnotation);

// Undo history of annotation lists: snapshots on two stacks, bounded depth.
export class AnnotationHistory {
  current: Annotation[] = [];
  private undoStack: Annotation[][] = [];
  private redoStack: Annotation[][] = [];
  readonly depth: number;

  constructor(depth = 80) {
    this.depth = Math.max(5, depth);
  }

  commit(next: Annotation[]): void {
    this.undoStack.push(this.current);
    if (this.undoStack.length > this.depth) this.undoStack.shift();
    this.redoStack = [];
    this.current = cloneList(next);
  }

  undo(): boolean {
    const prev = this.undoStack.pop();
    if (!prev) return false;
    this.redoStack.push(this.current);
    this.current = prev;
    return true;
  }

  redo(): boolean {
    const next = this.redoStack.pop();
    if (!next) return false;
    this.undoStack.push(this.current);
    this.current = next;
    return true;
  }

  reset(list: Annotation[] = []): void {
    this.undoStack = [];
    this.redoStack = [];
    this.current = cloneList(list);
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }
  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }
}

export function nextStepNumber(list: Annotation[]): number {
  let max = 0;
  for (const a of list) if (a.tool === "stepNumber" && typeof a.stepNumber === "number") max = Math.max(max, a.stepNumber);
  return max + 1;
}

const BOX_TOOLS = new Set(["rect", "ellipse", "mosaic", "blur", "spotlight", "loupe", "eraser"]);
const SEGMENT_TOOLS = new Set(["arrow", "line", "ruler"]);

export function constrainEnd(tool: string, start: Point, pointer: Point): Point {
  const dx = pointer.x - start.x;
  const dy = pointer.y - start.y;
  if (BOX_TOOLS.has(tool)) {
    const side = Math.max(Math.abs(dx), Math.abs(dy));
    return { x: start.x + (dx < 0 ? -side : side), y: start.y + (dy < 0 ? -side : side) };
  }
  if (SEGMENT_TOOLS.has(tool)) {
    const length = Math.hypot(dx, dy);
    if (length < 0.001) return pointer;
    const step = Math.PI / 4;
    const angle = Math.round(Math.atan2(dy, dx) / step) * step;
    return { x: start.x + Math.cos(angle) * length, y: start.y + Math.sin(angle) * length };
  }
  return pointer;
}

export const stepHalfSide = (width: number) => Math.max(13, 2.4 * width + 10);
// Lines of a text annotation are this many font sizes apart, in the editor and on the canvas.
export const TEXT_LINE_HEIGHT = 1.35;
export const textFontSize = (a: Pick<Annotation, "fontSize" | "strokeWidth">) => a.fontSize ?? Math.max(15, 3 * a.strokeWidth + 10);

export function textExtent(text: string, fontSize: number): { width: number; height: number } {
  const lines = text.split("\n");
  let widest = 0;
  for (const line of lines) {
    let w = 0;
    for (const ch of line) w += (ch.codePointAt(0) ?? 0) > 127 ? 1 : 0.62;
    widest = Math.max(widest, w);
  }
  return {
    width: Math.max(40, Math.ceil(widest * fontSize) + 20),
    height: Math.max(fontSize + 12, Math.ceil(lines.length * fontSize * TEXT_LINE_HEIGHT) + 12),
  };
}

export function annotationBounds(a: Annotation): Rect {
  if (a.tool === "pen" || a.tool === "highlight") {
    if (a.points.length === 0) return { x: a.startX, y: a.startY, width: 1, height: 1 };
    const pad = a.tool === "highlight" ? Math.max(8, 2 * a.strokeWidth) : Math.max(4, a.strokeWidth);
    const xs = a.points.map((p) => p.x);
    const ys = a.points.map((p) => p.y);
    const x = Math.min(...xs) - pad;
    const y = Math.min(...ys) - pad;
    return { x, y, width: Math.max(8, Math.max(...xs) + pad - x), height: Math.max(8, Math.max(...ys) + pad - y) };
  }
  if (a.tool === "stepNumber") {
    const h = stepHalfSide(a.strokeWidth);
    return { x: a.startX - h, y: a.startY - h, width: 2 * h, height: 2 * h };
  }
  if (a.tool === "text") {
    const size = textExtent(a.text ?? "", textFontSize(a));
    return { x: a.startX - 10, y: a.startY - 6, ...size };
  }
  const x = Math.min(a.startX, a.endX);
  const y = Math.min(a.startY, a.endY);
  return { x, y, width: Math.max(2, Math.abs(a.endX - a.startX)), height: Math.max(2, Math.abs(a.endY - a.startY)) };
}

export type AnnotationHandle = "start" | "end" | "nw" | "ne" | "sw" | "se";

export function annotationHandles(a: Annotation): Array<{ name: AnnotationHandle; x: number; y: number }> {
  if (SEGMENT_TOOLS.has(a.tool)) {
    return [
      { name: "start", x: a.startX, y: a.startY },
      { name: "end", x: a.endX, y: a.endY },
    ];
  }
  if (!BOX_TOOLS.has(a.tool)) return [];
  const b = annotationBounds(a);
  return [
    { name: "nw", x: b.x, y: b.y },
    { name: "ne", x: b.x + b.width, y: b.y },
    { name: "sw", x: b.x, y: b.y + b.height },
    { name: "se", x: b.x + b.width, y: b.y + b.height },
  ];
}

export function moveAnnotation(a: Annotation, dx: number, dy: number): Annotation {
  return {
    ...a,
    startX: a.startX + dx,
    startY: a.startY + dy,
    endX: a.endX + dx,
    endY: a.endY + dy,
    points: a.points.map((p) => ({ x: p.x + dx, y: p.y + dy })),
  };
}

export function dragAnnotationHandle(a: Annotation, handle: AnnotationHandle, to: Point): Annotation {
  if (handle === "start") return { ...a, startX: to.x, startY: to.y, points: [...a.points] };
  if (handle === "end") return { ...a, endX: to.x, endY: to.y, points: [...a.points] };
  const b = annotationBounds(a);
  let left = b.x;
  let top = b.y;
  let right = b.x + b.width;
  let bottom = b.y + b.height;
  if (handle.includes("w")) left = to.x;
  else right = to.x;
  if (handle.includes("n")) top = to.y;
  else bottom = to.y;
  return {
    ...a,
    startX: Math.min(left, right),
    startY: Math.min(top, bottom),
    endX: Math.max(left, right),
    endY: Math.max(top, bottom),
    points: [...a.points],
  };
}

function distanceToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

const inside = (r: Rect, p: Point, grow: number) =>
  p.x >= r.x - grow && p.x <= r.x + r.width + grow && p.y >= r.y - grow && p.y <= r.y + r.height + grow;

const TOLERANCE = 8;

function hitsAnnotation(a: Annotation, p: Point): boolean {
  const b = Math.max(TOLERANCE, a.strokeWidth + 4);
  const start = { x: a.startX, y: a.startY };
  if (SEGMENT_TOOLS.has(a.tool)) return distanceToSegment(p, start, { x: a.endX, y: a.endY }) <= b;
  if (a.tool === "pen" || a.tool === "highlight") {
    const limit = a.tool === "highlight" ? Math.max(b, 2.2 * a.strokeWidth) : b;
    const pts = a.points.length > 0 ? a.points : [start];
    if (pts.length === 1) return Math.hypot(p.x - pts[0].x, p.y - pts[0].y) <= limit;
    for (let i = 1; i < pts.length; i++) if (distanceToSegment(p, pts[i - 1], pts[i]) <= limit) return true;
    return false;
  }
  if (a.tool === "stepNumber") return Math.hypot(p.x - a.startX, p.y - a.startY) <= stepHalfSide(a.strokeWidth) + 4;
  const box = annotationBounds(a);
  if (a.tool === "rect") {
    if (!inside(box, p, b)) return false;
    if (a.filled || box.width <= 2 * b || box.height <= 2 * b) return true;
    return !inside(box, p, -b);
  }
  if (a.tool === "ellipse") {
    const rx = Math.max(1, box.width / 2);
    const ry = Math.max(1, box.height / 2);
    const e = Math.hypot((p.x - (box.x + rx)) / rx, (p.y - (box.y + ry)) / ry);
    const k = Math.max(0.18, b / Math.min(rx, ry));
    return a.filled ? e <= 1 + k : Math.abs(e - 1) <= k;
  }
  return inside(box, p, 4);
}

export type HitResult = { id: string; handle: AnnotationHandle | null } | null;

export function hitTest(list: Annotation[], p: Point, selectedId: string | null): HitResult {
  const selected = selectedId ? list.find((a) => a.id === selectedId) : undefined;
  if (selected) {
    for (const h of annotationHandles(selected)) {
      if (Math.hypot(p.x - h.x, p.y - h.y) <= TOLERANCE + 2) return { id: selected.id, handle: h.name };
    }
  }
  for (let i = list.length - 1; i >= 0; i--) if (hitsAnnotation(list[i], p)) return { id: list[i].id, handle: null };
  return null;
}

export function newAnnotationId(now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `ann_${now}_${tail}`;
}

// A draft is kept when it covers a visible area or is a stroke of several points.
export function keepsDraft(a: Annotation): boolean {
  const b = annotationBounds(a);
  return b.width >= 3 || b.height >= 3 || a.points.length > 1;
}
