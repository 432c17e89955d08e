import { afterEach, describe, expect, it } from "vitest";
import { colorScale, contrastInfo, formatSwatch, swatchesCss, swatchesJson, swatchTailwind, type Swatch } from "../src/views/launchpad/swatch-colors";
import { baseAnswers, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

const red: Swatch = { id: "swatch_r", hex: "#EF4444", rgb: "rgb(239, 68, 68)", hsl: "hsl(0, 84%, 60%)", createdAt: 2 };
const navy: Swatch = { id: "swatch_n", hex: "#123456", rgb: "rgb(18, 52, 86)", hsl: "hsl(210, 65%, 20%)", createdAt: 1 };

describe("swatch colours", () => {
  it.each([
    ["#FFFFFF", { onWhite: 1, onBlack: 21, whiteLevel: "FAIL", blackLevel: "AAA", preferredText: "#0F172A" }],
    ["#000000", { onWhite: 21, onBlack: 1, whiteLevel: "AAA", blackLevel: "FAIL", preferredText: "#FFFFFF" }],
    ["#767676", { onWhite: 4.54, onBlack: 4.62, whiteLevel: "AA", blackLevel: "AA", preferredText: "#0F172A" }],
    ["#ABC", contrastInfo("#AABBCC")],
  ])("contrast of %s", (hex, expected) => {
    expect(contrastInfo(hex)).toEqual(expected);
  });

  it("scales light to dark", () => {
    expect(colorScale("#808080").map((s) => s.hex)).toEqual(["#B3B3B3", "#999999", "#808080", "#666666", "#4D4D4D"]);
    expect(colorScale("#808080").map((s) => s.label)).toEqual(["+40%", "+20%", "原色", "-20%", "-40%"]);
  });

  it.each([
    ["#EF4444", "red-500"],
    ["#123456", "slate-800"],
    ["#00FF00", "bg-[#00FF00]"],
    ["#0f172a", "slate-900"],
  ])("token of %s is %s", (hex, token) => expect(swatchTailwind(hex)).toBe(token));

  it("formats a swatch, preferring its own token", () => {
    expect(["hex", "hex_no_hash", "rgb", "hsl", "tailwind", "cmyk"].map((f) => formatSwatch(red, f))).toEqual([
      "#EF4444", "EF4444", "rgb(239, 68, 68)", "hsl(0, 84%, 60%)", "red-500", "#EF4444",
    ]);
    expect(formatSwatch({ ...red, tailwind: "brand-red" }, "tailwind")).toBe("brand-red");
    expect(formatSwatch({ ...red, tailwind: "  " }, "tailwind")).toBe("red-500");
  });
});

describe("the swatch panel", () => {
  const mount = (swatches: Swatch[], extra: Record<string, (args: unknown) => unknown> = {}) => {
    const copied: string[] = [];
    const answers = { ...baseAnswers(), get_color_swatches: () => swatches, copy_text_to_clipboard: (a: unknown) => void copied.push((a as { text: string }).text), ...extra };
    return { ...mountMain(answers), copied };
  };
  const status = (el: HTMLElement) => el.querySelector('[role="status"].main-status')?.textContent ?? "";

  it("shows the note and no export buttons when empty", async () => {
    const { el } = mount([]);
    await settle();
    expect(el.textContent).toContain("0/16");
    expect(el.textContent).toContain("按 Ctrl+Shift+C 或点击右上角「立即屏幕取色」");
    expect(el.querySelector('[aria-label="将全部色板复制为 CSS 自定义变量"]')).toBeNull();
    expect(el.querySelector('[aria-label="清空全部色板记录"]')).toBeNull();
  });

  it("copies the exports and a tile in the chosen format", async () => {
    const { el, button, copied } = mount([red, navy]);
    await settle();
    expect(el.textContent).toContain("2/16");
    button("将全部色板复制为 CSS 自定义变量").click();
    await settle();
    expect(copied.pop()).toBe(
      ":root {\n  --corvane-color-1: #EF4444; /* rgb(239, 68, 68) | hsl(0, 84%, 60%) */\n  --corvane-color-2: #123456; /* rgb(18, 52, 86) | hsl(210, 65%, 20%) */\n}",
    );
    expect(status(el)).toBe("已复制 CSS 色板变量到剪贴板");
    button("将全部色板复制为 JSON 数组").click();
    await settle();
    expect(copied.pop()).toBe(swatchesJson([red, navy]));
    expect(JSON.parse(swatchesJson([red]))).toEqual([{ hex: "#EF4444", hexNoHash: "EF4444", rgb: "rgb(239, 68, 68)", hsl: "hsl(0, 84%, 60%)" }]);
    button("切换色值复制格式为 无#").click();
    await settle();
    button("复制并查看色值 #123456").click();
    await settle();
    expect(copied.pop()).toBe("123456");
    expect(status(el)).toBe("已复制色值 123456");
    expect(el.querySelector(".lp-swatch-preview")?.textContent).toBe("#123456");
    expect(swatchesCss([])).toBe(":root {\n\n}");
  });

  it("moves the selection off a deleted swatch and reports failures", async () => {
    let list = [red, navy];
    const { el, button } = mount(list, {
      delete_color_swatch: (a) => (list = list.filter((s) => s.id !== (a as { swatchId: string }).swatchId)),
    });
    await settle();
    button("复制并查看色值 #123456").click();
    await settle();
    button("删除当前选中的色值 #123456").click();
    await settle();
    expect(status(el)).toBe("已删除色板记录");
    expect(el.querySelector(".lp-swatch-preview")?.textContent).toBe("#EF4444");
    expect(el.querySelectorAll(".lp-swatch-tile")).toHaveLength(1);
  });

  it.each([
    ["a failed copy", "复制并查看色值 #EF4444", { copy_text_to_clipboard: () => { throw "复制文本失败: clipboard error: no owner"; } }, "复制失败：复制文本失败: clipboard error: no owner"],
    ["a failed clear", "清空全部色板记录", { clear_color_swatches: () => { throw "color_swatches lock poisoned"; } }, "清空色板失败：color_swatches lock poisoned"],
    ["a failed delete", "删除色板 #EF4444", { delete_color_swatch: () => { throw "删除色板线程异常: x"; } }, "删除色板失败：删除色板线程异常: x"],
  ])("shows %s in the status line", async (_, label, answers, text) => {
    const { el, button } = mount([red], answers);
    await settle();
    button(label).click();
    await settle();
    expect(status(el)).toBe(text);
    expect(el.querySelectorAll(".lp-swatch-tile")).toHaveLength(1);
  });

  it("reloads on swatches-updated so a pick appears first", async () => {
    let list = [navy];
    const { el, bridge } = mount(list, { get_color_swatches: () => list });
    await settle();
    list = [red, navy];
    bridge.emit("swatches-updated", true);
    await settle();
    expect(el.querySelector(".lp-swatch-tile")?.textContent).toContain("#EF4444");
  });
});
