// The main window's side of the clipboard tab: each wish of the tab becomes its commands, the
// lists read again afterwards and the status line's text.
import { errorText, invokeCommand, openExternalUrl } from "../../client";
import { getClipboardQueue, getClipboardStatus, listClipboardEntries, listPins, type ClipboardQueueStatus } from "../../client/commands/mainui";
import { enqueuedReport, pausedReport, queueModeReport, type ClipboardEntry, type ClipboardFilter } from "./clipboard-logic";
import type { MainHost, MainState } from "./main-state";
import { addClipboardEntryToShelf } from "./shelf-wiring";

export interface ClipboardCallbacks {
  onSearch(filter: ClipboardFilter): Promise<ClipboardEntry[]>;
  onCopy(entry: ClipboardEntry, plainText?: boolean): Promise<void>;
  onTransformCopy(entry: ClipboardEntry, transform: string): Promise<void>;
  onMergeCopy(entryIds: string[], separator: string): Promise<void>;
  onToggleQueueMode(enabled: boolean): Promise<void>;
  onEnqueueEntries(entryIds: string[]): Promise<void>;
  onRemoveQueueItem(entryId: string): Promise<void>;
  onClearQueue(): Promise<void>;
  onPopQueueNext(): Promise<void>;
  onSendToTeleprompter(entry: ClipboardEntry): Promise<void>;
  onAddToShelf(entry: ClipboardEntry): Promise<void>;
  onPin(entry: ClipboardEntry): Promise<void>;
  onReAnnotate(entry: ClipboardEntry): Promise<void>;
  onTogglePinned(entry: ClipboardEntry): Promise<void>;
  // Answers whether the change was stored, so that the editor closes only then.
  onUpdateNote(entryId: string, note: string, textContent: string | null): Promise<boolean>;
  onAddSnippet(text: string, note: string, pinned: boolean): Promise<boolean>;
  onDelete(entry: ClipboardEntry): Promise<void>;
  onClearUnpinned(): Promise<void>;
  onTogglePaused(paused: boolean): Promise<void>;
  onOpenPopup(): Promise<void>;
  onSendToSplitDock(entry: ClipboardEntry): Promise<void>;
  onCompareEntry(entry: ClipboardEntry): Promise<void>;
  onBulkSendToSplitDock(entryIds: string[]): Promise<void>;
  onOpenUrl(url: string): Promise<void>;
}

async function reload<K extends keyof MainState>(host: MainHost, key: K, read: () => Promise<unknown>): Promise<void> {
  try {
    const value = await read();
    if (!host.disposed()) host.update({ [key]: value } as Partial<MainState>);
  } catch {
    // keep the list
  }
}

const reloadEntries = (host: MainHost) => reload(host, "clipboardEntries", listClipboardEntries);
const reloadStatus = (host: MainHost) => reload(host, "clipboardStatus", getClipboardStatus);
const reloadQueue = (host: MainHost) => reload(host, "clipboardQueue", getClipboardQueue);

// Runs one action and shows its message, or its error.
async function report(host: MainHost, work: () => Promise<string | void>): Promise<void> {
  try {
    const message = await work();
    if (message) host.showStatus(message);
  } catch (error) {
    host.showStatus(errorText(error));
  }
}

const setStatus = (host: MainHost, status: ClipboardQueueStatus) => host.update({ clipboardStatus: status });

