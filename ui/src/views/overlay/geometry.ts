// Selection geometry of the overlay: dragging, moving and resizing the selection, snapping to
// windows and detected regions, and mapping page coordinates to frame pixels.
import type { CaptureSession } from "../../client/commands/capture";
import { clamp, type Point, type Rect, type Size } from "../../shared/annotate/shapes";

export { clamp };
export type { Point, Rect, Size };

export type Aspect = "free" | "16:9" | "4:3" | "1:1";
export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
export const MIN_SIDE = 16;

const RATIOS: Record<Exclude<Aspect, "free">, number> = { "16:9": 1.7777777777777777, "4:3": 1.3333333333333333, "1:1": 1 };

export function aspectRatio(aspect: Aspect): number | null {
  return aspect === "free" ? null : RATIOS[aspect];
}

export function containsPoint(r: Rect, p: Point): boolean {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

export function dragNewSelection(origin: Point, pointer: Point, aspect: Aspect, viewport: Size): Rect {
  let dx = pointer.x - origin.x;
  let dy = pointer.y - origin.y;
  const r = aspectRatio(aspect);
  if (r !== null) {
    const d = Math.max(Math.abs(dx), Math.abs(dy) * r);
    dx = dx < 0 ? -d : d;
    dy = dy < 0 ? -d / r : d / r;
  }
  const left = clamp(Math.min(origin.x, origin.x + dx), 0, viewport.width);
  const right = clamp(Math.max(origin.x, origin.x + dx), 0, viewport.width);
  const top = clamp(Math.min(origin.y, origin.y + dy), 0, viewport.height);
  const bottom = clamp(Math.max(origin.y, origin.y + dy), 0, viewport.height);
  return {
    x: Math.round(left),
    y: Math.round(top),
    width: Math.max(1, Math.round(right - left)),
    height: Math.max(1, Math.round(bottom - top)),
  };
}

export function moveSelection(start: Rect, delta: Point, viewport: Size): Rect {
  return {
    ...start,
    x: Math.round(clamp(start.x + delta.x, 0, Math.max(0, viewport.width - start.width))),
    y: Math.round(clamp(start.y + delta.y, 0, Math.max(0, viewport.height - start.height))),
  };
}

export function resizeSelection(start: Rect, handle: Handle, delta: Point, aspect: Aspect, viewport: Size): Rect {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  if (handle.includes("w")) left = Math.min(left + delta.x, right - MIN_SIDE);
  if (handle.includes("e")) right = Math.max(right + delta.x, left + MIN_SIDE);
  if (handle.includes("n")) top = Math.min(top + delta.y, bottom - MIN_SIDE);
  if (handle.includes("s")) bottom = Math.max(bottom + delta.y, top + MIN_SIDE);
  let width = Math.max(MIN_SIDE, Math.round(Math.min(viewport.width, right) - Math.max(0, left)));
  let height = Math.max(MIN_SIDE, Math.round(Math.min(viewport.height, bottom) - Math.max(0, top)));
  const r = aspectRatio(aspect);
  if (r !== null && handle.length === 2) {
    height = Math.max(MIN_SIDE, Math.round(width / r));
    if (handle.includes("n")) {
      top = Math.max(0, bottom - height);
      height = Math.max(MIN_SIDE, Math.round(Math.min(viewport.height, bottom) - top));
      width = Math.max(MIN_SIDE, Math.round(height * r));
    }
    if (handle.includes("w")) left = Math.max(0, right - width);
  }
  const x = clamp(Math.round(left), 0, viewport.width - MIN_SIDE);
  const y = clamp(Math.round(top), 0, viewport.height - MIN_SIDE);
  return {
    x,
    y,
    width: Math.min(viewport.width - Math.max(0, Math.round(left)), width),
    height: Math.min(viewport.height - Math.max(0, Math.round(top)), height),
  };
}

// Choosing a ratio re-fits the selection around its old centre.
export function refitToAspect(sel: Rect, aspect: Aspect, viewport: Size): Rect {
  const r = aspectRatio(aspect);
  if (r === null) return sel;
  let width = Math.max(MIN_SIDE, sel.width);
  let height = Math.max(MIN_SIDE, Math.round(width / r));
  if (width > viewport.width) {
    width = viewport.width;
    height = Math.round(width / r);
  }
  if (height > viewport.height) {
    height = viewport.height;
    width = Math.round(height * r);
  }
  const cx = sel.x + sel.width / 2;
  const cy = sel.y + sel.height / 2;
  return {
    x: Math.round(clamp(cx - width / 2, 0, Math.max(0, viewport.width - width))),
    y: Math.round(clamp(cy - height / 2, 0, Math.max(0, viewport.height - height))),
    width,
    height,
  };
}

function smallestContaining(rects: Rect[], p: Point): Rect | null {
  let best: Rect | null = null;
  for (const r of rects) {
    if (!containsPoint(r, p)) continue;
    if (!best || r.width * r.height < best.width * best.height) best = r;
  }
  return best;
}

// The rectangle highlighted under the cursor: the smallest window of at least 40 × 40 holding it,
// else the smallest detected region holding it; in CSS pixels.
export function snapRectAt(session: CaptureSession | null, cursor: Point, dpr: number, enabled: boolean): Rect | null {
  if (!session || !enabled) return null;
  const p = { x: cursor.x * dpr, y: cursor.y * dpr };
  const windows = session.windowRects.map((w) => w.rect).filter((r) => r.width >= 40 && r.height >= 40);
  const hit = smallestContaining(windows, p) ?? smallestContaining(session.smartSnapRects.map((s) => s.rect), p);
  if (!hit) return null;
  return {
    x: Math.round(hit.x / dpr),
    y: Math.round(hit.y / dpr),
    width: Math.round(hit.width / dpr),
    height: Math.round(hit.height / dpr),
  };
}

// A selection in page coordinates as a crop of the frame, in frame pixels.
export function selectionToFramePixels(sel: Rect, frame: Size, dpr: number, stage: Rect): Rect {
  const sw = stage.width > 0 ? stage.width : frame.width / dpr;
  const sh = stage.height > 0 ? stage.height : frame.height / dpr;
  const tx = frame.width / sw;
  const ty = frame.height / sh;
  const left = clamp(Math.round((sel.x - stage.x) * tx), 0, frame.width - 1);
  const top = clamp(Math.round((sel.y - stage.y) * ty), 0, frame.height - 1);
  const right = clamp(Math.round((sel.x + sel.width - stage.x) * tx), left + 1, frame.width);
  const bottom = clamp(Math.round((sel.y + sel.height - stage.y) * ty), top + 1, frame.height);
  return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

// The two rectangles every action carries: the crop of the frame and the selection on the display.
export function actionRects(sel: Rect, frame: Size | null, dpr: number, stage: Rect): { cropRect: Rect; rect: Rect } {
  const cropRect = frame
    ? selectionToFramePixels(sel, frame, dpr, stage)
    : {
        x: Math.round(sel.x * dpr),
        y: Math.round(sel.y * dpr),
        width: Math.max(1, Math.round(sel.width * dpr)),
        height: Math.max(1, Math.round(sel.height * dpr)),
      };
  const rect = { x: Math.round(sel.x * dpr), y: Math.round(sel.y * dpr), width: cropRect.width, height: cropRect.height };
  return { cropRect, rect };
}

// Re-annotation shows the image at its logical size, shrunk (never grown) into the free area.
export function fitStage(natural: Size, dpr: number, viewport: Size): Rect {
  const w = natural.width / dpr;
  const h = natural.height / dpr;
  const boxW = Math.max(240, viewport.width - 80);
  const boxH = Math.max(200, viewport.height - 150);
  const scale = Math.min(1, boxW / w, boxH / h);
  const width = Math.round(w * scale);
  const height = Math.round(h * scale);
  return { x: Math.round((viewport.width - width) / 2), y: Math.round((viewport.height - height) / 2), width, height };
}

const TOOLBAR_MARGIN = 12;
const TOOLBAR_GAP = 10;

export function placeToolbar(sel: Rect, measured: Size, viewport: Size): Point {
  const w = Math.min(measured.width, Math.max(200, viewport.width - 24));
  const h = Math.min(measured.height, Math.max(40, viewport.height - 24));
  const bottomCentre = (lift: number) => ({
    x: Math.max(TOOLBAR_MARGIN, (viewport.width - w) / 2),
    y: Math.max(TOOLBAR_MARGIN, viewport.height - h - TOOLBAR_MARGIN - lift),
  });
  if (sel.width >= 0.92 * viewport.width && sel.height >= 0.88 * viewport.height) return bottomCentre(8);
  let x = sel.x + sel.width - w;
  if (x < TOOLBAR_MARGIN) x = sel.x;
  x = clamp(x, TOOLBAR_MARGIN, Math.max(TOOLBAR_MARGIN, viewport.width - w - TOOLBAR_MARGIN));
  const below = sel.y + sel.height + TOOLBAR_GAP;
  if (below + h + TOOLBAR_MARGIN <= viewport.height) return { x, y: below };
  const above = sel.y - h - TOOLBAR_GAP;
  if (above >= TOOLBAR_MARGIN) return { x, y: above };
  return { x: bottomCentre(6).x, y: bottomCentre(6).y };
}

// The text editor's panel, and the distance from its corner to where its text starts: the
// panel's border (1) and padding (6) and the text area's border (1) and padding (6 across, 4
// down), as overlay-view.css has them.
export const TEXT_EDITOR_SIZE: Size = { width: 280, height: 108 };
export const TEXT_EDITOR_INSET: Point = { x: 14, y: 12 };

// Where the editor of a text at `origin` sits: its text starts at the origin unless the panel
// would leave the screen, and then the text (and the annotation it commits) moves with it.
export function placeTextEditor(origin: Point, viewport: Size): { panel: Point; text: Point } {
  const margin = 8;
  const x = clamp(origin.x - TEXT_EDITOR_INSET.x, margin, Math.max(margin, viewport.width - TEXT_EDITOR_SIZE.width - margin));
  const y = clamp(origin.y - TEXT_EDITOR_INSET.y, margin, Math.max(margin, viewport.height - TEXT_EDITOR_SIZE.height - margin));
  return { panel: { x, y }, text: { x: x + TEXT_EDITOR_INSET.x, y: y + TEXT_EDITOR_INSET.y } };
}

export const MAGNIFIER_SIZE: Size = { width: 196, height: 224 };
// While picking colours the card also holds the two lines of its key hints.
export const PICKER_MAGNIFIER_SIZE: Size = { width: 196, height: 256 };

export function placeMagnifier(cursor: Point, viewport: Size, size: Size = MAGNIFIER_SIZE): Point {
  const { width, height } = size;
  let x = cursor.x + 18;
  let y = cursor.y + 18;
  if (x + width > viewport.width - 10) x = cursor.x - 18 - width;
  if (y + height > viewport.height - 10) y = cursor.y - 18 - height;
  return {
    x: clamp(x, 10, Math.max(10, viewport.width - width - 10)),
    y: clamp(y, 10, Math.max(10, viewport.height - height - 10)),
  };
}

// Frame pixel under a page point (for colour sampling and the magnifier).
export function framePixelAt(p: Point, stage: Rect, frame: Size): Point {
  const u = (p.x - stage.x) / stage.width;
  const v = (p.y - stage.y) / stage.height;
  return {
    x: clamp(Math.round(u * frame.width), 0, frame.width - 1),
    y: clamp(Math.round(v * frame.height), 0, frame.height - 1),
  };
}
