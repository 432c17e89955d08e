// Pixel effects of the annotation layer, on plain RGBA buffers so that they can be checked
// without a canvas: mosaic, blur, eraser fill and the 2× loupe.
export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

export function mosaicBlockSize(blockSize: number | undefined, strokeWidth: number, scale: number): number {
  return Math.min(64, Math.max(2, Math.round((blockSize ?? Math.max(8, 2.5 * strokeWidth)) * scale)));
}

export function blurRadius(radius: number | undefined, strokeWidth: number, scale: number): number {
  return Math.min(32, Math.max(1, Math.round((radius ?? Math.max(6, 2 * strokeWidth)) * scale)));
}

export function applyMosaic(px: Pixels, block: number): void {
  const { data, width, height } = px;
  for (let by = 0; by < height; by += block) {
    for (let bx = 0; bx < width; bx += block) {
      const w = Math.min(block, width - bx);
      const h = Math.min(block, height - by);
      const sum = [0, 0, 0, 0];
      for (let y = by; y < by + h; y++) {
        for (let x = bx; x < bx + w; x++) {
          const i = (y * width + x) * 4;
          for (let c = 0; c < 4; c++) sum[c] += data[i + c];
        }
      }
      const n = w * h;
      const mean = sum.map((s) => Math.round(s / n));
      for (let y = by; y < by + h; y++) {
        for (let x = bx; x < bx + w; x++) data.set(mean, (y * width + x) * 4);
      }
    }
  }
}

// One box-blur pass along a line of `count` pixels, `stride` bytes apart, edges repeated.
function blurLine(src: Uint8ClampedArray, dst: Uint8ClampedArray, base: number, stride: number, count: number, r: number): void {
  const window = 2 * r + 1;
  const at = (k: number) => base + Math.min(count - 1, Math.max(0, k)) * stride;
  for (let c = 0; c < 4; c++) {
    let sum = 0;
    for (let k = -r; k <= r; k++) sum += src[at(k) + c];
    for (let k = 0; k < count; k++) {
      dst[base + k * stride + c] = Math.round(sum / window);
      sum += src[at(k + r + 1) + c] - src[at(k - r) + c];
    }
  }
}

export function applyBlur(px: Pixels, radius: number): void {
  const { width, height } = px;
  let a: Uint8ClampedArray = px.data;
  let b: Uint8ClampedArray = new Uint8ClampedArray(a.length);
  for (let pass = 0; pass < 3; pass++) {
    for (let y = 0; y < height; y++) blurLine(a, b, y * width * 4, 4, width, radius);
    [a, b] = [b, a];
    for (let x = 0; x < width; x++) blurLine(a, b, x * 4, width * 4, height, radius);
    [a, b] = [b, a];
  }
  if (a !== px.data) px.data.set(a);
}

function median(values: number[]): number {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : Math.round((sorted[mid - 1] + sorted[mid]) / 2);
}

// Fills box (x, y, w, h) of the canvas with the median colour just outside it; at a canvas edge the
// box's own edge row or column is sampled instead.
export function eraseBox(canvas: Pixels, x: number, y: number, w: number, h: number): void {
  const { data, width, height } = canvas;
  if (w <= 0 || h <= 0) return;
  const samples: number[][] = [[], [], []];
  const take = (sx: number, sy: number) => {
    const i = (sy * width + sx) * 4;
    for (let c = 0; c < 3; c++) samples[c].push(data[i + c]);
  };
  const rowAbove = y > 0 ? y - 1 : y;
  const rowBelow = y + h < height ? y + h : y + h - 1;
  const colLeft = x > 0 ? x - 1 : x;
  const colRight = x + w < width ? x + w : x + w - 1;
  const stepX = Math.max(1, Math.floor(w / 32));
  const stepY = Math.max(1, Math.floor(h / 32));
  for (let sx = x; sx < x + w; sx += stepX) {
    take(sx, rowAbove);
    take(sx, rowBelow);
  }
  for (let sy = y; sy < y + h; sy += stepY) {
    take(colLeft, sy);
    take(colRight, sy);
  }
  const fill = samples[0].length === 0 ? [255, 255, 255, 255] : [median(samples[0]), median(samples[1]), median(samples[2]), 255];
  for (let yy = y; yy < y + h; yy++) for (let xx = x; xx < x + w; xx++) data.set(fill, (yy * width + xx) * 4);
}

export function applyLoupe(px: Pixels, zoom = 2): void {
  const z = Math.min(4, Math.max(1.25, zoom));
  const { width, height } = px;
  const copy = new Uint8ClampedArray(px.data);
  const cx = width / 2;
  const cy = height / 2;
  const rx = width / 2;
  const ry = height / 2;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const dx = x + 0.5 - cx;
      const dy = y + 0.5 - cy;
      if ((dx * dx) / (rx * rx) + (dy * dy) / (ry * ry) > 1) continue;
      const sx = cx + dx / z - 0.5;
      const sy = cy + dy / z - 0.5;
      const x0 = Math.max(0, Math.min(width - 1, Math.floor(sx)));
      const y0 = Math.max(0, Math.min(height - 1, Math.floor(sy)));
      const x1 = Math.min(width - 1, x0 + 1);
      const y1 = Math.min(height - 1, y0 + 1);
      const fx = Math.min(1, Math.max(0, sx - x0));
      const fy = Math.min(1, Math.max(0, sy - y0));
      const o = (y * width + x) * 4;
      for (let c = 0; c < 4; c++) {
        const top = copy[(y0 * width + x0) * 4 + c] * (1 - fx) + copy[(y0 * width + x1) * 4 + c] * fx;
        const bottom = copy[(y1 * width + x0) * 4 + c] * (1 - fx) + copy[(y1 * width + x1) * 4 + c] * fx;
        px.data[o + c] = Math.round(top * (1 - fy) + bottom * fy);
      }
    }
  }
}

// The canvas box of an effect annotation: floor of the start, ceiling of the end, inside the canvas.
export function effectBox(
  bounds: { x: number; y: number; width: number; height: number },
  sx: number,
  sy: number,
  canvasW: number,
  canvasH: number,
  grow = 0,
): { x: number; y: number; width: number; height: number } | null {
  const left = Math.max(0, Math.floor(bounds.x * sx) - grow);
  const top = Math.max(0, Math.floor(bounds.y * sy) - grow);
  const right = Math.min(canvasW, Math.ceil((bounds.x + bounds.width) * sx) + grow);
  const bottom = Math.min(canvasH, Math.ceil((bounds.y + bounds.height) * sy) + grow);
  if (right - left <= 1 || bottom - top <= 1) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}
