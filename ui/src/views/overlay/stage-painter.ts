// Paints the overlay stage: the frozen frame, the annotations, the dimmed surroundings of the
// selection, the hover rectangle, the crosshair guides and the magnifier.
import { drawAnnotations, drawWatermark } from "../../shared/annotate/draw";
import { activeWatermark } from "./actions";
import { framePixelAt } from "./geometry";
import { isRecordingMode } from "./keys";
import type { OverlayState } from "./overlay-state";

type Ctx = CanvasRenderingContext2D;

function paintFrame(ctx: Ctx, s: OverlayState): { sx: number; sy: number } {
  const canvas = ctx.canvas;
  const { width: nw, height: nh } = s.natural;
  if (s.fullDisplay) {
    if (canvas.width !== nw || canvas.height !== nh) {
      canvas.width = Math.max(1, nw);
      canvas.height = Math.max(1, nh);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = "#0B1120";
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    if (s.source) ctx.drawImage(s.source, 0, 0);
    return { sx: nw / s.viewport.width, sy: nh / s.viewport.height };
  }
  const cw = Math.round(s.viewport.width * s.dpr);
  const ch = Math.round(s.viewport.height * s.dpr);
  if (canvas.width !== cw || canvas.height !== ch) {
    canvas.width = Math.max(1, cw);
    canvas.height = Math.max(1, ch);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = "#0B1120";
  ctx.fillRect(0, 0, cw, ch);
  if (s.source) {
    const w = s.stage.width * s.dpr;
    const h = s.stage.height * s.dpr;
    const oneToOne = Math.abs(w - nw) <= 2 && Math.abs(h - nh) <= 2 && nw <= cw && nh <= ch;
    ctx.imageSmoothingEnabled = !oneToOne;
    ctx.imageSmoothingQuality = "high";
    if (oneToOne) ctx.drawImage(s.source, Math.round((cw - nw) / 2), Math.round((ch - nh) / 2));
    else ctx.drawImage(s.source, s.stage.x * s.dpr, s.stage.y * s.dpr, w, h);
  }
  return { sx: s.dpr, sy: s.dpr };
}

function paintChrome(ctx: Ctx, s: OverlayState): void {
  const { width: vw, height: vh } = s.viewport;
  const sel = s.selection;
  const recording = isRecordingMode(s.mode);
  if (sel && (sel.width > 1 || sel.height > 1)) {
    drawWatermark(ctx, activeWatermark(s.beautifyActive, s.beautify), sel);
    ctx.fillStyle = "rgba(0, 0, 0, 0.44)";
    ctx.fillRect(0, 0, vw, sel.y);
    ctx.fillRect(0, sel.y + sel.height, vw, vh - sel.y - sel.height);
    ctx.fillRect(0, sel.y, sel.x, sel.height);
    ctx.fillRect(sel.x + sel.width, sel.y, vw - sel.x - sel.width, sel.height);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = recording ? "#F87171" : "#38BDF8";
    ctx.strokeRect(sel.x, sel.y, sel.width, sel.height);
    return;
  }
  const framed = !s.dragNew && (s.mode === "standard" || recording || s.mode === "scroll");
  if (framed) {
    ctx.fillStyle = "rgba(0, 0, 0, 0.22)";
    ctx.fillRect(0, 0, vw, vh);
    ctx.save();
    ctx.setLineDash([10, 6]);
    ctx.lineWidth = 2.5;
    ctx.strokeStyle = recording ? "rgba(248, 113, 113, 0.92)" : "rgba(56, 189, 248, 0.88)";
    ctx.strokeRect(s.stage.x + 2, s.stage.y + 2, s.stage.width - 4, s.stage.height - 4);
    ctx.restore();
  } else {
    ctx.fillStyle = "rgba(0, 0, 0, 0.44)";
    ctx.fillRect(0, 0, vw, vh);
  }
  if (s.hoverSnap) {
    const h = s.hoverSnap;
    ctx.fillStyle = "rgba(56, 189, 248, 0.12)";
    ctx.fillRect(h.x, h.y, h.width, h.height);
    ctx.lineWidth = 2;
    ctx.strokeStyle = "#38BDF8";
    ctx.strokeRect(h.x, h.y, h.width, h.height);
  }
  if (s.settings.showCrosshairGuides && !s.dragNew && s.cursor) {
    ctx.save();
    ctx.setLineDash([4, 4]);
    ctx.lineWidth = 1;
    ctx.strokeStyle = "rgba(56, 189, 248, 0.45)";
    ctx.beginPath();
    ctx.moveTo(0, s.cursor.y);
    ctx.lineTo(vw, s.cursor.y);
    ctx.moveTo(s.cursor.x, 0);
    ctx.lineTo(s.cursor.x, vh);
    ctx.stroke();
    ctx.restore();
  }
}

export function paintStage(ctx: Ctx, s: OverlayState): void {
  const { sx, sy } = paintFrame(ctx, s);
  const editingId = s.textEditor?.editingId ?? null;
  const list = s.annotations.filter((a) => a.id !== editingId);
  if (s.draft) list.push(s.draft);
  drawAnnotations(ctx, list, { sx, sy, viewport: s.viewport, selectedId: s.tool === "select" ? s.selectedId : null });
  if (s.mode === "eyedropper") return;
  ctx.save();
  ctx.setTransform(sx, 0, 0, sy, 0, 0);
  paintChrome(ctx, s);
  ctx.restore();
}

export const MAGNIFIER_CELLS = 11;
export const MAGNIFIER_CANVAS = 148;

export function paintMagnifier(ctx: Ctx, s: OverlayState): void {
  const size = MAGNIFIER_CANVAS;
  const cell = size / MAGNIFIER_CELLS;
  ctx.imageSmoothingEnabled = false;
  ctx.fillStyle = "#0B0F17";
  ctx.fillRect(0, 0, size, size);
  const cache = s.pixelCache;
  if (cache && s.cursor) {
    const c = framePixelAt(s.cursor, s.stage, cache);
    const half = (MAGNIFIER_CELLS - 1) / 2;
    for (let j = 0; j < MAGNIFIER_CELLS; j++) {
      for (let i = 0; i < MAGNIFIER_CELLS; i++) {
        const x = c.x - half + i;
        const y = c.y - half + j;
        if (x < 0 || y < 0 || x >= cache.width || y >= cache.height) continue;
        const o = (y * cache.width + x) * 4;
        ctx.fillStyle = `rgb(${cache.data[o]}, ${cache.data[o + 1]}, ${cache.data[o + 2]})`;
        ctx.fillRect(i * cell, j * cell, Math.ceil(cell), Math.ceil(cell));
      }
    }
  }
  ctx.strokeStyle = "rgba(255, 255, 255, 0.14)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let k = 1; k < MAGNIFIER_CELLS; k++) {
    ctx.moveTo(k * cell, 0);
    ctx.lineTo(k * cell, size);
    ctx.moveTo(0, k * cell);
    ctx.lineTo(size, k * cell);
  }
  ctx.stroke();
  ctx.strokeStyle = "#38BDF8";
  ctx.lineWidth = 2;
  const mid = ((MAGNIFIER_CELLS - 1) / 2) * cell;
  ctx.strokeRect(mid, mid, cell, cell);
}
