// Commands of screen capture that the overlay page calls, with the records they carry.
import { buildBinaryBody, invokeCommand } from "../bridge";
import type { BeautifyConfig, DisplayInfo, RectArea } from "../types";

export type CaptureMode =
  | "standard"
  | "window_pick"
  | "ocr"
  | "scroll"
  | "gif_region"
  | "record_fullscreen"
  | "record_region"
  | "qr_scan"
  | "eyedropper"
  | "re_annotate";

export interface CaptureWindowRect {
  windowId: number;
  title: string;
  appName: string;
  rect: RectArea;
  zOrder: number;
}

export interface SmartSnapRect {
  rect: RectArea;
  confidence: number;
}

export interface CaptureSession {
  sessionId: string;
  frameId: string;
  displayId: number;
  displayOriginX: number;
  displayOriginY: number;
  screenWidthPx: number;
  screenHeightPx: number;
  scaleFactor: number;
  mode: CaptureMode | string;
  windowRects: CaptureWindowRect[];
  smartSnapRects: SmartSnapRect[];
  createdAt: number;
  sourcePinId?: string;
  availableDisplays: DisplayInfo[];
}

export interface CaptureActionResult {
  success: boolean;
  message?: string | null;
  [key: string]: unknown;
}

export type CaptureActionName = "copy" | "save" | "pin" | "ocr" | "qr" | "dock";

export interface RegionActionRequest {
  frameId: string;
  cropRect: RectArea;
  action: CaptureActionName;
  rect: RectArea | null;
  beautify: BeautifyConfig | null;
  targetPath: string | null;
}

export interface BinaryActionMeta {
  action: CaptureActionName;
  pixelFormat: "rgba";
  width: number;
  height: number;
  rect: RectArea | null;
  beautify: BeautifyConfig | null;
  targetPath: string | null;
}

export interface ColorSample {
  r: number;
  g: number;
  b: number;
  a: number;
  hex: string;
  rgbText: string;
  hslText: string;
}

export interface CaptureHistoryEntry {
  id: string;
  kind: string;
  title: string;
  [key: string]: unknown;
}

export const getActiveCaptureSession = () => invokeCommand<CaptureSession | null>("get_active_capture_session", {});

export const cancelCapture = () => invokeCommand<void>("cancel_capture", {});

export const focusOverlayWindow = () => invokeCommand<void>("focus_overlay_window", {});

export const listCaptureDisplays = () => invokeCommand<DisplayInfo[]>("list_displays", {});

export const switchCaptureDisplay = (displayId: number) =>
  invokeCommand<CaptureSession>("switch_capture_display", { displayId });

export const loadHistoryFrameIntoOverlay = (historyId: string) =>
  invokeCommand<CaptureSession>("load_history_frame_into_overlay", { historyId });

export const listCaptureHistory = () => invokeCommand<CaptureHistoryEntry[]>("list_history", {});

// The swatch the pick added.
export const completeColorPick = (sample: ColorSample, format: string, keepOpen: boolean) =>
  invokeCommand<{ id: string; hex: string; rgb: string; hsl: string; createdAt: number }>("complete_color_pick", {
    sample,
    format,
    keepOpen,
  });

export const completeCaptureRegionAction = (request: RegionActionRequest) =>
  invokeCommand<CaptureActionResult>("complete_capture_region_action", { ...request });

export const completeCaptureActionBinary = (meta: BinaryActionMeta, rgba: Uint8Array) =>
  invokeCommand<CaptureActionResult>("complete_capture_action_binary", buildBinaryBody(meta, rgba));

export interface BinaryUploadMeta {
  pixelFormat: "rgba";
  width: number;
  height: number;
  beautify: BeautifyConfig | null;
}

export const uploadCaptureRegion = (frameId: string, cropRect: RectArea) =>
  invokeCommand<unknown>("upload_capture_region", { frameId, cropRect });

export const uploadCaptureBinary = (meta: BinaryUploadMeta, rgba: Uint8Array) =>
  invokeCommand<unknown>("upload_capture_binary", buildBinaryBody(meta, rgba));

export const startScrollCapture = (region: RectArea, displayId: number) =>
  invokeCommand<unknown>("start_scroll_capture", { region, displayId, autoScroll: true });

export const startGifRecording = (region: RectArea, displayId: number) =>
  invokeCommand<unknown>("start_gif_recording", { region, displayId, config: null });

export const startScreenRecording = (config: Record<string, unknown>) =>
  invokeCommand<unknown>("start_screen_recording", { config });

export interface RecordableWindow {
  windowId: number;
  title: string;
  appName: string;
  x: number;
  y: number;
  width: number;
  height: number;
  displayId: number;
}

export const listRecordableWindows = () => invokeCommand<RecordableWindow[]>("list_recordable_windows", {});
