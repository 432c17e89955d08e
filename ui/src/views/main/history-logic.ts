// The history tab's rules without the page: which cards show in which order, how a card reads,
// the selection and the texts of its outcomes. The tab and its tests share them.
import { formatByteSize } from "../../client";

export interface HistoryItem {
  id: string;
  frameId: string;
  filePath: string;
  title: string;
  kind: string;
  width: number;
  height: number;
  createdAt: number;
  fileSizeBytes: number;
  ocrPreview: string;
  ocrFullText?: string;
  ocrIndexed: boolean;
  thumbnailPath?: string | null;
  starred: boolean;
}

export interface HistorySearchResult {
  item: HistoryItem;
  score: number;
  snippet: string;
}

export type HistoryFilter = "all" | "starred" | "screenshot" | "long_screenshot" | "gif" | "ocr" | "recording";

export const FILTER_CHIPS: ReadonlyArray<{ id: HistoryFilter; label: string }> = [
  { id: "all", label: "全部" },
  { id: "starred", label: "★ 收藏" },
  { id: "screenshot", label: "截图" },
  { id: "long_screenshot", label: "长截图" },
  { id: "gif", label: "GIF 动图" },
  { id: "ocr", label: "OCR 识字" },
  { id: "recording", label: "高清录屏" },
];

export const PAGE_SIZE = 60;
export const MAX_SELECTION = 200;
export const ARM_MS = 4000;
export const SEARCH_DELAY_MS = 150;
export const TITLE_MAX_CHARS = 120;

const KIND_PILLS: Readonly<Record<string, string>> = {
  screenshot: "截图",
  long_screenshot: "长截图",
  gif: "GIF",
  ocr: "OCR",
  recording: "MP4 录屏",
};

export function isImageItem(item: HistoryItem): boolean {
  return item.kind === "screenshot" || item.kind === "long_screenshot" || item.kind === "ocr";
}

export function isIndexed(item: HistoryItem): boolean {
  return item.ocrIndexed || (item.ocrPreview ?? "") !== "";
}

export function kindPill(kind: string): string {
  return KIND_PILLS[kind] ?? "截图";
}

export function placeholderIcon(kind: string): string {
  if (kind === "recording") return "🎬";
  if (kind === "gif") return "🎞";
  return "🖼";
}

export function chipLabel(chip: { id: HistoryFilter; label: string }, starredCount: number): string {
  return chip.id === "starred" && starredCount > 0 ? `${chip.label} (${starredCount})` : chip.label;
}

// The header's subtitle.
export function historySubtitle(items: HistoryItem[]): string {
  let text = `共 ${items.length} 条本地记录（支持最多 1,000 条） · 全部存储于您的本机目录 `;
  const images = items.filter(isImageItem);
  if (images.length > 0) text += `· 文字索引 ${images.filter(isIndexed).length}/${images.length}`;
  return text;
}

export interface IndexButton {
  label: string;
  disabled: boolean;
}

export function indexButton(items: HistoryItem[], running: boolean): IndexButton | null {
  const images = items.filter(isImageItem);
  if (images.length === 0) return null;
  const missing = images.length - images.filter(isIndexed).length;
  const label = running ? "正在建立索引…" : missing === 0 ? "文字索引已就绪" : ` 批量建立文字索引 (${missing})`;
  return { label, disabled: running || missing === 0 };
}

export function indexReport(r: { indexedCount: number; failedCount: number; totalIndexed: number }): string {
  const note = r.failedCount > 0 ? `，${r.failedCount} 张无法识别已跳过` : "";
  if (r.indexedCount > 0) return `已为 ${r.indexedCount} 张截图建立文字索引（累计已索引 ${r.totalIndexed} 张${note}）`;
  if (r.failedCount > 0) return `本次没有新建索引${note}（累计已索引 ${r.totalIndexed} 张）`;
  return `所有历史截图文字索引已就绪（共 ${r.totalIndexed} 张）`;
}

export function clearReport(removed: number, kept: number): string {
  return kept > 0 ? `已清理 ${removed} 条历史记录，保留 ${kept} 条收藏` : `已清理 ${removed} 条历史记录`;
}

export function folderExportReport(r: { exported: number; failed: number; targetDir: string }): string {
  return r.failed > 0
    ? `已导出 ${r.exported} 个文件，${r.failed} 个原文件已不存在`
    : `已导出 ${r.exported} 个文件到 ${r.targetDir}`;
}

export function uploadReport(format: string): string {
  const form = format === "markdown" ? "Markdown" : format === "html" ? "HTML" : "直链";
  return `☁ 已上传至云盘 / NAS 并复制 ${form} 链接`;
}

// The kind sent with a search: none for "all" and "starred".
export function searchKind(filter: HistoryFilter): string | null {
  return filter === "all" || filter === "starred" ? null : filter;
}

function passesFilter(item: HistoryItem, filter: HistoryFilter): boolean {
  if (filter === "all") return true;
  if (filter === "starred") return item.starred;
  return item.kind === filter;
}

export interface ShownCard {
  item: HistoryItem;
  snippet: string;
}

