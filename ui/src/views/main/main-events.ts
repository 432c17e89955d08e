// The native events the main window follows once its start-up reads are in.
import { getAppSettings, getHotkeyStatuses, getPrivacyConsent, listenEvent, type Unlisten } from "../../client";
import {
  getActiveQrResult,
  getClipboardQueue,
  getClipboardStatus,
  getColorSwatches,
  getFfmpegPluginStatus,
  getOcrEngineStatus,
  listClipboardEntries,
  listHistory,
  listPinGroups,
  listPins,
  listStagingShelf,
} from "../../client/commands/mainui";
import { consentAccepted, type MainHost, type MainState } from "./main-state";
import { mergeUnchanged } from "./status-line";

type Handler = (host: MainHost, payload: unknown) => Promise<void> | void;

// A read made for an event fails silently and leaves its field as it was.
async function reload<K extends keyof MainState>(host: MainHost, key: K, read: () => Promise<MainState[K]>) {
  try {
    const value = await read();
    if (!host.disposed()) host.update({ [key]: value } as Partial<MainState>);
  } catch {
    // keep the old value
  }
}

const settled = <T,>(p: Promise<T>) => p.then((v) => ({ ok: true as const, v }), () => ({ ok: false as const }));

function sopFinished(host: MainHost, payload: unknown): Promise<void> | void {
  if (!payload || typeof payload !== "object") return;
  const state = payload as { title?: string; capturedHistoryIds?: unknown };
  const ids = Array.isArray(state.capturedHistoryIds) ? state.capturedHistoryIds.map(String) : [];
  return reload(host, "historyItems", listHistory).then(() => {
    if (host.disposed()) return;
    if (ids.length === 0) return host.showStatus("本次 SOP 录制未捕获到步骤截图");
    host.update({
      activeTab: "history",
      pendingSopGuide: { title: state.title || "操作步骤手册", historyIds: ids, nonce: Date.now() },
    });
    host.showStatus(`已捕获 ${ids.length} 个点击步骤，请确认后一键导出 SOP 手册`);
  });
}


// The latest "settings-updated" read per view, so that overtaken reads are dropped.
const settingsReads = new WeakMap<object, number>();

export const MAIN_EVENTS: Record<string, Handler> = {
  "pins-updated": (host) => reload(host, "pins", listPins),
  "pin-groups-updated": (host) => reload(host, "pinGroups", listPinGroups),
  "history-updated": async (host) => {
    await reload(host, "historyItems", listHistory);
    try {
      const next = await getAppSettings();
      if (!host.disposed()) host.update((s) => ({ settings: mergeUnchanged(s.settings, next) }));
    } catch {
      // keep the settings
    }
  },
  "swatches-updated": (host) => reload(host, "swatches", getColorSwatches),
  "qr-result-updated": (host) => reload(host, "qrResult", getActiveQrResult),
  "settings-updated": async (host) => {
    // Re-reads can finish out of order: only the read for the latest event may apply, or a slow
    // read for an older save would undo a newer one.
    const mine = (settingsReads.get(host) ?? 0) + 1;
    settingsReads.set(host, mine);
    const [settings, engine] = await Promise.all([settled(getAppSettings()), settled(getOcrEngineStatus())]);
    if (host.disposed() || settingsReads.get(host) !== mine) return;
    if (engine.ok) host.update({ ocrEngineStatus: engine.v });
    if (settings.ok) host.applySettings(settings.v);
  },
  "ffmpeg-status-updated": (host) => reload(host, "ffmpegStatus", getFfmpegPluginStatus),
  "hotkeys-updated": (host) => reload(host, "hotkeyReports", getHotkeyStatuses),
  "privacy-consent-updated": async (host) => {
    // Consent registers the shortcuts before this event: their statuses are read anew, or the
    // hotkey card would go on reading 未生效 for shortcuts now taken.
    void reload(host, "hotkeyReports", getHotkeyStatuses);
    try {
      const consent = await getPrivacyConsent();
      if (host.disposed()) return;
      // Consent given by this event rather than by our own call's answer still starts the onboarding.
      host.update((s) => ({
        consent: { kind: "known", state: consent },
        onboardingVisible:
          consent.accepted && !consentAccepted(s.consent) && s.settings.onboardingCompleted === false ? true : s.onboardingVisible,
      }));
    } catch {
      // keep the record
    }
  },
  "clipboard-updated": async (host) => {
    const [entries, status, queue] = await Promise.all([
      settled(listClipboardEntries()),
      settled(getClipboardStatus()),
      settled(getClipboardQueue()),
    ]);
    if (host.disposed()) return;
    host.update((s) => ({
      clipboardEntries: entries.ok ? entries.v : s.clipboardEntries,
      clipboardStatus: status.ok ? status.v : s.clipboardStatus,
      clipboardQueue: queue.ok ? queue.v : s.clipboardQueue,
    }));
  },
  "staging-shelf-updated": (host) => reload(host, "shelfItems", listStagingShelf),
  "ocr-engine-updated": (host, payload) => {
    if (payload && typeof payload === "object") host.update({ ocrEngineStatus: payload as MainState["ocrEngineStatus"] });
  },
  "ocr-engine-progress": (host, payload) => {
    if (payload && typeof payload === "object") host.update({ ocrDownloadProgress: payload });
  },
  "open-studio-recorder": (host, payload) => {
    const raw = payload && typeof payload === "object" ? (payload as { targetKind?: unknown }).targetKind : payload;
    const kind = raw === "window" || raw === "region" || raw === "display" ? raw : "display";
    host.openRecordingSetup(kind);
  },
  "sop-recording-finished": sopFinished,
};

// Subscribes at once but hands events to their handlers only after `ready`: the start-up reads must
// not overwrite what an event's newer read brought in, and an event that arrives while they run
// must not be lost. Held events are coalesced per name, keeping the last payload.
export async function subscribeMainEvents(
  host: MainHost,
  keep: (end: Unlisten) => void,
  ready: Promise<void> = Promise.resolve(),
): Promise<void> {
  let held: Map<string, unknown> | null = new Map();
  const deliver = (name: string, payload: unknown) => {
    if (host.disposed()) return;
    Promise.resolve(MAIN_EVENTS[name](host, payload)).catch(() => {});
  };
  const ends = await Promise.all(
    Object.keys(MAIN_EVENTS).map((name) =>
      listenEvent<unknown>(name, (payload) => {
        if (!held) return deliver(name, payload);
        held.delete(name);
        held.set(name, payload);
      }),
    ),
  );
  ends.forEach(keep);
  await ready;
  const due = held;
  held = null;
  due.forEach((payload, name) => deliver(name, payload));
}
