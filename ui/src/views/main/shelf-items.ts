// What the main window puts on the staging shelf: one `StagingShelfItem` from a history item or a
// clipboard entry, and the texts of the outcome. The native side fills in the id.
import type { HistoryItem } from "./history-logic";

export interface StagingShelfItem {
  id: string;
  kind: string;
  title: string;
  subtitle: string;
  previewText: string;
  frameId: string;
  filePath: string;
  textContent: string;
  historyId?: string;
  clipboardId?: string;
  byteSize: number;
  createdAt: number;
}

// The fields of a clipboard entry that a shelf item takes.
export interface ShelfClipboardEntry {
  id: string;
  kind: string;
  textContent: string;
  previewText: string;
  imagePath?: string | null;
  frameId: string;
  imageWidth: number;
  imageHeight: number;
  ocrText: string;
  note: string;
}

export const SHELF_TITLE_UNITS = 28;

// The first `units` UTF-16 code units of the text, shortened to a code-point boundary: a lone
// surrogate half is no valid text, and the native side refuses the item that carries one.
export function cutAtCodePoint(text: string, units: number): string {
  if (text.length <= units) return text;
  let end = units;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

function blankItem(now: number): StagingShelfItem {
  return {
    id: "",
    kind: "",
    title: "",
    subtitle: "",
    previewText: "",
    frameId: "",
    filePath: "",
    textContent: "",
    byteSize: 0,
    createdAt: now,
  };
}

export function shelfItemFromHistory(item: HistoryItem, now: number): StagingShelfItem {
  return {
    ...blankItem(now),
    kind: item.kind === "recording" ? "video" : "image",
    title: item.title,
    previewText: item.filePath,
    frameId: item.frameId ?? "",
    filePath: item.filePath,
    textContent: item.ocrPreview ?? "",
    historyId: item.id,
  };
}

export function shelfItemFromClipboardEntry(entry: ShelfClipboardEntry, now: number): StagingShelfItem {
  const image = entry.kind === "image";
  const fallbackTitle = image
    ? `剪贴板图片 ${entry.imageWidth}×${entry.imageHeight}`
    : cutAtCodePoint(entry.previewText, SHELF_TITLE_UNITS);
  return {
    ...blankItem(now),
    kind: image ? "image" : "text",
    title: entry.note !== "" ? entry.note : fallbackTitle,
    previewText: entry.previewText,
    frameId: entry.frameId ?? "",
    filePath: entry.imagePath ?? "",
    textContent: image ? entry.ocrText ?? "" : entry.textContent,
    clipboardId: entry.id,
  };
}

export const shelfAddedFromHistoryText = (title: string, count: number) =>
  `已将「${title}」放入中转暂存篮（共 ${count} 项）`;
export const shelfAddedFromClipboardText = (count: number) => `已放入中转暂存篮（共 ${count} 项）`;
export const shelfAddFailedText = (error: string) => `放入暂存篮失败：${error}`;
