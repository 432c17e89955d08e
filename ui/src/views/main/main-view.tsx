// The main window: sidebar, one tab at a time, and above them the update prompt, the status line
// and the dialogs. It owns every piece of data its tabs show and turns their wishes into commands.
import { PinsTab } from "./pins-tab";
import { HistoryTab } from "./history-tab";
import { ClipboardTab } from "./clipboard-tab";
import { clipboardSyncsToCloud, type ClipboardEntry } from "./clipboard-logic";
import { clipboardCallbacks } from "./clipboard-wiring";
import { ShelfDrawer } from "./shelf-drawer";
import type { HistoryItem } from "./history-logic";
import { historyCallbacks, initialHistoryBusy } from "./history-wiring";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  acceptPrivacyConsent,
  checkForUpdates,
  completeOnboarding,
  defaultAppSettings,
  emptyStorageOverview,
  errorText,
  exitApplication,
  getAppSettings,
  getPrivacyConsent,
  isInsideShell,
  openExternalUrl,
  pickImageFile,
  PRODUCT_PAGE_URL,
  saveAppSettings,
  setAutostartEnabled,
  takeTrayStartChecks,
} from "../../client";
import {
  defaultFfmpegStatus,
  getAccountProfile,
  listFeedbacks,
  listenWindowFileDrags,
  openPhotoInEditor,
} from "../../client/commands/mainui";
import { defaultClipboardStatus, defaultOcrEngineStatus, signedOutProfile } from "../../client";
import { applyThemeMode } from "../../shell/theme";
import { Launchpad } from "../launchpad/launchpad";
import { SettingsView } from "../settings/settings-view";
import { MainDialogs } from "./main-dialogs";
import { subscribeMainEvents } from "./main-events";
import { installUpdate, mainSettingsCallbacks } from "./main-settings-wiring";
import { Sidebar, TABS } from "./sidebar";
import { SettingsQueue } from "./settings-queue";
import { loadStartup } from "./startup";
import { mergeUnchanged, StatusTimer } from "./status-line";
import { UpdateCheckScheduler } from "./update-check";
import { UpdatePrompt } from "./update-prompt";
import type { MainHost, MainState, Patch } from "./main-state";
import "./main-view.css";

export function initialMainState(): MainState {
  return {
    activeTab: "launchpad",
    settings: defaultAppSettings(),
    consent: { kind: "loading" },
    displays: [],
    pins: [],
    pinGroups: [{ id: "default", name: "默认分组", visible: true, createdAt: 0 }],
    historyItems: [],
    historyBusy: initialHistoryBusy(),
    clipboardEntries: [],
    clipboardQueue: [],
    clipboardStatus: defaultClipboardStatus(),
    shelfItems: [],
    swatches: [],
    selectedSwatchId: null,
    swatchCopyFormat: "hex",
    qrResult: null,
    ffmpegStatus: defaultFfmpegStatus(),
    installingFfmpeg: false,
    detectingFfmpeg: false,
    ocrEngineStatus: defaultOcrEngineStatus(),
    ocrDownloadProgress: null,
    downloadingPpocr: false,
    platformPermissions: { screenCaptureGranted: true, accessibilityGranted: true, nativeOcrAvailable: true, platformName: "Desktop" },
    hotkeyReports: [],
    audioInputDevices: [],
    storageOverview: emptyStorageOverview(),
    accountProfile: signedOutProfile(),
    signingIn: false,
    signInDialogOpen: false,
    unreadFeedbackCount: 0,
    dragActive: false,
    hotkeyOverviewOpen: false,
    feedbackOpen: false,
    recordingSetupOpen: false,
    recordingSetupTarget: "display",
    shelfOpen: false,
    shelfUploading: false,
    onboardingVisible: false,
    legalDocTab: null,
    updateResult: null,
    updatePrompt: null,
    checkingUpdate: false,
    installingUpdate: false,
    refreshingAudioDevices: false,
    savingStorageLocations: false,
    savingTranslationConfig: false,
    testingTranslationConfig: false,
    savingUploadConfig: false,
    testingUploadConfig: false,
    syncingCloudNas: false,
    pullingCloudClipboard: false,
    pendingSopGuide: null,
    statusMessage: "",
  };
}

