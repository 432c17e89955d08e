// Commands of the region GIF recording and the state record the gif bar reads.
import { invokeCommand } from "../bridge";
import type { RectArea } from "../types";

export type GifRecordingStatus = "idle" | "recording" | "encoding" | "completed" | "failed";

export interface GifRecordingState {
  status: GifRecordingStatus;
  region: RectArea;
  frameCount: number;
  elapsedMs: number;
  estimatedBytes: number;
  outputPath: string;
  statusMessage: string;
}

export const getGifRecordingState = () => invokeCommand<GifRecordingState>("get_gif_recording_state", {});
export const setGifRecordingPaused = (paused: boolean) => invokeCommand<boolean>("set_gif_recording_paused", { paused });
export const stopGifRecording = (targetPath: string | null) => invokeCommand<string>("stop_gif_recording", { targetPath });
export const cancelGifRecording = () => invokeCommand<null>("cancel_gif_recording", {});
