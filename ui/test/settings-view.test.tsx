import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings, emptyStorageOverview, type AppSettings } from "../src/client";
import { defaultOcrEngineStatus } from "../src/client";
import { SettingsView, type SettingsViewProps } from "../src/views/settings/settings-view";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

afterEach(() => (document.body.innerHTML = ""));

function mount(patch: Partial<SettingsViewProps> = {}, settings: AppSettings = defaultAppSettings()) {
  const bridge = installBridge(() => null);
  const el = document.createElement("div");
  document.body.appendChild(el);
  const saved: AppSettings[] = [];
  let props: SettingsViewProps = {
    settings,
    hotkeyReports: [],
    ocrEngineStatus: defaultOcrEngineStatus(),
    audioInputDevices: [],
    refreshingAudioDevices: false,
    storageOverview: emptyStorageOverview(),
    savingStorageLocations: false,
    updateResult: null,
    checkingUpdate: false,
    installingUpdate: false,
    onUpdateSettings: (s) => {
      saved.push(s);
      rerender({ settings: s });
    },
    ...patch,
  };
  const rerender = (next: Partial<SettingsViewProps>) => {
    props = { ...props, ...next };
    render(<SettingsView {...props} />, el);
  };
  render(<SettingsView {...props} />, el);
  const q = <T extends Element = HTMLElement>(label: string) => {
    const found = el.querySelector<T & Element>(`[aria-label="${label}"]`);
    if (!found) throw new Error(`nothing labelled ${label}`);
    return found as unknown as T;
  };
  return { el, bridge, saved, q, rerender };
}

const type = (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const commit = (input: HTMLInputElement) => {
  input.dispatchEvent(new Event("change", { bubbles: true }));
  input.dispatchEvent(new FocusEvent("blur"));
};
const key = (target: Element, init: KeyboardEventInit & { keyCode?: number }) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));

describe("plain settings", () => {
  it("hands on the whole record with one key changed", () => {
    const { q, saved } = mount();
    q<HTMLButtonElement>("切换主题为深色模式").click();
    expect(saved).toHaveLength(1);
    expect({ ...saved[0], themeMode: "system" }).toEqual(defaultAppSettings());
    expect(saved[0].themeMode).toBe("dark");
  });

  it("shows the quality slider for lossy formats only, leaving the quality as stored", async () => {
    const { el, q, saved } = mount();
    expect(el.querySelector('[aria-label="调节 JPEG 或 WebP 导出质量"]')).toBeNull();
    q<HTMLButtonElement>("设置默认导出格式为 JPEG 轻量").click();
    await settle(1);
    expect(el.querySelector('[aria-label="调节 JPEG 或 WebP 导出质量"]')).not.toBeNull();
    q<HTMLButtonElement>("设置默认导出格式为 PNG 无损").click();
    await settle(1);
    expect(el.querySelector('[aria-label="调节 JPEG 或 WebP 导出质量"]')).toBeNull();
    expect(saved.map((s) => [s.exportFormat, s.jpegQuality])).toEqual([["jpeg", 92], ["png", 92]]);
  });

  it("stores the ignore list once it is left", () => {
    const { q, saved } = mount();
    const field = q<HTMLInputElement>("配置自动豁免的密码管理器与应用名称列表");
    type(field, "1password，bitwarden,\n keepass");
    field.dispatchEvent(new FocusEvent("blur"));
    expect(saved.at(-1)!.clipboardIgnoredApps).toEqual(["1password", "bitwarden", "keepass"]);
  });

  it("hands a template edit on once and never saves an empty or unchanged one", async () => {
    const { q, saved } = mount();
    const field = q<HTMLInputElement>("自定义导出文件名模板");
    type(field, "   ");
    commit(field);
    await settle(1);
    expect(field.value).toBe(defaultAppSettings().filenameTemplate);
    type(field, defaultAppSettings().filenameTemplate);
    commit(field);
    expect(saved).toHaveLength(0);
    type(field, "Shot_{yyyyMMdd}");
    commit(field);
    expect(saved.map((s) => s.filenameTemplate)).toEqual(["Shot_{yyyyMMdd}"]);
  });

  it("saves a complete dock record when the stored one is missing", () => {
    const settings = { ...defaultAppSettings() } as Partial<AppSettings>;
    delete settings.splitDockConfig;
    const { el, q, saved } = mount({}, settings as AppSettings);
    expect(el.textContent).toContain("默认分屏栏宽度（380 px）");
    q<HTMLButtonElement>("设置侧边分屏栏默认停靠于屏幕左侧").click();
    expect(saved[0].splitDockConfig).toEqual({ edge: "left", widthLogical: 380, reserveWorkArea: true, excludeFromCapture: true });
  });

  it("stores no microphone for the system default and marks the default device", () => {
    const { el, q, saved } = mount({
      audioInputDevices: [{ id: "mic-1", name: "USB 麦克风", isDefault: true }],
    }, { ...defaultAppSettings(), preferredMicDeviceId: "mic-1" });
    expect(el.textContent).toContain("USB 麦克风（系统默认）");
    const select = q<HTMLSelectElement>("选择录屏麦克风输入设备");
    select.value = "";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    expect(saved[0].preferredMicDeviceId).toBeNull();
  });

  it("cannot choose the high-accuracy engine before its pack is installed", () => {
    const { q } = mount();
    expect(q<HTMLButtonElement>("设置默认 OCR 引擎为 PP-OCRv5 高精度").disabled).toBe(true);
  });
});

