// What the settings view hands its cards: their props and the toggle rows they share.
import type {
  AppSettings,
  HotkeyBinding,
  HotkeyStatus,
  ImageUploadConfig,
  StorageLocationsConfig,
  StorageOverview,
  TranslationConfig,
  UpdateCheckResult,
} from "../../client";
import type { AudioInputDevice, OcrEngineStatus } from "../../client/commands/mainui";
import { Toggle } from "./controls";
import type { FfmpegCardProps } from "./ffmpeg-card";

export interface SettingsViewProps extends FfmpegCardProps {
  settings: AppSettings;
  hotkeyReports: HotkeyStatus[];
  ocrEngineStatus: OcrEngineStatus;
  downloadingPpocr?: boolean;
  ocrDownloadProgress?: unknown;
  audioInputDevices: AudioInputDevice[];
  refreshingAudioDevices: boolean;
  storageOverview: StorageOverview;
  savingStorageLocations: boolean;
  updateResult: UpdateCheckResult | null;
  checkingUpdate: boolean;
  installingUpdate: boolean;
  onUpdateSettings(settings: AppSettings): void;
  onRebindHotkeys?(bindings: HotkeyBinding[]): void;
  onUpdateHotkey?(action: string, shortcut: string, enabled: boolean): void;
  onResetHotkeys?(): void;
  onRefreshAudioDevices?(): void;
  onSaveStorageLocations?(locations: StorageLocationsConfig, migrateExisting: boolean): Promise<boolean>;
  onPickStorageDirectory?(title: string, startFolder: string): Promise<string | null>;
  onOpenStorageDirectory?(target: string): void;
  onDownloadPpocr?(): void;
  onImportPpocrZip?(): void;
  onUninstallPpocr?(): void;
  onCheckUpdate?(): void;
  onInstallUpdate?(): void;
  onOpenUrl?(url: string): void;
  onOpenLegalDoc?(tab: string): void;
  onReplayOnboarding?(): void;
  onCopyDiagnostics?(): void;
  onOpenFeedback?(): void;
  onDiagnosticEmailFeedback?(): void;
  onWithdrawConsent?(): Promise<void> | void;
  savingTranslationConfig?: boolean;
  testingTranslationConfig?: boolean;
  onSaveTranslationConfig?(config: TranslationConfig, secret: string | null, clearSecret: boolean): Promise<boolean>;
  onTestTranslationConfig?(config: TranslationConfig, secretOverride: string | null): void;
  savingUploadConfig?: boolean;
  testingUploadConfig?: boolean;
  syncingCloudNas?: boolean;
  pullingCloudClipboard?: boolean;
  onSaveUploadConfig?(config: ImageUploadConfig, secret: string | null, clearSecret: boolean): Promise<boolean>;
  onTestUploadConfig?(): void;
  onSyncCloudNas?(scope: string): void;
  onPullCloudClipboard?(): void;
  // Shows a short text in the host's status line.
  onNotice?(text: string): void;
}

export type UpdateSetting = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;

export type ToggleRow = readonly [keyof AppSettings, string, string];

// Boxes that show checked unless the setting is false; the HDR box only when it is true.
const CHECKED_UNLESS_FALSE = new Set<keyof AppSettings>(["clipboardAutoOcrImages", "ocrEnhancePreprocessing", "autoCheckUpdates"]);

export function toggleChecked(settings: AppSettings, key: keyof AppSettings): boolean {
  const value = settings[key];
  return CHECKED_UNLESS_FALSE.has(key) ? value !== false : value === true;
}

export function ToggleList({ rows, settings, update }: { rows: readonly ToggleRow[]; settings: AppSettings; update: UpdateSetting }) {
  return (
    <div class="set-toggles">
      {rows.map(([key, text, aria]) => (
        <Toggle
          key={key}
          checked={toggleChecked(settings, key)}
          text={text}
          aria={aria}
          onChange={(v) => update(key, v as AppSettings[typeof key])}
        />
      ))}
    </div>
  );
}

