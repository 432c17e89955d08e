// The studio's long operations: each sets its busy text, asks for a path where the file needs
// one, calls its command and ends with one status message. Only one runs at a time (the page
// disables the buttons while a busy text is set).
import { askSavePath, copyTextToClipboard, errorText, formatByteSize, formatFileName, getAppSettings, type AppSettings } from "../../client";
import { buildOverlayStamps } from "./compositor";
import { gifClipRange, stepGuideTimes } from "./model/edits";
import type { StudioProject } from "./model/project";
import { stepTime, timelineTime } from "./model/time-text";
import * as cmd from "./studio-commands";
import type { ExportFormat, ExportProgress, VideoSession } from "./studio-commands";

export interface StudioHost {
  session(): VideoSession | null;
  project(): StudioProject | null;
  playheadMs(): number;
  durationMs(): number;
  setBusy(text: string): void;
  setStatus(text: string): void;
  setProgress(progress: ExportProgress | null): void;
  setUploadedUrl(url: string): void;
}

export interface ExportChoices {
  format: ExportFormat;
  resolution: string;
  fps: number;
  uploadAfter: boolean;
}

export const STUDIO_EXPORT_BUSY = "正在渲染编码演播室成片…";

const failure = (prefix: string, error: unknown) => `${prefix}：${errorText(error)}`;

// The chosen path; undefined when the dialog was cancelled. With automatic saving the command
// gets no path and picks its default folder.
async function askTarget(settings: AppSettings, type: string, extension: string, filterName: string): Promise<string | null | undefined> {
  const name = formatFileName(settings.filenameTemplate ?? "", type);
  const chosen = await askSavePath(Boolean(settings.autoSaveToDownloadDir), name, extension, filterName);
  if (chosen === null) return undefined;
  return chosen ?? null;
}

export async function runStudioExport(host: StudioHost, choices: ExportChoices): Promise<void> {
  const project = host.project();
  if (!project || !host.session()) return;
  const gif = choices.format === "gif";
  host.setBusy(STUDIO_EXPORT_BUSY);
  host.setProgress({ percent: 2, stage: "正在准备画布与字幕图层…", currentFrame: 0, totalFrames: 1 });
  host.setUploadedUrl("");
  try {
    const settings = await getAppSettings();
    const target = await askTarget(settings, "studio", gif ? "gif" : "mp4", gif ? "演播室 GIF 动图" : "演播室高清 MP4");
    if (target === undefined) return;
    const resolution = gif ? "720p" : choices.resolution;
    const result = await cmd.exportStudioVideo({
      project,
      format: choices.format,
      resolution,
      fps: gif ? Math.min(15, choices.fps) : choices.fps,
      targetPath: target,
      uploadAfter: choices.uploadAfter,
      overlayStamps: buildOverlayStamps(project, resolution),
    });
    const url = result?.uploadedUrl ?? "";
    host.setUploadedUrl(url);
    host.setStatus(
      url
        ? `成片已导出并上传云端（分享链接已复制）：${url}`
        : `演播室成片已导出（${result.width}×${result.height} · ${formatByteSize(result.fileSizeBytes)}）：${result.outputPath}`,
    );
  } catch (error) {
    host.setStatus(failure("演播室导出失败", error));
  } finally {
    host.setBusy("");
    host.setProgress(null);
  }
}

// Runs one busy operation: `work` answers the status text, or undefined when the user cancelled.
async function busy(host: StudioHost, text: string, failurePrefix: string, work: () => Promise<string | undefined>): Promise<void> {
  host.setBusy(text);
  try {
    const message = await work();
    if (message !== undefined) host.setStatus(message);
  } catch (error) {
    host.setStatus(failure(failurePrefix, error));
  } finally {
    host.setBusy("");
  }
}

export function exportRawVideo(host: StudioHost): Promise<void> {
  return busy(host, "正在导出原始 MP4…", "导出失败", async () => {
    const target = await askTarget(await getAppSettings(), "video", "mp4", "MP4 视频");
    if (target === undefined) return undefined;
    const path = await cmd.exportActiveVideoRaw(target);
    return path ? `原始 MP4 已导出：${path}` : "已取消导出";
  });
}

export function saveCurrentFrame(host: StudioHost, pin: boolean): Promise<void> {
  const session = host.session();
  if (!session) return Promise.resolve();
  const timeMs = Math.round(host.playheadMs());
  return busy(host, pin ? "正在截取当前帧并置顶贴图…" : "正在保存当前帧 PNG…", "截取帧失败", async () => {
    if (pin) {
      await cmd.extractVideoCoverAt(session.videoPath, timeMs, true, null);
      return `已将 ${timelineTime(timeMs)} 帧置顶贴图`;
    }
    const target = await askTarget(await getAppSettings(), "cover", "png", "PNG 高清帧");
    if (target === undefined) return undefined;
    const path = await cmd.extractVideoCoverAt(session.videoPath, timeMs, false, target);
    return `当前帧已保存：${path}`;
  });
}

export interface TranscodeAction {
  button: string;
  profile: string;
  label: string;
  extension: string;
  needsFfmpeg: boolean;
}

