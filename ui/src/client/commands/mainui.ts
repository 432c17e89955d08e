// Commands behind the main window, its launchpad and its dialogs. Reads answer with the page's
// defaults in the preview build; actions always go to the native side, so a command that is not
// there yet fails with its own error text instead of a made-up result.
import { invokeCommand, listenEvent } from "../bridge";
import { defaultClipboardStatus, defaultOcrEngineStatus, signedOutProfile } from "../defaults";
import type { AppSettings, CameraBubbleConfig } from "../types";
import { callOr, callOrNothing } from "./local";

export interface PinMeta {
  pinId: string;
  groupId: string;
  [key: string]: unknown;
}

export interface PinGroupInfo {
  id: string;
  name: string;
  visible: boolean;
  createdAt: number;
}

export interface QrScanItem {
  rawValue: string;
  kind?: string;
  scanTypeLabel?: string;
  displayTitle?: string;
  wifiSsid?: string | null;
  wifiPassword?: string | null;
  safeHttpUrl?: string | null;
}

export interface QrScanResult {
  items: QrScanItem[];
  elapsedMs?: number;
  errorMessage?: string | null;
}

export interface AccountProfile {
  loggedIn: boolean;
  sub: string;
  name: string;
  email: string;
  role: string;
  expiresAt: number;
}

export interface AccountSignInResult {
  profile: AccountProfile;
  message?: string;
}

export interface AudioInputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export type ClipboardQueueStatus = ReturnType<typeof defaultClipboardStatus>;
export type OcrEngineStatus = ReturnType<typeof defaultOcrEngineStatus>;

export interface FfmpegCandidate {
  path: string;
  versionLine: string;
  source: string; // "path", or the folder it was found in ("/usr/bin", "~/.local/bin", …)
}

export interface FfmpegPluginStatus {
  installed: boolean;
  binaryPath: string;
  version: string;
  sha256: string;
  verified: boolean;
  capabilities: string[];
  detectedSystemCandidates: FfmpegCandidate[];
  sourceKind: string;
}

export function defaultFfmpegStatus(): FfmpegPluginStatus {
  return {
    installed: false,
    binaryPath: "",
    version: "",
    sha256: "",
    verified: false,
    capabilities: [],
    detectedSystemCandidates: [],
    sourceKind: "none",
  };
}

export interface RepeatCaptureResult {
  success: boolean;
  message?: string | null;
}

type Rows = unknown[];

export const listPins = () => callOr<PinMeta[]>("list_pins", {}, () => []);
export const listPinGroups = () =>
  callOr<PinGroupInfo[]>("list_pin_groups", {}, () => [{ id: "default", name: "默认分组", visible: true, createdAt: 0 }]);
export const listHistory = () => callOr<Rows>("list_history", {}, () => []);
export const getColorSwatches = () => callOr<Rows>("get_color_swatches", {}, () => []);
export const deleteColorSwatch = (swatchId: string) => invokeCommand<Rows>("delete_color_swatch", { swatchId });
export const clearColorSwatches = () => invokeCommand<null>("clear_color_swatches", {});
export const getActiveQrResult = () => callOr<QrScanResult | null>("get_active_qr_result", {}, () => null);
export const getFfmpegPluginStatus = () => callOr<FfmpegPluginStatus>("get_ffmpeg_plugin_status", {}, defaultFfmpegStatus);
export const listAudioInputDevices = () => callOr<AudioInputDevice[]>("list_audio_input_devices", {}, () => []);
export const getAccountProfile = () => callOr<AccountProfile>("get_qerb_account_profile", {}, signedOutProfile);
export const listFeedbacks = () => callOr<{ unread_count?: number }>("list_qerb_feedbacks", {}, () => ({ unread_count: 0 }));
export const listClipboardEntries = () =>
  callOr<Rows>("list_clipboard_entries", { query: null, kind: null, pinnedOnly: null, sourceApp: null }, () => []);
export const getClipboardStatus = () => callOr<ClipboardQueueStatus>("get_clipboard_status", {}, defaultClipboardStatus);
export const getClipboardQueue = () => callOr<Rows>("get_clipboard_queue", {}, () => []);
export const listStagingShelf = () => callOr<Rows>("list_staging_shelf", {}, () => []);
export const getOcrEngineStatus = () => callOr<OcrEngineStatus>("get_ocr_engine_status", {}, defaultOcrEngineStatus);