function useMainHost(): [MainState, MainHost, { current: HTMLElement | null }] {
  const [state, setState] = useState<MainState>(initialMainState);
  const latest = useRef(state);
  latest.current = state;
  const contentRef = useRef<HTMLElement | null>(null);
  const disposedRef = useRef(false);

  const host = useMemo(() => {
    const update = (patch: Patch) => {
      if (disposedRef.current) return;
      const next = typeof patch === "function" ? patch(latest.current) : patch;
      latest.current = { ...latest.current, ...next };
      setState(latest.current);
    };
    const status = new StatusTimer((text) => update({ statusMessage: text }));
    const self: MainHost & { dispose(): void } = {
      state: () => latest.current,
      update,
      disposed: () => disposedRef.current,
      showStatus: (text) => status.show(text),
      switchTab: (id) => {
        update({ activeTab: id });
        contentRef.current?.scrollTo?.({ top: 0 });
      },
      openRecordingSetup: (targetKind) => update({ recordingSetupTarget: targetKind, recordingSetupOpen: true }),
      openLocalImage: async () => {
        try {
          const path = await pickImageFile("选择要打开编辑的照片或图片");
          if (path) await openPhotoInEditor(path);
        } catch (error) {
          self.showStatus(`打开照片失败：${errorText(error)}`);
        }
      },
      openDroppedImage: async (path) => {
        try {
          await openPhotoInEditor(path);
        } catch (error) {
          self.showStatus(`载入拖入照片失败：${errorText(error)}`);
        }
      },
      saveSettingsQueued: (next) => void queue.push(next),
      scheduleUpdateCheck: () => updates.schedule(() => disposedRef.current),
      adoptUpdateCheck: (result) => updates.adopt(result),
      applySettings: (settings) => {
        // Records that did not change keep their identity: a card holding unsaved typing (the
        // cloud card) starts over only when its own record changed, not on any re-read.
        update((s) => ({ settings: mergeUnchanged(s.settings, settings) }));
        applyThemeMode(settings.themeMode);
      },
      dispose: () => {
        disposedRef.current = true;
        status.cancel();
        updates.dispose();
      },
    };
    const queue = new SettingsQueue({
      current: () => latest.current.settings,
      show: (settings) => update({ settings }),
      saved: (settings) => {
        self.applySettings(settings);
        self.showStatus("设置已保存");
      },
      failed: (error) => self.showStatus(`保存设置失败：${errorText(error)}`),
      setAutostart: setAutostartEnabled,
      save: saveAppSettings,
      read: getAppSettings,
    });
    const updates = new UpdateCheckScheduler({
      insideShell: isInsideShell,
      autoCheckEnabled: () => latest.current.settings.autoCheckUpdates !== false,
      skippedVersion: () => latest.current.settings.skippedUpdateVersion ?? "",
      check: checkForUpdates,
      setResult: (result) => update({ updateResult: result }),
      setPrompt: (result) => update({ updatePrompt: result }),
    });
    return self;
  }, []);

  useEffect(() => {
    disposedRef.current = false;
    const ends: Array<() => void> = [];
    startUp(host, ends).catch(() => {});
    return () => {
      (host as MainHost & { dispose(): void }).dispose();
      ends.forEach((end) => end());
    };
  }, [host]);

  return [state, host, contentRef];
}

async function startUp(host: MainHost, ends: Array<() => void>): Promise<void> {
  const keep = (end: () => void) => (host.disposed() ? end() : ends.push(end));
  let startupApplied = () => {};
  const ready = new Promise<void>((resolve) => (startupApplied = resolve));
  const subscribed = subscribeMainEvents(host, keep, ready);
  const { data, firstError } = await loadStartup();
  if (host.disposed()) return;
  const { settings, consent, ...rest } = data;
  const patch: Partial<MainState> = {};
  for (const [key, value] of Object.entries(rest)) if (value !== undefined) (patch as Record<string, unknown>)[key] = value;
  if (settings) {
    // A card may already hold typing over the records it was drawn with: those the read did not
    // change keep their identity, so that it keeps the typing.
    patch.settings = mergeUnchanged(host.state().settings, settings);
    patch.swatchCopyFormat = settings.eyedropperDefaultFormat || "hex";
    applyThemeMode(settings.themeMode);
  }
  if (consent) {
    patch.consent = { kind: "known", state: consent };
    patch.onboardingVisible = consent.accepted && (settings ?? host.state().settings).onboardingCompleted === false;
  } else {
    patch.consent = { kind: "failed", error: errorText(firstError) };
  }
  host.update(patch);
  if (firstError !== undefined) host.showStatus(`初始化状态失败：${errorText(firstError)}`);
  // A start for the tray did this page's start-up checks before the page was made; their outcome
  // is taken in their place.
  const trayStart = isInsideShell() ? takeTrayStartChecks().catch(() => null) : Promise.resolve(null);
  void trayStart.then((taken) => {
    if (host.disposed()) return;
    if (taken?.updateCheck) host.adoptUpdateCheck(taken.update);
    else if (consent?.accepted && host.state().settings.autoCheckUpdates !== false) host.scheduleUpdateCheck();
  });
  startupApplied();
  await subscribed;
  if (host.disposed() || !isInsideShell()) return;
  void trayStart.then((taken) => {
    if (host.disposed()) return;
    if (taken?.feedbackRead) host.update({ unreadFeedbackCount: taken.unreadFeedbackCount });
    else readUnreadFeedback(host).catch(() => {});
  });
  try {
    keep(await listenWindowFileDrags((drag) => onWindowDrag(host, drag.type, drag.paths)));
  } catch {
    // No drag subscription: the drop zone still opens the file dialog.
  }
}

