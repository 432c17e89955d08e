// The main window's state and what its tabs, dialogs and event handlers get of it. Its own module,
// so that the window's parts import it without importing the window that imports them.
import type {
  AppSettings,
  defaultClipboardStatus,
  DisplayInfo,
  HotkeyStatus,
  PlatformPermissions,
  PrivacyConsentState,
  StorageOverview,
  UpdateCheckResult,
} from "../../client";
import type {
  AccountProfile,
  AudioInputDevice,
  FfmpegPluginStatus,
  OcrEngineStatus,
  PinGroupInfo,
  PinMeta,
  QrScanResult,
} from "../../client/commands/mainui";
import type { HistoryBusy } from "./history-wiring";
import type { TabId } from "./sidebar";

// Consent starts unknown: the dialog must not be skipped just because its read has not answered.
export type ConsentView =
  | { kind: "loading" }
  | { kind: "known"; state: PrivacyConsentState }
  | { kind: "failed"; error: string };

export interface MainState {
  activeTab: TabId;
  settings: AppSettings;
  consent: ConsentView;
  displays: DisplayInfo[];
  pins: PinMeta[];
  pinGroups: PinGroupInfo[];
  historyItems: unknown[];
  historyBusy: HistoryBusy;
  clipboardEntries: unknown[];
  clipboardQueue: unknown[];
  clipboardStatus: ReturnType<typeof defaultClipboardStatus>;
  shelfItems: unknown[];
  swatches: unknown[];
  selectedSwatchId: string | null;
  swatchCopyFormat: string;
  qrResult: QrScanResult | null;
  ffmpegStatus: FfmpegPluginStatus;
  installingFfmpeg: boolean;
  detectingFfmpeg: boolean;
  ocrEngineStatus: OcrEngineStatus;
  ocrDownloadProgress: unknown;
  downloadingPpocr: boolean;
  platformPermissions: PlatformPermissions;
  hotkeyReports: HotkeyStatus[];
  audioInputDevices: AudioInputDevice[];
  storageOverview: StorageOverview;
  accountProfile: AccountProfile;
  signingIn: boolean;
  signInDialogOpen: boolean;
  unreadFeedbackCount: number;
  dragActive: boolean;
  hotkeyOverviewOpen: boolean;
  feedbackOpen: boolean;
  recordingSetupOpen: boolean;
  recordingSetupTarget: string;
  shelfOpen: boolean;
  shelfUploading: boolean;
  onboardingVisible: boolean;
  legalDocTab: string | null;
  updateResult: UpdateCheckResult | null;
  updatePrompt: UpdateCheckResult | null;
  checkingUpdate: boolean;
  installingUpdate: boolean;
  refreshingAudioDevices: boolean;
  savingStorageLocations: boolean;
  savingTranslationConfig: boolean;
  testingTranslationConfig: boolean;
  savingUploadConfig: boolean;
  testingUploadConfig: boolean;
  syncingCloudNas: boolean;
  pullingCloudClipboard: boolean;
  pendingSopGuide: { title: string; historyIds: string[]; nonce: number } | null;
  statusMessage: string;
}

export type Patch = Partial<MainState> | ((s: MainState) => Partial<MainState>);

// What tabs, dialogs and event handlers get of the main window.
export interface MainHost {
  state(): MainState;
  update(patch: Patch): void;
  disposed(): boolean;
  showStatus(text: string): void;
  switchTab(id: TabId): void;
  openRecordingSetup(targetKind: string): void;
  openLocalImage(): Promise<void>;
  openDroppedImage(path: string): Promise<void>;
  saveSettingsQueued(next: AppSettings): void;
  scheduleUpdateCheck(): void;
  adoptUpdateCheck(result: UpdateCheckResult | null): void;
  applySettings(settings: AppSettings): void;
}

export function consentAccepted(consent: ConsentView): boolean {
  return consent.kind === "known" && consent.state.accepted;
}