export const startCapture = (mode: string, displayId: number | null) =>
  invokeCommand<unknown>("start_capture", { mode, displayId });
export const startDelayedCapture = (delaySeconds: number | null, mode: string, displayId: number | null) =>
  invokeCommand<unknown>("start_delayed_capture", { delaySeconds, mode, displayId });
export const repeatLastCapture = () => invokeCommand<RepeatCaptureResult>("repeat_last_capture", { autoCopy: true });
export const pinFromClipboard = () => invokeCommand<unknown>("pin_from_clipboard", {});
export const openOrToggleSplitDock = (displayId: number | null) =>
  invokeCommand<unknown>("open_or_toggle_split_dock", { edge: null, displayId });
export const openSplitCompare = () =>
  invokeCommand<unknown>("open_split_compare", {
    leftSourceKind: null,
    leftSourceId: null,
    rightSourceKind: null,
    rightSourceId: null,
    mode: "curtain",
  });
export const startSopRecording = () => invokeCommand<unknown>("start_sop_recording", { title: null, captureActiveWindow: true });
export const openClipboardPopup = () => invokeCommand<unknown>("open_clipboard_popup", {});
export const openTeleprompterWithText = () => invokeCommand<unknown>("open_teleprompter_with_text", { text: null });
export const popPasteStackNext = () => invokeCommand<unknown>("pop_paste_stack_next", {});
export const getCameraBubbleConfig = () => invokeCommand<CameraBubbleConfig>("get_camera_bubble_config", {});
export const openCameraBubble = () => invokeCommand<CameraBubbleConfig>("open_camera_bubble", { config: null });
export const closeCameraBubble = () => invokeCommand<CameraBubbleConfig>("close_camera_bubble", {});
export const openPhotoInEditor = (filePath: string) => invokeCommand<unknown>("open_photo_in_editor", { filePath });

export const loginAccountDirect = (account: string, password: string) =>
  invokeCommand<AccountSignInResult>("login_qerb_account_direct", { account, password });
export const registerAccountDirect = (username: string, password: string, email: string | null, phone: string | null) =>
  invokeCommand<AccountSignInResult>("register_qerb_account_direct", { username, password, email, phone });
export const logoutAccount = () => callOrNothing("logout_qerb_account");

export type { AppSettings };

// File drags over the page's own window, as the shell reports them from GTK's drag data (the
// page's own drop events carry no file-system paths in the web view).
export interface WindowFileDrag {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
}

export const WINDOW_FILE_DRAG_EVENT = "window-file-drag";

export function listenWindowFileDrags(handler: (drag: WindowFileDrag) => void) {
  return listenEvent(WINDOW_FILE_DRAG_EVENT, (payload) => {
    if (!payload || typeof payload !== "object") return;
    const { type, paths } = payload as { type?: unknown; paths?: unknown };
    if (type !== "enter" && type !== "over" && type !== "leave" && type !== "drop") return;
    const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
    handler({ type, paths: list });
  });
}

export interface FeedbackTicket {
  id: number | string;
  ticket_no?: string;
  created_at?: string;
  title?: string;
  content?: string;
  status?: string;
  admin_reply?: string | null;
  replied_at?: string | null;
  user_read?: boolean;
}
export interface FeedbackList {
  items?: FeedbackTicket[];
  unread_count?: number;
}
export interface QerbFeedbackInput {
  category: string;
  rating: number;
  title: string;
  content: string;
  contact: string;
  includeDiagnostics: boolean;
  diagnosticsSummary?: unknown;
}
export const listFeedbackTickets = () => invokeCommand<FeedbackList | null>("list_qerb_feedbacks", {});
export const submitFeedback = (input: QerbFeedbackInput) =>
  invokeCommand<{ data?: { ticket_no?: string } | null }>("submit_qerb_feedback", { input });
export const markAllFeedbackRead = () => invokeCommand<null>("mark_qerb_feedback_read", { feedbackId: null, all: true });
export const deleteAccountDirect = (password: string) => invokeCommand<string>("delete_qerb_account_direct", { password });
export const loginAccountBrowser = () => invokeCommand<AccountSignInResult>("login_qerb_account", {});
export const cancelAccountLogin = () => invokeCommand<null>("cancel_qerb_account_login", {});