export function clipboardCallbacks(host: MainHost): ClipboardCallbacks {
  return {
    onSearch: (filter) => invokeCommand<ClipboardEntry[]>("list_clipboard_entries", { ...filter }),
    onCopy: (entry, plainText = false) =>
      report(host, async () => {
        await invokeCommand("copy_clipboard_entry", { entryId: entry.id, plainText });
        await reloadEntries(host);
        return plainText ? "已按纯文本复制到系统剪贴板" : "已复制到系统剪贴板";
      }),
    onTransformCopy: (entry, transform) =>
      report(host, async () => {
        await invokeCommand("transform_and_copy_clipboard_entry", { entryId: entry.id, transform });
        return "已完成清洗转换并写入系统剪贴板";
      }),
    onMergeCopy: (entryIds, separator) =>
      report(host, async () => {
        await invokeCommand("merge_copy_clipboard_entries", { entryIds, separator });
        return `已合并复制 ${entryIds.length} 条记录到剪贴板`;
      }),
    onToggleQueueMode: (enabled) =>
      report(host, async () => {
        setStatus(host, await invokeCommand<ClipboardQueueStatus>("set_clipboard_queue_mode", { enabled }));
        await reloadQueue(host);
        return queueModeReport(enabled);
      }),
    onEnqueueEntries: (entryIds) =>
      report(host, async () => {
        setStatus(host, await invokeCommand<ClipboardQueueStatus>("enqueue_clipboard_entries", { entryIds }));
        await reloadQueue(host);
        return enqueuedReport(entryIds.length);
      }),
    onRemoveQueueItem: (entryId) =>
      report(host, async () => {
        setStatus(host, await invokeCommand<ClipboardQueueStatus>("remove_clipboard_queue_item", { entryId }));
        await reloadQueue(host);
      }),
    onClearQueue: () =>
      report(host, async () => {
        setStatus(host, await invokeCommand<ClipboardQueueStatus>("clear_clipboard_queue", {}));
        host.update({ clipboardQueue: [] });
        return "已清空顺序粘贴队列";
      }),
    onPopQueueNext: () =>
      report(host, async () => {
        const popped = await invokeCommand<unknown>("pop_paste_stack_next", {});
        await Promise.all([reloadQueue(host), reloadStatus(host)]);
        if (popped === null || popped === undefined) return "粘贴队列已空";
        return `队列已出队（剩余 ${host.state().clipboardQueue.length} 条），请直接 Ctrl+V 粘贴`;
      }),
    onSendToTeleprompter: (entry) =>
      report(host, async () => {
        await invokeCommand("open_teleprompter_with_text", { text: entry.textContent });
        return "已送入录屏隐形悬浮提词器（珂梵录屏与截图中不出现）";
      }),
    onAddToShelf: (entry) => addClipboardEntryToShelf(host, entry),
    onPin: (entry) =>
      report(host, async () => {
        await invokeCommand("pin_clipboard_entry", { entryId: entry.id });
        await reload(host, "pins", listPins);
        return "已将该剪贴板内容置顶贴图";
      }),
    onReAnnotate: (entry) =>
      report(host, async () => {
        await invokeCommand("re_annotate_clipboard_entry", { entryId: entry.id });
      }),
    onTogglePinned: (entry) =>
      report(host, async () => {
        const next = await invokeCommand<ClipboardEntry>("toggle_clipboard_entry_pinned", { entryId: entry.id });
        await Promise.all([reloadEntries(host), reloadStatus(host)]);
        return next?.pinned ? "已收藏置顶（不会被自动清理）" : "已取消收藏";
      }),
    onUpdateNote: async (entryId, note, textContent) => {
      try {
        await invokeCommand("update_clipboard_entry_note", { entryId, note, textContent });
        await reloadEntries(host);
        host.showStatus("已更新剪贴板条目");
        return true;
      } catch (error) {
        host.showStatus(errorText(error));
        return false;
      }
    },
    onAddSnippet: async (text, note, pinned) => {
      try {
        await invokeCommand("add_manual_clipboard_snippet", { text, note, pinned });
        await Promise.all([reloadEntries(host), reloadStatus(host)]);
        host.showStatus("已保存常用片段到剪贴板管理");
        return true;
      } catch (error) {
        host.showStatus(errorText(error));
        return false;
      }
    },
    onDelete: (entry) =>
      report(host, async () => {
        await invokeCommand("delete_clipboard_entry", { entryId: entry.id });
        await Promise.all([reloadEntries(host), reloadStatus(host)]);
        return "已删除该条剪贴板记录";
      }),
    onClearUnpinned: () =>
      report(host, async () => {
        const count = await invokeCommand<number>("clear_clipboard_entries", { keepPinned: true });
        await Promise.all([reloadEntries(host), reloadStatus(host)]);
        return `已清理 ${count} 条未收藏剪贴板记录`;
      }),
    onTogglePaused: (paused) =>
      report(host, async () => {
        setStatus(host, await invokeCommand<ClipboardQueueStatus>("set_clipboard_paused", { paused }));
        return pausedReport(paused);
      }),
    onOpenPopup: () =>
      report(host, async () => {
        await invokeCommand("open_clipboard_popup", {});
      }),
    onSendToSplitDock: (entry) =>
      report(
        host,
        async () => {
          await invokeCommand("add_item_to_split_dock", { sourceKind: "clipboard", sourceId: entry.id, text: null });
          return "已加入侧边分屏停靠栏";
        },
      ),
    onCompareEntry: (entry) =>
      report(
        host,
        async () => {
          await invokeCommand("open_split_compare", {
            leftSourceKind: "clipboard",
            leftSourceId: entry.id,
            rightSourceKind: null,
            rightSourceId: null,
            mode: "curtain",
          });
        },
      ),
    onBulkSendToSplitDock: async (entryIds) => {
      let count = 0;
      for (const id of entryIds) {
        try {
          await invokeCommand("add_item_to_split_dock", { sourceKind: "clipboard", sourceId: id, text: null });
          count += 1;
        } catch (error) {
          const text = errorText(error);
          host.showStatus(count > 0 ? `已加入 ${count} 条，后续中断：${text}` : text);
          return;
        }
      }
      if (count > 0) host.showStatus(`已将 ${count} 条剪贴板记录加入侧边分屏停靠栏`);
    },
    onOpenUrl: (url) => report(host, () => openExternalUrl(url)),
  };
}
