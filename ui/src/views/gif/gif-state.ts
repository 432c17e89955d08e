// What the gif bar shows and when it saves on its own, from the last state record; no DOM here.
import { formatByteSize, formatClock } from "../../client/format";
import type { GifRecordingState } from "../../client/commands/gif";

export const POLL_MS = 300;
export const GIF_FILTER_NAME = "GIF 动图";

export function idleGifState(): GifRecordingState {
  return {
    status: "idle",
    region: { x: 0, y: 0, width: 0, height: 0 },
    frameCount: 0,
    elapsedMs: 0,
    estimatedBytes: 0,
    outputPath: "",
    statusMessage: "",
  };
}

export interface GifBarLines {
  clock: string;
  stats: string;
  saveLabel: string;
  encoding: boolean;
}

// `dismissed`: the user closed the save dialog of the automatic save; the button is theirs again.
export function gifBarLines(s: GifRecordingState, dismissed = false): GifBarLines {
  const encoding = s.status === "encoding" && !dismissed;
  return {
    clock: formatClock(Math.floor((Number.isFinite(s.elapsedMs) ? s.elapsedMs : 0) / 1000)),
    stats: `${s.frameCount} 帧 · ${formatByteSize(s.estimatedBytes)}`,
    saveLabel: encoding ? "编码中…" : "保存 GIF",
    encoding,
  };
}

// After each answer: whether to keep polling, whether to save now, and the latch afterwards.
// The latch starts the automatic save once per encoding episode. A user's cancelled dialog keeps
// it set, so the dialog does not come back every poll; "保存 GIF" still saves by hand.
export interface PollDecision {
  poll: boolean;
  autoSave: boolean;
  latch: boolean;
}

export function afterAnswer(s: GifRecordingState, latch: boolean, busy: boolean): PollDecision {
  if (s.status === "recording") return { poll: true, autoSave: false, latch: false };
  if (s.status === "encoding") {
    const start = !busy && !latch;
    return { poll: true, autoSave: start, latch: latch || start };
  }
  return { poll: false, autoSave: false, latch };
}
