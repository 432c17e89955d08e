import { describe, expect, it } from "vitest";
import type { HistoryItem } from "../src/views/main/history-logic";
import { historyCallbacks } from "../src/views/main/history-wiring";
import {
  cutAtCodePoint,
  shelfItemFromClipboardEntry,
  shelfItemFromHistory,
  type ShelfClipboardEntry,
} from "../src/views/main/shelf-items";
import { installBridge } from "./fake-bridge";
import { fakeMainHost } from "./main-support";

const NOW = 1_767_000_000_000;

function historyItem(patch: Partial<HistoryItem> = {}): HistoryItem {
  return {
    id: "hist_1", frameId: "f1", filePath: "/d/captures/a.png", title: "会议纪要", kind: "screenshot", width: 8, height: 6,
    createdAt: 1, fileSizeBytes: 2, ocrPreview: "", ocrIndexed: false, starred: false, ...patch,
  };
}

function entry(patch: Partial<ShelfClipboardEntry> = {}): ShelfClipboardEntry {
  return {
    id: "cb_1", kind: "text", textContent: "全文", previewText: "全文", imagePath: null, frameId: "", imageWidth: 0,
    imageHeight: 0, ocrText: "", note: "", ...patch,
  };
}

describe("shelf items", () => {
  it("cuts a title at a code-point boundary, never inside a surrogate pair", () => {
    const cases: Array<[string, number, string]> = [
      ["abc", 28, "abc"],
      ["a".repeat(30), 28, "a".repeat(28)],
      ["a".repeat(27) + "😀xyz", 28, "a".repeat(27)],
      ["a".repeat(26) + "😀xyz", 28, "a".repeat(26) + "😀"],
      ["中".repeat(40), 28, "中".repeat(28)],
    ];
    for (const [text, units, cut] of cases) {
      expect(cutAtCodePoint(text, units)).toBe(cut);
      // What the native side reads must be whole text: encoding to UTF-8 and back keeps it.
      expect(new TextDecoder().decode(new TextEncoder().encode(cutAtCodePoint(text, units)))).toBe(cut);
    }
  });

  it("builds the item of each source as the shelf expects", () => {
    expect(shelfItemFromHistory(historyItem({ ocrPreview: "识别文字" }), NOW)).toEqual({
      id: "", kind: "image", title: "会议纪要", subtitle: "", previewText: "/d/captures/a.png", frameId: "f1",
      filePath: "/d/captures/a.png", textContent: "识别文字", historyId: "hist_1", byteSize: 0, createdAt: NOW,
    });
    expect(shelfItemFromHistory(historyItem({ kind: "recording" }), NOW).kind).toBe("video");

    const long = "b".repeat(27) + "😀后面";
    const text = shelfItemFromClipboardEntry(entry({ previewText: long, textContent: long }), NOW);
    expect(text).toMatchObject({ kind: "text", title: "b".repeat(27), textContent: long, clipboardId: "cb_1", filePath: "" });
    expect(text.historyId).toBeUndefined();
    expect(shelfItemFromClipboardEntry(entry({ note: "备注" }), NOW).title).toBe("备注");
    expect(
      shelfItemFromClipboardEntry(
        entry({ kind: "image", imageWidth: 640, imageHeight: 480, imagePath: "/c/cb.png", frameId: "fc", ocrText: "图中字" }),
        NOW,
      ),
    ).toMatchObject({ kind: "image", title: "剪贴板图片 640×480", filePath: "/c/cb.png", frameId: "fc", textContent: "图中字" });
  });

  it("the history card's 暂存 sends one item, opens the drawer and counts the shelf", async () => {
    const bridge = installBridge((name, args) => {
      if (name === "add_to_staging_shelf") return [(args as { item: unknown }).item, { id: "older" }];
      return null;
    });
    const { host, statuses, state } = fakeMainHost();
    await historyCallbacks(host).onAddToShelf(historyItem());
    const call = bridge.calls.find((c) => c.name === "add_to_staging_shelf")!;
    expect(Object.keys(call.args as object)).toEqual(["item"]);
    expect((call.args as { item: { historyId: string } }).item.historyId).toBe("hist_1");
    expect(state().shelfOpen).toBe(true);
    expect(state().shelfItems).toHaveLength(2);
    expect(statuses).toEqual(["已将「会议纪要」放入中转暂存篮（共 2 项）"]);

    installBridge(() => {
      throw "staging_shelf lock poisoned";
    });
    await historyCallbacks(host).onAddToShelf(historyItem());
    expect(statuses.at(-1)).toBe("放入暂存篮失败：staging_shelf lock poisoned");
  });
});
