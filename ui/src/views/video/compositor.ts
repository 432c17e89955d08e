// The studio's live preview on a 2-D canvas, and the text stamps the export lays over its frames.
// A frame reuses everything that only changes with an edit (the background with the card's
// shadow and window bar is painted once into a cache); per frame it draws the picture, the
// annotations, the cursor and the captions.
import { roundRect } from "../../shared/annotate/draw";
import { layoutStudioCanvas, type StudioLayout } from "./model/layout";
import { cursorAt, ease, zoomAt, type CursorState, type ZoomState } from "./model/motion";
import { clamp, type Annotation, type StudioBackground, type StudioCaptions, type StudioCursor, type StudioProject } from "./model/project";
import { captionBand, captionCentreY, captionLines, captionMetrics, captionScale, stepStampBox, textStampBox } from "./model/stamps";

const CJK = '"Noto Sans CJK SC"';
export const TEXT_FONTS = `${CJK}, "PingFang SC", "Microsoft YaHei", system-ui, sans-serif`;
export const CAPTION_FONTS = `${CJK}, "PingFang SC", "Microsoft YaHei", "Noto Sans SC", system-ui, sans-serif`;
export const DIGIT_FONTS = `${CJK}, system-ui, sans-serif`;

type Context = CanvasRenderingContext2D;

// Font texts by size, so a frame builds no new strings for the fonts it has used before.
const fontCache = new Map<string, string>();
function font(weight: number, px: number, families: string): string {
  const key = `${weight}|${px}|${families}`;
  let text = fontCache.get(key);
  if (text === undefined) {
    text = `${weight} ${px}px ${families}`;
    fontCache.set(key, text);
  }
  return text;
}

const linesCache = new Map<string, string[]>();
function cachedLines(text: string): string[] {
  let lines = linesCache.get(text);
  if (lines === undefined) {
    if (linesCache.size > 512) linesCache.clear();
    lines = captionLines(text);
    linesCache.set(text, lines);
  }
  return lines;
}

// One caption block centred on (w / 2, centreY) at the given scale; the preview and the export
// stamps both draw their captions through here.
export function drawCaptionBlock(ctx: Context, text: string, captions: StudioCaptions, w: number, centreY: number, scale: number): void {
  const lines = cachedLines(text);
  if (lines.length === 0) return;
  const m = captionMetrics(captions.fontSizePx, scale);
  ctx.font = font(700, m.fontPx, CAPTION_FONTS);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  let widest = 40;
  for (const line of lines) widest = Math.max(widest, ctx.measureText(line).width);
  const boxWidth = Math.min(w - 32, widest + 2 * m.padX);
  const boxHeight = lines.length * m.lineHeight + 2 * m.padY;
  const left = w / 2 - boxWidth / 2;
  const top = centreY - boxHeight / 2;
  const style = captions.style;
  if (style === "pill" || style === "karaoke") {
    ctx.fillStyle = style === "karaoke" ? "rgba(37, 99, 235, 0.90)" : `${captions.bgColor}D9`;
    roundRect(ctx, left, top, boxWidth, boxHeight, m.radius);
    ctx.fill();
  }
  const outlined = style === "bold_outline" || style === "minimal";
  for (let i = 0; i < lines.length; ++i) {
    const y = top + m.padY + m.lineHeight * (i + 0.5);
    if (outlined) {
      ctx.lineJoin = "round";
      ctx.strokeStyle = "rgba(15, 23, 42, 0.92)";
      ctx.lineWidth = style === "bold_outline" ? Math.max(4, m.fontPx * 0.18) : Math.max(2, m.fontPx * 0.1);
      ctx.strokeText(lines[i], w / 2, y, boxWidth - 12);
    }
    ctx.fillStyle = captions.textColor || "#FFFFFF";
    ctx.fillText(lines[i], w / 2, y, boxWidth - 12);
  }
}

export interface CanvasFactory {
  (width: number, height: number): HTMLCanvasElement;
}

export const documentCanvas: CanvasFactory = (width, height) => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

