// Drawing the annotation layer on a canvas, the text watermark, and compositing a selection with
// its annotations into the RGBA pixels that an action sends.
import type { WatermarkConfig } from "../../client/types";
import { annotationBounds, annotationHandles, moveAnnotation, TEXT_LINE_HEIGHT, textExtent, textFontSize, type Annotation } from "./annotations";
import { applyBlur, applyLoupe, applyMosaic, blurRadius, effectBox, eraseBox, mosaicBlockSize } from "./effects";
import type { Rect, Size } from "./shapes";

type Ctx = CanvasRenderingContext2D;
// The same Linux-first stacks as the page's --font-sans and --font-mono, so that canvas text and
// the HTML beside it (the text editor, the magnifier) measure alike.
export const SANS = '"Noto Sans", "Noto Sans CJK SC", "Microsoft YaHei", sans-serif';
const MONO = '"Noto Sans Mono", "Noto Sans Mono CJK SC", "DejaVu Sans Mono", ui-monospace, monospace';

function rgb(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return [239, 68, 68];
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function isLightColor(hex: string): boolean {
  const [r, g, b] = rgb(hex);
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.62;
}

const withAlpha = (hex: string, alpha: number) => `rgba(${rgb(hex).join(", ")}, ${alpha})`;

// A rounded rectangle path; the radius is cut to half of the shorter side.
export function roundRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

function applyEffect(ctx: Ctx, a: Annotation, sx: number, sy: number, s: number): void {
  const { width: cw, height: ch } = ctx.canvas;
  const bounds = annotationBounds(a);
  const grow = a.tool === "eraser" ? Math.max(2, Math.round(2 * s)) : 0;
  const box = effectBox(bounds, sx, sy, cw, ch, grow);
  if (!box) return;
  const image = ctx.getImageData(box.x, box.y, box.width, box.height);
  const px = { data: image.data, width: box.width, height: box.height };
  if (a.tool === "mosaic") applyMosaic(px, mosaicBlockSize(a.mosaicBlockSize, a.strokeWidth, s));
  else if (a.tool === "blur") applyBlur(px, blurRadius(a.blurRadius, a.strokeWidth, s));
  else if (a.tool === "loupe") applyLoupe(px, 2);
  else {
    const inner = effectBox(bounds, sx, sy, cw, ch, 0);
    if (!inner) return;
    eraseBox(px, inner.x - box.x, inner.y - box.y, inner.width, inner.height);
  }
  ctx.putImageData(image, box.x, box.y);
}

function drawSpotlight(ctx: Ctx, a: Annotation, viewport: Size): void {
  const b = annotationBounds(a);
  ctx.fillStyle = "rgba(0, 0, 0, 0.58)";
  ctx.fillRect(0, 0, viewport.width, b.y);
  ctx.fillRect(0, b.y + b.height, viewport.width, viewport.height - b.y - b.height);
  ctx.fillRect(0, b.y, b.x, b.height);
  ctx.fillRect(b.x + b.width, b.y, viewport.width - b.x - b.width, b.height);
  ctx.strokeStyle = a.color || "#FFFFFF";
  ctx.lineWidth = Math.max(1.5, 0.6 * a.strokeWidth);
  ctx.strokeRect(b.x, b.y, b.width, b.height);
}

function drawArrow(ctx: Ctx, a: Annotation): void {
  const dx = a.endX - a.startX;
  const dy = a.endY - a.startY;
  const len = Math.hypot(dx, dy);
  if (len <= 1) return;
  const ux = dx / len;
  const uy = dy / len;
  const head = Math.max(12, 4.2 * a.strokeWidth);
  const half = Math.max(8, 2.8 * a.strokeWidth) / 2;
  const shaftX = a.endX - ux * 0.72 * head;
  const shaftY = a.endY - uy * 0.72 * head;
  ctx.beginPath();
  ctx.moveTo(a.startX, a.startY);
  ctx.lineTo(shaftX, shaftY);
  ctx.stroke();
  const backX = a.endX - ux * head;
  const backY = a.endY - uy * head;
  ctx.beginPath();
  ctx.moveTo(a.endX, a.endY);
  ctx.lineTo(backX - uy * half, backY + ux * half);
  ctx.lineTo(shaftX, shaftY);
  ctx.lineTo(backX + uy * half, backY - ux * half);
  ctx.closePath();
  ctx.fill();
}

function drawStroke(ctx: Ctx, a: Annotation): void {
  const pts = a.points.length > 0 ? a.points : [{ x: a.startX, y: a.startY }];
  if (a.tool === "highlight") {
    ctx.globalAlpha = 0.36;
    ctx.lineWidth = Math.max(14, 4 * a.strokeWidth);
  }
  if (pts.length === 1) {
    ctx.beginPath();
    ctx.arc(pts[0].x, pts[0].y, ctx.lineWidth / 2, 0, Math.PI * 2);
    ctx.fill();
    return;
  }
  ctx.beginPath();
  ctx.moveTo(pts[0].x, pts[0].y);
  for (let i = 1; i < pts.length - 1; i++) {
    ctx.quadraticCurveTo(pts[i].x, pts[i].y, (pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2);
  }
  const last = pts[pts.length - 1];
  ctx.lineTo(last.x, last.y);
  ctx.stroke();
}

function drawStep(ctx: Ctx, a: Annotation): void {
  const radius = Math.max(13, 2.2 * a.strokeWidth + 10);
  ctx.save();
  ctx.shadowColor = "rgba(0, 0, 0, 0.32)";
  ctx.shadowBlur = 6;
  ctx.shadowOffsetX = 2;
  ctx.shadowOffsetY = 2;
  ctx.beginPath();
  ctx.arc(a.startX, a.startY, radius, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
  ctx.strokeStyle = "#FFFFFF";
  ctx.lineWidth = 2;
  ctx.stroke();
  ctx.fillStyle = isLightColor(a.color) ? "#0F172A" : "#FFFFFF";
  ctx.font = `bold ${Math.round(1.05 * radius)}px ${SANS}`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(String(a.stepNumber ?? 1), a.startX, a.startY);
}

function drawText(ctx: Ctx, a: Annotation): void {
  const size = textFontSize(a);
  const lines = (a.text ?? "").split("\n");
  const bg = a.backgroundColor && a.backgroundColor !== "transparent" ? a.backgroundColor : null;
  ctx.font = `600 ${size}px ${SANS}`;
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  if (bg) {
    const ext = textExtent(a.text ?? "", size);
    const w = ext.width - 20 + 18;
    const h = lines.length * size * TEXT_LINE_HEIGHT + 10;
    roundRect(ctx, a.startX - 9, a.startY - 5, w, h, 7);
    ctx.fillStyle = withAlpha(bg, 0.92);
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = isLightColor(bg) ? "rgba(15, 23, 42, 0.16)" : "rgba(255, 255, 255, 0.22)";
    ctx.stroke();
  } else {
    ctx.shadowOffsetX = 1;
    ctx.shadowOffsetY = 1;
    ctx.shadowBlur = 2;
    ctx.shadowColor = isLightColor(a.color) ? "rgba(0, 0, 0, 0.55)" : "rgba(255, 255, 255, 0.45)";
  }
  ctx.fillStyle = a.color;
  // The origin is where the editor's text started: the top of its first line box, whose
  // "normal" top lies where the canvas's "top" baseline puts it for the same font.
  lines.forEach((line, i) => ctx.fillText(line, a.startX, a.startY + i * size * TEXT_LINE_HEIGHT));
}

export function rulerLabel(a: Annotation, s: number): string {
  const dx = Math.abs(a.endX - a.startX);
  const dy = Math.abs(a.endY - a.startY);
  const w = Math.round(dx * s);
  const h = Math.round(dy * s);
  const base = `${Math.round(Math.hypot(dx, dy) * s)} px`;
  return w > 2 && h > 2 ? `${base} (${w}×${h})` : base;
}

function drawRuler(ctx: Ctx, a: Annotation, s: number): void {
  const dx = a.endX - a.startX;
  const dy = a.endY - a.startY;
  const len = Math.hypot(dx, dy) || 1;
  const nx = -dy / len;
  const ny = dx / len;
  ctx.lineWidth = Math.min(3, Math.max(1.5, 0.7 * a.strokeWidth));
  ctx.beginPath();
  ctx.moveTo(a.startX, a.startY);
  ctx.lineTo(a.endX, a.endY);
  for (const [px, py] of [[a.startX, a.startY], [a.endX, a.endY]]) {
    ctx.moveTo(px - nx * 7, py - ny * 7);
    ctx.lineTo(px + nx * 7, py + ny * 7);
  }
  ctx.stroke();
  const label = rulerLabel(a, s);
  ctx.font = `12px ${MONO}`;
  const w = ctx.measureText(label).width + 14;
  const cx = (a.startX + a.endX) / 2;
  const cy = (a.startY + a.endY) / 2 - 14;
  roundRect(ctx, cx - w / 2, cy - 11, w, 22, 6);
  ctx.fillStyle = "rgba(15, 23, 42, 0.9)";
  ctx.fill();
  ctx.lineWidth = 1;
  ctx.strokeStyle = a.color;
  ctx.stroke();
  ctx.fillStyle = "#E2E8F0";
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(label, cx, cy);
}

function drawLoupeRing(ctx: Ctx, a: Annotation): void {
  const b = annotationBounds(a);
  const ellipse = (inset: number) => {
    ctx.beginPath();
    ctx.ellipse(b.x + b.width / 2, b.y + b.height / 2, Math.max(0.5, b.width / 2 - inset), Math.max(0.5, b.height / 2 - inset), 0, 0, Math.PI * 2);
  };
  ctx.save();
  ctx.shadowColor = "rgba(15, 23, 42, 0.45)";
  ctx.shadowBlur = 10;
  ctx.shadowOffsetY = 3;
  ctx.strokeStyle = "#FFFFFF";
  ctx.lineWidth = Math.max(3, 0.9 * a.strokeWidth);
  ellipse(0);
  ctx.stroke();
  ctx.restore();
  ctx.lineWidth = Math.max(1.5, 0.45 * a.strokeWidth);
  ellipse(1.5);
  ctx.stroke();
  if (b.width >= 48 && b.height >= 48) {
    roundRect(ctx, b.x + b.width - 30, b.y + b.height - 20, 26, 16, 5);
    ctx.fillStyle = "rgba(15, 23, 42, 0.85)";
    ctx.fill();
    ctx.fillStyle = "#FFFFFF";
    ctx.font = `bold 10px ${MONO}`;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText("2×", b.x + b.width - 17, b.y + b.height - 12);
  }
}

function drawVector(ctx: Ctx, a: Annotation, s: number): void {
  ctx.save();
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.strokeStyle = a.color;
  ctx.fillStyle = a.color;
  ctx.lineWidth = a.strokeWidth;
  const b = annotationBounds(a);
  switch (a.tool) {
    case "rect":
      roundRect(ctx, b.x, b.y, b.width, b.height, Math.min(6, a.strokeWidth));
      if (a.filled) {
        ctx.fillStyle = withAlpha(a.color, 0.28);
        ctx.fill();
      }
      ctx.stroke();
      break;
    case "ellipse":
      ctx.beginPath();
      ctx.ellipse(b.x + b.width / 2, b.y + b.height / 2, b.width / 2, b.height / 2, 0, 0, Math.PI * 2);
      if (a.filled) {
        ctx.fillStyle = withAlpha(a.color, 0.28);
        ctx.fill();
      }
      ctx.stroke();
      break;
    case "line":
      ctx.beginPath();
      ctx.moveTo(a.startX, a.startY);
      ctx.lineTo(a.endX, a.endY);
      ctx.stroke();
      break;
    case "arrow":
      drawArrow(ctx, a);
      break;
    case "pen":
    case "highlight":
      drawStroke(ctx, a);
      break;
    case "stepNumber":
      drawStep(ctx, a);
      break;
    case "text":
      drawText(ctx, a);
      break;
    case "ruler":
      drawRuler(ctx, a, s);
      break;
    case "loupe":
      drawLoupeRing(ctx, a);
      break;
    default:
      break;
  }
  ctx.restore();
}

function drawSelectionOutline(ctx: Ctx, a: Annotation): void {
  const b = annotationBounds(a);
  ctx.save();
  ctx.setLineDash([4, 3]);
  ctx.lineWidth = 1.25;
  ctx.strokeStyle = "#38BDF8";
  ctx.strokeRect(b.x - 3, b.y - 3, b.width + 6, b.height + 6);
  ctx.setLineDash([]);
  for (const h of annotationHandles(a)) {
    ctx.beginPath();
    ctx.arc(h.x, h.y, 4.5, 0, Math.PI * 2);
    ctx.fillStyle = "#FFFFFF";
    ctx.fill();
    ctx.strokeStyle = "#0850E0";
    ctx.stroke();
  }
  ctx.restore();
}

const EFFECT_TOOLS = new Set(["eraser", "mosaic", "blur", "loupe"]);

export interface DrawOptions {
  sx: number;
  sy: number;
  viewport: Size;
  selectedId?: string | null;
}

// Draws the list in page coordinates onto a canvas whose pixels are (sx, sy) per page pixel.
export function drawAnnotations(ctx: Ctx, list: Annotation[], opts: DrawOptions): void {
  const s = (opts.sx + opts.sy) / 2;
  for (const a of list) if (EFFECT_TOOLS.has(a.tool)) applyEffect(ctx, a, opts.sx, opts.sy, s);
  ctx.save();
  ctx.setTransform(opts.sx, 0, 0, opts.sy, 0, 0);
  for (const a of list) if (a.tool === "spotlight") drawSpotlight(ctx, a, opts.viewport);
  for (const a of list) if (a.tool !== "spotlight") drawVector(ctx, a, s);
  const selected = opts.selectedId ? list.find((a) => a.id === opts.selectedId) : undefined;
  if (selected) drawSelectionOutline(ctx, selected);
  ctx.restore();
}

export function drawWatermark(ctx: Ctx, wm: WatermarkConfig | null | undefined, box: Rect): void {
  const text = wm?.text?.trim() ?? "";
  if (!wm || !wm.enabled || text === "") return;
  const opacity = typeof wm.opacity === "number" && Number.isFinite(wm.opacity) ? Math.min(1, Math.max(0.05, wm.opacity)) : 0.38;
  const size = Math.min(48, Math.max(10, Math.round(typeof wm.fontSizePx === "number" && Number.isFinite(wm.fontSizePx) ? wm.fontSizePx : 14)));
  ctx.save();
  ctx.beginPath();
  ctx.rect(box.x, box.y, box.width, box.height);
  ctx.clip();
  ctx.globalAlpha = opacity;
  ctx.font = `600 ${size}px ${SANS}`;
  ctx.fillStyle = "#FFFFFF";
  ctx.shadowColor = "rgba(15, 23, 42, 0.72)";
  ctx.shadowBlur = 4;
  ctx.shadowOffsetX = 1;
  ctx.shadowOffsetY = 1;
  const textWidth = ctx.measureText(text).width;
  if (wm.position === "tile" || wm.position === "center_tile") {
    const rowGap = Math.max(76, Math.ceil(4.5 * size));
    const colGap = Math.max(120, Math.ceil(textWidth + 3.5 * size));
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    ctx.translate(cx, cy);
    ctx.rotate((-24 * Math.PI) / 180);
    const reach = Math.hypot(box.width, box.height);
    ctx.textBaseline = "middle";
    for (let row = -Math.ceil(reach / rowGap); row * rowGap <= reach; row++) {
      const shift = Math.abs(row) % 2 === 1 ? colGap / 2 : 0;
      for (let x = -reach - shift; x <= reach; x += colGap) ctx.fillText(text, x, row * rowGap);
    }
  } else {
    const side = Math.max(12, Math.round(1.1 * size));
    const edge = Math.max(10, Math.round(0.9 * size));
    const left = wm.position === "bottom_left" || wm.position === "top_left";
    const top = wm.position === "top_right" || wm.position === "top_left";
    ctx.textAlign = left ? "left" : "right";
    ctx.textBaseline = top ? "top" : "bottom";
    ctx.fillText(text, left ? box.x + side : box.x + box.width - side, top ? box.y + edge : box.y + box.height - edge);
  }
  ctx.restore();
}

export interface Composited {
  width: number;
  height: number;
  rgba: Uint8Array;
}

// Crops the frame to `crop` (frame pixels) and burns in the annotations and the watermark.
export function compositeSelection(
  source: CanvasImageSource,
  crop: Rect,
  stage: Rect,
  frame: Size,
  list: Annotation[],
  watermark: WatermarkConfig | null,
  makeCanvas: (w: number, h: number) => HTMLCanvasElement = defaultCanvas,
): Composited {
  const canvas = makeCanvas(crop.width, crop.height);
  const ctx = canvas.getContext("2d", { willReadFrequently: true }) as Ctx;
  ctx.drawImage(source, crop.x, crop.y, crop.width, crop.height, 0, 0, crop.width, crop.height);
  const tx = frame.width / stage.width;
  const ty = frame.height / stage.height;
  const ox = stage.x + crop.x / tx;
  const oy = stage.y + crop.y / ty;
  const shifted = list.map((a) => moveAnnotation(a, -ox, -oy));
  drawAnnotations(ctx, shifted, { sx: tx, sy: ty, viewport: { width: crop.width / tx, height: crop.height / ty } });
  drawWatermark(ctx, watermark, { x: 0, y: 0, width: crop.width, height: crop.height });
  const data = ctx.getImageData(0, 0, crop.width, crop.height).data;
  return { width: crop.width, height: crop.height, rgba: new Uint8Array(data.buffer, data.byteOffset, data.byteLength) };
}

function defaultCanvas(w: number, h: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}
