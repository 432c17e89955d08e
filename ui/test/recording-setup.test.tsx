import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings } from "../src/client";
import { baseAnswers, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

const displays = [
  { displayId: 11, name: "LEFT", x: 0, y: 0, widthPx: 1920, heightPx: 1080, scaleFactor: 1, isDefault: true },
  { displayId: 22, name: "RIGHT", x: 1920, y: 0, widthPx: 1920, heightPx: 1080, scaleFactor: 1, isDefault: false },
];
const windows = [{ windowId: 77, title: "Report.docx", appName: "libreoffice", x: 10, y: 10, width: 800, height: 600, displayId: 22 }];

function mountWithRecorder() {
  const answers = baseAnswers();
  answers.list_displays = () => displays;
  answers.list_recordable_windows = () => windows;
  answers.start_screen_recording = () => ({ status: "recording" });
  answers.start_capture = () => null;
  return mountMain(answers);
}

const pick = (el: HTMLElement, label: string) => {
  const found = el.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`);
  if (!found) throw new Error(`no control ${label}`);
  found.click();
};

const choose = (el: HTMLElement, label: string, value: string) => {
  const select = el.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
};

describe("recording set-up", () => {
  // With the target following the pointer the dialog proposes the display the main window (and so
  // the pointer) is on; a display chosen in the settings wins; off every display, the primary one.
  it.each([
    { what: "the right monitor under the pointer", selected: -1, at: [2600, 400], proposed: "22" },
    { what: "the left monitor under the pointer", selected: -1, at: [300, 400], proposed: "11" },
    { what: "the display chosen in the settings", selected: 11, at: [2600, 400], proposed: "11" },
    { what: "the primary display off every monitor", selected: -1, at: [9000, 9000], proposed: "11" },
  ])("proposes $what", async ({ selected, at, proposed }) => {
    const place = (name: string, value: number) => Object.defineProperty(window, name, { value, configurable: true });
    place("screenX", at[0] - 400);
    place("screenY", at[1] - 300);
    place("outerWidth", 800);
    place("outerHeight", 600);
    const answers = baseAnswers({ ...defaultAppSettings(), onboardingCompleted: true, selectedDisplayId: selected });
    answers.list_displays = () => displays;
    const { el, unmount } = mountMain(answers);
    await settle();
    el.querySelector<HTMLButtonElement>('[data-card="record_full"]')!.click();
    await settle();
    expect(el.querySelector<HTMLSelectElement>('select[aria-label="选择要录制的显示器"]')!.value).toBe(proposed);
    unmount();
  });

  it("saves the choices as defaults, then starts on the chosen display", async () => {
    const { el, calls } = mountWithRecorder();
    await settle();
    el.querySelector<HTMLButtonElement>('[data-card="record_full"]')!.click();
    await settle();
    expect(el.querySelector('[role="dialog"][aria-label="录屏设置"]')).not.toBeNull();
    choose(el, "选择要录制的显示器", "22");
    pick(el, "设置 MP4 录屏帧率为 60 FPS");
    pick(el, "录屏倒计时 3 秒");
    pick(el, "设置录屏工作流为 极速分享");
    await settle();
    pick(el, "保存为默认设置并开始录屏");
    await settle();
    const saved = calls("save_app_settings").at(-1)!.settings as Record<string, unknown>;
    expect(saved).toMatchObject({ recordingFps: 60, recordCountdownSeconds: 3, recordingWorkflowMode: "instant" });
    const config = calls("start_screen_recording").at(-1)!.config as Record<string, unknown>;
    expect(config).toMatchObject({ displayId: 22, frameRate: 60, countdownSeconds: 3, workflowMode: "instant", targetKind: "display" });
    expect(el.querySelector('[aria-label="录屏设置"]')).toBeNull();
  });

  it("a window target records the chosen window with its title", async () => {
    const { el, calls } = mountWithRecorder();
    await settle();
    el.querySelector<HTMLButtonElement>('[data-card="studio_recorder"]')!.click();
    await settle();
    pick(el, "录制单个应用窗口");
    await settle();
    expect(el.textContent).toContain("Report.docx — libreoffice");
    pick(el, "保存为默认设置并开始录屏");
    await settle();
    const config = calls("start_screen_recording").at(-1)!.config as Record<string, unknown>;
    expect(config).toMatchObject({ targetKind: "window", targetWindowId: 77, targetWindowTitle: "Report.docx", displayId: 22 });
  });

  it("a region target starts the region selection instead, and cancel starts nothing", async () => {
    const { el, calls } = mountWithRecorder();
    await settle();
    el.querySelector<HTMLButtonElement>('[data-card="record_full"]')!.click();
    await settle();
    pick(el, "框选区域后录制");
    await settle();
    pick(el, "保存为默认设置并开始录屏");
    await settle();
    expect(calls("start_capture").at(-1)).toMatchObject({ mode: "record_region", displayId: 11 });
    expect(calls("start_screen_recording")).toHaveLength(0);

    el.querySelector<HTMLButtonElement>('[data-card="record_full"]')!.click();
    await settle();
    [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === "取消")!.click();
    await settle();
    expect(el.querySelector('[aria-label="录屏设置"]')).toBeNull();
    expect(calls("start_screen_recording")).toHaveLength(0);
  });
});