function paintBackground(ctx: Context, layout: StudioLayout, bg: StudioBackground): void {
  const W = layout.canvasWidth;
  const H = layout.canvasHeight;
  if (bg.kind === "none") {
    ctx.fillStyle = "#0F172A";
  } else if (bg.kind === "solid") {
    ctx.fillStyle = bg.colorStart || "#0F172A";
  } else {
    const a = ((Number.isFinite(bg.angleDeg) ? bg.angleDeg : 135) * Math.PI) / 180;
    const g = ctx.createLinearGradient(W * (0.5 - Math.cos(a) / 2), H * (0.5 - Math.sin(a) / 2), W * (0.5 + Math.cos(a) / 2), H * (0.5 + Math.sin(a) / 2));
    g.addColorStop(0, bg.colorStart || "#1E3A8A");
    g.addColorStop(1, bg.colorEnd || "#0EA5E9");
    ctx.fillStyle = g;
  }
  ctx.fillRect(0, 0, W, H);
  if (bg.kind !== "none" && bg.shadowStrength > 0.01) {
    const side = Math.min(W, H);
    ctx.save();
    ctx.shadowColor = `rgba(2, 6, 23, ${clamp(bg.shadowStrength * 0.72, 0, 0.85)})`;
    ctx.shadowBlur = Math.round(side * 0.045);
    ctx.shadowOffsetX = 0;
    ctx.shadowOffsetY = Math.round(side * 0.016);
    ctx.fillStyle = "#0F172A";
    roundRect(ctx, layout.cardX, layout.cardY, layout.cardWidth, layout.cardHeight, layout.cornerRadius);
    ctx.fill();
    ctx.restore();
  }
  const p = layout.chromeHeight;
  if (p > 0) {
    ctx.save();
    roundRect(ctx, layout.cardX, layout.cardY, layout.cardWidth, layout.cardHeight, layout.cornerRadius);
    ctx.clip();
    ctx.fillStyle = "#1E293B";
    ctx.fillRect(layout.cardX, layout.cardY, layout.cardWidth, p);
    const r = clamp(p * 0.21, 3.5, 6.5);
    const colours = ["#EF4444", "#F59E0B", "#22C55E"];
    for (let i = 0; i < 3; ++i) {
      ctx.beginPath();
      ctx.arc(layout.cardX + 2.8 * r + i * 3.1 * r, layout.cardY + p / 2, r, 0, Math.PI * 2);
      ctx.fillStyle = colours[i];
      ctx.fill();
    }
    ctx.restore();
  }
}

const DASH = [5, 4];
const NO_DASH: number[] = [];
const POINTER: readonly number[] = [0, 0, 0, 18.5, 4.6, 14.3, 7.8, 21, 10.6, 19.7, 7.4, 13, 13.2, 13];

export type PictureSource = CanvasImageSource | null;

export class StudioCompositor {
  private readonly cache: HTMLCanvasElement;
  // The background outside the card's rounded corners, laid back over the corners after the
  // picture: clipping every frame to the rounded shape costs the software canvas about as much
  // as the whole rest of the frame.
  private readonly corners: HTMLCanvasElement;
  private cacheBackground: StudioBackground | null = null;
  private cacheWidth = 0;
  private cacheHeight = 0;
  private layoutKey: [StudioBackground | null, number, number] = [null, 0, 0];
  private currentLayout: StudioLayout | null = null;
  private readonly zoom: ZoomState = { zoom: 1, centerX: 0.5, centerY: 0.5, left: 0, top: 0, view: 1 };
  private readonly cursor: CursorState = { visible: false, x: 0, y: 0, ripple: -1 };

  constructor(makeCanvas: CanvasFactory = documentCanvas) {
    this.cache = makeCanvas(2, 2);
    this.corners = makeCanvas(2, 2);
  }

  // The preview's layout for a project (720p whatever the export's resolution); kept between
  // frames until the background or the source size changes.
  layoutFor(project: StudioProject): StudioLayout {
    const key = this.layoutKey;
    if (!this.currentLayout || key[0] !== project.background || key[1] !== project.sourceWidth || key[2] !== project.sourceHeight) {
      this.currentLayout = layoutStudioCanvas(project.sourceWidth, project.sourceHeight, project.background, "720p");
      this.layoutKey = [project.background, project.sourceWidth, project.sourceHeight];
    }
    return this.currentLayout;
  }

  private background(layout: StudioLayout, bg: StudioBackground): HTMLCanvasElement | null {
    if (this.cacheBackground !== bg || this.cacheWidth !== layout.canvasWidth || this.cacheHeight !== layout.canvasHeight) {
      this.cache.width = layout.canvasWidth;
      this.cache.height = layout.canvasHeight;
      const ctx = this.cache.getContext("2d");
      if (!ctx) return null;
      paintBackground(ctx, layout, bg);
      this.paintCorners(layout);
      this.cacheBackground = bg;
      this.cacheWidth = layout.canvasWidth;
      this.cacheHeight = layout.canvasHeight;
    }
    return this.cache;
  }

