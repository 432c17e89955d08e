import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import {
  keptSelection,
  movedSelection,
  popupKeyAction,
  scrollStep,
  teleprompterKeyAction,
  type ClipboardEntryRow,
  type KeyPress,
} from "../src/views/clipboard/clipboard-keys";
import { ClipboardPopupView, TeleprompterView } from "../src/views/clipboard/clipboard-windows-view";
import { SENSITIVE_PIN_QUESTION } from "../src/views/clipboard/sensitive-pin";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods,
});

describe("the popup's keys", () => {
  it.each([
    ["Escape closes", press("Escape"), true, { kind: "close" }],
    ["Down moves on", press("ArrowDown"), true, { kind: "move", delta: 1 }],
    ["Up moves back", press("ArrowUp"), false, { kind: "move", delta: -1 }],
    ["Enter copies the selected row", press("Enter"), true, { kind: "copy", row: "selected", plain: false }],
    ["Shift+Enter copies it as plain text", press("Enter", { shiftKey: true }), true, { kind: "copy", row: "selected", plain: true }],
    ["Ctrl+2 copies row 2", press("2", { ctrlKey: true, code: "Digit2" }), true, { kind: "copy", row: 1, plain: false }],
    ["Ctrl+Shift+3 reads the physical key", press("#", { ctrlKey: true, shiftKey: true, code: "Digit3" }), true, { kind: "copy", row: 2, plain: true }],
    ["Ctrl+Alt+2 is not a quick key", press("2", { ctrlKey: true, altKey: true, code: "Digit2" }), false, null],
    ["Ctrl+0 is not a quick key", press("0", { ctrlKey: true, code: "Digit0" }), false, null],
    ["p typed in the search box is text", press("p"), true, null],
    ["P typed with Shift in the search box is text", press("P", { shiftKey: true }), true, null],
    ["p elsewhere pins", press("p"), false, { kind: "pin" }],
    ["d elsewhere docks", press("d"), false, { kind: "dock" }],
    ["S elsewhere stars", press("S", { shiftKey: true }), false, { kind: "star" }],
    ["Ctrl+P elsewhere is not a pin", press("p", { ctrlKey: true }), false, null],
    ["a key while composing does nothing", press("Enter", { isComposing: true }), true, null],
  ])("%s", (_title, key, inSearch, expected) => {
    expect(popupKeyAction(key, inSearch)).toEqual(expected);
  });

  it("wraps around both ends", () => {
    expect(movedSelection(11, 1, 12)).toBe(0);
    expect(movedSelection(0, -1, 12)).toBe(11);
    expect(movedSelection(0, 1, 0)).toBe(0);
  });

  const rows = (...ids: string[]) => ids.map((id) => ({ id }) as ClipboardEntryRow);
  it.each([
    ["follows the entry to its new row", "c", 2, rows("n", "a", "b", "c"), 3],
    ["keeps the index when the entry is gone", "c", 1, rows("a", "b", "d"), 1],
    ["takes the last row past the end", "c", 2, rows("a", "b"), 1],
    ["is 0 on an empty list", "c", 2, rows(), 0],
  ])("a kept selection %s", (_title, id, index, next, expected) => {
    expect(keptSelection(id, index, next)).toBe(expected);
  });
});

