// Commands of the step recorder and the state record the SOP bar shows.
import { invokeCommand } from "../bridge";

export type SopRecorderStatus = "idle" | "recording" | "paused" | "completed";

export interface SopRecorderState {
  status: SopRecorderStatus;
  sessionId: string;
  title: string;
  stepCount: number;
  elapsedMs: number;
  captureActiveWindow: boolean;
  capturedHistoryIds: string[];
  lastStepTitle: string;
  statusMessage: string;
}

export const getSopRecordingState = () => invokeCommand<SopRecorderState>("get_sop_recording_state", {});
export const pauseOrResumeSopRecording = () => invokeCommand<SopRecorderState>("pause_or_resume_sop_recording", {});
export const setSopCaptureActiveWindow = (captureActiveWindow: boolean) =>
  invokeCommand<SopRecorderState>("set_sop_capture_active_window", { captureActiveWindow });
export const captureSopManualStep = () => invokeCommand<SopRecorderState>("capture_sop_manual_step", {});
export const undoLastSopStep = () => invokeCommand<SopRecorderState>("undo_last_sop_step", {});
export const finishSopRecording = () => invokeCommand<SopRecorderState>("finish_sop_recording", {});
export const cancelSopRecording = () => invokeCommand<null>("cancel_sop_recording", {});
