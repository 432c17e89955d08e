import { afterEach, describe, expect, it, vi } from "vitest";
import { formatByteSize, formatClock, formatFileName, formatShortcut } from "../src/client";

describe("formatFileName", () => {
  const at = new Date(2024, 0, 5, 9, 7, 3);

  it.each([
    ["", "compare", "Corvane_compare_20240105_090703"],
    ["   ", undefined, "Corvane_shot_20240105_090703"],
    ["a/b:{seq}", "shot", "a_b_001"],
    ["{yyyy}-{MM}-{dd} {HH}.{mm}.{ss}", "shot", "2024-01-05 09.07.03"],
    ["{type}{type}", "gif", "gifgif"],
    ['x\\y*z?"<>|', "shot", "x_y_z_____"],
    ["{type}", "", "Corvane_shot"],
  ])("template %j with kind %j gives %j", (template, kind, expected) => {
    expect(formatFileName(template, kind, at)).toBe(expected);
  });
});

describe("formatByteSize and formatClock", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1048576, "1.00 MB"],
    [1024 ** 3 * 2.5, "2.50 GB"],
    [-5, "0 B"],
    [0, "0 B"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
    [0.4, "0 B"],
  ])("bytes %d are %j", (bytes, expected) => {
    expect(formatByteSize(bytes)).toBe(expected);
  });

  it.each([
    [59.9, "00:59"],
    [3600, "60:00"],
    [6000, "100:00"],
    [-3, "00:00"],
    [61, "01:01"],
  ])("%d seconds are %j", (seconds, expected) => {
    expect(formatClock(seconds)).toBe(expected);
  });
});

describe("formatShortcut", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["CommandOrControl+Shift+R", "Ctrl+Shift+R"],
    ["Alt+Shift+R", "Alt+Shift+R"],
    ["F1", "F1"],
  ])("off the Mac %j shows as %j", (accelerator, expected) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    expect(formatShortcut(accelerator)).toBe(expected);
  });

  it("uses the Mac symbols when the platform says so", () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    expect(formatShortcut("CommandOrControl+Alt+Shift+V")).toBe("⌘+⌥+⇧+V");
  });
});
