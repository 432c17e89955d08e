// The staging shelf drawer's actions: joining texts, copying paths, the side dock and compare, the
// batch upload and the guide, each reporting in the main window's status line.
import { copyText, errorText, invokeCommand } from "../../client";
import { historyCallbacks } from "./history-wiring";
import type { MainHost } from "./main-state";
import {
  shelfAddedFromClipboardText,
  shelfAddFailedText,
  shelfItemFromClipboardEntry,
  type ShelfClipboardEntry,
  type StagingShelfItem,
} from "./shelf-items";

const filled = (text: string | undefined | null) => (text ?? "").trim();

export const shelfTexts = (items: readonly StagingShelfItem[]) => items.map((i) => filled(i.textContent)).filter((t) => t !== "");
export const shelfPaths = (items: readonly StagingShelfItem[]) => items.map((i) => filled(i.filePath)).filter((p) => p !== "");
export const dockableItems = (items: readonly StagingShelfItem[]) => items.filter((i) => i.kind !== "video");
export const comparableImages = (items: readonly StagingShelfItem[]) =>
  items.filter((i) => i.kind === "image" && (i.historyId || i.clipboardId || i.filePath || i.frameId));
export const historyImages = (items: readonly StagingShelfItem[]) => items.filter((i) => i.kind === "image" && !!i.historyId);
export const hasImage = (items: readonly StagingShelfItem[]) => items.some((i) => i.kind === "image");

export const UPLOAD_NOT_CONFIGURED = "请先在「设置中心 → 云端图床」启用并配置您的图床";

// A batch upload that stops at a failure: the links made before it are still copied, and the
// status line says how many were, ahead of the failure.
export const uploadStoppedText = (uploaded: number, error: string) =>
  uploaded > 0
    ? `已上传 ${uploaded} 张截图并复制其图床链接，后续中断：暂存篮批量上传失败：${error}`
    : `暂存篮批量上传失败：${error}`;

function dockSource(item: StagingShelfItem): Record<string, unknown> | null {
  if (item.historyId) return { sourceKind: "history", sourceId: item.historyId, text: null };
  if (item.clipboardId) return { sourceKind: "clipboard", sourceId: item.clipboardId, text: null };
  if (filled(item.textContent) !== "") return { sourceKind: "text", sourceId: null, text: item.textContent };
  if (item.frameId) return { sourceKind: "frame", sourceId: item.frameId, text: null };
  return null;
}

function compareSource(item: StagingShelfItem | undefined): [string | null, string | null] {
  if (!item) return [null, null];
  if (item.historyId) return ["history", item.historyId];
  if (item.clipboardId) return ["clipboard", item.clipboardId];
  if (item.filePath) return ["file", item.filePath];
  return ["frame", item.frameId];
}

const shelfOf = (host: MainHost) => host.state().shelfItems as StagingShelfItem[];
const replaceShelf = (host: MainHost, shelf: unknown) => host.update({ shelfItems: Array.isArray(shelf) ? shelf : [] });

export async function addClipboardEntryToShelf(host: MainHost, entry: ShelfClipboardEntry): Promise<void> {
  try {
    const shelf = await invokeCommand<unknown[]>("add_to_staging_shelf", { item: shelfItemFromClipboardEntry(entry, Date.now()) });
    if (host.disposed()) return;
    const items = Array.isArray(shelf) ? shelf : [];
    host.update({ shelfItems: items, shelfOpen: true });
    host.showStatus(shelfAddedFromClipboardText(items.length));
  } catch (error) {
    host.showStatus(shelfAddFailedText(errorText(error)));
  }
}

export interface ShelfActions {
  joinTexts(): Promise<void>;
  copyPaths(): Promise<void>;
  sendToDock(): Promise<void>;
  compare(): Promise<void>;
  uploadAll(): Promise<void>;
  exportGuide(): Promise<void>;
  clear(): Promise<void>;
  remove(itemId: string): Promise<void>;
}

