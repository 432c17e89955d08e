import { describe, expect, it } from "vitest";
import { defaultAppSettings, type AppSettings } from "../src/client";
import {
  displayPillText,
  hasLastRegion,
  lastRegionLabel,
  launchCards,
  ratingBannerVisible,
  shortcutLabel,
  targetDisplayId,
} from "../src/views/launchpad/cards";
import { fillNoiseBurst, noiseBurstLength } from "../src/views/launchpad/shutter-sound";

const withSettings = (patch: Partial<AppSettings>) => ({ ...defaultAppSettings(), ...patch });

describe("card chips", () => {
  const base = defaultAppSettings();
  const recordScreen = (patch: object | null) =>
    withSettings({
      hotkeys: base.hotkeys
        .filter((b) => b.action !== "record_screen" || patch !== null)
        .map((b) => (b.action === "record_screen" ? { ...b, ...patch } : b)),
    });

  it.each([
    ["no binding", recordScreen(null), "Ctrl+Shift+R"],
    ["disabled", recordScreen({ enabled: false }), "已停用"],
    ["empty shortcut", recordScreen({ shortcut: "" }), "Ctrl+Shift+R"],
    ["rebound", recordScreen({ shortcut: "CommandOrControl+Alt+F9" }), "Ctrl+Alt+F9"],
  ])("record_full with %s shows %s", (_, settings, chip) => {
    expect(launchCards(settings).find((c) => c.id === "record_full")!.chip).toBe(chip);
    expect(shortcutLabel(settings, "record_screen", "Ctrl+Shift+R")).toBe(chip);
  });

  it("keeps fixed labels whatever the bindings", () => {
    const chips = Object.fromEntries(launchCards(withSettings({ hotkeys: [] })).map((c) => [c.id, c.chip]));
    expect([chips.studio_recorder, chips.sop_record, chips.camera_bubble, chips.open_image]).toEqual(["多轨演播室", "自动跟拍", "画中画", "支持拖放"]);
  });

  it.each([
    [undefined, "延时截图 (3秒)"],
    [0, "延时截图 (3秒)"],
    [10, "延时截图 (10秒)"],
  ])("delay card with %j seconds is titled %s", (seconds, title) => {
    const settings = withSettings({ defaultDelaySeconds: seconds as number });
    expect(launchCards(settings).find((c) => c.id === "delay_capture")!.title).toBe(title);
  });

  it("lists the twenty cards in their groups", () => {
    const groups = launchCards(defaultAppSettings()).map((c) => c.group);
    expect([groups.filter((g) => g === "primary").length, groups.filter((g) => g === "studio").length, groups.filter((g) => g === "quick").length]).toEqual([5, 6, 9]);
  });
});

describe("values derived from the settings", () => {
  const region = (width: number, height: number) => withSettings({ lastCaptureRegion: { displayId: 0, region: { x: 0, y: 0, width, height } } });

  it.each([
    [region(7, 200), false, ""],
    [region(1279.6, 719.5), true, "1280×720"],
    [region(Number.NaN, 100), false, ""],
    [region(8, 8), true, "8×8"],
    [withSettings({ lastCaptureRegion: null }), false, ""],
  ])("last region %#", (settings, has, label) => {
    expect([hasLastRegion(settings), lastRegionLabel(settings)]).toEqual([has, label]);
  });

  it.each([
    [5, false, true],
    [4, false, false],
    [9, true, false],
  ])("rating banner at %d captures, dismissed %s: %s", (count, dismissed, visible) => {
    expect(ratingBannerVisible(withSettings({ completedCaptureCount: count, ratingPromptDismissed: dismissed }))).toBe(visible);
  });

  it.each([
    [-1, null],
    [0, 0],
    [2, 2],
  ])("selected display %d targets %j", (id, target) => {
    expect(targetDisplayId(withSettings({ selectedDisplayId: id }))).toBe(target);
  });

  it.each([
    ["\\\\.\\DISPLAY2", 2560, 1440, "DISPLAY2 · 2560×1440"],
    ["", 1920, 1080, "显示器 · 1920×1080"],
    ["  LEFT  ", 1920, 1080, "LEFT · 1920×1080"],
    ["主屏幕 · LEFT (1920×1080)", 1920, 1080, "主屏幕 · LEFT · 1920×1080"],
    ["显示器 #2 · RIGHT (1920×1080)", 1920, 1080, "显示器 #2 · RIGHT · 1920×1080"],
    ["显示器 #2 · RIGHT (1280×720)", 1920, 1080, "显示器 #2 · RIGHT (1280×720) · 1920×1080"],
  ])("display %j shows %s", (name, widthPx, heightPx, text) => {
    expect(displayPillText({ displayId: 1, name, x: 0, y: 0, widthPx, heightPx, scaleFactor: 1, isDefault: false })).toBe(text);
  });
});

describe("shutter sound", () => {
  it.each([
    [48_000, 1536],
    [undefined, 1411],
    [4_000, 256],
    [1_000, 256],
  ])("noise burst at %j Hz has %d samples", (rate, n) => {
    expect(noiseBurstLength(rate)).toBe(n);
  });

  it("decays the burst from full scale", () => {
    const data = new Float32Array(100);
    fillNoiseBurst(data, () => 1);
    expect(data[0]).toBe(1);
    expect(data[99]).toBeCloseTo(Math.exp(-99 / 22), 6);
  });
});
