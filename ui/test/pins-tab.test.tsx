import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import type { PinMeta } from "../src/views/pin/pin-state";
import { clickThroughMessage, PinsTab, pinSummary } from "../src/views/main/pins-tab";
import type { MainHost, MainState } from "../src/views/main/main-state";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

const pin: PinMeta = {
  pinId: "pin_1", windowLabel: "pin-1", frameId: "pin_f", x: 2040, y: 120, width: 960, height: 720, originalWidth: 4000,
  originalHeight: 3000, scale: 0.24, opacity: 0.8, collapsed: true, topmost: true, createdAt: 0, groupId: "default",
  clickThrough: true, rotationDeg: 90, flipHorizontal: true, flipVertical: false, grayscale: true,
  thumbnailMode: false, locked: false, isTextCard: false,
};
const groups = [{ id: "default", name: "默认分组", visible: true, createdAt: 0 }];

function mount(pins: PinMeta[], answer: (name: string, args: unknown) => unknown = () => null) {
  const bridge = installBridge(answer);
  const statuses: string[] = [];
  let state = { pins, pinGroups: groups } as unknown as MainState;
  const host = {
    state: () => state,
    update: (patch: Partial<MainState>) => (state = { ...state, ...patch }),
    disposed: () => false,
    showStatus: (t: string) => statuses.push(t),
  } as unknown as MainHost;
  const el = document.createElement("div");
  document.body.appendChild(el);
  render(<PinsTab state={state} host={host} />, el);
  const button = (label: string) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);
  return { el, bridge, statuses, button };
}

describe("pins tab", () => {
  it("describes each pin as the list shows it", () => {
    expect(pinSummary(pin)).toEqual({
      kind: "图片贴图", size: "4000×3000", scale: "24%", opacity: "透明度 80%", place: "位置 (2040, 120) · 旋转 90° · 灰阶 · 镜像",
    });
    expect(clickThroughMessage(1)).toBe("已恢复 1 张贴图的鼠标交互");
    expect(clickThroughMessage(0)).toBe("当前没有穿透中的贴图");
  });

  it("without pins offers no all-pins buttons and shows the empty text", () => {
    const { el, button } = mount([]);
    expect(el.textContent).toContain("当前置顶 0 张贴图");
    expect(el.textContent).toContain("鼠标穿透安全恢复");
    expect(el.textContent).toContain("暂无置顶贴图。截图后点击「贴图」或按 F3 即可将剪贴板图片/文字贴到桌面。");
    for (const label of ["收拢进分屏栏", "隐藏 / 显示全部", "关闭全部"]) expect(button(label), label).toBeUndefined();
  });

  it("ends click-through for all and says how many came back", async () => {
    const { el, bridge, statuses, button } = mount([pin], (name) => (name === "clear_all_pin_click_through" ? 1 : name === "list_pins" ? [] : null));
    expect(el.textContent).toContain("当前有 1 张贴图处于「鼠标穿透」状态");
    expect(el.textContent).toContain("穿透中");
    expect(el.textContent).toContain("已折叠");
    button("解除全部鼠标穿透")!.click();
    await settle();
    expect(bridge.calls.map((c) => c.name)).toContain("clear_all_pin_click_through");
    expect(statuses).toEqual(["已恢复 1 张贴图的鼠标交互"]);
  });

  it("moves a pin into the dock and compares it, and shows a refusal as its text", async () => {
    const { bridge, statuses, button } = mount([pin], (name) => {
      if (name === "list_pins") return [];
      if (name === "open_split_compare") throw "未找到目标置顶贴图";
      return null;
    });
    button("入分屏栏")!.click();
    await settle();
    button("对比")!.click();
    await settle();
    const dock = bridge.calls.find((c) => c.name === "add_item_to_split_dock");
    expect(dock?.args).toEqual({ sourceKind: "pin", sourceId: "pin_1", text: null });
    const compare = bridge.calls.find((c) => c.name === "open_split_compare");
    expect(compare?.args).toMatchObject({ leftSourceKind: "pin", leftSourceId: "pin_1", mode: "curtain" });
    expect(statuses).toEqual(["已移入侧边分屏停靠栏", "未找到目标置顶贴图"]);
  });
});
