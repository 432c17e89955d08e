import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultClipboardStatus, defaultImageUploadConfig } from "../src/client";
import { SENSITIVE_PIN_QUESTION } from "../src/views/clipboard/sensitive-pin";
import {
  burnText,
  cardMeta,
  clipboardSyncsToCloud,
  commandFilter,
  parseVaultTerms,
  queueChipLabel,
  shownEntries,
  statusCounts,
  statusText,
  type ClipboardEntry,
} from "../src/views/main/clipboard-logic";
import { ClipboardTab } from "../src/views/main/clipboard-tab";
import { clipboardCallbacks, type ClipboardCallbacks } from "../src/views/main/clipboard-wiring";
import { installBridge } from "./fake-bridge";
import { fakeMainHost, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

const NOW = new Date(2026, 11, 27, 9, 30).getTime();

function entry(id: string, patch: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return {
    id, kind: "text", textContent: `正文 ${id}`, previewText: `正文 ${id}`, frameId: "", imageWidth: 0, imageHeight: 0,
    colorHex: null, sourceApp: "", sourceTitle: "", ocrText: "", isSensitive: false, sensitiveLabel: "", pinned: false,
    note: "", byteSize: 0, charCount: 4, lineCount: 1, expiresAt: null, createdAt: NOW, updatedAt: NOW, copyCount: 1,
    ...patch,
  };
}

describe("clipboard tab rules", () => {
  const entries = [
    entry("a", { textContent: "会议 alpha", sourceApp: "Firefox" }),
    entry("b", { textContent: "alpha", note: "beta 备注", pinned: true, sourceApp: " firefox " }),
    entry("c", { kind: "link", textContent: "https://example.com/Beta", sourceApp: "Chrome" }),
    entry("i", { kind: "image", textContent: "", ocrText: "图中 ALPHA" }),
  ];
  it("filters locally: every word somewhere in the text fields, kind, pinned and source", () => {
    const cases: Array<[Parameters<typeof commandFilter>, string[]]> = [
      [["alpha beta", "all", false, null], ["b"]],
      [[" ALPHA ", "all", false, null], ["a", "b", "i"]],
      [["beta", "link", false, null], ["c"]],
      [["", "all", true, null], ["b"]],
      [["", "all", false, "FIREFOX"], ["a", "b"]],
      [["", "image", false, null], ["i"]],
    ];
    for (const [args, ids] of cases)
      expect(shownEntries(entries, commandFilter(...args), null).map((e) => e.id), JSON.stringify(args)).toEqual(ids);
    // The command's answer replaces the local result.
    expect(shownEntries(entries, commandFilter("yhk", "all", false, null), [entries[2]]).map((e) => e.id)).toEqual(["c"]);
  });

  it("reads the strips, a card's meta and its burn countdown as shown", () => {
    const status = { ...defaultClipboardStatus(), totalItems: 12, pinnedItems: 3, maxItems: 200, autoBurnSeconds: 330 };
    expect(statusText(status)).toBe("离线监听运行中（免锁低功耗，绝不上传云端）");
    expect(statusText(status, true)).toBe("离线监听运行中（免锁低功耗）");
    const upload = { ...defaultImageUploadConfig(), provider: "webdav", enabled: true, autoSyncClipboard: true };
    expect(clipboardSyncsToCloud(upload)).toBe(true);
    expect(clipboardSyncsToCloud({ ...upload, provider: "custom" })).toBe(false);
    expect(clipboardSyncsToCloud({ ...upload, enabled: false })).toBe(false);
    expect(clipboardSyncsToCloud({ ...upload, autoSyncClipboard: false })).toBe(false);
    expect(statusText({ ...status, paused: true })).toBe("已暂停监听（复制密码等敏感内容不会被记录）");
    expect(statusText({ ...status, enabled: false })).toBe("剪贴板历史已关闭（可在设置中心重新开启）");
    expect(statusCounts(status)).toEqual(["共 12 / 200 条", "收藏 3 条", "敏感 6分焚毁"]);
    expect(statusCounts({ ...status, autoBurnSeconds: 0 })).toEqual(["共 12 / 200 条", "收藏 3 条"]);

    expect([burnText(null, NOW), burnText(NOW + 41_200, NOW), burnText(NOW + 60_000, NOW), burnText(NOW + 61_000, NOW), burnText(NOW - 5, NOW)])
      .toEqual([null, "· 42秒后焚毁", "· 1分钟后焚毁", "· 2分钟后焚毁", "· 0秒后焚毁"]);
    expect(cardMeta(entry("t", { charCount: 120, lineCount: 3, copyCount: 4, updatedAt: NOW - 5 * 60_000 }), NOW))
      .toEqual(["120 字", "· 3 行", "· 4次", "5 分钟前"]);
    expect(cardMeta(entry("t", { updatedAt: NOW - 30_000 }), NOW)).toEqual(["4 字", "刚刚"]);
    expect(cardMeta(entry("t", { updatedAt: NOW - 3 * 3600_000 }), NOW)).toEqual(["4 字", "3 小时前"]);
    expect(cardMeta(entry("p", { kind: "image", imageWidth: 800, imageHeight: 600, byteSize: 2048, updatedAt: new Date(2026, 2, 7, 9, 5).getTime() }), NOW))
      .toEqual(["800×600", "2.0 KB", "03-07 09:05"]);
    expect(queueChipLabel(entry("q", { previewText: "字".repeat(25) + "😀尾巴" }))).toBe("字".repeat(25) + "😀");
    expect(queueChipLabel(entry("q", { kind: "image", imageWidth: 64, imageHeight: 32 }))).toBe("[图 64×32]");
  });

  it("splits the vault's custom terms at either width of comma and semicolon and at line breaks", () => {
    expect(parseVaultTerms(" 张三，李四;王五；赵\n珂梵科技\r\nAcme, , x")).toEqual(["张三", "李四", "王五", "珂梵科技", "Acme"]);
  });
});

type Call = [string, unknown[]];

function mountTab(entries: ClipboardEntry[], overrides: Partial<ClipboardCallbacks> = {}, status = defaultClipboardStatus()) {
  installBridge((name) => (name === "get_privacy_vault_status" ? { activeMappingCount: 0, customTerms: [], previews: [] } : null));
  const calls: Call[] = [];
  const names = [
    "onSearch", "onCopy", "onTransformCopy", "onMergeCopy", "onToggleQueueMode", "onEnqueueEntries", "onRemoveQueueItem",
    "onClearQueue", "onPopQueueNext", "onSendToTeleprompter", "onAddToShelf", "onPin", "onReAnnotate", "onTogglePinned",
    "onUpdateNote", "onAddSnippet", "onDelete", "onClearUnpinned", "onTogglePaused", "onOpenPopup", "onSendToSplitDock",
    "onCompareEntry", "onBulkSendToSplitDock", "onOpenUrl",
  ];
  const callbacks = Object.fromEntries(
    names.map((n) => [n, async (...args: unknown[]) => (calls.push([n, args]), n === "onSearch" ? [] : n.startsWith("onUpdate") || n === "onAddSnippet" ? true : undefined)]),
  ) as unknown as ClipboardCallbacks;
  const el = document.createElement("div");
  document.body.appendChild(el);
  const draw = (list: ClipboardEntry[]) =>
    render(<ClipboardTab entries={list} queueItems={[]} status={status} {...callbacks} {...overrides} />, el);
  draw(entries);
  const card = (id: string) => el.querySelector<HTMLElement>(`[data-entry-id="${id}"]`)!;
  const labels = (scope: Element) => [...scope.querySelectorAll(".clip-actions button")].map((b) => b.textContent);
  const button = (label: string, scope: Element = el) =>
    [...scope.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === label.trim());
  const type = (value: string) => {
    const box = el.querySelector<HTMLInputElement>(".clip-search")!;
    box.value = value;
    box.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { el, calls, card, labels, button, type, draw };
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe("clipboard tab", () => {
  it("asks the command once, 100 ms after the last keystroke, and shows its answer", async () => {
    const bank = entry("bank", { textContent: "银行卡 6222 0200 0000 0000 004", previewText: "银行卡 6222 **** 0004" });
    const searches: unknown[] = [];
    const { el, type } = mountTab([entry("a"), bank], {
      onSearch: async (filter) => (searches.push(filter), [bank]),
    });
    await settle();
    for (const v of ["y", "yh", "yhk"]) type(v);
    await settle();
    expect(searches).toEqual([]);
    await wait(160);
    await settle();
    expect(searches).toEqual([{ query: "yhk", kind: null, pinnedOnly: false, sourceApp: null }]);
    expect([...el.querySelectorAll(".clip-card")].map((c) => (c as HTMLElement).dataset.entryId)).toEqual(["bank"]);
  });

  it("asks the command for a chosen source even with an empty query", async () => {
    const searches: unknown[] = [];
    const { el } = mountTab([entry("a", { sourceApp: "Firefox" }), entry("b", { sourceApp: "Chrome" })], {
      onSearch: async (filter) => (searches.push(filter), []),
    });
    await settle();
    const select = el.querySelector<HTMLSelectElement>(".clip-source")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["全部来源应用", "来自 Chrome", "来自 Firefox"]);
    select.value = "Chrome";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await wait(160);
    await settle();
    expect(searches).toEqual([{ query: "", kind: null, pinnedOnly: false, sourceApp: "Chrome" }]);
  });

  it("asks before 清空未收藏 deletes, naming how many go", async () => {
    const { button, calls } = mountTab([entry("a", { pinned: true }), entry("b"), entry("c")]);
    await settle();
    button("清空未收藏")!.click();
    await settle();
    expect(calls.some(([n]) => n === "onClearUnpinned")).toBe(false);
    const question = button("确认清空 2 条未收藏的剪贴板记录？");
    expect(question).toBeDefined();
    question!.click();
    await settle();
    expect(calls.filter(([n]) => n === "onClearUnpinned")).toHaveLength(1);
    expect(button("清空未收藏")).toBeDefined();
  });

  it("disables 清空未收藏 when every entry is pinned", async () => {
    const { button, draw } = mountTab([entry("a", { pinned: true })]);
    await settle();
    expect(button("清空未收藏")!.disabled).toBe(true);
    draw([entry("a", { pinned: true }), entry("b")]);
    await settle();
    expect(button("清空未收藏")!.disabled).toBe(false);
  });

  it("masks a sensitive card until 👁 明文, for that card alone", async () => {
    const id = (n: string) => entry(n, { textContent: "身份证 11010519491231002X", previewText: "身份证 110105********002X", isSensitive: true, sensitiveLabel: "身份证号", expiresAt: Date.now() + 299_000 });
    const { card, button } = mountTab([id("s1"), id("s2")]);
    await settle();
    for (const n of ["s1", "s2"]) expect(card(n).querySelector(".clip-body-text")!.textContent).toBe("身份证 110105********002X");
    expect(card("s1").querySelector(".clip-tag.is-sensitive")!.textContent).toBe("🔒 身份证号 · 5分钟后焚毁");
    button("👁 明文", card("s1"))!.click();
    await settle();
    expect(card("s1").querySelector(".clip-body-text")!.textContent).toBe("身份证 11010519491231002X");
    expect(card("s2").querySelector(".clip-body-text")!.textContent).toBe("身份证 110105********002X");
    expect(button("🙈 遮罩", card("s1"))).toBeDefined();
  });

  it("gives an image card no text actions and an editor without a text area", async () => {
    const { card, labels, button } = mountTab([entry("img", { kind: "image", frameId: "cbf", imageWidth: 96, imageHeight: 48 }), entry("lnk", { kind: "link", textContent: " https://a.cn " })]);
    await settle();
    expect(labels(card("img"))).toEqual(["📋 复制", "+入队", "🧺 暂存", "📌 贴图", "◫ 分屏栏", "⇄ 双图对比", "✏ 标注", "✎ 备注", "☆ 收藏", "删除"]);
    expect(labels(card("lnk"))).toEqual([
      "📋 复制", "纯文本", "🛡️ 脱敏复制", "🧹 清洗", "🎬 提词", "+入队", "🧺 暂存", "📌 贴图", "◫ 分屏栏", "✏ 标注", "打开 ↗", "✎ 备注", "☆ 收藏", "删除",
    ]);
    expect(card("img").querySelector("img")!.getAttribute("src")).toContain("/thumb/cbf");
    button("✎ 备注", card("img"))!.click();
    await settle();
    expect(card("img").querySelector(".clip-editor input")).not.toBeNull();
    expect(card("img").querySelector(".clip-editor textarea")).toBeNull();
  });

  it("pins a sensitive entry only after the question, a plain one at once", async () => {
    const { el, calls, card, button } = mountTab([entry("s", { isSensitive: true }), entry("p")]);
    await settle();
    const pins = () => calls.filter(([n]) => n === "onPin").map(([, [e]]) => (e as ClipboardEntry).id);
    button("📌 贴图", card("p"))!.click();
    button("📌 贴图", card("s"))!.click();
    await settle();
    expect(pins()).toEqual(["p"]);
    expect(el.querySelector(".cb-confirm")!.textContent).toContain(SENSITIVE_PIN_QUESTION);
    button("取消", el.querySelector(".cb-confirm")!)!.click();
    await settle();
    expect(el.querySelector(".cb-confirm")).toBeNull();
    button("📌 贴图", card("s"))!.click();
    await settle();
    button("确定", el.querySelector(".cb-confirm")!)!.click();
    await settle();
    expect(pins()).toEqual(["p", "s"]);
  });

  it("cleans through the drawer, which closes after a transform, and the snippet form saves and closes", async () => {
    const { el, calls, card, button } = mountTab([entry("j", { textContent: '{"a":1}' })]);
    await settle();
    button("🧹 清洗", card("j"))!.click();
    await settle();
    button("JSON 美化", card("j"))!.click();
    await settle();
    expect(calls.find(([n]) => n === "onTransformCopy")![1][1]).toBe("json_pretty");
    expect(card("j").querySelector(".clip-cleaning")).toBeNull();

    button("常用片段")!.click();
    await settle();
    expect(button("保存片段")!.disabled).toBe(true);
    const area = el.querySelector<HTMLTextAreaElement>(".clip-snippet textarea")!;
    area.value = "日报 ";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    button("{{date}}")!.click();
    await settle();
    button("保存片段")!.click();
    await settle();
    expect(calls.find(([n]) => n === "onAddSnippet")![1]).toEqual(["日报 {{date}}", "", true]);
    expect(el.querySelector(".clip-snippet")).toBeNull();
  });
});

describe("clipboard tab wiring", () => {
  it("stops a bulk dock run at the first failure and says how far it got", async () => {
    const cases: Array<[number, string]> = [
      [2, "已加入 2 条，后续中断：停靠栏已满"],
      [0, "停靠栏已满"],
      [-1, "已将 5 条剪贴板记录加入侧边分屏停靠栏"],
    ];
    for (const [failAt, text] of cases) {
      let n = 0;
      installBridge((name) => {
        if (name !== "add_item_to_split_dock") return null;
        if (n++ === failAt) throw "停靠栏已满";
        return null;
      });
      const { host, statuses } = fakeMainHost();
      await clipboardCallbacks(host).onBulkSendToSplitDock(["1", "2", "3", "4", "5"]);
      expect(statuses).toEqual([text]);
    }
  });

  it("reports a queue pop with what is left, an empty queue, and a star's new state", async () => {
    let queue = [entry("q2")];
    installBridge((name) => {
      if (name === "pop_paste_stack_next") return queue.length ? entry("q1") : null;
      if (name === "get_clipboard_queue") return queue;
      if (name === "toggle_clipboard_entry_pinned") return entry("a", { pinned: true });
      if (name === "list_clipboard_entries") return [];
      return { ...defaultClipboardStatus() };
    });
    const { host, statuses } = fakeMainHost({ clipboardQueue: [] });
    const cb = clipboardCallbacks(host);
    await cb.onPopQueueNext();
    queue = [];
    await cb.onPopQueueNext();
    await cb.onTogglePinned(entry("a"));
    expect(statuses).toEqual(["队列已出队（剩余 1 条），请直接 Ctrl+V 粘贴", "粘贴队列已空", "已收藏置顶（不会被自动清理）"]);
  });
});
