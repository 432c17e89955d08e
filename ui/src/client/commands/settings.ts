// Settings, hotkeys, consent, onboarding, permissions, diagnostics and updates.
import { invokeCommand } from "../bridge";
import { defaultAppSettings, PAGE_VERSION, PRIVACY_CONSENT_VERSION, PRODUCT_PAGE_URL } from "../defaults";
import type {
  AppSettings,
  HotkeyBinding,
  HotkeyStatus,
  PlatformPermissions,
  PrivacyConsentState,
  UpdateCheckResult,
} from "../types";
import { callOr, callOrNothing } from "./local";

export const getAppSettings = () => callOr<AppSettings>("get_app_settings", {}, defaultAppSettings);

export const saveAppSettings = (settings: AppSettings) =>
  callOr<AppSettings>("save_app_settings", { settings }, () => settings);

export const getHotkeyStatuses = () => callOr<HotkeyStatus[]>("get_hotkey_statuses", {}, () => []);

export const resetDefaultHotkeys = () => callOr<HotkeyStatus[]>("reset_default_hotkeys", {}, () => []);

export const rebindHotkeys = (hotkeys: HotkeyBinding[]) =>
  callOr<HotkeyStatus[]>("rebind_hotkeys", { bindings: hotkeys }, () =>
    hotkeys.map((b) => ({ action: b.action, shortcut: b.shortcut, registered: b.enabled })),
  );

export const updateHotkeyBinding = (action: string, shortcut: string, enabled: boolean) =>
  invokeCommand<HotkeyBinding[]>("update_hotkey_binding", { action, shortcut, enabled });

export const suspendGlobalHotkeys = (suspend: boolean) => callOrNothing("suspend_global_hotkeys", { suspend });

export const getPrivacyConsent = () =>
  callOr<PrivacyConsentState>("get_privacy_consent", {}, () => ({
    accepted: true,
    version: PRIVACY_CONSENT_VERSION,
    acceptedAt: Date.now(),
  }));

export const acceptPrivacyConsent = () => invokeCommand<PrivacyConsentState>("accept_privacy_consent", {});
export const withdrawPrivacyConsent = () => invokeCommand<void>("withdraw_privacy_consent", {});
export const exitApplication = () => callOrNothing("exit_application");
export const showMainWindow = () => callOrNothing("show_main_window");
export const completeOnboarding = () => invokeCommand<AppSettings>("complete_onboarding", {});
export const dismissRatingPrompt = () => invokeCommand<AppSettings>("dismiss_rating_prompt", {});
export const setAutostartEnabled = (enabled: boolean) => invokeCommand<boolean>("set_autostart_enabled", { enabled });

export const getPlatformPermissions = () =>
  callOr<PlatformPermissions>("get_platform_permissions", {}, () => ({
    screenCaptureGranted: true,
    accessibilityGranted: true,
    nativeOcrAvailable: true,
    platformName: "Desktop Preview",
  }));

export const requestScreenCapturePermission = () => invokeCommand<boolean>("request_screen_capture_permission", {});
export const copySupportDiagnostics = () => invokeCommand<void>("copy_support_diagnostics", {});

export const checkForUpdates = () =>
  callOr<UpdateCheckResult>("check_for_updates", {}, () => ({
    currentVersion: PAGE_VERSION,
    latestVersion: PAGE_VERSION,
    hasUpdate: false,
    releaseUrl: PRODUCT_PAGE_URL,
    notes: `当前已是最新版本 v${PAGE_VERSION}`,
    checkedAt: Date.now(),
  }));

// What a start for the tray did in place of this page's own start-up checks, handed over once.
export interface TrayStartChecks {
  updateCheck: boolean;
  update: UpdateCheckResult | null;
  feedbackRead: boolean;
  unreadFeedbackCount: number;
}
export const takeTrayStartChecks = () =>
  callOr<TrayStartChecks>("take_tray_start_checks", {}, () => ({
    updateCheck: false,
    update: null,
    feedbackRead: false,
    unreadFeedbackCount: 0,
  }));

export const installAppUpdate = () => callOr<string>("install_app_update", {}, () => "预览模式不支持自动安装更新");
