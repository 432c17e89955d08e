// The main window's side of the history tab: each wish of the tab becomes its commands, the lists
// read again afterwards and the status line's text. Busy flags live in the main window's state.
import { askSavePath, errorText, formatFileName, invokeCommand, pickFolder } from "../../client";
import { listHistory, listPins } from "../../client/commands/mainui";
import {
  clearReport,
  folderExportReport,
  indexReport,
  stitchExtension,
  uploadReport,
  type HistoryItem,
  type HistorySearchResult,
} from "./history-logic";
import type { MainHost } from "./main-state";
import { shelfAddedFromHistoryText, shelfAddFailedText, shelfItemFromHistory } from "./shelf-items";

export interface HistoryBusy {
  stitching: boolean;
  exportingPdf: boolean;
  indexingOcr: boolean;
  exportingGuide: boolean;
  uploadingId: string | null;
}

export function initialHistoryBusy(): HistoryBusy {
  return { stitching: false, exportingPdf: false, indexingOcr: false, exportingGuide: false, uploadingId: null };
}

export interface GuideRequest {
  title: string;
  subtitle: string;
  format: string;
  uploadImages: boolean;
  steps: Array<{ historyId: string; frameId?: string; title: string; note: string }>;
}

export interface HistoryCallbacks {
  onOpenLocalImage(): Promise<void>;
  onCopyItem(item: HistoryItem): Promise<void>;
  onPinItem(item: HistoryItem): Promise<void>;
  onOcrItem(item: HistoryItem): Promise<void>;
  onUploadItem(item: HistoryItem): Promise<void>;
  onAddToShelf(item: HistoryItem): Promise<void>;
  onOpenVideoStudio(item: HistoryItem): Promise<void>;
  onReAnnotateItem(item: HistoryItem): Promise<void>;
  onEditPhotoItem(item: HistoryItem): Promise<void>;
  onDeleteItem(item: HistoryItem): Promise<void>;
  onDeleteItemsBatch(ids: string[]): Promise<boolean>;
  onClearAll(): Promise<void>;
  onToggleStar(item: HistoryItem): Promise<void>;
  onRenameItem(item: HistoryItem, title: string): Promise<boolean>;
  onRevealItem(item: HistoryItem): Promise<void>;
  onExportItems(ids: string[]): Promise<boolean>;
  onMultiStitch(ids: string[], direction: string, gapPx: number): Promise<boolean>;
  onExportPdf(ids: string[], pageSizeMode: string): Promise<boolean>;
  onSearchHistory(query: string, kind: string | null): Promise<HistorySearchResult[]>;
  onBatchIndexOcr(): Promise<void>;
  onExportGuide(request: GuideRequest): Promise<boolean>;
  onStartSopRecording(): Promise<void>;
  onDockItems(items: HistoryItem[]): Promise<void>;
  onCompareItems(items: HistoryItem[]): Promise<void>;
  // The tab opened the guide of a finished step recording: it is not offered again.
  onSopGuideTaken(nonce: number): void;
}

function replaceItem(host: MainHost, next: HistoryItem): void {
  host.update((s) => ({ historyItems: s.historyItems.map((i) => ((i as HistoryItem).id === next.id ? next : i)) }));
}

async function reloadHistory(host: MainHost): Promise<HistoryItem[]> {
  try {
    const items = (await listHistory()) as HistoryItem[];
    if (!host.disposed()) host.update({ historyItems: items });
    return items;
  } catch {
    return host.state().historyItems as HistoryItem[];
  }
}

async function reloadPins(host: MainHost): Promise<void> {
  try {
    const pins = await listPins();
    if (!host.disposed()) host.update({ pins });
  } catch {
    // keep the list
  }
}

function setBusy(host: MainHost, patch: Partial<HistoryBusy>): void {
  host.update((s) => ({ historyBusy: { ...s.historyBusy, ...patch } }));
}

// Runs one action and shows its message, or its error.
async function report(host: MainHost, work: () => Promise<string | void>): Promise<void> {
  try {
    const message = await work();
    if (message) host.showStatus(message);
  } catch (error) {
    host.showStatus(errorText(error));
  }
}

// undefined: no question asked (the command picks its own target); null: the user cancelled.
function askTarget(host: MainHost, type: string, extension: string, filterName: string) {
  const settings = host.state().settings;
  return askSavePath(settings.autoSaveToDownloadDir, formatFileName(settings.filenameTemplate ?? "", type), extension, filterName);
}

