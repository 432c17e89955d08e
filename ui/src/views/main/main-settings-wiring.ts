// The settings tab's callbacks: which commands run, what is read again and what the status line says.
import {
  checkForUpdates,
  copySupportDiagnostics,
  errorText,
  getAppSettings,
  getHotkeyStatuses,
  getPrivacyConsent,
  installAppUpdate,
  openExternalUrl,
  PAGE_VERSION,
  pickFolder,
  pickOcrPackZip,
  rebindHotkeys,
  resetDefaultHotkeys,
  updateHotkeyBinding,
  updateStorageLocations,
  withdrawPrivacyConsent,
  type StorageLocationsConfig,
} from "../../client";
import { invokeCommand } from "../../client/bridge";
import {
  getClipboardStatus,
  listAudioInputDevices,
  listClipboardEntries,
  listHistory,
  type OcrEngineStatus,
} from "../../client/commands/mainui";
import type { SettingsViewProps } from "../settings/settings-cards";
import type { MainHost, MainState } from "./main-state";
import { cloudCallbacks } from "./cloud-wiring";
import { ffmpegCallbacks } from "./ffmpeg-wiring";
import { translationCallbacks } from "./translation-wiring";
import { updateCheckText } from "./update-check";

import { SUPPORT_MAILBOX } from "../dialogs/legal-documents";

export async function installUpdate(host: MainHost): Promise<void> {
  host.update({ installingUpdate: true });
  host.showStatus("正在下载并校验官方更新包，请稍候…");
  try {
    const text = await installAppUpdate();
    host.showStatus(text || "更新已完成");
  } catch (error) {
    const message = errorText(error);
    host.showStatus(
      message.includes("便携版") || message.includes("录制")
        ? message
        : `自动更新失败（便携版可点击「去官网手动下载」）：${message}`,
    );
  } finally {
    host.update({ installingUpdate: false });
  }
}

async function reloadSettings(host: MainHost): Promise<void> {
  try {
    host.update({ settings: await getAppSettings() });
  } catch {
    // keep the settings
  }
}

async function saveStorageLocations(host: MainHost, locations: StorageLocationsConfig, migrate: boolean): Promise<boolean> {
  host.update({ savingStorageLocations: true });
  try {
    const overview = await updateStorageLocations(locations, migrate);
    host.update((s) => ({ storageOverview: overview, settings: { ...s.settings, storageLocations: { ...locations } } }));
    const [history, entries, status] = await Promise.allSettled([listHistory(), listClipboardEntries(), getClipboardStatus()]);
    host.update((s) => ({
      historyItems: history.status === "fulfilled" ? history.value : s.historyItems,
      clipboardEntries: entries.status === "fulfilled" ? entries.value : s.clipboardEntries,
      clipboardStatus: status.status === "fulfilled" ? status.value : s.clipboardStatus,
    }));
    host.showStatus(migrate ? "✓ 存储位置已生效，原有图片 / 视频 / 剪贴板数据已安全迁移" : "✓ 存储位置已更新并合并目标目录数据");
    return true;
  } catch (error) {
    host.showStatus(`更新存储位置失败：${errorText(error)}`);
    return false;
  } finally {
    host.update({ savingStorageLocations: false });
  }
}

async function mailFeedback(host: MainHost): Promise<void> {
  try {
    await copySupportDiagnostics();
    const subject = `珂梵 Corvane v${PAGE_VERSION} 使用反馈与问题诊断`;
    const body = [
      "问题描述：",
      "（请在此简要描述您遇到的问题或功能建议）",
      "",
      "---",
      "脱敏环境诊断报告已自动复制到您的剪贴板，请直接按 Ctrl+V / Cmd+V 粘贴到此处发送。",
    ].join("\n");
    await openExternalUrl(`mailto:${SUPPORT_MAILBOX}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`);
    host.showStatus("已复制脱敏诊断报告并打开邮件反馈窗口（粘贴即可发送）");
  } catch (error) {
    host.showStatus(`启动邮件反馈失败：${errorText(error)}`);
  }
}

// Runs an operation and reports its failure, with an optional prefix, in the status line.
function caught(host: MainHost, prefix: string, run: () => Promise<void>): () => Promise<void> {
  return () => run().catch((error) => host.showStatus(`${prefix}${errorText(error)}`));
}

function hotkeyCallbacks(host: MainHost) {
  return {
    onUpdateHotkey: (action: string, shortcut: string, enabled: boolean) =>
      caught(host, "快捷键更新失败：", async () => {
        const hotkeys = await updateHotkeyBinding(action, shortcut, enabled);
        host.update((s) => ({ settings: { ...s.settings, hotkeys } }));
        try {
          host.update({ hotkeyReports: await getHotkeyStatuses() });
        } catch {
          // the report follows with the next event
        }
        host.showStatus("全局快捷键已更新");
      })(),
    onRebindHotkeys: (bindings: MainState["settings"]["hotkeys"]) =>
      caught(host, "重绑快捷键失败：", async () => {
        const reports = await rebindHotkeys(bindings);
        host.update({ hotkeyReports: reports });
        await reloadSettings(host);
        const conflicts = reports.filter((r) => typeof r.conflictMessage === "string" && r.conflictMessage !== "").length;
        host.showStatus(conflicts > 0 ? `快捷键已保存（有 ${conflicts} 项冲突请检查）` : "全局快捷键已实时生效");
      })(),
    onResetHotkeys: () =>
      caught(host, "", async () => {
        host.update({ hotkeyReports: await resetDefaultHotkeys() });
        await reloadSettings(host);
        host.showStatus("已恢复并重新注册默认全局快捷键");
      })(),
    onRefreshAudioDevices: () => {
      host.update({ refreshingAudioDevices: true });
      return caught(host, "扫描音频设备失败：", async () => {
        const devices = await listAudioInputDevices();
        host.update({ audioInputDevices: devices });
        host.showStatus(devices.length > 0 ? `已扫描到 ${devices.length} 个麦克风输入设备` : "当前未检测到可用麦克风输入设备");
      })().finally(() => host.update({ refreshingAudioDevices: false }));
    },
  };
}

