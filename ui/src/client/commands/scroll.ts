// Commands of the scrolling capture and the progress record the HUD reads.
import { invokeCommand } from "../bridge";
import type { RectArea } from "../types";
import type { CaptureActionResult } from "./capture";

export interface ScrollCaptureProgress {
  sessionId: string;
  status: string;
  region: RectArea;
  frameCount: number;
  mergedFrames: number;
  outputWidth: number;
  outputHeight: number;
  maxHeightPx: number;
  previewFrameId: string;
  resultFrameId: string;
  statusMessage: string;
  stickyHeaderPx: number;
  stickyFooterPx: number;
  autoScrollActive: boolean;
  reachedEnd: boolean;
}

export type ScrollFinishAction = "annotate" | "pin" | "copy" | "save";

export const getScrollProgress = () => invokeCommand<ScrollCaptureProgress>("get_scroll_progress", {});

export const toggleScrollAuto = (enabled: boolean) =>
  invokeCommand<ScrollCaptureProgress>("toggle_scroll_auto", { enabled });

export const cancelScrollCapture = () => invokeCommand<null>("cancel_scroll_capture", {});

// No `targetPath` key at all when there is none (saving straight to the images folder): the native
// side then names the file there, as for the overlay's saves.
export function finishScrollArgs(action: ScrollFinishAction, targetPath?: string | null): Record<string, unknown> {
  return targetPath ? { action, targetPath } : { action };
}

export const finishScrollCapture = (action: ScrollFinishAction, targetPath?: string | null) =>
  invokeCommand<CaptureActionResult>("finish_scroll_capture", finishScrollArgs(action, targetPath));