  private paintCorners(layout: StudioLayout): void {
    this.corners.width = layout.canvasWidth;
    this.corners.height = layout.canvasHeight;
    const ctx = this.corners.getContext("2d");
    if (!ctx || layout.cornerRadius <= 0) return;
    ctx.drawImage(this.cache, 0, 0);
    ctx.globalCompositeOperation = "destination-out";
    roundRect(ctx, layout.cardX, layout.cardY, layout.cardWidth, layout.cardHeight, layout.cornerRadius);
    ctx.fill();
    ctx.globalCompositeOperation = "source-over";
  }

  private restoreCorners(ctx: Context, layout: StudioLayout): void {
    const r = Math.ceil(Math.min(layout.cornerRadius, layout.cardWidth / 2, layout.cardHeight / 2));
    if (r <= 0 || this.cacheBackground === null) return;
    const left = layout.cardX;
    const top = layout.cardY;
    const right = layout.cardX + layout.cardWidth - r;
    const bottom = layout.cardY + layout.cardHeight - r;
    ctx.drawImage(this.corners, left, top, r, r, left, top, r, r);
    ctx.drawImage(this.corners, right, top, r, r, right, top, r, r);
    ctx.drawImage(this.corners, left, bottom, r, r, left, bottom, r, r);
    ctx.drawImage(this.corners, right, bottom, r, r, right, bottom, r, r);
  }

  // Draws the frame at source time `t` and answers the layout it used. `picture` is the video or
  // the cover; `pictureWidth` and `pictureHeight` its size.
  draw(canvas: HTMLCanvasElement, picture: PictureSource, pictureWidth: number, pictureHeight: number, project: StudioProject, t: number): StudioLayout {
    const layout = this.layoutFor(project);
    if (canvas.width !== layout.canvasWidth) canvas.width = layout.canvasWidth;
    if (canvas.height !== layout.canvasHeight) canvas.height = layout.canvasHeight;
    const ctx = canvas.getContext("2d");
    if (!ctx) return layout;
    const cached = this.background(layout, project.background);
    if (cached) ctx.drawImage(cached, 0, 0);
    else paintBackground(ctx, layout, project.background);

    const samples = project.telemetry.cursorSamples;
    const zoom = zoomAt(project.zoomSegments, samples, t, this.zoom);
    ctx.save();
    ctx.beginPath();
    ctx.rect(layout.cardX, layout.cardY, layout.cardWidth, layout.cardHeight);
    ctx.clip();
    ctx.fillStyle = "#020617";
    ctx.fillRect(layout.videoX, layout.videoY, layout.videoWidth, layout.videoHeight);
    if (picture && pictureWidth > 0 && pictureHeight > 0) {
      try {
        ctx.drawImage(picture, zoom.left * pictureWidth, zoom.top * pictureHeight, zoom.view * pictureWidth, zoom.view * pictureHeight,
          layout.videoX, layout.videoY, layout.videoWidth, layout.videoHeight);
      } catch {
        // A frame the element cannot hand over yet leaves the dark video area for this frame.
      }
    }
    for (const a of project.annotations) if (a.startMs <= t && t <= a.endMs) this.drawAnnotation(ctx, layout, zoom, a);
    const cursor = cursorAt(project.cursor, samples, project.telemetry.clicks, t, this.cursor);
    if (cursor.visible) this.drawCursor(ctx, layout, zoom, project.cursor, cursor);
    ctx.restore();
    if (cached) this.restoreCorners(ctx, layout);

    const captions = project.captions;
    if (captions.enabled) {
      const H = layout.canvasHeight;
      const cy = captionCentreY(captions.positionY, H);
      const scale = captionScale(H);
      for (const cue of captions.cues) if (cue.startMs <= t && t <= cue.endMs) drawCaptionBlock(ctx, cue.text, captions, layout.canvasWidth, cy, scale);
    }
    return layout;
  }

  private mapX(layout: StudioLayout, zoom: ZoomState, x: number): number {
    return layout.videoX + ((x - zoom.left) / zoom.view) * layout.videoWidth;
  }

  private mapY(layout: StudioLayout, zoom: ZoomState, y: number): number {
    return layout.videoY + ((y - zoom.top) / zoom.view) * layout.videoHeight;
  }

