// The pins tab: every running pin with its state and controls, the all-pins actions, the way back
// from click-through, and the pin groups. Every outcome goes to the main window's status line.
import { useState } from "preact/hooks";
import { errorText, invokeCommand } from "../../client";
import { listPinGroups, listPins, openOrToggleSplitDock, openSplitCompare, pinFromClipboard, type PinGroupInfo } from "../../client/commands/mainui";
import { targetDisplayId } from "../launchpad/cards";
import type { PinMeta } from "../pin/pin-state";
import type { MainHost, MainState } from "./main-state";


export function pinSummary(pin: PinMeta): { kind: string; size: string; scale: string; opacity: string; place: string } {
  let place = `位置 (${pin.x}, ${pin.y}) · 旋转 ${pin.rotationDeg}°`;
  if (pin.grayscale) place += " · 灰阶";
  if (pin.flipHorizontal) place += " · 镜像";
  return {
    kind: pin.isTextCard ? "文字贴图" : "图片贴图",
    size: `${pin.originalWidth}×${pin.originalHeight}`,
    scale: `${Math.round(pin.scale * 100)}%`,
    opacity: `透明度 ${Math.round(pin.opacity * 100)}%`,
    place,
  };
}

export function clickThroughMessage(count: number): string {
  return count > 0 ? `已恢复 ${count} 张贴图的鼠标交互` : "当前没有穿透中的贴图";
}

function Key({ children }: { children: string }) {
  return <kbd class="pins-key">{children}</kbd>;
}

