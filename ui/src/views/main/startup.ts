// The main window's start-up reads. They run together; the first eleven are essential and the
// rest fall back to a default of their own.
import {
  defaultClipboardStatus,
  defaultOcrEngineStatus,
  emptyStorageOverview,
  getAppSettings,
  getHotkeyStatuses,
  getPlatformPermissions,
  getPrivacyConsent,
  getStorageOverview,
  listDisplays,
  signedOutProfile,
  type AppSettings,
  type DisplayInfo,
  type HotkeyStatus,
  type PlatformPermissions,
  type PrivacyConsentState,
  type StorageOverview,
} from "../../client";
import {
  getAccountProfile,
  getActiveQrResult,
  getClipboardQueue,
  getClipboardStatus,
  getColorSwatches,
  getFfmpegPluginStatus,
  getOcrEngineStatus,
  listAudioInputDevices,
  listClipboardEntries,
  listHistory,
  listPinGroups,
  listPins,
  listStagingShelf,
  type AccountProfile,
  type AudioInputDevice,
  type ClipboardQueueStatus,
  type FfmpegPluginStatus,
  type OcrEngineStatus,
  type PinGroupInfo,
  type PinMeta,
  type QrScanResult,
} from "../../client/commands/mainui";

export interface StartupData {
  settings?: AppSettings;
  consent?: PrivacyConsentState;
  displays?: DisplayInfo[];
  pins?: PinMeta[];
  pinGroups?: PinGroupInfo[];
  historyItems?: unknown[];
  swatches?: unknown[];
  qrResult?: QrScanResult | null;
  ffmpegStatus?: FfmpegPluginStatus;
  platformPermissions?: PlatformPermissions;
  hotkeyReports?: HotkeyStatus[];
  audioInputDevices: AudioInputDevice[];
  accountProfile: AccountProfile;
  clipboardEntries: unknown[];
  clipboardStatus: ClipboardQueueStatus;
  clipboardQueue: unknown[];
  shelfItems: unknown[];
  ocrEngineStatus: OcrEngineStatus;
  storageOverview: StorageOverview;
}

export interface StartupLoad {
  data: StartupData;
  // The first failing essential read, in the order of the list; undefined when all answered.
  firstError?: unknown;
}

const ESSENTIAL = [
  ["settings", getAppSettings, "get_app_settings"],
  ["consent", getPrivacyConsent, "get_privacy_consent"],
  ["displays", listDisplays, "list_displays"],
  ["pins", listPins, "list_pins"],
  ["pinGroups", listPinGroups, "list_pin_groups"],
  ["historyItems", listHistory, "list_history"],
  ["swatches", getColorSwatches, "get_color_swatches"],
  ["qrResult", getActiveQrResult, "get_active_qr_result"],
  ["ffmpegStatus", getFfmpegPluginStatus, "get_ffmpeg_plugin_status"],
  ["platformPermissions", getPlatformPermissions, "get_platform_permissions"],
  ["hotkeyReports", getHotkeyStatuses, "get_hotkey_statuses"],
] as const;

const isList = (v: unknown) => Array.isArray(v);
const isRecord = (v: unknown) => v !== null && typeof v === "object" && !Array.isArray(v);

// An answer of the wrong shape counts as a failed read: the views index into these values.
const SHAPES: Record<string, (v: unknown) => boolean> = {
  settings: (v) => isRecord(v) && Array.isArray((v as { hotkeys?: unknown }).hotkeys),
  consent: (v) => isRecord(v) && typeof (v as { accepted?: unknown }).accepted === "boolean",
  displays: isList,
  pins: isList,
  pinGroups: isList,
  historyItems: isList,
  swatches: isList,
  qrResult: (v) => v === null || (isRecord(v) && Array.isArray((v as { items?: unknown }).items)),
  ffmpegStatus: isRecord,
  platformPermissions: isRecord,
  hotkeyReports: isList,
};

const orDefault = <T,>(read: () => Promise<T>, fallback: () => T, shape: (v: unknown) => boolean = isRecord): Promise<T> =>
  read().then(
    (v) => (shape(v) ? v : fallback()),
    () => fallback(),
  );

// Every essential read is kept on its own: a list whose command is missing must not throw away
// the stored settings and the consent record (a settings save would otherwise store defaults).
export async function loadStartup(): Promise<StartupLoad> {
  const essentials = Promise.allSettled(ESSENTIAL.map(([, read]) => (read as () => Promise<unknown>)()));
  const [
    settled,
    audioInputDevices,
    accountProfile,
    clipboardEntries,
    clipboardStatus,
    clipboardQueue,
    shelfItems,
    ocrEngineStatus,
    storageOverview,
  ] = await Promise.all([
    essentials,
    orDefault(listAudioInputDevices, () => [], isList),
    orDefault(getAccountProfile, signedOutProfile),
    orDefault(listClipboardEntries, () => [], isList),
    orDefault(getClipboardStatus, defaultClipboardStatus),
    orDefault(getClipboardQueue, () => [], isList),
    orDefault(listStagingShelf, () => [], isList),
    orDefault(getOcrEngineStatus, defaultOcrEngineStatus),
    orDefault(getStorageOverview, emptyStorageOverview),
  ]);
  const data: StartupData = {
    audioInputDevices,
    accountProfile,
    clipboardEntries,
    clipboardStatus,
    clipboardQueue,
    shelfItems,
    ocrEngineStatus,
    storageOverview,
  };
  let firstError: unknown;
  let failed = false;
  settled.forEach((outcome, i) => {
    const key = ESSENTIAL[i][0];
    if (outcome.status === "fulfilled" && SHAPES[key](outcome.value)) {
      (data as unknown as Record<string, unknown>)[key] = outcome.value;
    } else if (!failed) {
      failed = true;
      firstError = outcome.status === "rejected" ? outcome.reason : `${ESSENTIAL[i][2]} 返回了无法识别的结果`;
    }
  });
  return failed ? { data, firstError } : { data };
}
