// The cloud / NAS card's four callbacks: which command runs and what the status line says.
import { errorText, type ImageUploadConfig } from "../../client";
import { getClipboardStatus, listClipboardEntries } from "../../client/commands/mainui";
import { getStorageOverview } from "../../client/commands/storage";
import {
  pullClipboardFromCloudNas,
  saveImageUploadConfig,
  syncStorageToCloudNas,
  testImageUploadConfig,
} from "../../client/commands/upload";
import type { MainHost, MainState } from "./main-state";

export function cloudCallbacks(state: MainState, host: MainHost) {
  return {
    savingUploadConfig: state.savingUploadConfig,
    testingUploadConfig: state.testingUploadConfig,
    syncingCloudNas: state.syncingCloudNas,
    pullingCloudClipboard: state.pullingCloudClipboard,
    onSaveUploadConfig: async (config: ImageUploadConfig, secret: string | null, clearSecret: boolean) => {
      host.update({ savingUploadConfig: true });
      try {
        const stored = await saveImageUploadConfig(config, secret, clearSecret);
        host.update((s) => ({ settings: { ...s.settings, imageUpload: stored } }));
        host.showStatus(clearSecret ? "已清除图床密钥并保存配置" : "云端图床配置已安全保存");
        return true;
      } catch (error) {
        host.showStatus(`保存图床配置失败：${errorText(error)}`);
        return false;
      } finally {
        host.update({ savingUploadConfig: false });
      }
    },
    onTestUploadConfig: async () => {
      host.update({ testingUploadConfig: true });
      try {
        const result = await testImageUploadConfig();
        host.showStatus(
          result.copiedToClipboard
            ? `✓ 云盘 / NAS 连接测试成功，已复制测试链接：${result.url}`
            : `✓ 云盘 / NAS 连接测试成功！返回地址：${result.url}`,
        );
      } catch (error) {
        host.showStatus(`云盘 / NAS 连接测试失败：${errorText(error)}`);
      } finally {
        host.update({ testingUploadConfig: false });
      }
    },
    onSyncCloudNas: async (scope?: string) => {
      if (state.syncingCloudNas) return;
      host.update({ syncingCloudNas: true });
      try {
        const report = await syncStorageToCloudNas(scope ?? "all");
        host.showStatus(`☁ ${report.message}`);
      } catch (error) {
        host.showStatus(`同步到云盘 / NAS 失败：${errorText(error)}`);
      } finally {
        host.update({ syncingCloudNas: false });
      }
    },
    onPullCloudClipboard: async () => {
      if (state.pullingCloudClipboard) return;
      host.update({ pullingCloudClipboard: true });
      try {
        const report = await pullClipboardFromCloudNas();
        const [entries, status, overview] = await Promise.allSettled([listClipboardEntries(), getClipboardStatus(), getStorageOverview()]);
        host.update((s) => ({
          clipboardEntries: entries.status === "fulfilled" ? entries.value : s.clipboardEntries,
          clipboardStatus: status.status === "fulfilled" ? status.value : s.clipboardStatus,
          storageOverview: overview.status === "fulfilled" ? overview.value : s.storageOverview,
        }));
        host.showStatus(`⬇ ${report.message}`);
      } catch (error) {
        host.showStatus(`拉取云端剪贴板失败：${errorText(error)}`);
      } finally {
        host.update({ pullingCloudClipboard: false });
      }
    },
  };
}
