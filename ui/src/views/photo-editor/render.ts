// One rendering routine for the preview and for export: the picture turned, straightened, cropped
// and resized on a photo layer with its look, the annotations on top, then the gradient frame and
// the watermark around and over it.
import { drawAnnotations, drawWatermark, roundRect } from "../../shared/annotate/draw";
import {
  effectiveCrop,
  filterString,
  FRAME_PRESETS,
  FULL_CROP,
  mergedLook,
  needsPixelPass,
  outputSize,
  pixelPass,
  rotatedSize,
  type PhotoEditState,
  type Size,
} from "./edit-state";

export interface RenderOptions {
  preview: boolean;
  // The crop panel shows the whole turned picture (the crop box is drawn over it by the page).
  cropView: boolean;
  comparing: boolean;
  // The frame and the watermark: on for save, copy and pin; off for recognition and scanning.
  decorate: boolean;
  selectedId?: string | null;
}

export interface Layout {
  canvas: Size;
  layer: Size;
  output: Size;
  padding: number;
  scale: number;
}

export const PREVIEW_LONGEST_SIDE = 2048;

export function renderLayout(image: Size, state: PhotoEditState, opts: RenderOptions): Layout {
  const whole = opts.cropView || opts.comparing;
  const output = whole ? rotatedSize(image, state) : outputSize(image, state);
  const padding = state.frame.enabled && opts.decorate && !whole ? Math.round(Math.min(200, Math.max(0, state.frame.paddingPx))) : 0;
  const cw = output.width + 2 * padding;
  const ch = output.height + 2 * padding;
  const longest = Math.max(cw, ch);
  const scale = opts.preview && longest > PREVIEW_LONGEST_SIDE ? PREVIEW_LONGEST_SIDE / longest : 1;
  const px = (v: number) => Math.max(1, Math.round(v * scale));
  return {
    canvas: { width: px(cw), height: px(ch) },
    layer: { width: px(output.width), height: px(output.height) },
    output,
    padding: Math.round(padding * scale),
    scale,
  };
}

function drawPhotoLayer(layer: HTMLCanvasElement, image: CanvasImageSource, size: Size, state: PhotoEditState, opts: RenderOptions): void {
  const ctx = layer.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("无法初始化离屏渲染上下文");
  const whole = opts.cropView || opts.comparing;
  const t = state.transform;
  const rot = rotatedSize(size, state);
  const crop = whole ? FULL_CROP : effectiveCrop(t.crop);
  const sx = layer.width / (rot.width * crop.w);
  const sy = layer.height / (rot.height * crop.h);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  const look = mergedLook(state);
  if (!opts.comparing) ctx.filter = filterString(look);
  ctx.save();
  ctx.translate(-crop.x * rot.width * sx, -crop.y * rot.height * sy);
  ctx.scale(sx, sy);
  ctx.translate(rot.width / 2, rot.height / 2);
  if (!opts.comparing && Math.abs(t.straightenDeg) > 0.05) {
    const theta = (t.straightenDeg * Math.PI) / 180;
    const c = Math.abs(Math.cos(theta));
    const n = Math.abs(Math.sin(theta));
    const k = Math.max(c + (rot.height / rot.width) * n, c + (rot.width / rot.height) * n);
    ctx.scale(k, k);
    ctx.rotate(theta);
  }
  ctx.scale(t.flipH ? -1 : 1, t.flipV ? -1 : 1);
  ctx.rotate((t.rotate90 * Math.PI) / 180);
  ctx.drawImage(image, -size.width / 2, -size.height / 2, size.width, size.height);
  ctx.restore();
  ctx.filter = "none";
  if (opts.comparing) return;
  if (needsPixelPass(look)) {
    try {
      const pixels = ctx.getImageData(0, 0, layer.width, layer.height);
      pixelPass(pixels.data, layer.width, layer.height, look);
      ctx.putImageData(pixels, 0, 0);
    } catch {
      // A layer that cannot be read back keeps its filtered look.
    }
  }
}