describe("hotkey recorder", () => {
  const recorderOf = (el: HTMLElement) => el.querySelector<HTMLInputElement>('[aria-label="录制 侧边分屏停靠栏 的新快捷键组合"]')!;

  it("records Ctrl+Shift+D with global shortcuts suspended, ignoring IME and lone letters", async () => {
    const onRebindHotkeys = vi.fn();
    const { el, q, bridge } = mount({ onRebindHotkeys }, {
      ...defaultAppSettings(),
      hotkeys: defaultAppSettings().hotkeys.map((b) => (b.action === "toggle_split_dock" ? { ...b, shortcut: "F9" } : b)),
    });
    q<HTMLButtonElement>("点击录入 侧边分屏停靠栏 的新快捷键").click();
    await settle(1);
    const field = recorderOf(el);
    expect(field.value).toBe("F9");
    expect(bridge.calls.filter((c) => c.name === "suspend_global_hotkeys").map((c) => c.args)).toEqual([{ suspend: true }]);
    key(field, { key: "a", code: "KeyA" });
    key(field, { key: "Process", code: "KeyD", ctrlKey: true, isComposing: true });
    key(field, { key: "d", code: "KeyD", ctrlKey: true, keyCode: 229 });
    await settle(1);
    expect(recorderOf(el).value).toBe("F9");
    key(recorderOf(el), { key: "D", code: "KeyD", ctrlKey: true, shiftKey: true });
    await settle(1);
    expect(recorderOf(el).value).toBe("Ctrl+Shift+D");
    expect(el.textContent).toContain("已录入：Ctrl+Shift+D（按 Enter 或点击保存生效）");
    key(recorderOf(el), { key: "Enter" });
    await settle(1);
    const bindings = onRebindHotkeys.mock.calls[0][0] as AppSettings["hotkeys"];
    expect(bindings.find((b) => b.action === "toggle_split_dock")).toMatchObject({ shortcut: "CommandOrControl+Shift+D", enabled: true });
    expect(bindings).toHaveLength(18);
    expect(recorderOf(el)).toBeNull();
    expect(bridge.calls.filter((c) => c.name === "suspend_global_hotkeys").map((c) => c.args)).toEqual([{ suspend: true }, { suspend: false }]);
  });

  it("ends recording on Escape without a change, and falls back to single updates without a rebind", async () => {
    const onUpdateHotkey = vi.fn();
    const { el, q } = mount({ onUpdateHotkey });
    q<HTMLButtonElement>("点击录入 侧边分屏停靠栏 的新快捷键").click();
    await settle(1);
    key(recorderOf(el), { key: "F2", code: "F2" });
    key(recorderOf(el), { key: "Escape" });
    await settle(1);
    expect(recorderOf(el)).toBeNull();
    expect(onUpdateHotkey).not.toHaveBeenCalled();
    const box = q<HTMLInputElement>("启用或停用 侧边分屏停靠栏 全局快捷键");
    box.checked = false;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    expect(onUpdateHotkey).toHaveBeenCalledWith("toggle_split_dock", "CommandOrControl+Shift+D", false);
  });

  it.each([
    [{ enabled: false, conflictMessage: "" }, [], "已停用"],
    [{ enabled: true, conflictMessage: "" }, [{ action: "capture", shortcut: "F1", registered: false, conflictMessage: "F1 已被其他程序占用" }], "冲突"],
    [{ enabled: true, conflictMessage: "" }, [], "已生效"],
    [{ enabled: true, conflictMessage: "" }, [{ action: "capture", shortcut: "F1", registered: true }], "已生效"],
    // Before consent every binding is reported, none registered.
    [{ enabled: true, conflictMessage: "" }, [{ action: "capture", shortcut: "F1", registered: false }], "未生效"],
    [{ enabled: false, conflictMessage: "" }, [{ action: "capture", shortcut: "F1", registered: false }], "已停用"],
    [{ enabled: true, conflictMessage: "" }, [{ action: "delay_capture", shortcut: "Ctrl+F1", registered: false }], "已生效"],
  ])("badge of %j with reports %j reads %s", (patch, reports, badge) => {
    const settings = { ...defaultAppSettings(), hotkeys: defaultAppSettings().hotkeys.map((b) => (b.action === "capture" ? { ...b, ...patch } : b)) };
    const { el } = mount({ hotkeyReports: reports }, settings);
    expect(el.querySelector('[data-action="capture"] .hk-badge')!.textContent).toBe(badge);
  });
});