export function PinsTab({ state, host }: { state: MainState; host: MainHost }) {
  const pins = state.pins as unknown as PinMeta[];
  const groups = state.pinGroups as PinGroupInfo[];
  const [groupName, setGroupName] = useState("");

  const reloadPins = async () => {
    try {
      const next = await listPins();
      if (!host.disposed()) host.update({ pins: next });
    } catch {
      // keep the list
    }
  };
  const reloadGroups = async () => {
    try {
      const next = await listPinGroups();
      if (!host.disposed()) host.update({ pinGroups: next });
    } catch {
      // keep the list
    }
  };
  const act = async (work: () => Promise<string | void>) => {
    try {
      const message = await work();
      if (message) host.showStatus(message);
    } catch (e) {
      host.showStatus(errorText(e));
    }
  };

  const through = pins.filter((p) => p.clickThrough).length;
  const createGroup = () =>
    act(async () => {
      const name = groupName.trim();
      if (!name) return;
      await invokeCommand("create_pin_group", { name });
      setGroupName("");
      await reloadGroups();
      return `已创建贴图分组「${name}」`;
    });

  return (
    <div class="pins-tab">
      <header class="studio-header">
        <h1 class="studio-header-title">桌面贴图与分组管理</h1>
        <p class="pins-lead">当前置顶 {pins.length} 张贴图 · 独立原生无边框窗口，支持跨屏置顶与鼠标穿透</p>
        <div class="pins-actions">
          <button class="btn btn-primary" onClick={() => act(async () => { await pinFromClipboard(); await reloadPins(); return "已将剪贴板内容置顶贴图"; })}>
            剪贴板一键贴图 (F3)
          </button>
          <button class="btn btn-soft" onClick={() => act(async () => void (await openOrToggleSplitDock(targetDisplayId(state.settings))))}>侧边分屏栏 (Ctrl+Shift+D)</button>
          <button class="btn btn-soft" onClick={() => act(async () => void (await openSplitCompare()))}>双图对比</button>
          {pins.length > 0 ? (
            <>
              <button
                class="btn btn-soft"
                onClick={() =>
                  act(async () => {
                    await invokeCommand("add_item_to_split_dock", { sourceKind: "all_pins", sourceId: null, text: null });
                    await reloadPins();
                    return "已将桌面贴图收拢至侧边分屏停靠栏";
                  })
                }
              >
                收拢进分屏栏
              </button>
              <button class="btn btn-soft" onClick={() => act(async () => ((await invokeCommand<boolean>("toggle_all_pins_visibility")) ? "已显示全部贴图" : "已隐藏全部贴图"))}>
                隐藏 / 显示全部
              </button>
              <button class="btn btn-ghost" onClick={() => act(async () => { await invokeCommand("close_all_pins"); host.update({ pins: [] }); return "已关闭全部贴图窗口"; })}>
                关闭全部
              </button>
            </>
          ) : null}
        </div>
      </header>

      <section class={`pins-rescue ${through > 0 ? "is-alert" : ""}`}>
        <div>
          <h2 class="pins-section-title">{through > 0 ? `当前有 ${through} 张贴图处于「鼠标穿透」状态` : "鼠标穿透安全恢复"}</h2>
          <p class="pins-note">
            开启穿透后贴图不拦截底层点击；随时按全局快捷键 <Key>Ctrl+Shift+T</Key> 或点击右侧按钮即可一键恢复交互。
          </p>
        </div>
        <button class="btn btn-primary" onClick={() => act(async () => { const n = await invokeCommand<number>("clear_all_pin_click_through"); await reloadPins(); return clickThroughMessage(n); })}>
          解除全部鼠标穿透
        </button>
      </section>

      <section class="pins-groups">
        <h2 class="pins-section-title">贴图分组</h2>
        <div class="pins-group-new">
          <input
            class="input"
            maxLength={24}
            placeholder="新建分组名称（如：设计稿、文档对照）"
            value={groupName}
            onInput={(e) => setGroupName((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === "Enter" && !e.isComposing && void createGroup()}
          />
          <button class="btn btn-soft" disabled={!groupName.trim()} onClick={() => void createGroup()}>+ 新建分组</button>
        </div>
        {groups.map((g) => {
          const members = pins.filter((p) => p.groupId === g.id);
          return (
            <div class="pins-group-row" key={g.id}>
              <span class={`pins-dot ${g.visible ? "is-on" : ""}`} />
              <span class="pins-group-name">{g.name}</span>
              <span class="pins-group-count">{members.length} 张</span>
              <button class="btn btn-ghost" onClick={() => act(async () => { await invokeCommand("toggle_pin_group_visibility", { groupId: g.id }); await reloadGroups(); })}>
                {g.visible ? "隐藏本组" : "显示本组"}
              </button>
              {members.length > 0 ? (
                <button class="btn btn-ghost" onClick={() => act(async () => {
                  for (const p of members) await invokeCommand("close_pin_window", { pinId: p.pinId });
                  await reloadPins();
                  return `已关闭本组 ${members.length} 张贴图`;
                })}>
                  清空贴图
                </button>
              ) : null}
            </div>
          );
        })}
      </section>

      <section class="pins-list">
        <h2 class="pins-section-title">运行中的置顶贴图 ({pins.length})</h2>
        {pins.length === 0 ? (
          <p class="pins-note">
            暂无置顶贴图。截图后点击「贴图」或按 <Key>F3</Key> 即可将剪贴板图片/文字贴到桌面。
          </p>
        ) : (
          pins.map((p) => {
            const s = pinSummary(p);
            return (
              <div class="pins-row" key={p.pinId}>
                <div class="pins-row-main">
                  <span class="pins-row-kind">{p.isTextCard ? "📝" : "🖼"} {s.kind}</span>
                  <span>{s.size}</span>
                  <span>{s.scale}</span>
                  <span>{s.opacity}</span>
                  {p.clickThrough ? <span class="pins-badge">穿透中</span> : null}
                  {p.collapsed ? <span class="pins-badge">已折叠</span> : null}
                  <div class="pins-row-place">{s.place}</div>
                </div>
                <select
                  class="input pins-row-group"
                  value={p.groupId}
                  onChange={(e) => act(async () => {
                    await invokeCommand("assign_pin_to_group", { pinId: p.pinId, groupId: (e.target as HTMLSelectElement).value });
                    await reloadPins();
                  })}
                >
                  {groups.map((g) => <option value={g.id} key={g.id}>{g.name}</option>)}
                </select>
                <button class="btn btn-ghost" onClick={() => act(async () => { await invokeCommand("set_pin_click_through", { pinId: p.pinId, enabled: !p.clickThrough }); await reloadPins(); })}>
                  {p.clickThrough ? "取消穿透" : "鼠标穿透"}
                </button>
                <button
                  class="btn btn-ghost"
                  onClick={() =>
                    act(async () => {
                      await invokeCommand("add_item_to_split_dock", { sourceKind: "pin", sourceId: p.pinId, text: null });
                      await reloadPins();
                      return "已移入侧边分屏停靠栏";
                    })
                  }
                >
                  入分屏栏
                </button>
                <button
                  class="btn btn-ghost"
                  onClick={() =>
                    act(async () =>
                      void (await invokeCommand("open_split_compare", {
                        leftSourceKind: "pin",
                        leftSourceId: p.pinId,
                        rightSourceKind: null,
                        rightSourceId: null,
                        mode: "curtain",
                      })),
                    )
                  }
                >
                  对比
                </button>
                <button class="btn btn-ghost" onClick={() => void invokeCommand("re_annotate_pin", { pinId: p.pinId }).catch(() => undefined)}>二次标注</button>
                <button class="btn btn-ghost" onClick={() => act(async () => { await invokeCommand("close_pin_window", { pinId: p.pinId }); await reloadPins(); })}>关闭</button>
              </div>
            );
          })
        )}
      </section>
    </div>
  );
}