async function readUnreadFeedback(host: MainHost): Promise<void> {
  const profile = await getAccountProfile();
  if (!profile.loggedIn || host.disposed()) return;
  const feedback = await listFeedbacks();
  host.update({ unreadFeedbackCount: feedback.unread_count ?? 0 });
}

export function onWindowDrag(host: MainHost, type: string, paths: string[]): void {
  if (type === "enter" || type === "over") host.update({ dragActive: true });
  else if (type === "leave") host.update({ dragActive: false });
  else if (type === "drop") {
    host.update({ dragActive: false });
    if (paths.length > 0) void host.openDroppedImage(paths[0]);
  }
}

// Reads the consent record again after the start-up read failed.
export async function retryConsentRead(host: MainHost): Promise<void> {
  host.update({ consent: { kind: "loading" } });
  try {
    const consent = await getPrivacyConsent();
    host.update((s) => ({
      consent: { kind: "known", state: consent },
      onboardingVisible: consent.accepted && s.settings.onboardingCompleted === false,
    }));
  } catch (error) {
    host.update({ consent: { kind: "failed", error: errorText(error) } });
  }
}

export async function acceptConsent(host: MainHost): Promise<void> {
  try {
    const consent = await acceptPrivacyConsent();
    host.update((s) => ({
      consent: { kind: "known", state: consent },
      onboardingVisible: s.settings.onboardingCompleted === false ? true : s.onboardingVisible,
    }));
    if (host.state().settings.autoCheckUpdates !== false) host.scheduleUpdateCheck();
  } catch {
    // The dialog stays; the record is unchanged.
  }
}

export async function finishOnboarding(host: MainHost): Promise<void> {
  host.update({ onboardingVisible: false });
  try {
    host.update({ settings: await completeOnboarding() });
  } catch {
    // Shown again at the next start.
  }
}

function TabContent({ state, host }: { state: MainState; host: MainHost }) {
  switch (state.activeTab) {
    case "launchpad":
      return <Launchpad state={state} host={host} />;
    case "settings":
      return <SettingsView {...mainSettingsCallbacks(state, host)} />;
    case "pins":
      return <PinsTab state={state} host={host} />;
    case "history":
      return (
        <HistoryTab
          items={state.historyItems as HistoryItem[]}
          uploadEnabled={state.settings.imageUpload?.enabled === true && state.settings.imageUpload.provider !== "none"}
          busy={state.historyBusy}
          pendingSopGuide={state.pendingSopGuide}
          {...historyCallbacks(host)}
        />
      );
    case "clipboard":
      return (
        <ClipboardTab
          entries={state.clipboardEntries as ClipboardEntry[]}
          queueItems={state.clipboardQueue as ClipboardEntry[]}
          status={state.clipboardStatus}
          syncsToCloud={clipboardSyncsToCloud(state.settings.imageUpload)}
          {...clipboardCallbacks(host)}
        />
      );
    default: {
      const tab = TABS.find((t) => t.id === state.activeTab)!;
      return (
        <div class="main-pending-tab">
          <header class="studio-header">
            <h1 class="studio-header-title">{tab.label}</h1>
          </header>
        </div>
      );
    }
  }
}

export function MainView() {
  const [state, host, contentRef] = useMainHost();
  const prompt = state.updatePrompt;
  return (
    <div class="main-view">
      <Sidebar state={state} host={host} />
      <main class="main-content" ref={contentRef}>
        <TabContent state={state} host={host} />
      </main>
      {state.shelfOpen && <ShelfDrawer state={state} host={host} />}
      {prompt && (
        <UpdatePrompt
          result={prompt}
          installing={state.installingUpdate}
          onClose={() => host.update({ updatePrompt: null })}
          onInstall={() => {
            host.update({ updatePrompt: null });
            void installUpdate(host);
          }}
          onDownload={() => {
            host.update({ updatePrompt: null });
            void openExternalUrl(prompt.assetUrl || prompt.releaseUrl || PRODUCT_PAGE_URL).catch(() => {});
          }}
          onDetails={() => {
            host.update({ updatePrompt: null, activeTab: "settings" });
            requestAnimationFrame(() =>
              document.getElementById("sec-about")?.scrollIntoView?.({ behavior: "smooth", block: "start" }),
            );
          }}
          onSkip={() => {
            host.update({ updatePrompt: null });
            const version = prompt.latestVersion;
            saveAppSettings({ ...host.state().settings, skippedUpdateVersion: version }).then(
              (settings) => {
                host.update({ settings });
                host.showStatus(`已跳过 v${version} 更新提示`);
              },
              () => {},
            );
          }}
        />
      )}
      {state.statusMessage !== "" && (
        <div class="main-status" role="status" aria-live="polite">
          {state.statusMessage}
        </div>
      )}
      <MainDialogs
        state={state}
        host={host}
        onAcceptConsent={() => void acceptConsent(host)}
        onDeclineConsent={() => void exitApplication().catch(() => {})}
        onRetryConsent={() => void retryConsentRead(host)}
        onCompleteOnboarding={() => void finishOnboarding(host)}
      />
    </div>
  );
}