describe("service panels", () => {
  it("keeps typed storage folders when another setting is saved, and sends them trimmed", async () => {
    const onSaveStorageLocations = vi.fn(async () => true);
    const { q } = mount({ onSaveStorageLocations });
    type(q<HTMLInputElement>("图片存储目录路径"), "  /mnt/nas/images  ");
    await settle(1);
    expect(q<HTMLButtonElement>("恢复图片存储位置为默认目录").disabled).toBe(false);
    expect(q<HTMLButtonElement>("恢复视频存储位置为默认目录").disabled).toBe(true);
    q<HTMLButtonElement>("切换主题为深色模式").click();
    await settle(1);
    expect(q<HTMLInputElement>("图片存储目录路径").value).toBe("  /mnt/nas/images  ");
    q<HTMLButtonElement>("校验目录写入权限并应用图片、视频与剪贴板存储位置").click();
    expect(onSaveStorageLocations).toHaveBeenCalledWith({ imagesDir: "/mnt/nas/images", videosDir: "", clipboardDir: "" }, true);
  });

  it("takes the stored folders again when they themselves change", async () => {
    const { q, rerender } = mount({ onSaveStorageLocations: async () => true });
    type(q<HTMLInputElement>("视频存储目录路径"), "/typed");
    rerender({ settings: { ...defaultAppSettings(), storageLocations: { imagesDir: "", videosDir: "/stored", clipboardDir: "" } } });
    await settle(1);
    expect(q<HTMLInputElement>("视频存储目录路径").value).toBe("/stored");
  });

  it("withdraws consent only after confirming, with a text true to what happens", async () => {
    const onWithdrawConsent = vi.fn();
    const { el, q } = mount({ onWithdrawConsent });
    q<HTMLButtonElement>("撤回隐私政策同意并停止使用").click();
    await settle(1);
    expect(el.textContent).toContain("privacy.json");
    expect(el.textContent).not.toContain("保留在系统凭据库");
    q<HTMLButtonElement>("取消撤回隐私同意").click();
    await settle(1);
    expect(onWithdrawConsent).not.toHaveBeenCalled();
    q<HTMLButtonElement>("撤回隐私政策同意并停止使用").click();
    await settle(1);
    q<HTMLButtonElement>("确认撤回隐私政策同意").click();
    await settle(1);
    expect(onWithdrawConsent).toHaveBeenCalledTimes(1);
    expect(el.querySelector('[aria-label="确认撤回隐私政策同意"]')).toBeNull();
  });

  it("shows no button whose callback is absent", () => {
    const { el } = mount();
    for (const label of ["检查珂梵 Corvane 新版本更新", "打开在线意见反馈与官方回复窗口", "撤回隐私政策同意并停止使用", "在文件管理器中打开默认数据根目录"]) {
      expect(el.querySelector(`[aria-label="${label}"]`)).toBeNull();
    }
  });
});