// Copies, clearing and removing are not caught: a failure leaves the shelf as it was, and the
// drawer shows nothing of it.
export function shelfActions(host: MainHost): ShelfActions {
  return {
    joinTexts: async () => {
      const texts = shelfTexts(shelfOf(host));
      if (texts.length === 0) return host.showStatus("暂存篮中没有可合并复制的文本内容");
      await copyText(texts.join("\n\n"));
      host.showStatus(`已合并复制暂存篮中的 ${texts.length} 段文本`);
    },
    copyPaths: async () => {
      const paths = shelfPaths(shelfOf(host));
      if (paths.length === 0) return host.showStatus("暂存篮中没有带本地路径的素材文件");
      await copyText(paths.join("\n"));
      host.showStatus(`已复制 ${paths.length} 个素材本地路径`);
    },
    sendToDock: async () => {
      const items = dockableItems(shelfOf(host));
      if (items.length === 0) return host.showStatus("暂存篮中没有可放入侧边分屏栏的图片或文本素材");
      let sent = 0;
      for (const item of items) {
        const source = dockSource(item);
        if (!source) continue;
        try {
          await invokeCommand("add_item_to_split_dock", source);
          sent += 1;
        } catch (error) {
          const text = errorText(error);
          return host.showStatus(sent > 0 ? `已送入 ${sent} 项，后续中断：${text}` : text);
        }
      }
      if (sent > 0) host.showStatus(`已将暂存篮中的 ${sent} 项素材送入侧边分屏停靠栏`);
    },
    compare: async () => {
      const images = comparableImages(shelfOf(host));
      if (images.length === 0) return host.showStatus("暂存篮中没有可用于双图对比的图片素材");
      const [leftSourceKind, leftSourceId] = compareSource(images[0]);
      const [rightSourceKind, rightSourceId] = compareSource(images[1]);
      try {
        await invokeCommand("open_split_compare", { leftSourceKind, leftSourceId, rightSourceKind, rightSourceId, mode: "curtain" });
      } catch (error) {
        host.showStatus(`打开双图对比失败：${errorText(error)}`);
      }
    },
    uploadAll: async () => {
      if (host.state().shelfUploading) return;
      const images = historyImages(shelfOf(host));
      if (images.length === 0) return host.showStatus("暂存篮中没有可上传的截图历史记录");
      const upload = host.state().settings.imageUpload;
      if (!upload?.enabled || upload.provider === "none") {
        host.update({ activeTab: "settings" });
        return host.showStatus(UPLOAD_NOT_CONFIGURED);
      }
      host.update({ shelfUploading: true });
      const links: string[] = [];
      let failure: { error: unknown } | null = null;
      try {
        for (const item of images) {
          const result = await invokeCommand<{ formattedLink?: string; url?: string }>("upload_history_item", {
            historyId: item.historyId,
          });
          const link = result?.formattedLink || result?.url || "";
          if (link !== "") links.push(link);
        }
      } catch (error) {
        failure = { error };
      }
      try {
        // The links already made stay usable: they are copied also when a later upload failed.
        if (links.length > 0) await copyText(links.join("\n"));
        if (failure) host.showStatus(uploadStoppedText(links.length, errorText(failure.error)));
        else if (links.length > 0) host.showStatus(`已批量上传 ${links.length} 张截图并复制全部图床链接！`);
      } catch (error) {
        host.showStatus(`暂存篮批量上传失败：${errorText(error)}`);
      } finally {
        host.update({ shelfUploading: false });
      }
    },
    exportGuide: async () => {
      const images = historyImages(shelfOf(host));
      if (images.length === 0) return host.showStatus("请先从历史记录将至少 1 张截图加入暂存篮再导出图文手册");
      await historyCallbacks(host).onExportGuide({
        title: "暂存篮素材图文操作手册",
        subtitle: `由中转暂存篮 ${images.length} 张关键截图自动汇总`,
        format: "html",
        uploadImages: false,
        steps: images.map((item, i) => ({
          historyId: item.historyId ?? "",
          title: `步骤 ${i + 1}：${item.title}`,
          note: item.textContent ?? "",
        })),
      });
    },
    clear: async () => {
      replaceShelf(host, await invokeCommand<unknown[]>("clear_staging_shelf", {}));
      host.showStatus("已清空跨模块中转暂存篮");
    },
    remove: async (itemId) => {
      replaceShelf(host, await invokeCommand<unknown[]>("remove_from_staging_shelf", { itemId }));
    },
  };
}