// The cards in the order drawn: the search answer's order while one is there for a query,
// else the list order filtered by a plain lower-cased substring test.
export function shownCards(
  items: HistoryItem[],
  filter: HistoryFilter,
  query: string,
  answer: HistorySearchResult[] | null,
): ShownCard[] {
  const q = query.trim();
  if (q !== "" && answer) {
    const byId = new Map(items.map((i) => [i.id, i]));
    const cards: ShownCard[] = [];
    for (const result of answer) {
      const item = byId.get(result.item.id);
      if (!item || (filter === "starred" && !item.starred)) continue;
      cards.push({ item, snippet: result.snippet || item.ocrPreview });
    }
    return cards;
  }
  const needle = q.toLowerCase();
  return items
    .filter((item) => passesFilter(item, filter))
    .filter(
      (item) =>
        needle === "" ||
        [item.title, item.filePath, item.ocrPreview, item.ocrFullText ?? ""].join(" ").toLowerCase().includes(needle),
    )
    .map((item) => ({ item, snippet: item.ocrPreview }));
}

// What changes of the list restart the search: ids and the recognised text's state.
export function searchListKey(items: HistoryItem[]): string {
  return items.map((i) => `${i.id}:${i.ocrIndexed ? 1 : 0}:${(i.ocrPreview ?? "").length}`).join("|");
}

export interface SnippetPart {
  text: string;
  hit: boolean;
}

// The snippet cut into plain and marked parts: every case-insensitive occurrence of a query
// word, longer words tried first.
export function markSnippet(text: string, query: string): SnippetPart[] {
  const words = [...new Set(query.trim().split(/\s+/).filter((w) => w !== ""))].sort((a, b) => b.length - a.length);
  if (words.length === 0 || text === "") return text === "" ? [] : [{ text, hit: false }];
  const escaped = words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  const pattern = new RegExp(`(${escaped.join("|")})`, "gi");
  const parts: SnippetPart[] = [];
  let last = 0;
  for (const m of text.matchAll(pattern)) {
    const at = m.index ?? 0;
    if (at > last) parts.push({ text: text.slice(last, at), hit: false });
    parts.push({ text: m[0], hit: true });
    last = at + m[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), hit: false });
  return parts;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

// "{width}×{height}", the size, and the local month-day and time.
export function cardMeta(item: HistoryItem): string[] {
  const at = new Date(item.createdAt);
  const when = `${pad2(at.getMonth() + 1)}-${pad2(at.getDate())} ${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
  return [`${item.width}×${item.height}`, formatByteSize(item.fileSizeBytes), when];
}

// Adds or removes one id; a 201st is ignored.
export function toggleSelection(selection: string[], id: string): string[] {
  if (selection.includes(id)) return selection.filter((s) => s !== id);
  if (selection.length >= MAX_SELECTION) return selection;
  return [...selection, id];
}

// "全选当前": the first 200 shown, or nothing when all of those are selected already.
export function selectAllShown(selection: string[], shown: ShownCard[]): string[] {
  const first = shown.slice(0, MAX_SELECTION).map((c) => c.item.id);
  const all = first.length > 0 && first.every((id) => selection.includes(id));
  return all ? [] : first;
}

export function allShownSelected(selection: string[], shown: ShownCard[]): boolean {
  const first = shown.slice(0, MAX_SELECTION).map((c) => c.item.id);
  return first.length > 0 && first.every((id) => selection.includes(id));
}

// The selected image items in selection order.
export function selectedImages(items: HistoryItem[], selection: string[]): HistoryItem[] {
  const byId = new Map(items.map((i) => [i.id, i]));
  return selection.map((id) => byId.get(id)).filter((i): i is HistoryItem => i !== undefined && isImageItem(i));
}

export interface BarState {
  stitchEnabled: boolean;
  pdfEnabled: boolean;
  guideEnabled: boolean;
  compareEnabled: boolean;
  dockEnabled: boolean;
}

export function barState(images: number): BarState {
  return {
    stitchEnabled: images >= 2 && images <= 6,
    pdfEnabled: images >= 1 && images <= 50,
    guideEnabled: images >= 1 && images <= 50,
    compareEnabled: images === 1 || images === 2,
    dockEnabled: images >= 1,
  };
}

// The extension of a stitch: the export format, "jpg" for "jpeg".
export function stitchExtension(exportFormat: string): string {
  const format = (exportFormat || "png").toLowerCase();
  return format === "jpeg" ? "jpg" : format;
}

// The edited title to save, or null when the editor only closes.
export function titleToSave(edited: string, current: string): string | null {
  const trimmed = edited.trim();
  return trimmed === "" || trimmed === current ? null : trimmed;
}

export function localDate(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

export interface GuideStep {
  historyId: string;
  frameId: string;
  width: number;
  height: number;
  title: string;
  note: string;
}

export function guideSteps(images: HistoryItem[]): GuideStep[] {
  return images.map((item, i) => ({
    historyId: item.id,
    frameId: item.frameId,
    width: item.width,
    height: item.height,
    title: item.title.trim() || `步骤 ${i + 1}`,
    note: (item.ocrPreview ?? "").trim().slice(0, 180),
  }));
}
