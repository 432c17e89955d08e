// The clipboard tab's rules without the page: which entries show, how a card and the strips read,
// and the texts of the outcomes. The tab, its wiring and their tests share them.
import { formatByteSize } from "../../client";
import type { ClipboardQueueStatus } from "../../client/commands/mainui";
import type { ImageUploadConfig } from "../../client/types";
import type { ClipboardEntryRow } from "../clipboard/clipboard-keys";

export interface ClipboardEntry extends ClipboardEntryRow {
  imagePath?: string | null;
  byteSize: number;
  charCount: number;
  lineCount: number;
  sourceTitle: string;
  expiresAt?: number | null;
  createdAt: number;
  updatedAt: number;
  copyCount: number;
}

export type KindFilter = "all" | "text" | "image" | "link" | "color" | "code";

export interface ClipboardFilter {
  query: string;
  kind: string | null;
  pinnedOnly: boolean;
  sourceApp: string | null;
}

export const KIND_CHIPS: ReadonlyArray<{ id: KindFilter; label: string }> = [
  { id: "all", label: "全部" },
  { id: "text", label: "文本" },
  { id: "image", label: "图片" },
  { id: "link", label: "链接" },
  { id: "color", label: "色值" },
  { id: "code", label: "代码" },
];

const KIND_BADGES: Readonly<Record<string, string>> = { text: "文本", image: "图片", link: "链接", color: "色值", code: "代码" };

export const PAGE_SIZE = 60;
export const SEARCH_DELAY_MS = 100;
export const QUEUE_CHIP_CHARS = 26;

export const TRANSFORMS: ReadonlyArray<{ id: string; label: string }> = [
  { id: "pdf_merge_lines", label: "PDF 去断行" },
  { id: "json_pretty", label: "JSON 美化" },
  { id: "json_minify", label: "JSON 压缩" },
  { id: "remove_empty_lines", label: "去除空行" },
  { id: "base64_decode", label: "Base64 解码" },
  { id: "base64_encode", label: "Base64 编码" },
  { id: "timestamp_convert", label: "时间戳互转" },
  { id: "uppercase", label: "转大写" },
  { id: "lowercase", label: "转小写" },
];

export const SNIPPET_VARIABLES = ["{{date}}", "{{time}}", "{{datetime}}", "{{weekday}}"] as const;

export function kindBadge(kind: string): string {
  return KIND_BADGES[kind] ?? "文本";
}

// The filter the tab asks the command with: the trimmed query, no kind for "all".
export function commandFilter(query: string, kind: KindFilter, pinnedOnly: boolean, sourceApp: string | null): ClipboardFilter {
  return { query: query.trim(), kind: kind === "all" ? null : kind, pinnedOnly, sourceApp };
}

// Whether the tab asks the command (which also knows pinyin initials) rather than filtering itself.
export function asksCommand(filter: ClipboardFilter): boolean {
  return filter.query !== "" || filter.sourceApp !== null;
}

// What of the entry list makes an earlier answer stale.
export function searchListKey(entries: readonly ClipboardEntry[]): string {
  return entries.map((e) => `${e.id}|${e.pinned}|${e.createdAt}|${(e.note ?? "").length}|${(e.ocrText ?? "").length}`).join(";");
}

function haystack(e: ClipboardEntry): string {
  return [e.textContent, e.previewText, e.note, e.colorHex ?? "", e.ocrText, e.sourceApp].join(" ").toLowerCase();
}

// The entries shown: the command's answer when there is one, else the list filtered here.
export function shownEntries(
  entries: readonly ClipboardEntry[],
  filter: ClipboardFilter,
  answer: readonly ClipboardEntry[] | null,
): readonly ClipboardEntry[] {
  if (answer) return answer;
  const words = filter.query.toLowerCase().split(/\s+/).filter((w) => w !== "");
  const source = filter.sourceApp?.toLowerCase() ?? null;
  return entries.filter((e) => {
    if (filter.pinnedOnly && !e.pinned) return false;
    if (filter.kind !== null && e.kind !== filter.kind) return false;
    if (source !== null && (e.sourceApp ?? "").trim().toLowerCase() !== source) return false;
    if (words.length === 0) return true;
    const text = haystack(e);
    return words.every((w) => text.includes(w));
  });
}

// The distinct trimmed source applications, sorted.
export function sourceApps(entries: readonly ClipboardEntry[]): string[] {
  const names = new Set<string>();
  for (const e of entries) {
    const name = (e.sourceApp ?? "").trim();
    if (name !== "") names.add(name);
  }
  return [...names].sort();
}

