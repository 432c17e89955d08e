import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultDockState, type DockItem, type DockState } from "../src/views/split/split-types";
import { SplitDockView } from "../src/views/split/split-dock-view";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

const mounted: HTMLElement[] = [];
afterEach(() => {
  mounted.splice(0).forEach((el) => render(null, el));
  document.body.innerHTML = "";
});

const card: DockItem = {
  id: "dock_a", kind: "image", title: "剪贴板图 (800×600)", frameId: "dock_f", width: 800, height: 600, textContent: "", createdAt: 1,
};
const display = (displayId: number, isDefault: boolean) => ({ displayId, widthPx: 1920, heightPx: 1080, isDefault });

function dockState(patch: Partial<DockState> = {}): DockState {
  return { ...defaultDockState(), open: true, workAreaReservedActive: true, displayId: 2, ...patch };
}

type Answers = Record<string, (args: unknown) => unknown>;

// The dock page against a core that answers each command from the table; by default every
// state-changing command answers the state it started with.
async function mountDock(start: DockState, answers: Answers = {}, displays = [display(1, true)]) {
  const all: Answers = { get_split_dock_state: () => start, list_displays: () => displays, ...answers };
  const bridge = installBridge((name, args) => {
    const answer = all[name];
    if (!answer) throw `未知命令：${name}`;
    return answer(args);
  });
  const host = document.createElement("div");
  document.body.appendChild(host);
  mounted.push(host);
  render(<SplitDockView />, host);
  await settle();
  const byTitle = (title: string) => host.querySelector<HTMLButtonElement>(`button[title="${title}"]`);
  const byText = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
  const status = () => host.querySelector(".sd-status")?.textContent ?? "";
  const sent = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args);
  return { bridge, host, byTitle, byText, status, sent };
}

const FOLD = "贴边折叠（临时恢复 100% 桌面宽度）";
const UNFOLD = "展开侧边分屏停靠栏 (Ctrl+Shift+D)";
const NO_LAYOUT = { edge: null, widthLogical: null, reserveWorkArea: null, excludeFromCapture: null, displayId: null };