describe("the teleprompter's keys and scrolling", () => {
  it.each([
    ["Space scrolls while reading", press(" ", { code: "Space" }), false, "toggle-scroll"],
    ["R goes to the top", press("r"), false, "top"],
    ["Escape closes while reading", press("Escape"), false, "close"],
    ["Escape saves while editing", press("Escape"), true, "save"],
    ["Ctrl+Enter saves while editing", press("Enter", { ctrlKey: true }), true, "save"],
    ["Space types while editing", press(" ", { code: "Space" }), true, null],
    ["r types while editing", press("r"), true, null],
    ["Enter alone types while editing", press("Enter"), true, null],
    ["Ctrl+R is not R", press("r", { ctrlKey: true }), false, null],
  ])("%s", (_title, key, editing, expected) => {
    expect(teleprompterKeyAction(key, editing)).toBe(expected);
  });

  it.each([
    ["moves by speed × time", 10, 500, 42, 50, { top: 10 + 2.1, stop: false }],
    ["caps a long frame at 0.1 s", 0, 500, 40, 3000, { top: 4, stop: false }],
    ["stops at the end", 498, 500, 42, 100, { top: 500, stop: true }],
    ["never stops a text shorter than the view", 0, 0, 42, 100, { top: 0, stop: false }],
  ])("a step %s", (_title, top, end, speed, ms, expected) => {
    const step = scrollStep(top, end, speed, ms);
    expect(step.stop).toBe(expected.stop);
    expect(step.top).toBeCloseTo(expected.top, 6);
  });
});

const entry = (n: number, extra: Partial<ClipboardEntryRow> = {}): ClipboardEntryRow => ({
  id: `cb_${n}`, kind: "text", previewText: `第 ${n} 条`, textContent: `第 ${n} 条`, frameId: "", imageWidth: 0,
  imageHeight: 0, sourceApp: "", ocrText: "", isSensitive: false, sensitiveLabel: "", pinned: false, note: "", ...extra,
});

const mounted: HTMLElement[] = [];
afterEach(() => {
  mounted.splice(0).forEach((el) => render(null, el));
  document.body.innerHTML = "";
});

async function mount(view: preact.JSX.Element, answers: Record<string, (args: any) => unknown>) {
  const bridge = installBridge((name, args) => {
    const answer = answers[name];
    return answer ? answer(args) : null;
  });
  const host = document.createElement("div");
  document.body.appendChild(host);
  mounted.push(host);
  render(view, host);
  await settle();
  return { bridge, host };
}

function popupAnswers(list: () => ClipboardEntryRow[]) {
  return {
    list_clipboard_entries: () => list(),
    get_clipboard_status: () => ({ totalItems: list().length, paused: false, queueMode: false, queueLength: 0 }),
    get_privacy_vault_status: () => ({ activeMappingCount: 0, customTerms: [], previews: [] }),
  };
}

const key = (k: string, mods: KeyboardEventInit = {}) => {
  window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, ...mods }));
  return settle();
};
const selectedId = (host: HTMLElement) => host.querySelector<HTMLElement>(".cb-row.is-selected")?.dataset.entryId;