export function historyCallbacks(host: MainHost): HistoryCallbacks {
  return {
    onSopGuideTaken: (nonce) =>
      host.update((s) => (s.pendingSopGuide?.nonce === nonce ? { pendingSopGuide: null } : {})),
    onOpenLocalImage: () => host.openLocalImage(),
    onCopyItem: (item) =>
      report(host, async () => {
        await invokeCommand("copy_history_item", { historyId: item.id });
        return "已复制到剪贴板";
      }),
    onPinItem: (item) =>
      report(host, async () => {
        await invokeCommand("pin_history_item", { historyId: item.id });
        await reloadPins(host);
        return "已创建置顶贴图";
      }),
    onOcrItem: (item) =>
      report(host, async () => {
        if (item.frameId) await invokeCommand("run_ocr_on_frame", { frameId: item.frameId });
        else await invokeCommand("re_edit_history_item", { historyId: item.id });
      }),
    onUploadItem: async (item) => {
      if (host.state().historyBusy.uploadingId !== null) return;
      setBusy(host, { uploadingId: item.id });
      try {
        const result = await invokeCommand<{ format?: string }>("upload_history_item", { historyId: item.id });
        host.showStatus(uploadReport(result?.format ?? ""));
      } catch (error) {
        host.showStatus(`上传云盘 / NAS 失败：${errorText(error)}`);
      } finally {
        setBusy(host, { uploadingId: null });
      }
    },
    onAddToShelf: async (item) => {
      try {
        const shelf = await invokeCommand<unknown[]>("add_to_staging_shelf", {
          item: shelfItemFromHistory(item, Date.now()),
        });
        if (host.disposed()) return;
        const items = Array.isArray(shelf) ? shelf : [];
        host.update({ shelfItems: items, shelfOpen: true });
        host.showStatus(shelfAddedFromHistoryText(item.title, items.length));
      } catch (error) {
        host.showStatus(shelfAddFailedText(errorText(error)));
      }
    },
    onOpenVideoStudio: (item) =>
      report(host, async () => {
        await invokeCommand("open_video_export_studio", { videoPath: item.filePath });
      }),
    onReAnnotateItem: (item) =>
      report(host, async () => {
        await invokeCommand("re_edit_history_item", { historyId: item.id });
      }),
    onEditPhotoItem: (item) =>
      report(host, async () => {
        await invokeCommand("open_history_item_in_photo_editor", { historyId: item.id });
      }),
    // Not caught: the card shows the failure itself.
    onDeleteItem: async (item) => {
      await invokeCommand("delete_history_item", { historyId: item.id });
      await reloadHistory(host);
      host.showStatus("已删除记录");
    },
    onDeleteItemsBatch: async (ids) => {
      try {
        const count = await invokeCommand<number>("delete_history_items_batch", { historyIds: ids });
        await reloadHistory(host);
        host.showStatus(`已批量删除 ${count} 条历史记录`);
        return true;
      } catch (error) {
        host.showStatus(`批量删除失败：${errorText(error)}`);
        return false;
      }
    },
    onClearAll: () =>
      report(host, async () => {
        const removed = await invokeCommand<number>("clear_all_history", {});
        const items = await reloadHistory(host);
        return clearReport(removed, items.length);
      }),
    onToggleStar: (item) =>
      report(host, async () => {
        const next = await invokeCommand<HistoryItem>("toggle_history_item_starred", {
          historyId: item.id,
          starred: !item.starred,
        });
        replaceItem(host, next);
        return next.starred ? "已收藏，自动清理和清空历史都会保留它" : "已取消收藏";
      }),
    onRenameItem: async (item, title) => {
      try {
        const next = await invokeCommand<HistoryItem>("rename_history_item", { historyId: item.id, title });
        replaceItem(host, next);
        return true;
      } catch (error) {
        host.showStatus(`重命名失败：${errorText(error)}`);
        return false;
      }
    },
    onRevealItem: (item) =>
      report(host, async () => {
        await invokeCommand("reveal_history_item_in_folder", { historyId: item.id });
      }),
    onExportItems: async (ids) => {
      let folder: string | null;
      try {
        folder = await pickFolder("选择导出文件夹");
      } catch (error) {
        host.showStatus(`打开目录选择器失败：${errorText(error)}`);
        return false;
      }
      if (!folder) return false;
      try {
        const result = await invokeCommand<{ exported: number; failed: number; targetDir: string }>(
          "export_history_items_to_folder",
          { historyIds: ids, targetDir: folder },
        );
        host.showStatus(folderExportReport(result));
        return true;
      } catch (error) {
        host.showStatus(`导出失败：${errorText(error)}`);
        return false;
      }
    },
    onMultiStitch: async (ids, direction, gapPx) => {
      setBusy(host, { stitching: true });
      try {
        const extension = stitchExtension(host.state().settings.exportFormat);
        const target = await askTarget(host, "stitch", extension, `${extension.toUpperCase()} 拼图`);
        if (target === null) return false;
        const result = await invokeCommand<{ message?: string }>("stitch_history_items", {
          historyIds: ids,
          options: { direction, gapPx, paddingPx: 16, cornerRadiusPx: 10, backgroundColor: "#F8FAFC" },
          action: "save",
          targetPath: target ?? null,
        });
        host.showStatus(result?.message || "多图拼图已生成");
        await reloadHistory(host);
        return true;
      } catch (error) {
        host.showStatus(errorText(error));
        return false;
      } finally {
        setBusy(host, { stitching: false });
      }
    },
    onExportPdf: async (ids, pageSizeMode) => {
      setBusy(host, { exportingPdf: true });
      try {
        const target = await askTarget(host, "export", "pdf", "PDF 文档");
        if (target === null) return false;
        const path = await invokeCommand<string>("export_history_to_pdf", {
          historyIds: ids,
          pageSizeMode,
          targetPath: target ?? null,
        });
        host.showStatus(`已合并导出 ${ids.length} 页 PDF 至 ${path}`);
        return true;
      } catch (error) {
        host.showStatus(`导出 PDF 失败：${errorText(error)}`);
        return false;
      } finally {
        setBusy(host, { exportingPdf: false });
      }
    },
    onSearchHistory: (query, kind) => invokeCommand<HistorySearchResult[]>("search_history", { query, kind }),
    onBatchIndexOcr: async () => {
      if (host.state().historyBusy.indexingOcr) return;
      setBusy(host, { indexingOcr: true });
      try {
        const r = await invokeCommand<{ indexedCount: number; failedCount: number; totalIndexed: number }>(
          "index_history_ocr_batch",
          { maxItems: 50 },
        );
        await reloadHistory(host);
        host.showStatus(indexReport(r));
      } catch (error) {
        host.showStatus(errorText(error));
      } finally {
        setBusy(host, { indexingOcr: false });
      }
    },
    onExportGuide: async (request) => {
      if (host.state().historyBusy.exportingGuide) return false;
      setBusy(host, { exportingGuide: true });
      try {
        const extension =
          request.format === "markdown" ? "md" : request.format === "long_image" ? "png" : request.format;
        const filter =
          request.format === "html"
            ? "HTML 操作手册"
            : request.format === "markdown"
              ? "Markdown 操作手册"
              : request.format === "long_image"
                ? "竖版长图 SOP 手册"
                : "PDF 操作手册";
        const target = await askTarget(host, "guide", extension, filter);
        if (target === null) return false;
        const result = await invokeCommand<{ stepCount: number; outputPath: string }>("export_operation_guide", {
          request: { ...request, targetPath: target ?? null },
        });
        host.showStatus(`📘 已生成 ${result.stepCount} 步图文操作手册至 ${result.outputPath}`);
        return true;
      } catch (error) {
        host.showStatus(`生成操作手册失败：${errorText(error)}`);
        return false;
      } finally {
        setBusy(host, { exportingGuide: false });
      }
    },
    onStartSopRecording: () =>
      report(host, async () => {
        await invokeCommand("start_sop_recording", { title: null, captureActiveWindow: true });
      }),
    onDockItems: (items) =>
      report(host, async () => {
        for (const item of items)
          await invokeCommand("add_item_to_split_dock", { sourceKind: "history", sourceId: item.id });
        return `已将 ${items.length} 张截图加入侧边分屏停靠栏`;
      }),
    onCompareItems: (items) =>
      report(host, async () => {
        await invokeCommand("open_split_compare", {
          leftSourceKind: items[0] ? "history" : null,
          leftSourceId: items[0]?.id ?? null,
          rightSourceKind: items[1] ? "history" : null,
          rightSourceId: items[1]?.id ?? null,
          mode: "curtain",
        });
      }),
  };
}