function aboutCallbacks(host: MainHost) {
  return {
    onCheckUpdate: () => {
      host.update({ checkingUpdate: true });
      return caught(host, "", async () => {
        const result = await checkForUpdates();
        host.update({ updateResult: result });
        host.showStatus(updateCheckText(result));
      })().finally(() => host.update({ checkingUpdate: false }));
    },
    onInstallUpdate: () => void installUpdate(host),
    onOpenUrl: (url: string) => void caught(host, "", () => openExternalUrl(url))(),
    onOpenLegalDoc: (tab: string) => host.update({ legalDocTab: tab }),
    onReplayOnboarding: () => host.update({ onboardingVisible: true }),
    onOpenFeedback: () => host.update({ feedbackOpen: true }),
    onCopyDiagnostics: () =>
      void caught(host, "", async () => {
        await copySupportDiagnostics();
        host.showStatus("已复制脱敏诊断报告到剪贴板");
      })(),
    onDiagnosticEmailFeedback: () => void mailFeedback(host),
    onWithdrawConsent: async () => {
      await withdrawPrivacyConsent();
      const consent = await getPrivacyConsent();
      host.update({ consent: { kind: "known", state: consent } });
    },
  };
}

function storageCallbacks(host: MainHost) {
  return {
    onSaveStorageLocations: (locations: StorageLocationsConfig, migrate: boolean) => saveStorageLocations(host, locations, migrate),
    onPickStorageDirectory: async (title: string, startFolder: string) => {
      try {
        return await pickFolder(title, startFolder);
      } catch (error) {
        host.showStatus(`打开目录选择器失败：${errorText(error)}`);
        return null;
      }
    },
    onOpenStorageDirectory: (target: string) =>
      void invokeCommand("open_storage_directory", { target }).catch((error) =>
        host.showStatus(`打开目录失败：${errorText(error)}`),
      ),
  };
}

function enginePackCallbacks(host: MainHost) {
  return {
    onDownloadPpocr: async () => {
      if (host.state().downloadingPpocr) return;
      host.update({
        downloadingPpocr: true,
        ocrDownloadProgress: { stage: "manifest", downloadedBytes: 0, totalBytes: 0, percent: 2, message: "正在获取高精度离线 OCR 引擎清单..." },
      });
      try {
        host.update({ ocrEngineStatus: await invokeCommand<OcrEngineStatus>("download_ppocr_engine") });
        host.showStatus("PaddleOCR PP-OCRv5 高精度离线引擎已安装完成");
      } catch (error) {
        host.showStatus(`下载安装失败：${errorText(error)}`);
      } finally {
        host.update({ downloadingPpocr: false, ocrDownloadProgress: null });
      }
    },
    onImportPpocrZip: async () => {
      if (host.state().downloadingPpocr) return;
      const path = await pickOcrPackZip("选择 PP-OCRv5 高精度离线引擎压缩包 (.zip)");
      if (!path) return;
      host.update({ downloadingPpocr: true });
      try {
        host.update({ ocrEngineStatus: await invokeCommand<OcrEngineStatus>("install_ppocr_engine_from_zip", { zipPath: path }) });
        host.showStatus("已成功导入本地 PaddleOCR PP-OCRv5 高精度离线引擎");
      } catch (error) {
        host.showStatus(`导入失败：${errorText(error)}`);
      } finally {
        host.update({ downloadingPpocr: false });
      }
    },
    onUninstallPpocr: async () => {
      try {
        host.update({ ocrEngineStatus: await invokeCommand<OcrEngineStatus>("uninstall_ppocr_engine") });
        await reloadSettings(host);
        host.showStatus("已卸载 PP-OCRv5 高精度引擎并释放磁盘空间");
      } catch (error) {
        host.showStatus(`卸载失败：${errorText(error)}`);
      }
    },
  };
}

export function mainSettingsCallbacks(state: MainState, host: MainHost): SettingsViewProps {
  return {
    settings: state.settings,
    hotkeyReports: state.hotkeyReports,
    ocrEngineStatus: state.ocrEngineStatus,
    downloadingPpocr: state.downloadingPpocr,
    ocrDownloadProgress: state.ocrDownloadProgress,
    audioInputDevices: state.audioInputDevices,
    refreshingAudioDevices: state.refreshingAudioDevices,
    storageOverview: state.storageOverview,
    savingStorageLocations: state.savingStorageLocations,
    updateResult: state.updateResult,
    checkingUpdate: state.checkingUpdate,
    installingUpdate: state.installingUpdate,
    onUpdateSettings: (next) => host.saveSettingsQueued(next),
    onNotice: (text) => host.showStatus(text),
    ...hotkeyCallbacks(host),
    ...storageCallbacks(host),
    ...enginePackCallbacks(host),
    ...aboutCallbacks(host),
    ...translationCallbacks(state, host),
    ...cloudCallbacks(state, host),
    ...ffmpegCallbacks(state, host),
  };
}