describe("engine pack panel", () => {
  const installed = { ...defaultOcrEngineStatus(), ppocrInstalled: true, ppocrVersion: "", ppocrDiskBytes: 15 * 1048576, ppocrModelDir: "/cfg/ocr_models/ppocrv5" };
  const cases: Array<{ what: string; patch: Partial<SettingsViewProps>; texts: string[]; absent: string[]; disabled: boolean }> = [
    {
      what: "not installed",
      patch: {},
      texts: ["可选升级：PaddleOCR PP-OCRv5 高精度离线引擎（约 22.9 MB）", "一键安装 PP-OCRv5 (22.9 MB)", "离线导入 .zip"],
      absent: ["不增加安装包体积", "卸载释放空间", "%)"],
      disabled: false,
    },
    {
      what: "downloading",
      patch: { downloadingPpocr: true, ocrDownloadProgress: { stage: "downloading", percent: 46.6, message: "正在下载高精度离线引擎 7.0 / 15.0 MB..." } },
      texts: ["正在下载高精度离线引擎 7.0 / 15.0 MB... (47%)", "正在下载安装…"],
      absent: ["一键安装 PP-OCRv5"],
      disabled: true,
    },
    {
      what: "installed",
      patch: { ocrEngineStatus: installed },
      texts: ["高精度引擎：PaddleOCR PP-OCRv5 Mobile · 版本 ppocrv5 · 占用 ", "模型目录：/cfg/ocr_models/ppocrv5", "导入本地包", "卸载释放空间"],
      absent: ["一键安装 PP-OCRv5"],
      disabled: false,
    },
  ];
  for (const c of cases) {
    it(`shows the pack ${c.what}`, () => {
      const calls: string[] = [];
      const { el } = mount({
        onDownloadPpocr: () => calls.push("download"),
        onImportPpocrZip: () => calls.push("import"),
        onUninstallPpocr: () => calls.push("uninstall"),
        ...c.patch,
      });
      const panel = el.querySelector(".engine-pack");
      expect(panel).not.toBeNull();
      const text = panel!.textContent ?? "";
      for (const t of c.texts) expect(text).toContain(t);
      for (const t of c.absent) expect(text).not.toContain(t);
      const buttons = Array.from(panel!.querySelectorAll("button"));
      expect(buttons.length).toBe(2);
      for (const b of buttons) {
        expect(b.disabled).toBe(c.disabled);
        b.click();
      }
      expect(calls.length).toBe(c.disabled ? 0 : 2);
      const fill = panel!.querySelector<HTMLElement>(".engine-pack-fill");
      if (c.what === "downloading") expect(fill!.style.width).toBe("46.6%");
      else expect(fill).toBeNull();
    });
  }
});