  private drawAnnotation(ctx: Context, layout: StudioLayout, zoom: ZoomState, a: Annotation): void {
    const g = Math.max(0.65, layout.videoWidth / 1280);
    const lineWidth = clamp(a.strokeWidth * g, 2, 24);
    const x1 = this.mapX(layout, zoom, a.x);
    const y1 = this.mapY(layout, zoom, a.y);
    const x2 = this.mapX(layout, zoom, a.x2);
    const y2 = this.mapY(layout, zoom, a.y2);
    const left = Math.min(x1, x2);
    const top = Math.min(y1, y2);
    const w = Math.abs(x2 - x1);
    const h = Math.abs(y2 - y1);
    ctx.lineWidth = lineWidth;
    ctx.setLineDash(NO_DASH);
    switch (a.kind) {
      case "blur":
        ctx.fillStyle = "rgba(15, 23, 42, 0.72)";
        ctx.fillRect(left, top, Math.max(8, w), Math.max(8, h));
        ctx.setLineDash(DASH);
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = "rgba(148, 163, 184, 0.5)";
        ctx.strokeRect(left, top, Math.max(8, w), Math.max(8, h));
        ctx.setLineDash(NO_DASH);
        return;
      case "highlight":
        ctx.fillStyle = `${a.color || "#FACC15"}58`;
        ctx.fillRect(left, top, w, h);
        return;
      case "rect":
        ctx.strokeStyle = a.color || "#EF4444";
        ctx.strokeRect(left, top, w, h);
        return;
      case "ellipse":
        ctx.strokeStyle = a.color || "#EF4444";
        ctx.beginPath();
        ctx.ellipse((x1 + x2) / 2, (y1 + y2) / 2, Math.max(6, w / 2), Math.max(6, h / 2), 0, 0, Math.PI * 2);
        ctx.stroke();
        return;
      case "arrow": {
        ctx.strokeStyle = a.color || "#EF4444";
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.moveTo(x1, y1);
        ctx.lineTo(x2, y2);
        const back = Math.atan2(y1 - y2, x1 - x2);
        const head = clamp(lineWidth * 4.2, 12, 34);
        ctx.moveTo(x2 + Math.cos(back + 0.52) * head, y2 + Math.sin(back + 0.52) * head);
        ctx.lineTo(x2, y2);
        ctx.lineTo(x2 + Math.cos(back - 0.52) * head, y2 + Math.sin(back - 0.52) * head);
        ctx.stroke();
        ctx.lineCap = "butt";
        return;
      }
      case "step_badge": {
        const r = clamp(18 * g, 12, 30);
        ctx.fillStyle = "#FFFFFF";
        ctx.beginPath();
        ctx.arc(x1, y1, r + 2.5, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = a.color || "#EF4444";
        ctx.beginPath();
        ctx.arc(x1, y1, r, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = "#FFFFFF";
        ctx.font = font(800, Math.round(1.15 * r), DIGIT_FONTS);
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillText(String(a.stepNumber || 1), x1, y1 + 0.5);
        return;
      }
      case "text": {
        if (a.text.trim() === "") return;
        const f = Math.round(clamp(24 * g, 14, 42));
        const q = Math.round(0.42 * f);
        ctx.font = font(700, f, TEXT_FONTS);
        ctx.textAlign = "left";
        ctx.textBaseline = "middle";
        const tw = ctx.measureText(a.text).width;
        ctx.fillStyle = "rgba(15, 23, 42, 0.84)";
        roundRect(ctx, x1 - q, y1 - f / 2 - 0.6 * q, tw + 2 * q, f + 1.2 * q, 8);
        ctx.fill();
        ctx.fillStyle = a.color || "#FFFFFF";
        ctx.fillText(a.text, x1, y1);
        return;
      }
    }
  }

  private drawCursor(ctx: Context, layout: StudioLayout, zoom: ZoomState, config: StudioCursor, state: CursorState): void {
    const x = this.mapX(layout, zoom, state.x);
    const y = this.mapY(layout, zoom, state.y);
    const X = clamp(config.scale, 0.8, 3) * Math.max(0.65, layout.videoWidth / 1280);
    const ripple = config.rippleColor || "#38BDF8";
    if (state.ripple >= 0) {
      ctx.save();
      ctx.globalAlpha = clamp(1 - state.ripple, 0, 1) * 0.85;
      ctx.strokeStyle = ripple;
      ctx.lineWidth = 3.2 * X;
      ctx.beginPath();
      ctx.arc(x, y, (8 + 30 * ease(state.ripple)) * X, 0, Math.PI * 2);
      ctx.stroke();
      ctx.restore();
    }
    if (config.style === "ring") {
      ctx.strokeStyle = ripple;
      ctx.lineWidth = 2.8 * X;
      ctx.beginPath();
      ctx.arc(x, y, 13 * X, 0, Math.PI * 2);
      ctx.stroke();
      ctx.fillStyle = "#FFFFFF";
      ctx.beginPath();
      ctx.arc(x, y, 3.2 * X, 0, Math.PI * 2);
      ctx.fill();
      return;
    }
    if (config.style === "spotlight") {
      ctx.fillStyle = "rgba(250, 204, 21, 0.30)";
      ctx.beginPath();
      ctx.arc(x, y, 24 * X, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.beginPath();
    for (let i = 0; i < POINTER.length; i += 2) {
      const px = x + POINTER[i] * X;
      const py = y + POINTER[i + 1] * X;
      if (i === 0) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    }
    ctx.closePath();
    ctx.lineJoin = "round";
    ctx.lineWidth = Math.max(2, 2.4 * X);
    ctx.strokeStyle = "#FFFFFF";
    ctx.stroke();
    ctx.fillStyle = "#0F172A";
    ctx.fill();
  }
}


export interface OverlayStamp {
  id: string;
  startMs: number;
  endMs: number;
  x: number;
  y: number;
  width: number;
  height: number;
  pngBase64: string;
}

function makeStamp(makeCanvas: CanvasFactory, id: string, startMs: number, endMs: number, x: number, y: number, w: number, h: number, paint: (ctx: Context) => void): OverlayStamp | null {
  const width = Math.max(2, Math.round(w));
  const height = Math.max(2, Math.round(h));
  const surface = makeCanvas(width, height);
  const ctx = surface.getContext("2d");
  if (!ctx) return null;
  paint(ctx);
  const url = surface.toDataURL("image/png");
  const comma = url.indexOf(",");
  const pngBase64 = comma >= 0 ? url.slice(comma + 1) : "";
  if (pngBase64 === "") return null;
  return { id, startMs, endMs, x: Math.round(x), y: Math.round(y), width, height, pngBase64 };
}

// The captions, text annotations and step-badge digits as PNG stamps on the export canvas of
// `resolution`: captions in cue order first, then annotations in list order.
export function buildOverlayStamps(project: StudioProject, resolution: string, makeCanvas: CanvasFactory = documentCanvas): OverlayStamp[] {
  const layout = layoutStudioCanvas(project.sourceWidth, project.sourceHeight, project.background, resolution);
  const W = layout.canvasWidth;
  const H = layout.canvasHeight;
  const stamps: OverlayStamp[] = [];
  const keep = (stamp: OverlayStamp | null) => stamp && stamps.push(stamp);
  const captions = project.captions;
  if (captions.enabled) {
    const band = captionBand(H, captions.positionY, captions.fontSizePx);
    for (const cue of captions.cues) {
      if (cue.text.trim() === "" || cue.endMs <= cue.startMs) continue;
      keep(makeStamp(makeCanvas, `cap_${cue.id}`, cue.startMs, cue.endMs, 0, band.top, W, band.height, (ctx) =>
        drawCaptionBlock(ctx, cue.text, captions, W, band.centreY, band.scale)));
    }
  }
  for (const a of project.annotations) {
    if (a.endMs <= a.startMs) continue;
    if (a.kind === "text" && a.text.trim() !== "") {
      const box = textStampBox(layout, a.x, a.y, a.text);
      keep(makeStamp(makeCanvas, `txt_${a.id}`, a.startMs, a.endMs, box.x, box.y, box.width, box.height, (ctx) => {
        ctx.font = font(700, box.fontPx, TEXT_FONTS);
        ctx.textAlign = "left";
        ctx.textBaseline = "middle";
        const inner = Math.min(box.width - 2 * box.pad, ctx.measureText(a.text).width);
        ctx.fillStyle = "rgba(15, 23, 42, 0.86)";
        roundRect(ctx, 2, 2, inner + 2 * box.pad, box.height - 4, 8);
        ctx.fill();
        ctx.fillStyle = a.color || "#FFFFFF";
        ctx.fillText(a.text, box.pad + 2, box.height / 2, box.width - 2 * box.pad);
      }));
    } else if (a.kind === "step_badge") {
      const box = stepStampBox(layout, a.x, a.y);
      keep(makeStamp(makeCanvas, `step_${a.id}`, a.startMs, a.endMs, box.x, box.y, box.width, box.height, (ctx) => {
        ctx.font = font(800, Math.round(box.fontPx * 1.15), DIGIT_FONTS);
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillStyle = "#FFFFFF";
        ctx.fillText(String(a.stepNumber || 1), box.width / 2, box.height / 2 + 0.5);
      }));
    }
  }
  return stamps;
}
