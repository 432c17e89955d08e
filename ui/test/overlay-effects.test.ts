import { describe, expect, it } from "vitest";
import { applyBlur, applyMosaic, blurRadius, effectBox, eraseBox, mosaicBlockSize, type Pixels } from "../src/shared/annotate/effects";
import { formatSample, makeSample, tailwindToken } from "../src/views/overlay/color";

function image(width: number, height: number, at: (x: number, y: number) => [number, number, number, number]): Pixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data.set(at(x, y), (y * width + x) * 4);
  return { data, width, height };
}
const px = (p: Pixels, x: number, y: number) => Array.from(p.data.slice((y * p.width + x) * 4, (y * p.width + x) * 4 + 4));

describe("mosaic", () => {
  it("fills each block with its rounded mean, cutting the last blocks at the edge", () => {
    const p = image(5, 2, (x) => [x * 10, 0, 255, 255]);
    applyMosaic(p, 2);
    expect([px(p, 0, 0), px(p, 1, 1), px(p, 2, 0), px(p, 4, 1)]).toEqual([
      [5, 0, 255, 255],
      [5, 0, 255, 255],
      [25, 0, 255, 255],
      [40, 0, 255, 255],
    ]);
  });

  it.each([
    [undefined, 3, 1, 8],
    [undefined, 6, 2, 30],
    [12, 5, 10, 64],
    [0.2, 5, 1, 2],
  ])("block size of (%j, width %d, scale %d) is %d", (block, width, scale, expected) => {
    expect(mosaicBlockSize(block, width, scale)).toBe(expected);
  });
});

describe("blur", () => {
  it("keeps a flat image flat and spreads a single bright pixel symmetrically", () => {
    const flat = image(6, 6, () => [40, 80, 120, 255]);
    applyBlur(flat, 2);
    expect(px(flat, 3, 3)).toEqual([40, 80, 120, 255]);
    const dot = image(9, 9, (x, y) => (x === 4 && y === 4 ? [255, 255, 255, 255] : [0, 0, 0, 255]));
    applyBlur(dot, 1);
    expect(px(dot, 3, 4)).toEqual(px(dot, 5, 4));
    expect(px(dot, 4, 3)).toEqual(px(dot, 4, 5));
    expect(px(dot, 4, 4)[0]).toBeLessThan(255);
    expect(px(dot, 4, 4)[0]).toBeGreaterThan(px(dot, 2, 4)[0]);
  });

  it("clamps its radius to 1..32", () => {
    expect([blurRadius(undefined, 2, 1), blurRadius(undefined, 10, 2), blurRadius(100, 1, 1), blurRadius(0.1, 1, 1)]).toEqual([6, 32, 32, 1]);
  });
});

describe("effect boxes", () => {
  it.each([
    ["a box thinner than 2 device pixels is skipped", { x: 10, y: 10, width: 0.4, height: 20 }, 1, null],
    ["floor of the start, ceiling of the end, scaled", { x: 10.5, y: 2.2, width: 5, height: 5 }, 2, { x: 21, y: 4, width: 10, height: 11 }],
    ["clamped to the canvas", { x: 90, y: 90, width: 50, height: 50 }, 1, { x: 90, y: 90, width: 10, height: 10 }],
  ])("%s", (_n, bounds, scale, expected) => {
    expect(effectBox(bounds, scale, scale, 100, 100)).toEqual(expected);
  });
});

describe("eraser", () => {
  it("fills with the median of the surrounding ring, ignoring a minority of text pixels", () => {
    const p = image(10, 10, (x, y) => (x === 3 && y === 2 ? [0, 0, 0, 255] : [200, 100, 50, 128]));
    p.data.set([9, 9, 9, 9], (5 * 10 + 5) * 4);
    eraseBox(p, 3, 3, 4, 4);
    expect(px(p, 5, 5)).toEqual([200, 100, 50, 255]);
    expect(px(p, 2, 2)).toEqual([200, 100, 50, 128]);
  });

  it("at the top edge samples the box's own first row instead of the row above", () => {
    // Everything is grey except the middle of the box, which is text-black; the box touches the top.
    const p = image(6, 6, (x, y) => (x >= 2 && x <= 3 && y >= 1 && y <= 2 ? [0, 0, 0, 255] : [90, 90, 90, 255]));
    eraseBox(p, 1, 0, 4, 3);
    expect([px(p, 2, 1), px(p, 3, 2), px(p, 1, 0)]).toEqual([
      [90, 90, 90, 255],
      [90, 90, 90, 255],
      [90, 90, 90, 255],
    ]);
  });
});

describe("colour texts", () => {
  it("formats a sample", () => {
    const s = makeSample(239, 68, 68);
    expect(["hex", "hex_no_hash", "rgb", "hsl", "tailwind", "other"].map((f) => formatSample(s, f))).toEqual([
      "#EF4444",
      "EF4444",
      "rgb(239, 68, 68)",
      "hsl(0, 84%, 60%)",
      "red-500",
      "#EF4444",
    ]);
  });

  it.each([
    ["#FFFFFA", "white"],
    ["#123456", "slate-800"],
    ["#0080FF", "bg-[#0080FF]"],
    ["#0080ff", "bg-[#0080ff]"],
    [" #ef4444 ", "red-500"],
    ["#abc", "bg-[#abc]"],
  ])("tailwind %j → %s", (hex, expected) => {
    expect(tailwindToken(hex)).toBe(expected);
  });
});