describe("the clipboard popup", () => {
  const twelve = Array.from({ length: 12 }, (_, i) => entry(i + 1));

  it("opens with the search box focused and copies what the keys pick", async () => {
    const { bridge, host } = await mount(<ClipboardPopupView />, popupAnswers(() => twelve));
    expect(document.activeElement).toBe(host.querySelector(".cb-search input"));
    expect(host.querySelectorAll(".cb-quick")).toHaveLength(9);
    await key("ArrowUp");
    expect(selectedId(host)).toBe("cb_12");
    await key("ArrowDown");
    await key("ArrowDown");
    await key("ArrowDown");
    await key("Enter");
    await key("2", { ctrlKey: true, code: "Digit2" });
    await key("Enter", { shiftKey: true });
    const copies = bridge.calls.filter((c) => c.name === "copy_clipboard_entry").map((c) => c.args);
    expect(copies).toEqual([
      { entryId: "cb_3", plainText: false },
      { entryId: "cb_2", plainText: false },
      { entryId: "cb_3", plainText: true },
    ]);
    expect(bridge.calls.filter((c) => c.name === "close_clipboard_popup")).toHaveLength(3);
  });

  it("pins with P only when the focus is out of the search box", async () => {
    const { bridge, host } = await mount(<ClipboardPopupView />, popupAnswers(() => twelve));
    await key("p");
    expect(bridge.calls.some((c) => c.name === "pin_clipboard_entry")).toBe(false);
    host.querySelector<HTMLInputElement>(".cb-search input")!.blur();
    await key("p");
    expect(bridge.calls.filter((c) => c.name === "pin_clipboard_entry").map((c) => c.args)).toEqual([{ entryId: "cb_1" }]);
  });

  it("asks before pinning a sensitive entry in clear", async () => {
    const rows = [entry(1, { isSensitive: true, sensitiveLabel: "身份证" })];
    const { bridge, host } = await mount(<ClipboardPopupView />, popupAnswers(() => rows));
    host.querySelector<HTMLInputElement>(".cb-search input")!.blur();
    await key("p");
    expect(host.querySelector(".cb-confirm")?.textContent).toContain(SENSITIVE_PIN_QUESTION);
    expect(bridge.calls.some((c) => c.name === "pin_clipboard_entry")).toBe(false);
    await key("Escape");
    expect(host.querySelector(".cb-confirm")).toBeNull();
    expect(bridge.calls.some((c) => c.name === "close_clipboard_popup")).toBe(false);
    await key("p");
    [...host.querySelectorAll<HTMLButtonElement>(".cb-confirm button")].find((b) => b.textContent === "确定")!.click();
    await settle();
    expect(bridge.calls.filter((c) => c.name === "pin_clipboard_entry")).toHaveLength(1);
  });

  it("keeps the selected entry when an update moves it", async () => {
    let rows = [entry(1), entry(2), entry(3), entry(4)];
    const { bridge, host } = await mount(<ClipboardPopupView />, popupAnswers(() => rows));
    await key("ArrowDown");
    await key("ArrowDown");
    expect(selectedId(host)).toBe("cb_3");
    rows = [entry(9), entry(1), entry(2), entry(3), entry(4)];
    bridge.emit("clipboard-updated", true);
    await settle();
    expect(selectedId(host)).toBe("cb_3");
    bridge.emit("clipboard-popup-opened", true);
    await settle();
    expect(selectedId(host)).toBe("cb_9");
  });

  it("shows a failed copy and stays open", async () => {
    const { bridge, host } = await mount(<ClipboardPopupView />, {
      ...popupAnswers(() => [entry(1)]),
      copy_clipboard_entry: () => {
        throw "剪贴板图片文件已不存在";
      },
    });
    await key("Enter");
    expect(host.querySelector(".cb-notice")?.textContent).toBe("复制失败：剪贴板图片文件已不存在");
    expect(bridge.calls.some((c) => c.name === "close_clipboard_popup")).toBe(false);
  });
});

describe("the teleprompter", () => {
  it("saves an edit with Ctrl+Enter and reads again on an update only while reading", async () => {
    let stored = "第一段";
    const { bridge, host } = await mount(<TeleprompterView />, {
      get_teleprompter_text: () => stored,
      set_teleprompter_text: (args: { text: string }) => void (stored = args.text),
    });
    expect(host.querySelector(".tp-text")?.textContent).toBe("第一段");
    [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.includes("改稿"))!.click();
    await settle();
    const editor = host.querySelector<HTMLTextAreaElement>(".tp-editor")!;
    expect(document.activeElement).toBe(editor);
    editor.value = "新稿 R 与空格";
    editor.dispatchEvent(new Event("input", { bubbles: true }));
    bridge.emit("teleprompter-updated", true);
    await key(" ", { code: "Space" });
    await key("r");
    expect(host.querySelector(".tp-editor")).not.toBeNull();
    await key("Enter", { ctrlKey: true });
    expect(bridge.calls.filter((c) => c.name === "set_teleprompter_text").map((c) => c.args)).toEqual([{ text: "新稿 R 与空格" }]);
    expect(host.querySelector(".tp-text")?.textContent).toBe("新稿 R 与空格");
  });

  it("says how to fill an empty text and closes on Escape", async () => {
    const { bridge, host } = await mount(<TeleprompterView />, { get_teleprompter_text: () => "" });
    expect(host.querySelector(".tp-text")?.textContent).toBe("暂无提词稿件，点击右上角「改稿」输入，或在剪贴板历史中一键送入提词器。");
    await key("Escape");
    expect(bridge.calls.some((c) => c.name === "close_teleprompter_window")).toBe(true);
  });
});
