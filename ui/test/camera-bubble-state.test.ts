import { describe, expect, it } from "vitest";
import {
  cameraErrorText,
  defaultBubbleConfig,
  FRAME_RADIUS,
  nextCorner,
  nextDevice,
  nextShape,
  nextSize,
  SHAPE_LABELS,
  SIZE_LABELS,
} from "../src/views/camera-bubble/camera-bubble-state";
import type { CameraBubbleCorner } from "../src/client/commands/recorder";

describe("camera bubble controls", () => {
  it("starts as the stored default: an off, mirrored, medium circle in the bottom left", () => {
    expect(defaultBubbleConfig()).toEqual({
      enabled: false, shape: "circle", size: "medium", corner: "bottom_left", mirrored: true, excludeFromCapture: false,
    });
  });

  it.each([
    ["circle", "rounded", "圆形", "9999px"],
    ["rounded", "wide", "圆角", "26px"],
    ["wide", "circle", "宽屏", "16px"],
  ] as const)("shape %s goes to %s, labelled %s with corners of %s", (shape, next, label, radius) => {
    expect(nextShape(shape)).toBe(next);
    expect(SHAPE_LABELS[shape]).toBe(label);
    expect(FRAME_RADIUS[shape]).toBe(radius);
  });

  it.each([
    ["small", "medium", "小"],
    ["medium", "large", "中"],
    ["large", "small", "大"],
  ] as const)("size %s goes to %s, labelled %s", (size, next, label) => {
    expect(nextSize(size)).toBe(next);
    expect(SIZE_LABELS[size]).toBe(label);
  });

  it("walks the corners clockwise and is back after four presses", () => {
    const seen: CameraBubbleCorner[] = [];
    let corner: CameraBubbleCorner = "bottom_left";
    for (let i = 0; i < 4; i++) seen.push((corner = nextCorner(corner)));
    expect(seen).toEqual(["bottom_right", "top_right", "top_left", "bottom_left"]);
  });

  it.each([
    [[], "a", undefined],
    [["a"], "a", "a"],
    [["a", "b", "c"], "a", "b"],
    [["a", "b", "c"], "c", "a"],
    [["a", "b"], "gone", "a"],
    [["a", "b"], undefined, "a"],
  ] as [string[], string | undefined, string | undefined][])("among %o after %s comes %s", (devices, current, next) => {
    expect(nextDevice(devices, current)).toBe(next);
  });

  it.each([
    [new DOMException("denied", "NotAllowedError"), "未授予摄像头访问权限"],
    ["Permission denied", "未授予摄像头访问权限"],
    [new DOMException("none", "NotFoundError"), "未检测到摄像头设备或被其他软件占用"],
    [new Error("Could not start video source"), "未检测到摄像头设备或被其他软件占用"],
  ])("an opening failure %s reads %s", (error, text) => {
    expect(cameraErrorText(error)).toBe(text);
  });
});
