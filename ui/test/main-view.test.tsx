import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings, defaultOcrEngineStatus } from "../src/client";
import { baseAnswers, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-theme");
  vi.useRealTimers();
});

const status = (el: HTMLElement) => el.querySelector('[role="status"].main-status')?.textContent ?? "";

describe("start-up of the main window", () => {
  it("keeps the stored settings and consent when an unrelated list cannot be read", async () => {
    const answers = baseAnswers({ ...defaultAppSettings(), themeMode: "dark", onboardingCompleted: true });
    delete answers.list_pins;
    answers.get_privacy_consent = () => ({ accepted: false, version: "2.0.0", acceptedAt: 0 });
    const { el } = mountMain(answers);
    await settle();
    expect(status(el)).toBe("初始化状态失败：未知命令：list_pins");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(el.querySelector('[aria-label="珂梵 Corvane 隐私与使用协议确认"]')).not.toBeNull();
  });

  it("reads the shortcuts' statuses anew once consent is given, so the hotkey card follows", async () => {
    const answers = baseAnswers();
    let registered = false;
    answers.get_hotkey_statuses = () => [{ action: "capture", shortcut: "F1", registered }];
    const { el, bridge, button } = mountMain(answers);
    await settle();
    button("切换到设置中心").click();
    await settle();
    const badge = () => el.querySelector('[data-action="capture"] .hk-badge')?.textContent;
    expect(badge()).toBe("未生效");
    registered = true;
    bridge.emit("privacy-consent-updated", { accepted: true, version: "2.0.0", acceptedAt: 2 });
    await settle();
    expect(badge()).toBe("已生效");
  });

  it("keeps a save announced while its start-up reads are still on their way", async () => {
    let stored = { ...defaultAppSettings(), themeMode: "light", onboardingCompleted: true };
    const answers = baseAnswers();
    answers.get_app_settings = () => stored;
    let historyIn = () => {};
    answers.list_history = () => new Promise((resolve) => (historyIn = () => resolve([])));
    const { bridge } = mountMain(answers);
    await settle();
    stored = { ...stored, themeMode: "dark" };
    bridge.emit("settings-updated", stored);
    await settle();
    historyIn();
    await settle();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("does not treat an unread consent record as accepted, and reads it again on request", async () => {
    const answers = baseAnswers();
    let consentReads = 0;
    answers.get_privacy_consent = () => {
      consentReads += 1;
      if (consentReads === 1) throw "privacy_consent lock poisoned";
      return { accepted: false, version: "2.0.0", acceptedAt: 0 };
    };
    const { el, button } = mountMain(answers);
    await settle();
    expect(el.textContent).toContain("读取本机隐私同意记录失败：privacy_consent lock poisoned");
    expect(el.querySelector('[aria-label="珂梵 Corvane 隐私与使用协议确认"]')).toBeNull();
    button("重新读取隐私同意状态").click();
    await settle();
    expect(el.querySelector('[aria-label="珂梵 Corvane 隐私与使用协议确认"]')).not.toBeNull();
  });

  it("shows the onboarding after consent is accepted, naming the bound keys", async () => {
    const settings = defaultAppSettings();
    settings.hotkeys = settings.hotkeys.map((b) => (b.action === "pin_clipboard" ? { ...b, shortcut: "CommandOrControl+Alt+P" } : b));
    const answers = baseAnswers(settings);
    answers.get_privacy_consent = () => ({ accepted: false, version: "2.0.0", acceptedAt: 0 });
    answers.accept_privacy_consent = () => ({ accepted: true, version: "2.0.0", acceptedAt: 5 });
    const { el, button, calls } = mountMain(answers);
    await settle();
    expect(el.querySelector('[aria-label="珂梵 Corvane 新手引导"]')).toBeNull();
    button("同意隐私政策并进入珂梵 Corvane").click();
    await settle();
    expect(calls("accept_privacy_consent")).toHaveLength(1);
    expect(el.querySelector('[aria-label="珂梵 Corvane 隐私与使用协议确认"]')).toBeNull();
    const onboarding = el.querySelector('[aria-label="珂梵 Corvane 新手引导"]')!;
    expect(onboarding.textContent).toContain("F1 瞬时截图，Ctrl+Alt+P 桌面置顶贴图");
    expect(onboarding.textContent).not.toContain("Ctrl+Shift+A");
  });

  it("exits when consent is declined, and keeps the consent dialog under the legal reader", async () => {
    const answers = baseAnswers();
    answers.get_privacy_consent = () => ({ accepted: false, version: "2.0.0", acceptedAt: 0 });
    answers.exit_application = () => null;
    const { el, button, calls } = mountMain(answers);
    await settle();
    button("在软件内查看珂梵 Corvane 用户服务协议").click();
    await settle(1);
    expect(el.querySelector('[aria-label="《珂梵 Corvane 用户服务协议》"]')).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle(1);
    expect(el.querySelector('[aria-label="《珂梵 Corvane 用户服务协议》"]')).toBeNull();
    button("暂不同意隐私政策并退出应用").click();
    await settle(1);
    expect(calls("exit_application")).toHaveLength(1);
  });
});

describe("launchpad actions", () => {
  it("passes the locked display to captures and shows a failure's own text", async () => {
    const answers = baseAnswers({ ...defaultAppSettings(), onboardingCompleted: true, selectedDisplayId: 1 });
    answers.list_displays = () => [
      { displayId: 0, name: "LEFT", x: 0, y: 0, widthPx: 1920, heightPx: 1080, scaleFactor: 1, isDefault: true },
      { displayId: 1, name: "RIGHT", x: 1920, y: 0, widthPx: 1920, heightPx: 1080, scaleFactor: 1, isDefault: false },
    ];
    answers.start_capture = () => {
      throw "截图会话已在进行中";
    };
    const { el, calls } = mountMain(answers);
    await settle();
    el.querySelector<HTMLButtonElement>('[data-card="capture"]')!.click();
    el.querySelector<HTMLButtonElement>('[data-card="qr"]')!.click();
    await settle();
    expect(calls("start_capture")).toEqual([
      { mode: "standard", displayId: 1 },
      { mode: "qr_scan", displayId: 1 },
    ]);
    expect(status(el)).toBe("截图会话已在进行中");
  });

  it("switches captures back to the display under the cursor", async () => {
    const answers = baseAnswers({ ...defaultAppSettings(), onboardingCompleted: true, selectedDisplayId: 1 });
    answers.list_displays = () => [{ displayId: 1, name: "RIGHT", x: 0, y: 0, widthPx: 1920, heightPx: 1080, scaleFactor: 1, isDefault: true }];
    answers.start_capture = () => null;
    const { el, button, calls } = mountMain(answers);
    await settle();
    button("自动跟随鼠标所在显示器").click();
    await settle();
    expect(calls("save_app_settings").at(-1)!.settings).toMatchObject({ selectedDisplayId: -1 });
    expect(status(el)).toBe("已切换为自动（跟随鼠标所在显示器）");
    el.querySelector<HTMLButtonElement>('[data-card="capture"]')!.click();
    await settle();
    expect(calls("start_capture")).toEqual([{ mode: "standard", displayId: null }]);
  });

  it("refuses to repeat a region it never recorded", async () => {
    const { el, calls } = mountMain(baseAnswers());
    await settle();
    el.querySelector<HTMLButtonElement>('[data-card="repeat_last"]')!.click();
    await settle();
    expect(calls("repeat_last_capture")).toHaveLength(0);
    expect(status(el)).toBe("尚未记录上次截图选区，请先完成一次区域截图");
  });

  it("opens only the first of several files dropped on the window", async () => {
    const answers = baseAnswers();
    answers.open_photo_in_editor = () => null;
    const { el, bridge, calls } = mountMain(answers);
    await settle();
    bridge.emit("window-file-drag", { type: "enter", paths: [] });
    await settle(1);
    expect(el.querySelector(".lp-drop.active")).not.toBeNull();
    bridge.emit("window-file-drag", { type: "drop", paths: ["/tmp/a.png", "/tmp/b.png", "/tmp/c.png"] });
    await settle();
    expect(calls("open_photo_in_editor")).toEqual([{ filePath: "/tmp/a.png" }]);
    expect(el.querySelector(".lp-drop.active")).toBeNull();
  });
});

describe("events", () => {
  it("switches to the history tab when a step recording captured steps", async () => {
    const { el, bridge } = mountMain(baseAnswers());
    await settle();
    bridge.emit("sop-recording-finished", { title: "", capturedHistoryIds: [] });
    await settle();
    expect(status(el)).toBe("本次 SOP 录制未捕获到步骤截图");
    expect(el.querySelector('[aria-current="page"]')!.getAttribute("aria-label")).toBe("切换到快速开始");
    bridge.emit("sop-recording-finished", { title: "", capturedHistoryIds: ["h1", "h2"] });
    await settle();
    expect(el.querySelector('[aria-current="page"]')!.getAttribute("aria-label")).toBe("切换到历史记录");
    expect(status(el)).toBe("已捕获 2 个点击步骤，请确认后一键导出 SOP 手册");
  });

  it("exports the guide of a finished step recording with the target inside the request", async () => {
    const answers = baseAnswers({ ...defaultAppSettings(), onboardingCompleted: true, autoSaveToDownloadDir: true });
    const item = (id: string, title: string) => ({
      id, frameId: id, filePath: `/d/${id}.png`, title, kind: "screenshot", width: 8, height: 6, createdAt: 1,
      fileSizeBytes: 9, ocrPreview: "", ocrIndexed: false, starred: false,
    });
    answers.list_history = () => [item("h2", "步骤 2 · 点击操作"), item("h1", "步骤 1 · 点击操作")];
    answers.export_operation_guide = () => ({ outputPath: "/d/g.png", format: "long_image", stepCount: 2, fileSizeBytes: 1 });
    const { el, bridge, calls } = mountMain(answers);
    await settle();
    bridge.emit("sop-recording-finished", { title: "安装", capturedHistoryIds: ["h1", "h2"] });
    await settle();
    [...el.querySelectorAll<HTMLButtonElement>(".history-guide button")].find((b) => b.textContent === "生成操作手册")!.click();
    await settle();
    const sent = calls("export_operation_guide");
    expect(sent).toHaveLength(1);
    expect(Object.keys(sent[0])).toEqual(["request"]);
    expect(sent[0].request).toMatchObject({
      title: "安装",
      subtitle: "由 珂梵 Corvane 点击自动录制生成",
      format: "long_image",
      steps: [
        { historyId: "h1", title: "步骤 1 · 点击操作", note: "" },
        { historyId: "h2", title: "步骤 2 · 点击操作", note: "" },
      ],
      uploadImages: false,
      targetPath: null,
    });
    expect(status(el)).toBe("📘 已生成 2 步图文操作手册至 /d/g.png");
  });

  it.each([
    ["cancelled", "取消"],
    ["generated", "生成操作手册"],
  ])("opens a finished step recording's guide once, not again on a later visit after it was %s", async (_, label) => {
    const answers = baseAnswers({ ...defaultAppSettings(), onboardingCompleted: true, autoSaveToDownloadDir: true });
    const item = (id: string) => ({
      id, frameId: id, filePath: `/d/${id}.png`, title: id, kind: "screenshot", width: 8, height: 6, createdAt: 1,
      fileSizeBytes: 9, ocrPreview: "", ocrIndexed: false, starred: false,
    });
    answers.list_history = () => [item("h1"), item("h2")];
    answers.export_operation_guide = () => ({ outputPath: "/d/g.png", format: "long_image", stepCount: 2, fileSizeBytes: 1 });
    const { el, bridge, button } = mountMain(answers);
    await settle();
    bridge.emit("sop-recording-finished", { title: "安装", capturedHistoryIds: ["h1", "h2"] });
    await settle();
    const guideButton = () => [...el.querySelectorAll<HTMLButtonElement>(".history-guide button")].find((b) => b.textContent === label);
    guideButton()!.click();
    await settle();
    expect(el.querySelector(".history-guide")).toBeNull();
    for (const tab of ["切换到快速开始", "切换到历史记录", "切换到贴图管理", "切换到历史记录"]) {
      button(tab).click();
      await settle();
    }
    expect(el.querySelector('[aria-current="page"]')!.getAttribute("aria-label")).toBe("切换到历史记录");
    expect(el.querySelector(".history-guide")).toBeNull();
    bridge.emit("sop-recording-finished", { title: "第二次", capturedHistoryIds: ["h2"] });
    await settle();
    expect(el.querySelectorAll(".history-guide")).toHaveLength(1);
  });

  it("ends every subscription when the window goes away", async () => {
    const { bridge, unmount } = mountMain(baseAnswers());
    await settle();
    const events = ["pins-updated", "settings-updated", "sop-recording-finished", "window-file-drag"];
    expect(events.map((e) => bridge.listenerCount(e))).toEqual([1, 1, 1, 1]);
    unmount();
    expect(events.map((e) => bridge.listenerCount(e))).toEqual([0, 0, 0, 0]);
  });
});

describe("engine pack panel", () => {
  const panel = (el: HTMLElement) => el.querySelector(".engine-pack")?.textContent ?? "";
  const installed = { ...defaultOcrEngineStatus(), ppocrInstalled: true, ppocrVersion: "v5-test", ppocrDiskBytes: 1048576, ppocrModelDir: "/cfg/ocr_models/ppocrv5" };
  const DOWNLOAD = "一键在线下载并安装 PaddleOCR PP-OCRv5 离线引擎";
  const IMPORT = "从本地 ZIP 压缩包离线导入 PP-OCRv5 引擎";

  it("follows a download's progress events to the installed pack", async () => {
    const answers = baseAnswers();
    let finish: (status: unknown) => void = () => {};
    answers.download_ppocr_engine = () => new Promise((resolve) => (finish = resolve));
    const { el, bridge, button, calls } = mountMain(answers);
    await settle();
    button("切换到设置中心").click();
    await settle();
    button(DOWNLOAD).click();
    await settle();
    expect(panel(el)).toContain("正在获取高精度离线 OCR 引擎清单... (2%)");
    bridge.emit("ocr-engine-progress", { stage: "downloading", downloadedBytes: 1, totalBytes: 2, percent: 40, message: "正在下载高精度离线引擎 1.0 / 2.0 MB..." });
    await settle();
    expect(panel(el)).toContain("正在下载高精度离线引擎 1.0 / 2.0 MB... (40%)");
    // While it runs, neither button starts anything.
    expect(button(DOWNLOAD).disabled).toBe(true);
    expect(button(IMPORT).disabled).toBe(true);
    finish(installed);
    await settle();
    expect(panel(el)).toContain("高精度引擎：PaddleOCR PP-OCRv5 Mobile · 版本 v5-test");
    expect(status(el)).toBe("PaddleOCR PP-OCRv5 高精度离线引擎已安装完成");
    expect(calls("download_ppocr_engine")).toHaveLength(1);
  });

  it("names a refused download and a refused import, and keeps the offer", async () => {
    const answers = baseAnswers();
    answers.download_ppocr_engine = () => {
      throw "引擎包下载地址不安全，已拒绝下载";
    };
    answers["shell:dialog:open"] = () => "/tmp/pack.zip";
    answers.install_ppocr_engine_from_zip = () => {
      throw "ocr error: 检测到非法压缩包路径，已拒绝解压";
    };
    const { el, button, calls } = mountMain(answers);
    await settle();
    button("切换到设置中心").click();
    await settle();
    button(DOWNLOAD).click();
    await settle();
    expect(status(el)).toBe("下载安装失败：引擎包下载地址不安全，已拒绝下载");
    expect(panel(el)).not.toContain("%)");
    button(IMPORT).click();
    await settle();
    expect(calls("install_ppocr_engine_from_zip")).toEqual([{ zipPath: "/tmp/pack.zip" }]);
    expect(status(el)).toBe("导入失败：ocr error: 检测到非法压缩包路径，已拒绝解压");
    expect(panel(el)).toContain("可选升级");
    expect(button(DOWNLOAD).disabled).toBe(false);
  });

  it("uninstalls and reads the settings again, which the core may have turned back to auto", async () => {
    let stored = { ...defaultAppSettings(), onboardingCompleted: true, ocrEngineMode: "ppocr_v5" as const };
    const answers = baseAnswers(stored);
    answers.get_app_settings = () => stored;
    answers.get_ocr_engine_status = () => installed;
    answers.uninstall_ppocr_engine = () => {
      stored = { ...stored, ocrEngineMode: "auto" as never };
      return defaultOcrEngineStatus();
    };
    const { el, button } = mountMain(answers);
    await settle();
    button("切换到设置中心").click();
    await settle();
    expect(button("设置默认 OCR 引擎为 PP-OCRv5 高精度").getAttribute("aria-pressed")).toBe("true");
    button("卸载 PP-OCRv5 高精度离线引擎释放磁盘空间").click();
    await settle();
    expect(status(el)).toBe("已卸载 PP-OCRv5 高精度引擎并释放磁盘空间");
    expect(panel(el)).toContain("可选升级");
    expect(button("设置默认 OCR 引擎为 自动优先").getAttribute("aria-pressed")).toBe("true");
  });
});
