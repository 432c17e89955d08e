// What the recorder bar shows, from the recording state, the display list and the audio levels;
// no DOM here.
import type { DisplayInfo } from "../../client/types";
import type { AudioLevels, RecordingStateSnapshot } from "../../client/commands/recorder";

export const POLL_MS = 300;

export function idleRecordingState(): RecordingStateSnapshot {
  return {
    status: "idle",
    elapsedSec: 0,
    countdownSec: 0,
    config: { displayId: 0 },
    outputFilePath: "",
    errorMessage: "",
    startedAt: 0,
    markerCount: 0,
  };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function timerText(s: RecordingStateSnapshot): string {
  if (s.status === "countdown") return `准备 ${s.countdownSec}s`;
  if (s.status === "preparing") return "准备中…";
  const total = Number.isFinite(s.elapsedSec) ? Math.max(0, Math.floor(s.elapsedSec)) : 0;
  return `${pad2(Math.floor(total / 60))}:${pad2(total % 60)}`;
}

export function badgeText(s: RecordingStateSnapshot, displays: DisplayInfo[]): string {
  const c = s.config;
  let target: string;
  if (c.targetKind === "window") {
    const title = [...(c.targetWindowTitle ?? "")].slice(0, 12).join("");
    target = `窗口 · ${title || "应用窗口"}`;
  } else {
    const index = displays.findIndex((d) => d.displayId === c.displayId);
    target = `显示器 ${index >= 0 ? index + 1 : 1} · ${c.isRegion ? "区域" : "全屏"}`;
  }
  const codec = c.workflowMode === "instant" ? "极速" : c.codecPreset === "h265_mp4" ? "H.265" : "H.264";
  return `${target} · ${codec}`;
}

// The dot pulses red only while frames are being recorded.
export function dotIsLive(s: RecordingStateSnapshot): boolean {
  return s.status === "recording";
}

export interface MeterBar {
  lit: boolean;
  height: number;  // percent
  colour: string;
}

export interface Meter {
  silent: boolean;
  title: string;
  bars: MeterBar[];
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function levelMeter(s: RecordingStateSnapshot, levels: AudioLevels): Meter {
  const system = !!s.config.recordSystemAudio;
  const mic = !!s.config.recordMicrophone && !levels.muted;
  const silent = !system && !mic;
  let level = 0;
  if (!silent && s.status === "recording") level = Math.max(mic ? clamp01(levels.micLevel) : 0, system ? clamp01(levels.systemLevel) : 0);
  const v = level > 0.008 ? Math.pow(level, 0.62) : 0;
  const bars: MeterBar[] = [];
  for (let i = 0; i < 5; i++) {
    const lit = v >= (i + 0.45) / 5;
    const colour = i === 4 ? "#ef4444" : i >= 3 ? "#f59e0b" : "#22c55e";
    bars.push(lit ? { lit, height: Math.round(((i + 1) / 5) * 85 + 15), colour } : { lit, height: 22, colour: "#ffffff3d" });
  }
  return { silent, title: silent ? "音频已静音" : "实时音频电平指示", bars };
}