describe("the dock header", () => {
  it("folds to a strip that counts the cards and unfolds from it", async () => {
    const open = dockState({ items: [card] });
    const { host, byTitle, byText, sent } = await mountDock(open, {
      set_split_dock_collapsed: (args) => ({ ...open, collapsed: (args as { collapsed: boolean }).collapsed }),
    });
    expect(host.querySelector(".sd-pill")?.textContent).toBe("专属区生效");
    expect(byTitle(FOLD)?.textContent).toBe("⇥");
    byTitle(FOLD)!.click();
    await settle();
    expect(sent("set_split_dock_collapsed")).toEqual([{ collapsed: true }]);
    expect(host.querySelector(".sd-panel")).toBeNull();
    const strip = byTitle(UNFOLD)!;
    expect(strip.textContent).toBe("珂◀1");
    expect(byTitle("关闭侧边分屏停靠栏")).not.toBeNull();
    strip.click();
    await settle();
    expect(sent("set_split_dock_collapsed")).toEqual([{ collapsed: true }, { collapsed: false }]);
    expect(host.querySelector(".sd-panel")).not.toBeNull();
    expect(byText("⇄")).toBeDefined();
  });

  it("on the left edge folds with ⇤ and moves to the right", async () => {
    const left = dockState({ edge: "left", workAreaReservedActive: false });
    const { host, byTitle, status, sent } = await mountDock(left, {
      update_split_dock_layout: () => ({ ...left, edge: "right" }),
    });
    expect(host.querySelector(".sd-pill")?.textContent).toBe("悬浮贴边");
    expect(byTitle(FOLD)?.textContent).toBe("⇤");
    byTitle("切换至屏幕右侧分屏")!.click();
    await settle();
    expect(sent("update_split_dock_layout")).toEqual([{ ...NO_LAYOUT, edge: "right" }]);
    expect(status()).toBe("已切换至屏幕右侧分屏");
    expect(byTitle("切换至屏幕左侧分屏")).not.toBeNull();
  });

  it("sends the width of a preset alone and says it", async () => {
    const open = dockState();
    const { host, byTitle, status, sent } = await mountDock(open, {
      update_split_dock_layout: (args) => ({ ...open, widthLogical: (args as { widthLogical: number }).widthLogical }),
    });
    byTitle("点击展开分屏宽度调节滑块 (240–760px)")!.click();
    await settle();
    host.querySelector<HTMLButtonElement>('[aria-label="设置分屏宽度为 460 像素"]')!.click();
    await settle();
    expect(sent("update_split_dock_layout")).toEqual([{ ...NO_LAYOUT, widthLogical: 460 }]);
    expect(status()).toBe("分屏宽度 460px");
    expect(byTitle("点击展开分屏宽度调节滑块 (240–760px)")?.textContent).toBe("460");
    expect(host.querySelector(".sd-width-value")?.textContent).toBe("460px");
  });

  it.each([
    { answer: () => true, text: "已将主工作窗口并排铺满剩余区域" },
    { answer: () => false, text: "请先点击目标软件窗口（如浏览器/IDE）再一键并排" },
    {
      answer: () => {
        throw "调整主窗口分屏布局异常: 线程已退出";
      },
      text: "调整主窗口分屏布局异常: 线程已退出",
    },
  ])("answers 并排主窗 with “$text”", async ({ answer, text }) => {
    const { byText, status, sent } = await mountDock(dockState(), { fit_active_window_beside_dock: answer });
    byText("并排主窗")!.click();
    await settle();
    expect(sent("fit_active_window_beside_dock")).toEqual([{}]);
    expect(status()).toBe(text);
  });

  it("turns the reservation off and says so, then shows the new mode", async () => {
    const open = dockState();
    const { host, byText, status, sent } = await mountDock(open, {
      update_split_dock_layout: () => ({ ...open, reserveWorkArea: false, workAreaReservedActive: false }),
    });
    expect(byText("防遮挡分屏")?.className).toContain("is-on");
    byText("防遮挡分屏")!.click();
    await settle();
    expect(sent("update_split_dock_layout")).toEqual([{ ...NO_LAYOUT, reserveWorkArea: false }]);
    expect(status()).toBe("已切为轻量悬浮贴边模式");
    expect(byText("防遮挡分屏")?.className).not.toContain("is-on");
    expect(host.querySelector(".sd-pill")?.textContent).toBe("悬浮贴边");
  });

  it("lists displays only when there are two, and moves to the one chosen", async () => {
    const one = await mountDock(dockState());
    expect(one.host.querySelector("select")).toBeNull();
    render(null, one.host);

    const two = await mountDock(dockState(), { update_split_dock_layout: () => dockState({ displayId: 1 }) }, [display(1, true), display(2, false)]);
    const select = two.host.querySelector<HTMLSelectElement>("select.sd-display")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["屏1·主 (1920×1080)", "屏2 (1920×1080)"]);
    expect(select.value).toBe("2");
    select.value = "1";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect(two.sent("update_split_dock_layout")).toEqual([{ ...NO_LAYOUT, displayId: 1 }]);
    expect(two.status()).toBe("已将侧边分屏栏切换至目标显示器");
  });

  it("closes from the panel and from the strip", async () => {
    const closed = { ...dockState(), open: false };
    const panel = await mountDock(dockState(), { close_split_dock: () => closed });
    panel.byTitle("关闭停靠栏并恢复桌面全宽")!.click();
    await settle();
    expect(panel.sent("close_split_dock")).toEqual([{}]);
    render(null, panel.host);

    const strip = await mountDock(dockState({ collapsed: true }), { close_split_dock: () => closed });
    strip.byTitle("关闭侧边分屏停靠栏")!.click();
    await settle();
    expect(strip.sent("close_split_dock")).toEqual([{}]);
  });

  it("follows a fold announced by the core, and a card popped out elsewhere", async () => {
    const open = dockState({ items: [card] });
    const { host, bridge, byTitle } = await mountDock(open);
    bridge.emit("split-dock-updated", { ...open, collapsed: true });
    await settle();
    expect(byTitle(UNFOLD)?.textContent).toBe("珂◀1");
    bridge.emit("split-dock-updated", { ...open, items: [] });
    await settle();
    expect(host.querySelector(".sd-panel")).not.toBeNull();
    expect(host.textContent).toContain("单显示器专属侧边分屏区已就绪");
  });

  it("pops a card out as a pin, or says why it could not", async () => {
    const open = dockState({ items: [card] });
    let refuse = false;
    const { byText, status, sent } = await mountDock(open, {
      pop_dock_item_to_pin: () => {
        if (refuse) throw "未找到目标分屏参考卡";
        return { pinId: "pin_1" };
      },
    });
    byText("弹出贴图")!.click();
    await settle();
    expect(sent("pop_dock_item_to_pin")).toEqual([{ itemId: "dock_a" }]);
    expect(status()).toBe("已弹出为桌面自由贴图");
    refuse = true;
    byText("弹出贴图")!.click();
    await settle();
    expect(status()).toBe("未找到目标分屏参考卡");
  });
});