export const TRANSCODE_ACTIONS: readonly TranscodeAction[] = [
  { button: "压缩 ≤5MB（微信）", profile: "target_5mb_h264", label: "微信 5MB 极限压缩", extension: "mp4", needsFfmpeg: false },
  { button: "压缩 ≤10MB（飞书）", profile: "target_10mb_h264", label: "飞书 10MB 压缩", extension: "mp4", needsFfmpeg: false },
  { button: "导出 WebM", profile: "ffmpeg_webm_vp9", label: "WebM VP9 导出", extension: "webm", needsFfmpeg: true },
  { button: "提取 MP3", profile: "ffmpeg_audio_mp3", label: "MP3 音频提取", extension: "mp3", needsFfmpeg: true },
];

export function transcode(host: StudioHost, action: TranscodeAction): Promise<void> {
  return busy(host, `正在执行 ${action.label}…`, `${action.label} 失败`, async () => {
    const target = await askTarget(await getAppSettings(), action.profile, action.extension, action.extension.toUpperCase());
    if (target === undefined) return undefined;
    const result = await cmd.transcodeActiveVideo(action.profile, target);
    return `${action.label} 已完成：${result}`;
  });
}

export function exportQuickGif(host: StudioHost, startSec: number, endSec: number): Promise<void> {
  const session = host.session();
  if (!session) return Promise.resolve();
  return busy(host, "正在导出快捷片段 GIF…", "转 GIF 失败", async () => {
    const [start, end] = gifClipRange(startSec, endSec, host.durationMs() / 1000);
    const settings = await getAppSettings();
    const target = await askTarget(settings, "gif_clip", "gif", "GIF 动图");
    if (target === undefined) return undefined;
    const fps = settings.gifFps ? settings.gifFps : 10;
    const path = await cmd.convertSegmentToGif(session.videoPath, start, end, fps, target);
    return `快捷 GIF 已导出：${path}`;
  });
}

export type GuideFormat = "html" | "markdown" | "pdf" | "long_image";

const GUIDE_EXTENSIONS: Record<GuideFormat, string> = { html: "html", markdown: "md", pdf: "pdf", long_image: "png" };

export async function exportStepGuide(host: StudioHost, title: string, format: GuideFormat): Promise<void> {
  const session = host.session();
  const project = host.project();
  if (!session || !project) return;
  const times = stepGuideTimes(project.markers, host.durationMs());
  await busy(host, `正在截取 ${times.length} 步关键帧生成 SOP 手册…`, "导出 SOP 手册失败", async () => {
    const items = await cmd.extractSopFrames(session.videoPath, times.map((s) => Math.max(0, Math.round(s * 1000))));
    if (!Array.isArray(items) || items.length === 0) throw "未能提取有效关键帧";
    const target = await askTarget(await getAppSettings(), "sop_guide", GUIDE_EXTENSIONS[format], "SOP 步骤手册");
    if (target === undefined) return undefined;
    const result = await cmd.exportOperationGuide({
      title: title.trim() || "录屏操作步骤指南",
      subtitle: `由珂梵演播室提取 ${items.length} 个操作关键帧生成`,
      format,
      steps: items.map((item, i) => ({ historyId: item.id, title: `步骤 ${i + 1} · ${stepTime(times[i] ?? 0)}`, note: "" })),
      uploadImages: false,
      targetPath: target,
    });
    const outputPath = typeof result === "string" ? result : result?.outputPath ?? "";
    const stepCount = typeof result === "string" ? items.length : result?.stepCount ?? items.length;
    return `图文 SOP 手册已导出（${stepCount} 步）：${outputPath}`;
  });
}

export async function addVideoToShelf(host: StudioHost): Promise<void> {
  const session = host.session();
  if (!session) return;
  try {
    await cmd.addToStagingShelf({
      id: "",
      kind: "video",
      title: `演播室录屏 (${session.width}×${session.height})`,
      previewText: session.videoPath,
      filePath: session.videoPath,
      textContent: session.videoPath,
      frameId: session.coverFrameId || "",
      createdAt: Date.now(),
    });
    host.setStatus("已放入中转暂存篮");
  } catch (error) {
    host.setStatus(failure("加入暂存篮失败", error));
  }
}

export async function copyUploadedLink(host: StudioHost, url: string): Promise<void> {
  try {
    await copyTextToClipboard(url);
    host.setStatus("已重新复制云端分享链接");
  } catch (error) {
    host.setStatus(failure("复制链接失败", error));
  }
}

export async function exportCaptions(host: StudioHost): Promise<void> {
  const project = host.project();
  if (!project) return;
  if (project.captions.cues.length === 0) {
    host.setStatus("当前字幕轨为空，请先添加或导入字幕");
    return;
  }
  try {
    const text = await cmd.exportSrtCaptions(project.captions.cues);
    const target = await askTarget(await getAppSettings(), "captions", "srt", "SRT 字幕文件");
    if (target === undefined) return;
    const path = await cmd.saveTextFile(text, target, "captions");
    host.setStatus(path ? `SRT 字幕已导出：${path}` : "SRT 字幕已复制");
  } catch (error) {
    host.setStatus(failure("导出字幕失败", error));
  }
}