// `syncsToCloud`: new entries go up by themselves, so the strip must not promise they never do.
export function statusText(status: ClipboardQueueStatus, syncsToCloud = false): string {
  if (!status.enabled) return "剪贴板历史已关闭（可在设置中心重新开启）";
  if (status.paused) return "已暂停监听（复制密码等敏感内容不会被记录）";
  return syncsToCloud ? "离线监听运行中（免锁低功耗）" : "离线监听运行中（免锁低功耗，绝不上传云端）";
}

// Whether the clipboard syncs itself to the cloud / NAS after each new entry, as the program decides.
export function clipboardSyncsToCloud(upload: ImageUploadConfig | undefined): boolean {
  return (
    upload?.enabled === true &&
    upload.autoSyncClipboard === true &&
    (upload.provider === "webdav" || upload.provider === "s3_compatible")
  );
}

// The counts after the strip's text.
export function statusCounts(status: ClipboardQueueStatus): string[] {
  const parts = [`共 ${status.totalItems} / ${status.maxItems} 条`, `收藏 ${status.pinnedItems} 条`];
  if (status.autoBurnSeconds > 0) parts.push(`敏感 ${Math.round(status.autoBurnSeconds / 60)}分焚毁`);
  return parts;
}

export function queueChipLabel(entry: ClipboardEntry): string {
  if (entry.kind === "image") return `[图 ${entry.imageWidth}×${entry.imageHeight}]`;
  return Array.from(entry.previewText ?? "").slice(0, QUEUE_CHIP_CHARS).join("");
}

// "· 42秒后焚毁" below a minute, else whole minutes rounded up; null without an expiry.
export function burnText(expiresAt: number | null | undefined, now: number): string | null {
  if (expiresAt === null || expiresAt === undefined) return null;
  const seconds = Math.max(0, Math.ceil((expiresAt - now) / 1000));
  if (seconds < 60) return `· ${seconds}秒后焚毁`;
  return `· ${Math.ceil(seconds / 60)}分钟后焚毁`;
}

export function sensitiveTag(entry: ClipboardEntry, now: number): string | null {
  if (!entry.isSensitive) return null;
  const burn = burnText(entry.expiresAt, now);
  const label = `🔒 ${entry.sensitiveLabel || "敏感内容"}`;
  return burn === null ? label : `${label} ${burn}`;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function ageText(updatedAt: number, now: number): string {
  const seconds = Math.floor((now - updatedAt) / 1000);
  if (seconds < 60) return "刚刚";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} 分钟前`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} 小时前`;
  const d = new Date(updatedAt);
  return `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function cardMeta(entry: ClipboardEntry, now: number): string[] {
  const parts =
    entry.kind === "image"
      ? [`${entry.imageWidth}×${entry.imageHeight}`, formatByteSize(entry.byteSize)]
      : [`${entry.charCount} 字`, ...(entry.lineCount > 1 ? [`· ${entry.lineCount} 行`] : [])];
  if (entry.copyCount > 1) parts.push(`· ${entry.copyCount}次`);
  parts.push(ageText(entry.updatedAt, now));
  return parts;
}

export function toggleSelection(selection: readonly string[], id: string): string[] {
  return selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id];
}

// The custom terms typed into the vault's editor: split at commas, semicolons (either width) and
// line breaks, trimmed, pieces under two characters dropped.
export function parseVaultTerms(text: string): string[] {
  return text
    .split(/[,，;；\r\n]/)
    .map((t) => t.trim())
    .filter((t) => Array.from(t).length >= 2);
}

export const vaultTermsText = (terms: readonly string[]) => terms.join("，");

export const anonymizeReport = (count: number) =>
  count > 0 ? `已替换 ${count} 处敏感信息为占位符并写入剪贴板` : "未检测到匹配的敏感字段（可添加自定义人名/公司名）";
export const restoreReport = (count: number) =>
  count > 0 ? `已本地还原 ${count} 处占位符并写入剪贴板（零落盘留痕）` : "当前剪贴板中未匹配到可还原的占位符";

export const queueModeReport = (enabled: boolean) =>
  enabled ? "已开启队列录制模式（后续复制自动入队，Ctrl+Alt+V 依次出队）" : "已关闭队列录制模式";
export const pausedReport = (paused: boolean) => (paused ? "已暂停剪贴板后台监听（隐私模式）" : "已恢复剪贴板后台自动记录");
export const enqueuedReport = (count: number) => `已将 ${count} 条记录加入顺序粘贴队列`;

// What "清空未收藏" asks before it deletes.
export const clearUnpinnedQuestion = (count: number) => `确认清空 ${count} 条未收藏的剪贴板记录？`;
