import { describe, expect, it, vi } from "vitest";
import { FrameCanvasKeeper, type FrameCanvas } from "../src/views/overlay/frame-canvas";

function keeper() {
  const made: HTMLCanvasElement[] = [];
  const keep = new FrameCanvasKeeper((width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    made.push(canvas);
    return { canvas, ctx: {} as CanvasRenderingContext2D } satisfies FrameCanvas;
  });
  return { keep, made };
}

describe("the overlay's frame canvas", () => {
  it("is written again by the session's next frame of its size; another size empties it", () => {
    const { keep, made } = keeper();
    const first = keep.take(3840, 2160);
    expect(keep.take(3840, 2160)).toBe(first);
    const other = keep.take(1920, 1080);
    expect(other).not.toBe(first);
    expect([first.canvas.width, first.canvas.height]).toEqual([0, 0]);
    expect([other.canvas.width, other.canvas.height]).toEqual([1920, 1080]);
    expect(made).toHaveLength(2);
  });

  it("gives its pixels back when the session ends, and the next session gets a fresh one", () => {
    const { keep, made } = keeper();
    const kept = keep.take(3840, 2160);
    // The engine's detach, as a browser's buffers have it; one it refuses is left to the collector.
    const buffers = [vi.fn(), vi.fn(() => { throw new TypeError("detached"); })].map((transfer) => Object.assign(new ArrayBuffer(16), { transfer }));
    const held = buffers.map((buffer) => keep.hold({ data: new Uint8ClampedArray(buffer) }));
    expect(held[0].data.buffer).toBe(buffers[0]);
    keep.release();
    expect([kept.canvas.width, kept.canvas.height]).toEqual([0, 0]);
    for (const buffer of buffers) expect(buffer.transfer).toHaveBeenCalledExactlyOnceWith(0);
    keep.release();
    for (const buffer of buffers) expect(buffer.transfer).toHaveBeenCalledTimes(1);
    const next = keep.take(3840, 2160);
    expect(next).not.toBe(kept);
    expect([next.canvas.width, next.canvas.height]).toEqual([3840, 2160]);
    expect(made).toHaveLength(2);
  });
});
