import { describe, expect, it } from "vitest";
import { clampCompareZoom, clampCurtain, clampDockWidth, diffCanvasSize, diffPixels, stepDockZoom } from "../src/views/split/split-types";

function solid(count: number, rgba: [number, number, number, number]): Uint8ClampedArray {
  const out = new Uint8ClampedArray(count * 4);
  for (let i = 0; i < count; i += 1) out.set(rgba, i * 4);
  return out;
}

describe("pixel difference", () => {
  it("marks pixels beyond the tolerance and greys the others", () => {
    const a = solid(4, [100, 100, 100, 255]);
    const b = solid(4, [100, 100, 100, 255]);
    b.set([164, 100, 100, 255], 0); // differs by 64
    b.set([101, 100, 100, 255], 4); // differs by 1
    const zero = diffPixels(a, b, 4, 0);
    expect(zero.ratio).toBe(50);
    const wide = diffPixels(a, b, 4, 64);
    expect(wide.ratio).toBe(0);
    const grey = Math.round((0.299 * 100 + 0.587 * 100 + 0.114 * 100) * 0.42 + 18);
    expect(Array.from(wide.pixels.slice(0, 4))).toEqual([grey, grey, grey, 255]);
    const w = Math.min(1, 0.55 + (0.45 * 64) / 255);
    expect(Array.from(zero.pixels.slice(0, 4))).toEqual([Math.round(244 * w + 11), Math.round(63 * (1 - 0.35 * w)), Math.round(94 * w + 12), 255]);
  });

  it("counts a transparent B pixel against an opaque A as differing", () => {
    const a = solid(2, [10, 10, 10, 255]);
    const b = new Uint8ClampedArray(8);
    expect(diffPixels(a, b, 2, 64).ratio).toBe(100);
  });

  it("gives 0.25 % for a 10 × 10 block of 200 × 200", () => {
    const n = 200 * 200;
    const a = solid(n, [0, 0, 0, 255]);
    const b = solid(n, [0, 0, 0, 255]);
    for (let y = 0; y < 10; y += 1) for (let x = 0; x < 10; x += 1) b.set([255, 255, 255, 255], (y * 200 + x) * 4);
    expect(diffPixels(a, b, n, 12).ratio).toBe(0.25);
  });

  it("gives the same map whether the buffers can be read as words or only as bytes", () => {
    const n = 4096;
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
    // Byte offset 1 keeps the second pair from being read as 32-bit words.
    const a = new Uint8ClampedArray(n * 4), b = new Uint8ClampedArray(n * 4);
    const oddA = new Uint8ClampedArray(n * 4 + 1).subarray(1), oddB = new Uint8ClampedArray(n * 4 + 1).subarray(1);
    for (let i = 0; i < n * 4; i += 1) {
      a[i] = next();
      // Mostly near A, sometimes far, sometimes equal, in every channel alpha included.
      const r = next();
      b[i] = r < 64 ? a[i] : r < 200 ? a[i] + (r & 15) - 8 : next();
    }
    for (let i = 0; i < n; i += 7) b.set(a.subarray(i * 4, i * 4 + 4), i * 4);
    oddA.set(a);
    oddB.set(b);
    for (const tolerance of [0, 12, 64]) {
      const words = diffPixels(a, b, n, tolerance), bytes = diffPixels(oddA, oddB, n, tolerance);
      expect(words.ratio).toBe(bytes.ratio);
      expect(Buffer.from(words.pixels).equals(Buffer.from(bytes.pixels))).toBe(true);
    }
  });

  it("compares large pairs at 2048 a side at most", () => {
    expect(diffCanvasSize(4000, 3000)).toMatchObject({ width: 2048, height: 1536 });
    expect(diffCanvasSize(800, 600)).toMatchObject({ width: 800, height: 600, scale: 1 });
  });
});

describe("clamps", () => {
  it("keep dock widths, zooms and the curtain in range", () => {
    expect(clampDockWidth(100)).toBe(240);
    expect(clampDockWidth(901.4)).toBe(760);
    expect(clampDockWidth(455.6)).toBe(456);
    expect(stepDockZoom(3.45, true)).toBe(3.5);
    expect(stepDockZoom(0.6, false)).toBe(0.5);
    expect(clampCompareZoom(9)).toBe(8);
    expect(clampCompareZoom(0.1)).toBe(0.25);
    expect(clampCompareZoom(Number.NaN)).toBe(1);
    expect(clampCurtain(Number.POSITIVE_INFINITY)).toBe(50);
    expect(clampCurtain(-3)).toBe(0);
  });
});