function drawFrame(ctx: CanvasRenderingContext2D, layer: HTMLCanvasElement, state: PhotoEditState, layout: Layout): void {
  const { width: W, height: H } = layout.canvas;
  const preset = FRAME_PRESETS.find((p) => p.id === state.frame.presetId) ?? FRAME_PRESETS[0];
  const angle = ((preset.angle - 90) * Math.PI) / 180;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const gradient = ctx.createLinearGradient(W / 2 - (cos * W) / 2, H / 2 - (sin * H) / 2, W / 2 + (cos * W) / 2, H / 2 + (sin * H) / 2);
  gradient.addColorStop(0, preset.from);
  gradient.addColorStop(1, preset.to);
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, W, H);
  const s = layout.scale;
  const P = layout.padding;
  const r = Math.min(layer.width / 2, layer.height / 2, state.frame.borderRadiusPx * s);
  const alpha = Math.min(0.65, Math.max(0, (state.frame.shadowStrength / 100) * 0.55));
  if (alpha > 0.01) {
    ctx.save();
    ctx.shadowColor = `rgba(15, 23, 42, ${alpha})`;
    ctx.shadowBlur = Math.max(6, Math.round((36 * s * state.frame.shadowStrength) / 60));
    ctx.shadowOffsetY = Math.max(2, Math.round(14 * s));
    ctx.fillStyle = "#0f172a";
    roundRect(ctx, P, P, layer.width, layer.height, r);
    ctx.fill();
    ctx.restore();
  }
  ctx.save();
  roundRect(ctx, P, P, layer.width, layer.height, r);
  ctx.clip();
  ctx.clearRect(P, P, layer.width, layer.height);
  ctx.drawImage(layer, P, P);
  ctx.restore();
}

// Renders onto `target` (resized to the layout's canvas) and answers the layout used.
export function renderEdit(target: HTMLCanvasElement, image: CanvasImageSource, size: Size, state: PhotoEditState, opts: RenderOptions): Layout {
  const layout = renderLayout(size, state, opts);
  target.width = layout.canvas.width;
  target.height = layout.canvas.height;
  const ctx = target.getContext("2d", { willReadFrequently: !opts.preview });
  if (!ctx) throw new Error("无法初始化离屏渲染上下文");
  const layer = document.createElement("canvas");
  layer.width = layout.layer.width;
  layer.height = layout.layer.height;
  drawPhotoLayer(layer, image, size, state, opts);
  if (!opts.comparing && !opts.cropView && state.annotations.length > 0) {
    const lctx = layer.getContext("2d", { willReadFrequently: true });
    if (lctx) {
      drawAnnotations(lctx, state.annotations, {
        sx: layer.width / layout.output.width,
        sy: layer.height / layout.output.height,
        viewport: layout.output,
        selectedId: opts.selectedId ?? null,
      });
    }
  }
  ctx.clearRect(0, 0, target.width, target.height);
  if (layout.padding > 0) drawFrame(ctx, layer, state, layout);
  else ctx.drawImage(layer, 0, 0);
  if (opts.decorate && !opts.comparing && !opts.cropView && state.frame.watermark.enabled) {
    drawWatermark(ctx, { ...state.frame.watermark, fontSizePx: state.frame.watermark.fontSizePx * layout.scale }, {
      x: 0, y: 0, width: target.width, height: target.height,
    });
  }
  return layout;
}

// The edited picture at full size as RGBA8.
export function exportPixels(image: CanvasImageSource | null, size: Size | null, state: PhotoEditState, decorate: boolean) {
  if (!image || !size) throw new Error("当前没有可导出的照片");
  const canvas = document.createElement("canvas");
  renderEdit(canvas, image, size, state, { preview: false, cropView: false, comparing: false, decorate });
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("无法初始化离屏渲染上下文");
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  return { width: canvas.width, height: canvas.height, rgba: new Uint8Array(data.buffer, data.byteOffset, data.byteLength) };
}
