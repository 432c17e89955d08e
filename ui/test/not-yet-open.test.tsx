import { afterEach, describe, expect, it } from "vitest";
import { featureErrorText, isMissingCommand, notYetOpenText } from "../src/views/not-yet-open";
import { baseAnswers, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

const status = (el: HTMLElement) => el.querySelector('[role="status"].main-status')?.textContent ?? "";
const missing = (name: string) => () => {
  throw `Command ${name} not found`;
};

describe("the not-yet-open text", () => {
  it.each([
    ["Command pin_from_clipboard not found", "剪贴板贴图尚未开放"],
    ["剪贴板为空", "剪贴板为空"],
    ["Command  not found", "Command  not found"],
    [new Error("写入失败"), "写入失败"],
  ])("a failure %j of 剪贴板贴图 shows %j", (error, text) => {
    expect(featureErrorText("剪贴板贴图", error)).toBe(text);
  });

  it("knows the shell's answer only as a whole text", () => {
    expect(notYetOpenText("分屏栏")).toBe("分屏栏尚未开放");
    expect(isMissingCommand("Command list_pins not found")).toBe(true);
    expect(isMissingCommand("读取失败：Command list_pins not found")).toBe(false);
    expect(isMissingCommand(new Error("Command list_pins not found"))).toBe(false);
  });
});

describe("controls of features that are not built", () => {
  it.each([
    ["pin_clipboard", "pin_from_clipboard", "剪贴板贴图尚未开放"],
    ["split_compare", "open_split_compare", "双图分屏 / 卷帘对比尚未开放"],
    ["teleprompter", "open_teleprompter_with_text", "录屏隐形提词器尚未开放"],
    ["camera_bubble", "get_camera_bubble_config", "摄像头画中画气泡尚未开放"],
  ])("the %s card names itself when %s is missing", async (card, command, text) => {
    const answers = baseAnswers();
    answers[command] = missing(command);
    const { el } = mountMain(answers);
    await settle();
    el.querySelector<HTMLButtonElement>(`[data-card="${card}"]`)!.click();
    await settle();
    expect(status(el)).toBe(text);
  });

  it("the settings jumps scroll to their cards, the cloud / NAS card among them", async () => {
    const { el, button } = mountMain(baseAnswers());
    await settle();
    button("切换到设置中心").click();
    await settle();
    let scrolled = "";
    for (const id of ["sec-cloud", "sec-about"]) el.querySelector(`#${id}`)!.scrollIntoView = () => (scrolled = id);
    button("跳转到云盘 / NAS设置").click();
    await settle(1);
    expect(scrolled).toBe("sec-cloud");
    expect(status(el)).toBe("");
    button("跳转到关于与更新设置").click();
    expect(scrolled).toBe("sec-about");
  });

  it("starts without a fault when a list's command is not built, but still reports a real failure", async () => {
    const answers = baseAnswers();
    answers.list_pins = missing("list_pins");
    answers.get_color_swatches = missing("get_color_swatches");
    const first = mountMain(answers);
    await settle();
    expect(status(first.el)).toBe("");
    first.unmount();
    answers.list_history = () => {
      throw "history lock poisoned";
    };
    const second = mountMain(answers);
    await settle();
    expect(status(second.el)).toBe("初始化状态失败：history lock poisoned");
  });

  it("claims text recognition only as the engine probe found it, and names the platform as written", async () => {
    for (const [probed, text] of [
      [true, "系统原生离线识字：可用"],
      [false, "系统原生离线识字：缺少识字语言包"],
    ] as const) {
      const answers = baseAnswers();
      answers.get_platform_permissions = () => ({
        screenCaptureGranted: true,
        accessibilityGranted: true,
        nativeOcrAvailable: probed,
        platformName: "linux",
      });
      const { el, unmount } = mountMain(answers);
      await settle();
      const panel = [...el.querySelectorAll("section")].find((s) => s.textContent?.includes("系统环境与权限体检"))!;
      expect(panel.textContent).toContain(text);
      expect(panel.querySelector(".studio-count-pill")!.textContent).toBe("Linux");
      unmount();
    }
  });
});

describe("a photo for the editor that is not built", () => {
  it("says so in the drop's own failure line", async () => {
    const answers = baseAnswers();
    answers.open_photo_in_editor = missing("open_photo_in_editor");
    const { el, bridge } = mountMain(answers);
    await settle();
    bridge.emit("window-file-drag", { type: "drop", paths: ["/tmp/a.png"] });
    await settle();
    expect(status(el)).toBe("载入拖入照片失败：照片编辑尚未开放");
  });
});
