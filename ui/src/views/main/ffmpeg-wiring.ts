// The FFmpeg card's callbacks: which command runs and what the status line says.
import { errorText } from "../../client";
import { invokeCommand } from "../../client/bridge";
import type { FfmpegCandidate, FfmpegPluginStatus } from "../../client/commands/mainui";
import { pickFfmpegExecutable } from "../../client/shell-services";
import type { MainHost, MainState } from "./main-state";

// One install or enable at a time: both change the plug-in folder.
async function changePlugin(host: MainHost, run: () => Promise<FfmpegPluginStatus>, done: string, failed: string): Promise<void> {
  if (host.state().installingFfmpeg) return;
  host.update({ installingFfmpeg: true });
  try {
    host.update({ ffmpegStatus: await run() });
    host.showStatus(done);
  } catch (error) {
    host.showStatus(`${failed}：${errorText(error)}`);
  } finally {
    host.update({ installingFfmpeg: false });
  }
}

export function ffmpegCallbacks(state: MainState, host: MainHost) {
  return {
    ffmpegStatus: state.ffmpegStatus,
    installingFfmpeg: state.installingFfmpeg,
    detectingFfmpeg: state.detectingFfmpeg,
    onInstallFfmpeg: (sourcePath: string, expectedSha256: string) =>
      changePlugin(
        host,
        () => invokeCommand<FfmpegPluginStatus>("install_ffmpeg_plugin", { sourcePath, expectedSha256 }),
        "可选 FFmpeg 插件校验并安装成功",
        "安装 FFmpeg 插件失败",
      ),
    onEnableSystemFfmpeg: (binaryPath: string) =>
      changePlugin(
        host,
        () => invokeCommand<FfmpegPluginStatus>("enable_system_ffmpeg", { binaryPath }),
        "已启用本机 FFmpeg，专业裁剪/倍速与 WebM/MP3 已解锁",
        "启用本机 FFmpeg 失败",
      ),
    onDetectSystemFfmpeg: async () => {
      if (host.state().detectingFfmpeg) return;
      host.update({ detectingFfmpeg: true });
      try {
        const found = await invokeCommand<FfmpegCandidate[]>("detect_system_ffmpeg", {});
        host.update((s) => ({ ffmpegStatus: { ...s.ffmpegStatus, detectedSystemCandidates: found } }));
        host.showStatus(
          found.length > 0 ? `检测到 ${found.length} 个本机可用 FFmpeg` : "未在 PATH、/usr/local/bin、/usr/bin、~/.local/bin 或 /snap/bin 中检测到本机 FFmpeg，可手动导入插件",
        );
      } catch (error) {
        host.showStatus(`检测本机 FFmpeg 失败：${errorText(error)}`);
      } finally {
        host.update({ detectingFfmpeg: false });
      }
    },
    onPickFfmpegBinary: () => pickFfmpegExecutable(),
    onUninstallFfmpeg: async () => {
      try {
        host.update({ ffmpegStatus: await invokeCommand<FfmpegPluginStatus>("uninstall_ffmpeg_plugin", {}) });
        host.showStatus("已卸载可选 FFmpeg 插件");
      } catch (error) {
        host.showStatus(`卸载 FFmpeg 插件失败：${errorText(error)}`);
      }
    },
  };
}
