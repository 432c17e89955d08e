import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatElapsed, PLACEHOLDER_STATE } from "../src/views/sop/sop-bar-state";
import { SopBarView } from "../src/views/sop/sop-bar-view";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

const recording = { ...PLACEHOLDER_STATE, sessionId: "sop_1", title: "T", stepCount: 2, elapsedMs: 3_725_000 };

describe("the SOP bar", () => {
  let root: HTMLElement | null = null;
  afterEach(() => {
    if (root) render(null, root);
    root?.remove();
    root = null;
  });
  const mount = () => {
    root = document.createElement("div");
    document.body.append(root);
    render(<SopBarView />, root);
    return root;
  };
  const button = (text: string) =>
    [...root!.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

  it.each([
    [0, "00:00"],
    [59_999, "00:59"],
    [3_725_000, "62:05"],
  ])("shows %i ms as %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it("keeps the placeholder and no timer while the recorder is idle", async () => {
    const intervals = vi.spyOn(window, "setInterval");
    const bridge = installBridge((name) => (name === "get_sop_recording_state" ? { ...PLACEHOLDER_STATE, status: "idle" } : null));
    mount();
    await settle();
    expect(intervals).not.toHaveBeenCalled();
    intervals.mockRestore();
    expect(bridge.calls.filter((c) => c.name === "get_sop_recording_state")).toHaveLength(1);
    expect(root!.textContent).toContain("已录 0 步");
    expect(button("仅窗口").title).toBe("当前仅裁切目标应用窗口，点击切换为完整屏幕");
    expect(button("↶ 撤回").disabled).toBe(true);
  });

  it("follows the recorder and sends the controls' commands", async () => {
    const bridge = installBridge((name, args) => {
      if (name === "get_sop_recording_state") return recording;
      if (name === "set_sop_capture_active_window")
        return { ...recording, captureActiveWindow: (args as { captureActiveWindow: boolean }).captureActiveWindow };
      if (name === "pause_or_resume_sop_recording") return { ...recording, status: "paused" };
      if (name === "undo_last_sop_step") throw "当前还没有可撤回的步骤";
      return null;
    });
    mount();
    await settle();
    expect(root!.textContent).toContain("已录 2 步");
    expect(root!.textContent).toContain("62:05");
    button("仅窗口").click();
    await settle();
    expect(bridge.calls.at(-1)).toEqual({ name: "set_sop_capture_active_window", args: { captureActiveWindow: false } });
    expect(button("全屏幕")).toBeTruthy();
    button("暂停").click();
    await settle();
    expect(button("继续")).toBeTruthy();
    expect(root!.querySelector(".cv-sop-dot.paused")).not.toBeNull();
    button("↶ 撤回").click();
    await settle();
    expect(root!.querySelector(".cv-sop-error")?.textContent).toBe("当前还没有可撤回的步骤");
    expect(root!.textContent).toContain("已录 2 步");  // a failed undo leaves the state
    bridge.emit("sop-recorder-updated", { ...recording, stepCount: 3, lastStepTitle: "步骤 3 · 点击操作" });
    await settle();
    expect(root!.querySelector(".cv-sop-last")?.getAttribute("title")).toBe("步骤 3 · 点击操作");
    bridge.emit("sop-recorder-updated", {});  // an empty payload is ignored
    await settle();
    expect(root!.textContent).toContain("已录 3 步");
  });

  it("runs one command at a time", async () => {
    let release: (v: unknown) => void = () => {};
    const bridge = installBridge((name) => {
      if (name === "get_sop_recording_state") return recording;
      if (name === "capture_sop_manual_step") return new Promise((r) => (release = r));
      return null;
    });
    mount();
    await settle();
    button("+ 补录").click();
    await settle();
    expect(button("完成生成手册").disabled).toBe(true);
    button("完成生成手册").click();
    release({ ...recording, stepCount: 3 });
    await settle();
    expect(bridge.calls.map((c) => c.name)).not.toContain("finish_sop_recording");
    expect(root!.textContent).toContain("已录 3 步");
  });
});
