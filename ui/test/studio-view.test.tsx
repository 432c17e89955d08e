import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings } from "../src/client";
import { defaultProject, type StudioProject } from "../src/views/video/model/project";
import { VideoView } from "../src/views/video/video-view";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

const session = {
  videoPath: "/videos/take.mp4",
  coverPath: "",
  coverFrameId: "",
  mediaId: "media_1",
  hasAudio: true,
  width: 1920,
  height: 1080,
  durationMs: 10_000,
  fileSizeBytes: 1024 * 1024,
  createdAt: 1,
  hasTelemetry: true,
  markerCount: 1,
};

function recordedProject(): StudioProject {
  const p = defaultProject();
  const clicks = [1000, 1500, 6000].map((tMs) => ({ tMs, x: 0.5, y: 0.5, button: "left" }));
  return {
    ...p,
    videoPath: session.videoPath,
    durationMs: 10_000,
    segments: [{ id: "seg_1", startMs: 0, endMs: 10_000, speed: 1, muted: false, deleted: false }],
    markers: [{ id: "m1", tMs: 4000, label: "打点 1" }],
    telemetry: { ...p.telemetry, clicks },
  };
}

type Answer = (args: Record<string, unknown>) => unknown;

describe("the studio page", () => {
  let root: HTMLElement | null = null;
  afterEach(() => {
    if (root) render(null, root);
    root?.remove();
    root = null;
  });

  const mount = async (answers: Record<string, Answer> = {}) => {
    const bridge = installBridge((name, args) => {
      const answer = answers[name];
      if (answer) return answer(args as Record<string, unknown>);
      if (name === "get_active_video_export") return session;
      if (name === "load_video_studio_project") return recordedProject();
      if (name === "get_ffmpeg_plugin_status") return { installed: false, verified: false, capabilities: [] };
      if (name === "get_app_settings") return { ...defaultAppSettings(), autoSaveToDownloadDir: true };
      return null;
    });
    root = document.createElement("div");
    document.body.append(root);
    render(<VideoView />, root);
    await settle();
    return bridge;
  };
  const button = (text: string) =>
    [...root!.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  const status = () => root!.querySelector(".cv-studio-status")?.textContent ?? "";
  const savedProject = (bridge: ReturnType<typeof installBridge>) =>
    (bridge.calls.filter((c) => c.name === "save_video_studio_project").at(-1)?.args as { project: StudioProject }).project;

  it("shows the session's size, lengths, clicks and markers in the header", async () => {
    await mount();
    expect(root!.querySelector(".cv-studio-meta")?.textContent).toBe("1920×1080 · 成片 00:10.0（原片 00:10.0）· 1.00 MB · 采集 3 次点击 · 1 个打点");
    expect(root!.querySelector("canvas#video-preview")).not.toBeNull();
    expect(root!.querySelector("video")?.getAttribute("src")).toBe("http://127.0.0.1:43121/tok/media/media_1");
    expect(root!.querySelector("video")?.crossOrigin).toBe("anonymous");
  });

  it.each([
    ["a failed load", () => Promise.reject("会话锁异常"), "加载视频工作台失败：会话锁异常"],
    ["no session", () => null, "当前没有打开的视频会话，请先完成一次录屏或在历史记录中选择视频进入演播室。"],
  ])("shows %s on the empty stage", async (_name, answer, text) => {
    const bridge = await mount({ get_active_video_export: answer });
    await new Promise((r) => setTimeout(r, 300));
    await settle();
    expect(root!.textContent).toContain(text);
    // The empty answer is asked once more after a short wait, never more.
    if (text.startsWith("当前")) expect(bridge.calls.filter((c) => c.name === "get_active_video_export")).toHaveLength(2);
  });

  it("answers the window manager's close request as its close button: the edits are saved, then the window closes", async () => {
    const bridge = await mount();
    button("极光紫蓝").click();
    await settle();
    bridge.emit("studio-close-requested", null);
    await settle();
    const names = bridge.calls.map((c) => c.name).filter((n) => n === "save_video_studio_project" || n === "close_video_export_studio");
    expect(names).toEqual(["save_video_studio_project", "close_video_export_studio"]);
    expect(savedProject(bridge).background.presetId).toBe("aurora_violet");
  });

  it("keeps the window while an export runs, whether closed by its button or by the window manager", async () => {
    const bridge = await mount({ export_studio_video: () => new Promise(() => undefined) });
    button("导出成片").click();
    await settle();
    expect(button("正在渲染编码演播室成片…")?.disabled).toBe(true);
    bridge.emit("studio-close-requested", null);
    await settle();
    expect(status()).toBe("正在导出，完成后再关闭");
    root!.querySelector<HTMLButtonElement>(".cv-studio-close")!.click();
    await settle();
    expect(bridge.calls.some((c) => c.name === "close_video_export_studio" || c.name === "save_video_studio_project")).toBe(false);
  });

  it("takes the size the video element reports into the project, so stamps are placed on the real canvas", async () => {
    const bridge = await mount({
      get_active_video_export: () => ({ ...session, width: 1280, height: 720 }),
      load_video_studio_project: () => ({ ...recordedProject(), durationMs: 8000 }),
    });
    const video = root!.querySelector("video")!;
    Object.defineProperty(video, "videoWidth", { value: 1280 });
    Object.defineProperty(video, "videoHeight", { value: 720 });
    Object.defineProperty(video, "duration", { value: 10.0 });
    video.dispatchEvent(new Event("loadedmetadata"));
    await settle();
    button("保存工程").click();
    await settle();
    const saved = savedProject(bridge);
    expect([saved.sourceWidth, saved.sourceHeight, saved.durationMs]).toEqual([1280, 720, 10_000]);
    expect(status()).toBe("演播室非破坏工程已保存（下次打开该录屏可继续无缝精编）");
  });

  it("shows the time where the video stopped, the last frame once it has ended", async () => {
    await mount({ load_video_studio_project: () => ({ ...recordedProject(), durationMs: 10_000 }) });
    const video = root!.querySelector("video")!;
    const media = { currentTime: 0, paused: true, ended: false };
    for (const key of Object.keys(media) as Array<keyof typeof media>)
      Object.defineProperty(video, key, { configurable: true, get: () => media[key], set: (v) => ((media as Record<string, unknown>)[key] = v) });
    Object.defineProperty(video, "duration", { value: 10.0 });
    video.dispatchEvent(new Event("loadedmetadata"));
    await settle();
    const time = () => root!.querySelector(".cv-studio-time")!.textContent;
    Object.assign(media, { currentTime: 9.7, paused: false });
    video.dispatchEvent(new Event("play"));
    await settle();
    expect(time()).toBe("00:09.7 / 00:10.0");
    // The loop's last read lags the end: the video reports its end only with "ended".
    Object.assign(media, { currentTime: 10.0, paused: true, ended: true });
    video.dispatchEvent(new Event("pause"));
    video.dispatchEvent(new Event("ended"));
    await settle();
    expect(time()).toBe("00:10.0 / 00:10.0");
    expect(root!.querySelector(".cv-studio-play")!.getAttribute("aria-label")).toBe("播放");
  });

  it("ignores the editing keys typed into a field and obeys them elsewhere", async () => {
    const bridge = await mount();
    [...root!.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((t) => t.textContent === "导出")!.click();
    await settle();
    const title = root!.querySelector<HTMLInputElement>("input[placeholder='SOP 指南标题']")!;
    title.focus();
    for (const key of ["z", "s", " "]) title.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    await settle();
    expect(root!.querySelectorAll(".cv-studio-block.is-zoom")).toHaveLength(0);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "z", bubbles: true }));
    await settle();
    expect(root!.querySelectorAll(".cv-studio-block.is-zoom")).toHaveLength(1);
    button("保存工程").click();
    await settle();
    expect(savedProject(bridge).zoomSegments.map((z) => [z.startMs, z.endMs])).toEqual([[0, 2200]]);
  });

  it("generates zooms from the clicks and reports how many", async () => {
    await mount({
      generate_studio_auto_zooms: () => [
        { id: "zoom_auto_1", startMs: 740, endMs: 2650, scale: 1.85, focusX: 0.5, focusY: 0.5, autoFollow: true, easingMs: 360 },
        { id: "zoom_auto_2", startMs: 5740, endMs: 7150, scale: 1.85, focusX: 0.5, focusY: 0.5, autoFollow: true, easingMs: 360 },
      ],
    });
    [...root!.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((t) => t.textContent === "缩放/光标")!.click();
    await settle();
    button("✨ 按点击自动生成").click();
    await settle();
    expect(status()).toBe("已根据 3 次鼠标点击自动生成 2 个平滑缩放片段");
    expect(root!.querySelectorAll(".cv-studio-block.is-zoom")).toHaveLength(2);
  });

  it("keeps the caption box open with its text when nothing could be read", async () => {
    let cues: unknown[] = [];
    await mount({ import_srt_captions: () => cues });
    [...root!.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((t) => t.textContent === "标注/字幕")!.click();
    await settle();
    button("导入 SRT").click();
    await settle();
    const area = root!.querySelector<HTMLTextAreaElement>(".cv-studio-srt-text")!;
    area.value = "not a caption";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    button("解析并导入").click();
    await settle();
    expect(status()).toContain("未能识别有效 SRT/VTT 字幕条目");
    expect(root!.querySelector<HTMLTextAreaElement>(".cv-studio-srt-text")?.value).toBe("not a caption");
    cues = [{ id: "cue_1", startMs: 1000, endMs: 3500, text: "欢迎使用珂梵演播室" }];
    button("解析并导入").click();
    await settle();
    expect(status()).toBe("已成功导入 1 条时间轴字幕");
    expect(root!.querySelector(".cv-studio-srt-text")).toBeNull();
    expect(root!.querySelector(".cv-studio-block.is-caption")?.textContent).toBe("欢迎使用珂梵演播室");
  });

  it("sets the selected zoom's focus where the letterboxed preview is clicked", async () => {
    const zoom = { id: "zoom_1", startMs: 0, endMs: 3000, scale: 2, focusX: 0.5, focusY: 0.5, autoFollow: true, easingMs: 360 };
    const bridge = await mount({ load_video_studio_project: () => ({ ...recordedProject(), zoomSegments: [zoom] }) });
    const canvas = root!.querySelector<HTMLCanvasElement>("#video-preview")!;
    expect([canvas.width, canvas.height]).toEqual([1280, 750]);
    // Shown at its own size in a stage 250 px taller: 125 px bars above and below.
    canvas.getBoundingClientRect = () => ({ left: 10, top: 20, width: 1280, height: 1000, right: 1290, bottom: 1020, x: 10, y: 20, toJSON: () => ({}) });
    // The 720p layout of 1920 × 1080 puts the video at (42, 39), 1195 × 672.
    canvas.dispatchEvent(new MouseEvent("click", { clientX: 10 + 42 + 1195 * 0.75, clientY: 20 + 125 + 39 + 672 * 0.25, bubbles: true }));
    await settle();
    expect(status()).toBe("已将缩放聚焦点设至 (75%, 25%)");
    button("保存工程").click();
    await settle();
    const saved = savedProject(bridge).zoomSegments[0];
    expect([saved.focusX, saved.focusY, saved.autoFollow]).toEqual([0.75, 0.25, false]);
  });

  it("keeps the page's edits when the same video is opened again, and starts afresh for another", async () => {
    let current = session;
    const bridge = await mount({ get_active_video_export: () => current });
    button("极光紫蓝").click();
    await settle();
    bridge.emit("video-preview-updated", current);
    await settle();
    expect(root!.querySelector(".cv-studio-preset.is-active")?.textContent).toBe("极光紫蓝");
    expect(bridge.calls.filter((c) => c.name === "load_video_studio_project")).toHaveLength(1);
    current = { ...session, videoPath: "/videos/other.mp4" };
    bridge.emit("video-preview-updated", current);
    await settle();
    expect(bridge.calls.filter((c) => c.name === "load_video_studio_project").map((c) => c.args)).toEqual([
      { videoPath: "/videos/take.mp4" },
      { videoPath: "/videos/other.mp4" },
    ]);
    expect(root!.querySelector(".cv-studio-preset.is-active")?.textContent).toBe("海洋暮光");
  });

  it("refuses to skip the last kept clip", async () => {
    await mount();
    button("删减该段").click();
    await settle();
    expect(status()).toBe("至少需要保留 1 个有效视频片段");
  });

  it("sends a GIF export at 720p and at most 15 frames a second, and reports the film's size", async () => {
    const bridge = await mount({
      export_studio_video: () => ({ outputPath: "/out/a.gif", width: 1280, height: 750, durationMs: 10_000, fileSizeBytes: 2 * 1024 * 1024, uploadedUrl: "" }),
    });
    [...root!.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((t) => t.textContent === "导出")!.click();
    await settle();
    button("60 FPS").click();
    button("优化 GIF").click();
    await settle();
    button("渲染导出演播室成片").click();
    await settle();
    const request = (bridge.calls.find((c) => c.name === "export_studio_video")!.args as { request: Record<string, unknown> }).request;
    expect([request.format, request.resolution, request.fps, request.targetPath]).toEqual(["gif", "720p", 15, null]);
    expect(status()).toBe("演播室成片已导出（1280×750 · 2.00 MB）：/out/a.gif");
    expect(root!.querySelector(".cv-studio-progress")).toBeNull();
  });

  it("claims no hardware encoder and no FFmpeg-free hardware path, during an export either", async () => {
    await mount({ export_studio_video: () => new Promise(() => undefined) });
    [...root!.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((t) => t.textContent === "导出")!.click();
    await settle();
    expect(root!.textContent).toContain("演播室高清成片导出（内置编码，无需 FFmpeg 程序）");
    button("渲染导出演播室成片").click();
    await settle();
    expect(root!.textContent).not.toMatch(/硬件|零 FFmpeg/);
  });

  it("builds the step guide from the markers' frames and puts the video on the staging shelf", async () => {
    const bridge = await mount({
      extract_video_sop_frames: () => [{ id: "hist_1" }],
      export_operation_guide: () => ({ outputPath: "/out/guide.html", format: "html", stepCount: 1 }),
      add_to_staging_shelf: () => [],
    });
    [...root!.querySelectorAll<HTMLButtonElement>("[role=tab]")].find((t) => t.textContent === "导出")!.click();
    await settle();
    button("生成 SOP 手册").click();
    await settle();
    expect(bridge.calls.find((c) => c.name === "extract_video_sop_frames")?.args).toEqual({ videoPath: session.videoPath, timestampsMs: [4000] });
    const request = (bridge.calls.find((c) => c.name === "export_operation_guide")?.args as { request: Record<string, unknown> }).request;
    expect(request).toEqual({
      title: "录屏操作步骤指南",
      subtitle: "由珂梵演播室提取 1 个操作关键帧生成",
      format: "html",
      steps: [{ historyId: "hist_1", title: "步骤 1 · 00:04.0", note: "" }],
      uploadImages: false,
      targetPath: null,
    });
    expect(status()).toBe("图文 SOP 手册已导出（1 步）：/out/guide.html");
    button("加入中转暂存篮").click();
    await settle();
    const item = (bridge.calls.find((c) => c.name === "add_to_staging_shelf")?.args as { item: Record<string, unknown> }).item;
    expect([item.kind, item.title, item.filePath]).toEqual(["video", "演播室录屏 (1920×1080)", session.videoPath]);
    expect(status()).toBe("已放入中转暂存篮");
  });

  it("calls nothing and clears the busy text when the save dialog is cancelled", async () => {
    const bridge = await mount({
      get_app_settings: () => ({ ...defaultAppSettings(), autoSaveToDownloadDir: false }),
      "shell:dialog:save": () => null,
    });
    button("导出成片").click();
    await settle();
    expect(bridge.calls.some((c) => c.name === "export_studio_video")).toBe(false);
    expect(button("渲染导出演播室成片")?.disabled).toBe(false);
    expect(root!.querySelector(".cv-studio-progress")).toBeNull();
  });
});
