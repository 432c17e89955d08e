// Commands of the recorder bar and the camera bubble, and the records they read.
import { invokeCommand } from "../bridge";

export type RecordingStatus = "idle" | "countdown" | "preparing" | "recording" | "paused" | "stopping" | "error";

export interface RecorderConfig {
  displayId: number;
  targetKind?: string;
  targetWindowTitle?: string;
  isRegion?: boolean;
  recordSystemAudio?: boolean;
  recordMicrophone?: boolean;
  codecPreset?: string;
  workflowMode?: string;
}

export interface RecordingStateSnapshot {
  status: RecordingStatus;
  elapsedSec: number;
  countdownSec: number;
  config: RecorderConfig;
  outputFilePath: string;
  errorMessage: string;
  startedAt: number;
  markerCount: number;
}

export interface AudioLevels {
  micLevel: number;
  systemLevel: number;
  muted: boolean;
}

export type CameraBubbleShape = "circle" | "rounded" | "wide";
export type CameraBubbleSize = "small" | "medium" | "large";
export type CameraBubbleCorner = "bottom_left" | "bottom_right" | "top_left" | "top_right";

export interface CameraBubbleConfig {
  enabled: boolean;
  shape: CameraBubbleShape;
  size: CameraBubbleSize;
  corner: CameraBubbleCorner;
  mirrored: boolean;
  excludeFromCapture: boolean;
  deviceId?: string | null;
}

export const getRecordingState = () => invokeCommand<RecordingStateSnapshot>("get_recording_state", {});
export const pauseOrResumeRecording = (paused: boolean) =>
  invokeCommand<RecordingStateSnapshot>("pause_or_resume_recording", { paused });
export const setRecordingMicMuted = (muted: boolean) => invokeCommand<boolean>("set_recording_mic_muted", { muted });
export const stopScreenRecording = () => invokeCommand<unknown>("stop_screen_recording", {});
export const cancelScreenRecording = () => invokeCommand<null>("cancel_screen_recording", {});
export const restartScreenRecording = () => invokeCommand<RecordingStateSnapshot>("restart_screen_recording", {});
export const addRecordingMarker = () => invokeCommand<unknown>("add_recording_marker", { label: null });
export const hideRecorderBar = () => invokeCommand<null>("hide_recorder_bar", {});
export const getCameraBubbleConfig = () => invokeCommand<CameraBubbleConfig>("get_camera_bubble_config", {});
export const openCameraBubble = () => invokeCommand<CameraBubbleConfig>("open_camera_bubble", { config: null });
export const closeCameraBubble = () => invokeCommand<CameraBubbleConfig>("close_camera_bubble", {});
export const updateCameraBubble = (config: CameraBubbleConfig) =>
  invokeCommand<CameraBubbleConfig>("update_camera_bubble", { config });
export const openTeleprompter = () => invokeCommand<unknown>("open_teleprompter_with_text", { text: null });
export const closeTeleprompter = () => invokeCommand<unknown>("close_teleprompter_window", {});
