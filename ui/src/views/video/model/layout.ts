// Where the video card sits on the output canvas. The export lays out its canvas by the same
// rules, and both sides are held to one table of cases, so preview and film agree to the pixel.
import { clamp, type StudioBackground } from "./project";

export type ExportResolution = "source" | "720p" | "1080p" | "4k";

export interface StudioLayout {
  canvasWidth: number;
  canvasHeight: number;
  cardX: number;
  cardY: number;
  cardWidth: number;
  cardHeight: number;
  chromeHeight: number;
  videoX: number;
  videoY: number;
  videoWidth: number;
  videoHeight: number;
  cornerRadius: number;
}

const even = (v: number) => v - (v & 1);

const ASPECTS: Record<string, [number, number]> = {
  "16_9": [16, 9],
  "9_16": [9, 16],
  "4_3": [4, 3],
  "1_1": [1, 1],
  "4_5": [4, 5],
};

function canvasSize(o: number, c: number, bg: StudioBackground, resolution: string): [number, number] {
  if (bg.aspectRatio === "auto") {
    const longSide = resolution === "source" ? Math.min(3840, Math.max(o, c)) : resolution === "720p" ? 1280 : resolution === "4k" ? 3840 : 1920;
    const pad = bg.kind === "none" ? 0 : Math.min(180, bg.paddingPx);
    const w = o + 2 * pad;
    const h = c + 2 * pad;
    const f = Math.min(1, longSide / Math.max(1, w, h));
    return [even(Math.max(64, Math.round(w * f))), even(Math.max(64, Math.round(h * f)))];
  }
  const [a, b] = ASPECTS[bg.aspectRatio] ?? ASPECTS["16_9"];
  const short = resolution === "720p" ? 720 : resolution === "4k" ? 2160 : resolution === "source" ? clamp(c, 720, 2160) : 1080;
  const wide = a >= b ? [Math.round((short * a) / b), short] : [short, Math.round((short * b) / a)];
  return [even(clamp(wide[0], 64, 3840)), even(clamp(wide[1], 64, 3840))];
}

export function layoutStudioCanvas(sourceWidth: number, sourceHeight: number, bg: StudioBackground, resolution: string): StudioLayout {
  const o = Math.max(16, Math.round(sourceWidth));
  const c = Math.max(16, Math.round(sourceHeight));
  const [W, H] = canvasSize(o, c, bg, resolution);
  const none = bg.kind === "none";
  const u = none ? 0 : Math.min(Math.floor(W / 4), Math.floor(H / 4), Math.round((Math.min(180, bg.paddingPx) * Math.min(W, H)) / 1080));
  const p = bg.showWindowChrome && !none ? clamp(Math.round(H * 0.032), 20, 44) : 0;
  const rw = Math.max(16, W - 2 * u);
  const rh = Math.max(16, H - 2 * u - p);
  const s = Math.min(rw / o, rh / c);
  const videoWidth = clamp(Math.round(o * s), 16, rw);
  const videoHeight = clamp(Math.round(c * s), 16, rh);
  const cardWidth = videoWidth;
  const cardHeight = videoHeight + p;
  const cardX = Math.floor((W - cardWidth) / 2);
  const cardY = Math.floor((H - cardHeight) / 2);
  const cornerRadius = none
    ? 0
    : Math.min(Math.floor(cardWidth / 4), Math.floor(cardHeight / 4), Math.round((Math.min(48, bg.cornerRadiusPx) * Math.min(W, H)) / 1080));
  return {
    canvasWidth: W,
    canvasHeight: H,
    cardX,
    cardY,
    cardWidth,
    cardHeight,
    chromeHeight: p,
    videoX: cardX,
    videoY: cardY + p,
    videoWidth,
    videoHeight,
    cornerRadius,
  };
}
