import { describe, expect, it } from "vitest";
import { badgeText, dotIsLive, idleRecordingState, levelMeter, timerText } from "../src/views/recorder/recorder-state";
import type { DisplayInfo } from "../src/client/types";
import type { AudioLevels, RecordingStateSnapshot } from "../src/client/commands/recorder";

type Config = RecordingStateSnapshot["config"];
const state = (over: Partial<RecordingStateSnapshot>, config: Partial<Config> = {}): RecordingStateSnapshot => {
  const base = idleRecordingState();
  return { ...base, ...over, config: { ...base.config, ...config } };
};
const display = (displayId: number): DisplayInfo => ({
  displayId, name: `d${displayId}`, x: 0, y: 0, widthPx: 1920, heightPx: 1080, scaleFactor: 1, isDefault: false,
});
const levels = (over: Partial<AudioLevels>): AudioLevels => ({ micLevel: 0, systemLevel: 0, muted: false, ...over });

describe("recorder bar timer", () => {
  it.each([
    [{ status: "countdown", countdownSec: 3 }, "准备 3s"],
    [{ status: "preparing", elapsedSec: 12 }, "准备中…"],
    [{ status: "recording", elapsedSec: 0 }, "00:00"],
    [{ status: "recording", elapsedSec: 65.9 }, "01:05"],
    [{ status: "paused", elapsedSec: 3725 }, "62:05"],
    [{ status: "recording", elapsedSec: 6000 }, "100:00"],
    [{ status: "recording", elapsedSec: Number.NaN }, "00:00"],
    [{ status: "recording", elapsedSec: -4 }, "00:00"],
  ] as [Partial<RecordingStateSnapshot>, string][])("%o shows %s", (over, text) => {
    expect(timerText(state(over))).toBe(text);
  });

  it("pulses the dot only while frames are recorded", () => {
    const live = (["idle", "countdown", "preparing", "recording", "paused", "stopping", "error"] as const).filter((status) =>
      dotIsLive(state({ status })),
    );
    expect(live).toEqual(["recording"]);
  });
});

describe("recorder bar badge", () => {
  const displays = [display(7), display(9)];
  it.each([
    [{ displayId: 7 }, "显示器 1 · 全屏 · H.264"],
    [{ displayId: 9, isRegion: true }, "显示器 2 · 区域 · H.264"],
    [{ displayId: 3 }, "显示器 1 · 全屏 · H.264"],
    [{ displayId: 9, codecPreset: "h265_mp4" }, "显示器 2 · 全屏 · H.265"],
    [{ displayId: 9, codecPreset: "h265_mp4", workflowMode: "instant" }, "显示器 2 · 全屏 · 极速"],
    [{ displayId: 7, targetKind: "window", targetWindowTitle: "一二三四五六七八九十甲乙丙" }, "窗口 · 一二三四五六七八九十甲乙 · H.264"],
    [{ displayId: 7, targetKind: "window", targetWindowTitle: "😀".repeat(13) }, `窗口 · ${"😀".repeat(12)} · H.264`],
    [{ displayId: 7, targetKind: "window", targetWindowTitle: "" }, "窗口 · 应用窗口 · H.264"],
    [{ displayId: 7, targetKind: "window", isRegion: true, workflowMode: "instant" }, "窗口 · 应用窗口 · 极速"],
  ] as [Partial<Config>, string][])("%o reads %s", (config, text) => {
    expect(badgeText(state({ status: "recording" }, config), displays)).toBe(text);
  });
});

describe("recorder bar level meter", () => {
  const lit = [
    { lit: true, height: 32, colour: "#22c55e" },
    { lit: true, height: 49, colour: "#22c55e" },
    { lit: true, height: 66, colour: "#22c55e" },
    { lit: true, height: 83, colour: "#f59e0b" },
    { lit: true, height: 100, colour: "#ef4444" },
  ];
  const dark = { lit: false, height: 22, colour: "#ffffff3d" };
  const bars = (n: number) => [...lit.slice(0, n), ...Array(5 - n).fill(dark)];

  it.each([
    ["system sound at 0.5 lights bars 0 to 2", { recordSystemAudio: true }, "recording", { systemLevel: 0.5 }, 3],
    ["the microphone at full lights all five", { recordMicrophone: true }, "recording", { micLevel: 1 }, 5],
    ["the louder of both counts", { recordMicrophone: true, recordSystemAudio: true }, "recording", { micLevel: 0.2, systemLevel: 0.9 }, 5],
    ["a muted microphone is left out", { recordMicrophone: true, recordSystemAudio: true }, "recording", { micLevel: 0.9, systemLevel: 0.2, muted: true }, 2],
    ["a source not recorded is left out", { recordMicrophone: true }, "recording", { micLevel: 0.03, systemLevel: 1 }, 1],
    ["a whisper at the floor stays dark", { recordMicrophone: true }, "recording", { micLevel: 0.008 }, 0],
    ["levels above 1 are clamped", { recordSystemAudio: true }, "recording", { systemLevel: 7 }, 5],
    ["a level that is no number is 0", { recordSystemAudio: true }, "recording", { systemLevel: Number.NaN }, 0],
    ["paused shows no level", { recordSystemAudio: true }, "paused", { systemLevel: 1 }, 0],
    ["the countdown shows no level", { recordSystemAudio: true }, "countdown", { systemLevel: 1 }, 0],
  ] as [string, Partial<Config>, RecordingStateSnapshot["status"], Partial<AudioLevels>, number][])(
    "%s",
    (_what, config, status, level, litCount) => {
      const meter = levelMeter(state({ status }, config), levels(level));
      expect(meter.silent).toBe(false);
      expect(meter.title).toBe("实时音频电平指示");
      expect(meter.bars).toEqual(bars(litCount));
    },
  );

  it.each([
    ["nothing recorded", {}, {}],
    ["only a muted microphone", { recordMicrophone: true }, { micLevel: 1, muted: true }],
  ] as [string, Partial<Config>, Partial<AudioLevels>][])("is dimmed with %s", (_what, config, level) => {
    const meter = levelMeter(state({ status: "recording" }, config), levels({ systemLevel: 1, ...level }));
    expect(meter.silent).toBe(true);
    expect(meter.title).toBe("音频已静音");
    expect(meter.bars).toEqual(bars(0));
  });
});
