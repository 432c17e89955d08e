// What the scroll HUD shows and allows, from the last progress record; no DOM here.
import { formatFileName } from "../../client/format";
import type { ScrollCaptureProgress } from "../../client/commands/scroll";

export const DEFAULT_STATUS = "鼠标保持在选区内自动滚轮；移出选区自动暂停，方便点击保存";
export const WAITING_PREVIEW = "等待首帧画面拼接预览…";
export const POLL_MS = 400;

export function initialProgress(): ScrollCaptureProgress {
  return {
    sessionId: "",
    status: "capturing",
    region: { x: 0, y: 0, width: 800, height: 600 },
    frameCount: 0,
    mergedFrames: 0,
    outputWidth: 0,
    outputHeight: 0,
    maxHeightPx: 16000,
    previewFrameId: "",
    resultFrameId: "",
    statusMessage: DEFAULT_STATUS,
    stickyHeaderPx: 0,
    stickyFooterPx: 0,
    autoScrollActive: false,
    reachedEnd: false,
  };
}

export interface HudLines {
  title: string;
  status: string;
  counts: string;
  output: string;
  sticky: string | null;
  autoLabel: string;
}

export function hudLines(p: ScrollCaptureProgress): HudLines {
  return {
    title: p.reachedEnd ? "滚动长截图已完成" : "滚动长截图拼接中",
    status: p.statusMessage || DEFAULT_STATUS,
    counts: `已采集 ${p.frameCount} 帧 · 有效拼接 ${p.mergedFrames} 帧`,
    output: `输出 ${p.outputWidth}×${p.outputHeight} / ${p.maxHeightPx}px`,
    sticky:
      p.stickyHeaderPx > 0 || p.stickyFooterPx > 0
        ? `已自动剔除固定栏：顶栏 ${p.stickyHeaderPx}px · 底栏 ${p.stickyFooterPx}px`
        : null,
    autoLabel: p.autoScrollActive ? "暂停自动滚轮" : "自动滚轮",
  };
}

// Polling runs while a session is capturing.
export function shouldPoll(p: ScrollCaptureProgress): boolean {
  return p.sessionId !== "" && p.status === "capturing";
}

export function finishAllowed(p: ScrollCaptureProgress, busy: boolean): boolean {
  return !busy && p.mergedFrames > 0;
}

// The preview's version goes up whenever the merged count changes, so the image is fetched anew.
export function nextPreviewVersion(version: number, before: ScrollCaptureProgress, after: ScrollCaptureProgress): number {
  return before.mergedFrames === after.mergedFrames ? version : version + 1;
}

export interface SaveName {
  baseName: string;
  extension: string;
  filterName: string;
}

export function scrollSaveName(template: string | undefined, exportFormat: string | undefined, now = new Date()): SaveName {
  const format = (exportFormat ?? "png").toLowerCase();
  const extension = format === "jpeg" ? "jpg" : format || "png";
  return { baseName: formatFileName(template ?? "", "scroll", now), extension, filterName: `${extension.toUpperCase()} 长截图` };
}
