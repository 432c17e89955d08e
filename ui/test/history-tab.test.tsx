import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings } from "../src/client";
import {
  barState,
  cardMeta,
  clearReport,
  historySubtitle,
  indexButton,
  indexReport,
  markSnippet,
  selectAllShown,
  selectedImages,
  shownCards,
  stitchExtension,
  titleToSave,
  toggleSelection,
  type HistoryItem,
} from "../src/views/main/history-logic";
import { HistoryTab } from "../src/views/main/history-tab";
import { historyCallbacks, initialHistoryBusy, type HistoryCallbacks } from "../src/views/main/history-wiring";
import { installBridge } from "./fake-bridge";
import { fakeMainHost, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

function item(id: string, patch: Partial<HistoryItem> = {}): HistoryItem {
  return {
    id, frameId: `f_${id}`, filePath: `/d/captures/${id}.png`, title: `标题 ${id}`, kind: "screenshot", width: 800, height: 600,
    createdAt: new Date(2026, 2, 7, 9, 5).getTime(), fileSizeBytes: 2048, ocrPreview: "", ocrIndexed: false, starred: false,
    ...patch,
  };
}

describe("history cards", () => {
  const items = [
    item("a", { title: "会议纪要", starred: true }),
    item("b", { kind: "gif", title: "动图", frameId: "" }),
    item("c", { kind: "ocr", ocrPreview: "银行账户 对账单", ocrIndexed: true }),
    item("d", { kind: "recording", title: "录屏 Demo" }),
  ];

  it("shows the answer's order, drops gone and (when starred) unstarred items, else filters the list", () => {
    const answer = [
      { item: item("c"), score: 40, snippet: "…对账单…" },
      { item: item("gone"), score: 35, snippet: "" },
      { item: item("a"), score: 35, snippet: "" },
    ];
    const cases: Array<{ filter: Parameters<typeof shownCards>[1]; query: string; withAnswer: boolean; ids: string[]; snippets?: string[] }> = [
      { filter: "all", query: "账", withAnswer: true, ids: ["c", "a"], snippets: ["…对账单…", ""] },
      { filter: "starred", query: "账", withAnswer: true, ids: ["a"] },
      { filter: "all", query: "", withAnswer: true, ids: ["a", "b", "c", "d"] },
      { filter: "all", query: " DEMO ", withAnswer: false, ids: ["d"] },
      { filter: "all", query: "captures/b", withAnswer: false, ids: ["b"] },
      { filter: "gif", query: "", withAnswer: false, ids: ["b"] },
      { filter: "starred", query: "", withAnswer: false, ids: ["a"] },
    ];
    for (const c of cases) {
      const cards = shownCards(items, c.filter, c.query, c.withAnswer ? answer : null);
      expect(cards.map((x) => x.item.id), JSON.stringify(c)).toEqual(c.ids);
      if (c.snippets) expect(cards.map((x) => x.snippet)).toEqual(c.snippets);
    }
  });

  it("marks every query word, longer first, case-insensitively", () => {
    expect(markSnippet("Bank 银行账户 bank", "bank 银行账户 银行")).toEqual([
      { text: "Bank", hit: true }, { text: " ", hit: false }, { text: "银行账户", hit: true }, { text: " ", hit: false },
      { text: "bank", hit: true },
    ]);
    expect(markSnippet("a+b (c)", "(c) a+b")).toEqual([{ text: "a+b", hit: true }, { text: " ", hit: false }, { text: "(c)", hit: true }]);
  });

  it("reads the header, meta line and reports as the tab shows them", () => {
    expect(historySubtitle(items)).toBe("共 4 条本地记录（支持最多 1,000 条） · 全部存储于您的本机目录 · 文字索引 1/2");
    expect(historySubtitle([items[1]])).toBe("共 1 条本地记录（支持最多 1,000 条） · 全部存储于您的本机目录 ");
    expect(indexButton(items, false)).toEqual({ label: " 批量建立文字索引 (1)", disabled: false });
    expect(indexButton(items, true)).toEqual({ label: "正在建立索引…", disabled: true });
    expect(indexButton([items[2]], false)).toEqual({ label: "文字索引已就绪", disabled: true });
    expect(indexButton([items[1]], false)).toBeNull();
    expect(cardMeta(item("x", { fileSizeBytes: 1536 }))).toEqual(["800×600", "1.5 KB", "03-07 09:05"]);
    expect(cardMeta(item("x", { fileSizeBytes: 0 }))[1]).toBe("0 B");
    expect(indexReport({ indexedCount: 0, failedCount: 2, totalIndexed: 40 })).toBe("本次没有新建索引，2 张无法识别已跳过（累计已索引 40 张）");
    expect(indexReport({ indexedCount: 3, failedCount: 0, totalIndexed: 9 })).toBe("已为 3 张截图建立文字索引（累计已索引 9 张）");
    expect(indexReport({ indexedCount: 0, failedCount: 0, totalIndexed: 9 })).toBe("所有历史截图文字索引已就绪（共 9 张）");
    expect(clearReport(7, 3)).toBe("已清理 7 条历史记录，保留 3 条收藏");
    expect(clearReport(10, 0)).toBe("已清理 10 条历史记录");
    expect(stitchExtension("jpeg")).toBe("jpg");
    expect(stitchExtension("webp")).toBe("webp");
    expect(titleToSave("  新 名  ", "旧")).toBe("新 名");
    expect(titleToSave("   ", "旧")).toBeNull();
    expect(titleToSave(" 旧 ", "旧")).toBeNull();
  });

  it("caps the selection at 200 and counts only images for stitch, PDF and guide", () => {
    const many = Array.from({ length: 201 }, (_, i) => `h${i}`);
    let selection: string[] = [];
    for (const id of many) selection = toggleSelection(selection, id);
    expect(selection).toHaveLength(200);
    expect(toggleSelection(selection, "h0")).toHaveLength(199);
    const shown = many.map((id) => ({ item: item(id), snippet: "" }));
    expect(selectAllShown([], shown)).toHaveLength(200);
    expect(selectAllShown(selectAllShown([], shown), shown)).toEqual([]);

    const mixed = [item("g1", { kind: "gif" }), item("g2", { kind: "gif" }), item("s1")];
    const images = selectedImages(mixed, ["g1", "s1", "g2"]);
    expect(images.map((i) => i.id)).toEqual(["s1"]);
    expect(barState(images.length)).toEqual({ stitchEnabled: false, pdfEnabled: true, guideEnabled: true, compareEnabled: true, dockEnabled: true });
    expect(barState(7).stitchEnabled).toBe(false);
    expect(barState(51).pdfEnabled).toBe(false);
  });
});


describe("history wiring", () => {
  it("stitches without a dialog when saving automatically, and reports the command's message", async () => {
    const bridge = installBridge((name) =>
      name === "stitch_history_items" ? { action: "save", message: "拼图已保存至 /x.png" } : name === "list_history" ? [item("n")] : null,
    );
    const { host, statuses, state } = fakeMainHost({ settings: { ...defaultAppSettings(), autoSaveToDownloadDir: true, exportFormat: "jpeg" } });
    const done = historyCallbacks(host).onMultiStitch(["a", "b"], "horizontal", 8);
    expect(state().historyBusy.stitching).toBe(true);
    expect(await done).toBe(true);
    expect(state().historyBusy.stitching).toBe(false);
    const call = bridge.calls.find((c) => c.name === "stitch_history_items")!;
    expect(call.args).toEqual({
      historyIds: ["a", "b"],
      options: { direction: "horizontal", gapPx: 8, paddingPx: 16, cornerRadiusPx: 10, backgroundColor: "#F8FAFC" },
      action: "save",
      targetPath: null,
    });
    expect(bridge.calls.some((c) => c.name.startsWith("dialog"))).toBe(false);
    expect(statuses).toEqual(["拼图已保存至 /x.png"]);
    expect((state().historyItems as HistoryItem[]).map((i) => i.id)).toEqual(["n"]);
  });

  it("reports clearing with the starred that stay, lets a delete failure through, and shows a failed dock add", async () => {
    const starred = [item("s1", { starred: true }), item("s2", { starred: true }), item("s3", { starred: true })];
    installBridge((name) => {
      if (name === "clear_all_history") return 7;
      if (name === "list_history") return starred;
      if (name === "delete_history_item") throw "history lock poisoned";
      if (name === "add_item_to_split_dock") throw "split_dock lock poisoned";
      return null;
    });
    const { host, statuses } = fakeMainHost();
    const callbacks = historyCallbacks(host);
    await callbacks.onClearAll();
    await expect(callbacks.onDeleteItem(item("x"))).rejects.toBe("history lock poisoned");
    await callbacks.onDockItems([item("x")]);
    expect(statuses).toEqual(["已清理 7 条历史记录，保留 3 条收藏", "split_dock lock poisoned"]);
  });

  it("a failed rename shows its text and answers false, so the editor stays", async () => {
    installBridge((name) => {
      if (name === "rename_history_item") throw "名称不能为空";
      return null;
    });
    const { host, statuses } = fakeMainHost();
    expect(await historyCallbacks(host).onRenameItem(item("a"), "x")).toBe(false);
    expect(statuses).toEqual(["重命名失败：名称不能为空"]);
  });
});

function mountTab(items: HistoryItem[], overrides: Partial<HistoryCallbacks> = {}) {
  const calls: Array<[string, unknown[]]> = [];
  const record = (name: string) => async (...args: unknown[]) => {
    calls.push([name, args]);
    return name === "onSearchHistory" ? [] : name === "onRenameItem" ? true : undefined;
  };
  const names = [
    "onOpenLocalImage", "onCopyItem", "onPinItem", "onOcrItem", "onUploadItem", "onAddToShelf", "onOpenVideoStudio",
    "onReAnnotateItem", "onEditPhotoItem", "onDeleteItem", "onDeleteItemsBatch", "onClearAll", "onToggleStar",
    "onRenameItem", "onRevealItem", "onExportItems", "onMultiStitch", "onExportPdf", "onSearchHistory",
    "onBatchIndexOcr", "onExportGuide", "onStartSopRecording", "onDockItems", "onCompareItems", "onSopGuideTaken",
  ];
  const callbacks = Object.fromEntries(names.map((n) => [n, record(n)])) as unknown as HistoryCallbacks;
  const el = document.createElement("div");
  document.body.appendChild(el);
  render(
    <HistoryTab items={items} uploadEnabled={false} busy={initialHistoryBusy()} pendingSopGuide={null} {...callbacks} {...overrides} />,
    el,
  );
  const button = (label: string) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === label.trim());
  return { el, calls, button };
}

