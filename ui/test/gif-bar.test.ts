import { describe, expect, it } from "vitest";
import { afterAnswer, gifBarLines, idleGifState } from "../src/views/gif/gif-state";
import type { GifRecordingState } from "../src/client/commands/gif";

const state = (over: Partial<GifRecordingState>): GifRecordingState => ({ ...idleGifState(), ...over });

describe("gif bar lines", () => {
  it.each([
    [{ elapsedMs: 0, frameCount: 0, estimatedBytes: 0 }, "00:00", "0 帧 · 0 B"],
    [{ elapsedMs: 65_999, frameCount: 30, estimatedBytes: 648_000 }, "01:05", "30 帧 · 632.8 KB"],
    [{ elapsedMs: 3_725_000, frameCount: 7, estimatedBytes: 1023 }, "62:05", "7 帧 · 1023 B"],
    [{ elapsedMs: Number.NaN, frameCount: 2, estimatedBytes: 5 * 1024 * 1024 }, "00:00", "2 帧 · 5.00 MB"],
  ])("%o shows %s and %s", (over, clock, stats) => {
    const lines = gifBarLines(state({ status: "recording", ...over }));
    expect(lines.clock).toBe(clock);
    expect(lines.stats).toBe(stats);
    expect(lines.saveLabel).toBe("保存 GIF");
  });

  it("says it is encoding once the recording has ended by itself", () => {
    const lines = gifBarLines(state({ status: "encoding" }));
    expect(lines).toMatchObject({ encoding: true, saveLabel: "编码中…" });
    expect(gifBarLines(state({ status: "encoding" }), true)).toMatchObject({ encoding: false, saveLabel: "保存 GIF" });
  });
});

describe("the automatic save", () => {
  it("starts once per encoding episode and not again after a cancelled dialog", () => {
    const encoding = state({ status: "encoding" });
    const first = afterAnswer(encoding, false, false);
    expect(first).toEqual({ poll: true, autoSave: true, latch: true });
    // The dialog was cancelled: the latch is still set, so the next polls open nothing.
    expect(afterAnswer(encoding, first.latch, false)).toEqual({ poll: true, autoSave: false, latch: true });
  });

  it("waits while a save runs and polls only while something runs", () => {
    expect(afterAnswer(state({ status: "encoding" }), false, true)).toEqual({ poll: true, autoSave: false, latch: false });
    expect(afterAnswer(state({ status: "recording" }), true, false)).toEqual({ poll: true, autoSave: false, latch: false });
    for (const status of ["idle", "completed", "failed"] as const)
      expect(afterAnswer(state({ status }), true, false).poll).toBe(false);
  });
});
