// Sizes and places of what the page draws as text: caption blocks (in the preview and as export
// stamps) and the stamps of text annotations and step badges.
import { clamp } from "./project";
import type { StudioLayout } from "./layout";

export interface CaptionMetrics {
  fontPx: number;
  lineHeight: number;
  padX: number;
  padY: number;
  radius: number;
}

// Captions grow with the canvas they are drawn on: a 720-pixel-high canvas shows them at their
// nominal size.
export function captionScale(canvasHeight: number): number {
  return Math.max(0.55, canvasHeight / 720);
}

export function captionMetrics(fontSizePx: number, scale: number): CaptionMetrics {
  const fontPx = Math.round(clamp(fontSizePx, 14, 72) * scale);
  return {
    fontPx,
    lineHeight: Math.round(fontPx * 1.32),
    padX: Math.round(fontPx * 0.7),
    padY: Math.round(fontPx * 0.36),
    radius: Math.round(fontPx * 0.45),
  };
}

export const MAX_CAPTION_LINES = 3;

export function captionLines(text: string): string[] {
  const trimmed = text.trim();
  return trimmed === "" ? [] : trimmed.split("\n").slice(0, MAX_CAPTION_LINES);
}

export function captionCentreY(positionY: number, height: number): number {
  return clamp(positionY, 0.12, 0.94) * height;
}

export interface CaptionBand {
  top: number;
  height: number;
  // Where the block's centre falls inside the band, so the film shows it where the preview does.
  centreY: number;
  scale: number;
}

// The strip of the export canvas a caption stamp covers. Its text is drawn at the export canvas's
// own scale, as the preview draws it on its canvas, and the strip is tall enough for three lines.
export function captionBand(canvasHeight: number, positionY: number, fontSizePx: number): CaptionBand {
  const scale = captionScale(canvasHeight);
  const m = captionMetrics(fontSizePx, scale);
  const fitted = MAX_CAPTION_LINES * m.lineHeight + 2 * m.padY;
  const height = Math.min(canvasHeight, Math.max(clamp(Math.round(canvasHeight * 0.24), 96, 360), fitted));
  const cy = captionCentreY(positionY, canvasHeight);
  const top = Math.round(clamp(cy - height / 2, 0, Math.max(0, canvasHeight - height)));
  return { top, height, centreY: cy - top, scale };
}

export interface StampBox {
  x: number;
  y: number;
  width: number;
  height: number;
  fontPx: number;
  pad: number;
}

const anchor = (layout: StudioLayout, x: number, y: number): [number, number] => [
  layout.videoX + x * layout.videoWidth,
  layout.videoY + y * layout.videoHeight,
];

const stampScale = (layout: StudioLayout) => Math.max(0.75, layout.videoWidth / 1280);

// A text annotation's stamp; its width is estimated from the text's UTF-16 length.
export function textStampBox(layout: StudioLayout, x: number, y: number, text: string): StampBox {
  const fontPx = Math.round(clamp(24 * stampScale(layout), 16, 48));
  const pad = Math.round(fontPx * 0.45);
  const width = clamp(Math.round(text.length * fontPx * 0.9 + 3 * pad), 120, layout.canvasWidth);
  const height = fontPx + 2 * pad;
  const [ax, ay] = anchor(layout, x, y);
  return { x: ax - pad, y: ay - height / 2, width, height, fontPx, pad };
}

// A step badge's digits, centred on its point (the disc is the export renderer's).
export function stepStampBox(layout: StudioLayout, x: number, y: number): StampBox {
  const fontPx = Math.round(clamp(18 * stampScale(layout), 12, 32));
  const side = 2 * (fontPx + 6);
  const [ax, ay] = anchor(layout, x, y);
  return { x: ax - side / 2, y: ay - side / 2, width: side, height: side, fontPx, pad: 0 };
}
