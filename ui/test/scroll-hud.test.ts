import { describe, expect, it } from "vitest";
import { finishScrollArgs } from "../src/client/commands/scroll";
import {
  DEFAULT_STATUS,
  finishAllowed,
  hudLines,
  initialProgress,
  nextPreviewVersion,
  scrollSaveName,
  shouldPoll,
} from "../src/views/scroll/scroll-state";

const progress = (over: Partial<ReturnType<typeof initialProgress>> = {}) => ({ ...initialProgress(), ...over });

describe("scroll HUD lines", () => {
  it("shows counts, output, bars and the auto label from the progress", () => {
    const lines = hudLines(
      progress({
        frameCount: 9,
        mergedFrames: 4,
        outputWidth: 800,
        outputHeight: 2100,
        stickyHeaderPx: 60,
        stickyFooterPx: 40,
        autoScrollActive: true,
        statusMessage: "已拼接 4 帧 · 总高度 2100 px",
      }),
    );
    expect(lines).toEqual({
      title: "滚动长截图拼接中",
      status: "已拼接 4 帧 · 总高度 2100 px",
      counts: "已采集 9 帧 · 有效拼接 4 帧",
      output: "输出 800×2100 / 16000px",
      sticky: "已自动剔除固定栏：顶栏 60px · 底栏 40px",
      autoLabel: "暂停自动滚轮",
    });
  });

  it.each([
    [0, 0, null],
    [60, 0, "已自动剔除固定栏：顶栏 60px · 底栏 0px"],
    [0, 40, "已自动剔除固定栏：顶栏 0px · 底栏 40px"],
  ])("bars %i/%i", (header, footer, text) => {
    expect(hudLines(progress({ stickyHeaderPx: header, stickyFooterPx: footer })).sticky).toBe(text);
  });

  it.each([
    [false, "滚动长截图拼接中"],
    [true, "滚动长截图已完成"],
  ])("title once the end is reached: %s", (reachedEnd, title) => {
    expect(hudLines(progress({ reachedEnd, statusMessage: "已滚动至页面底部" })).title).toBe(title);
  });

  it("falls back to the default status and the plain auto label", () => {
    const lines = hudLines(progress({ statusMessage: "" }));
    expect(lines.status).toBe(DEFAULT_STATUS);
    expect(lines.autoLabel).toBe("自动滚轮");
  });
});

describe("scroll HUD rules", () => {
  it.each([
    ["no merged frame", 0, false, false],
    ["busy", 3, true, false],
    ["ready", 1, false, true],
  ])("finish allowed: %s", (_name, merged, busy, allowed) => {
    expect(finishAllowed(progress({ mergedFrames: merged }), busy)).toBe(allowed);
  });

  it.each([
    ["capturing with a session", "scroll_ab", "capturing", true],
    ["no session", "", "capturing", false],
    ["idle", "scroll_ab", "idle", false],
  ])("polls: %s", (_name, sessionId, status, polls) => {
    expect(shouldPoll(progress({ sessionId, status }))).toBe(polls);
  });

  it("raises the preview version only when the merged count changes", () => {
    const a = progress({ mergedFrames: 2 });
    expect(nextPreviewVersion(5, a, progress({ mergedFrames: 2, frameCount: 7 }))).toBe(5);
    expect(nextPreviewVersion(5, a, progress({ mergedFrames: 3 }))).toBe(6);
  });

  it("names the long image after the template with the scroll type", () => {
    const now = new Date(2026, 0, 2, 3, 4, 5);
    expect(scrollSaveName("{type}_{yyyyMMdd}", "jpeg", now)).toEqual({
      baseName: "scroll_20260102",
      extension: "jpg",
      filterName: "JPG 长截图",
    });
    expect(scrollSaveName("{type}", undefined, now).filterName).toBe("PNG 长截图");
  });

  it("sends no target path when saving straight to the images folder", () => {
    expect(finishScrollArgs("save", undefined)).toEqual({ action: "save" });
    expect(finishScrollArgs("save", "")).toEqual({ action: "save" });
    expect("targetPath" in finishScrollArgs("copy", null)).toBe(false);
    expect(finishScrollArgs("save", "/home/u/long.png")).toEqual({ action: "save", targetPath: "/home/u/long.png" });
  });
});
