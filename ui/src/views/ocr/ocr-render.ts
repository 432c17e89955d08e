// Draws the translations into the recognised image: a dark rounded box over each translated
// block with its text wrapped to fit, shrunk down to 10 px and cut after the last line that fits.
import type { OcrResult } from "../../client/commands/ocr";

const FONT_FAMILIES = '"Microsoft YaHei", "PingFang SC", system-ui, sans-serif';

// Greedy breaks between any two characters (whole code points), never inside one.
export function wrapTextToWidth(text: string, width: number, measure: (line: string) => number): string[] {
  const chars = [...text.trim()];
  const lines: string[] = [];
  let line = "";
  for (const ch of chars) {
    if (line !== "" && measure(line + ch) > width) {
      lines.push(line);
      line = ch;
    } else {
      line += ch;
    }
  }
  if (line !== "") lines.push(line);
  return lines;
}

export interface TranslatedBox {
  x0: number;
  y0: number;
  w: number;
  h: number;
  r: number;
}

export function translatedBox(bounds: OcrResult["blocks"][number]["bounds"], canvasW: number, canvasH: number): TranslatedBox {
  const x0 = Math.max(0, bounds.x - 2);
  const y0 = Math.max(0, bounds.y - 2);
  const w = Math.min(canvasW - x0, Math.max(24, bounds.width + 6));
  const h = Math.min(canvasH - y0, Math.max(18, bounds.height + 4));
  return { x0, y0, w, h, r: Math.min(6, Math.floor(0.25 * Math.min(w, h))) };
}

// The size and lines for a text in a box: the largest size from round(0.72 × height) down to 10
// whose lines fit the height, else 10 with its lines.
export function fitTranslatedText(
  text: string,
  box: TranslatedBox,
  measureAt: (size: number) => (line: string) => number,
): { size: number; lines: string[] } {
  const mw = Math.max(12, box.w - 8);
  const mh = Math.max(12, box.h - 4);
  const start = Math.max(11, Math.min(28, Math.round(0.72 * mh)));
  for (let size = start; size >= 10; size--) {
    const lines = wrapTextToWidth(text, mw, measureAt(size));
    if (lines.length * 1.18 * size <= mh + 2) return { size, lines };
  }
  return { size: 10, lines: wrapTextToWidth(text, mw, measureAt(10)) };
}

function roundedRect(ctx: CanvasRenderingContext2D, { x0, y0, w, h, r }: TranslatedBox) {
  ctx.beginPath();
  ctx.moveTo(x0 + r, y0);
  ctx.lineTo(x0 + w - r, y0);
  ctx.quadraticCurveTo(x0 + w, y0, x0 + w, y0 + r);
  ctx.lineTo(x0 + w, y0 + h - r);
  ctx.quadraticCurveTo(x0 + w, y0 + h, x0 + w - r, y0 + h);
  ctx.lineTo(x0 + r, y0 + h);
  ctx.quadraticCurveTo(x0, y0 + h, x0, y0 + h - r);
  ctx.lineTo(x0, y0 + r);
  ctx.quadraticCurveTo(x0, y0, x0 + r, y0);
  ctx.closePath();
}

const fontAt = (size: number) => `600 ${size}px ${FONT_FAMILIES}`;

// PNG bytes of the image with every non-blank translation drawn over its block; null when the
// canvas gives nothing.
export async function drawTranslatedImage(
  image: HTMLImageElement,
  result: OcrResult,
  translations: Record<string, string>,
): Promise<Uint8Array | null> {
  const width = result.sourceWidth || image.naturalWidth;
  const height = result.sourceHeight || image.naturalHeight;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(image, 0, 0, width, height);
  for (const block of result.blocks) {
    const text = (translations[block.id] ?? "").trim();
    if (text === "") continue;
    const box = translatedBox(block.bounds, width, height);
    roundedRect(ctx, box);
    ctx.fillStyle = "rgba(15, 23, 42, 0.92)";
    ctx.fill();
    // Stroked half a pixel inside, so the line stays within the box like the fill.
    roundedRect(ctx, { ...box, x0: box.x0 + 0.5, y0: box.y0 + 0.5, w: box.w - 1, h: box.h - 1 });
    ctx.lineWidth = 1;
    ctx.strokeStyle = "rgba(56, 189, 248, 0.55)";
    ctx.stroke();
    const { size, lines } = fitTranslatedText(text, box, (s) => {
      ctx.font = fontAt(s);
      return (line) => ctx.measureText(line).width;
    });
    ctx.font = fontAt(size);
    ctx.fillStyle = "#F8FAFC";
    ctx.textBaseline = "top";
    const step = 1.18 * size;
    const mw = Math.max(12, box.w - 8);
    let y = box.y0 + Math.max(2, (box.h - lines.length * step) / 2);
    for (const line of lines) {
      if (y + size > box.y0 + box.h + 2) break;
      ctx.fillText(line, box.x0 + 4, y, mw);
      y += step;
    }
  }
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) return null;
  return new Uint8Array(await blob.arrayBuffer());
}