describe("history tab", () => {
  it("draws each card with its thumbnail or placeholder and its pills", () => {
    const { el } = mountTab([item("a"), item("g", { kind: "gif", frameId: "" }), item("o", { kind: "ocr", ocrIndexed: true })]);
    const cards = [...el.querySelectorAll(".history-card")];
    expect(cards).toHaveLength(3);
    expect(cards[0].querySelector("img")!.getAttribute("src")).toContain("/thumb/f_a");
    expect(cards[1].querySelector(".history-thumb-placeholder")!.textContent).toBe("🎞800×600");
    expect(cards[1].querySelector(".history-pill")!.textContent).toBe("GIF");
    expect(cards[2].textContent).toContain("字");
    expect(el.textContent).toContain("★ 收藏");
  });

  it("sends one search for quick typing", async () => {
    const { el, calls } = mountTab([item("a")]);
    const input = el.querySelector<HTMLInputElement>(".history-search-input")!;
    for (const text of ["银", "银行", "银行 对"]) {
      input.value = text;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await settle(1);
    }
    await new Promise((r) => setTimeout(r, 200));
    await settle();
    expect(calls.filter(([n]) => n === "onSearchHistory")).toEqual([["onSearchHistory", ["银行 对", null]]]);
  });

  it("arms clearing before it clears and is disabled when all are starred", async () => {
    const { button, calls } = mountTab([item("a"), item("b", { starred: true })]);
    button("清空历史")!.click();
    await settle();
    expect(calls.some(([n]) => n === "onClearAll")).toBe(false);
    button("确认删除 1 条？")!.click();
    await settle();
    expect(calls.filter(([n]) => n === "onClearAll")).toHaveLength(1);
    document.body.innerHTML = "";
    const all = mountTab([item("b", { starred: true })]);
    expect(all.button("清空历史")!.disabled).toBe(true);
  });

  it("in multi-select numbers the selection and stitches the images in order", async () => {
    const { el, button, calls } = mountTab([item("a"), item("g", { kind: "gif" }), item("b")]);
    button("多选批处理")!.click();
    await settle();
    const selects = [...el.querySelectorAll<HTMLButtonElement>(".history-thumb-select")];
    selects[2].click();
    await settle();
    selects[1].click();
    await settle();
    selects[0].click();
    await settle();
    expect(el.textContent).toContain("已选 3 项（其中图片 2 张");
    expect(selects.map((s) => s.querySelector(".history-select-badge")!.textContent)).toEqual(["3", "2", "1"]);
    button("🧩 拼图 (2)")!.click();
    await settle();
    expect(calls.find(([n]) => n === "onMultiStitch")![1]).toEqual([["b", "a"], "vertical", 12]);
  });

  it("renames on Enter and shows the empty texts", async () => {
    const { el, calls } = mountTab([item("a")]);
    el.querySelector<HTMLElement>(".history-title")!.click();
    await settle();
    const input = el.querySelector<HTMLInputElement>(".history-title-input")!;
    input.value = "  新标题  ";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(calls.filter(([n]) => n === "onRenameItem").map(([, a]) => a[1])).toEqual(["新标题"]);
    document.body.innerHTML = "";
    expect(mountTab([]).el.textContent).toContain("暂无捕获记录");
  });
});
