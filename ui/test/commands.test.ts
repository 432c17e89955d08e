import { describe, expect, it } from "vitest";
import {
  defaultAppSettings,
  getAppSettings,
  getPrivacyConsent,
  installAppUpdate,
  listDisplays,
  rebindHotkeys,
  saveAppSettings,
  updateHotkeyBinding,
  updateStorageLocations,
} from "../src/client";
import { installBridge } from "./fake-bridge";

const preview = () => (globalThis.__CORVANE_PREVIEW__ = true);

describe("the program's build", () => {
  // A page that has lost its bridge must not believe canned answers: consent would read as
  // accepted and saves as done.
  it.each([
    ["get_app_settings", () => getAppSettings()],
    ["save_app_settings", () => saveAppSettings(defaultAppSettings())],
    ["get_privacy_consent", () => getPrivacyConsent()],
    ["list_displays", () => listDisplays()],
  ])("fails %s outside the shell instead of answering by itself", async (_name, call) => {
    await expect(call()).rejects.toBeTypeOf("string");
  });

  it("sends every argument, an absent optional as null", async () => {
    const { calls } = installBridge(() => []);
    const bindings = defaultAppSettings().hotkeys.slice(0, 1);
    await rebindHotkeys(bindings);
    await updateStorageLocations({ imagesDir: "/data/img", videosDir: "", clipboardDir: "" }, true);
    expect(calls).toEqual([
      { name: "rebind_hotkeys", args: { bindings } },
      {
        name: "update_storage_locations",
        args: { locations: { imagesDir: "/data/img", videosDir: "", clipboardDir: "" }, migrateExisting: true },
      },
    ]);
  });
});

describe("the preview build", () => {
  it("answers with the page's defaults outside the shell", async () => {
    preview();
    const settings = await getAppSettings();
    expect(settings).toEqual(defaultAppSettings());
    expect(settings.themeMode).toBe("system");
    expect(settings.recordCountdownExplicit).toBe(true);
    expect(settings.hotkeys.map((h) => h.label).slice(0, 2)).toEqual(["区域截图", "延时截图"]);
    await expect(installAppUpdate()).resolves.toBe("预览模式不支持自动安装更新");
  });

  it("gives back what it was asked to save", async () => {
    preview();
    const changed = { ...defaultAppSettings(), themeMode: "dark" };
    await expect(saveAppSettings(changed)).resolves.toBe(changed);
  });

  it("echoes the bindings as statuses registered when enabled", async () => {
    preview();
    const [a, b] = defaultAppSettings().hotkeys;
    await expect(rebindHotkeys([a, { ...b, enabled: false }])).resolves.toEqual([
      { action: "capture", shortcut: "F1", registered: true },
      { action: "delay_capture", shortcut: "CommandOrControl+F1", registered: false },
    ]);
  });

  it("marks a storage folder custom only when its text is not blank", async () => {
    preview();
    const o = await updateStorageLocations({ imagesDir: "  ", videosDir: "/v", clipboardDir: "" }, false);
    expect([o.imagesUsingCustom, o.videosUsingCustom, o.clipboardUsingCustom]).toEqual([false, true, false]);
    expect(o.effectiveVideosDir).toBe("/v");
  });

  it("still fails the commands that are always sent", async () => {
    preview();
    await expect(updateHotkeyBinding("capture", "F2", true)).rejects.toBeTypeOf("string");
  });

  it("asks the real shell when there is one", async () => {
    preview();
    const { calls } = installBridge(() => ({ themeMode: "light" }));
    await expect(getAppSettings()).resolves.toEqual({ themeMode: "light" });
    expect(calls.map((c) => c.name)).toEqual(["get_app_settings"]);
  });
});

describe("default records", () => {
  it("are fresh copies", () => {
    const a = defaultAppSettings();
    a.hotkeys[0].shortcut = "F9";
    a.beautifyConfig.watermark.text = "x";
    const b = defaultAppSettings();
    expect(b.hotkeys[0].shortcut).toBe("F1");
    expect(b.beautifyConfig.watermark.text).toBe("珂梵 Corvane · 内部参考");
  });
});
