import { describe, expect, it } from "vitest";
import { acceleratorFromKeyEvent, isComposing } from "../src/views/settings/accelerator";
import { splitIgnoredApps } from "../src/views/settings/export-card";
import { applyStorageTarget, joinStorageSubfolder } from "../src/views/settings/storage-card";

describe("accelerator from a key press", () => {
  it.each([
    [{ key: "a", code: "KeyA" }, null],
    [{ key: "F2", code: "F2" }, "F2"],
    [{ key: "f13" }, "F13"],
    [{ key: "PrintScreen" }, "PrintScreen"],
    [{ key: "D", code: "KeyD", ctrlKey: true, shiftKey: true }, "CommandOrControl+Shift+D"],
    [{ key: "a", code: "KeyA", metaKey: true }, "CommandOrControl+A"],
    // The physical key decides: Shift+2 gives "@" as the key but Digit2 as the code.
    [{ key: "@", code: "Digit2", altKey: true, shiftKey: true }, "Alt+Shift+2"],
    [{ key: "Ä", code: "", ctrlKey: true }, "CommandOrControl+Ä"],
    [{ key: " ", code: "Space", ctrlKey: true }, "CommandOrControl+Space"],
    [{ key: "ArrowUp", altKey: true }, "Alt+ArrowUp"],
    [{ key: "Control", ctrlKey: true }, null],
    [{ key: "Tab", ctrlKey: true }, null],
    [{ key: "Escape", ctrlKey: true }, null],
    [{ key: "ContextMenu", ctrlKey: true }, null],
    [{ key: "", ctrlKey: true }, null],
  ])("%j gives %j", (event, expected) => {
    expect(acceleratorFromKeyEvent(event)).toBe(expected);
  });

  it.each([
    [{ isComposing: true, keyCode: 65 }, true],
    [{ isComposing: false, keyCode: 229 }, true],
    [{ isComposing: false, keyCode: 13 }, false],
  ])("treats %j as composing: %s", (event, expected) => {
    expect(isComposing(event)).toBe(expected);
  });
});

describe("ignore list field", () => {
  it("splits at both commas and line feeds and drops blanks", () => {
    expect(splitIgnoredApps("1password，bitwarden,\n keepass, ,")).toEqual(["1password", "bitwarden", "keepass"]);
  });
});

describe("storage targets", () => {
  it.each([
    ["\\\\nas\\share\\", "images", "\\\\nas\\share\\images"],
    ["D:/Sync/", "videos", "D:/Sync/videos"],
    ["C:\\a/b", "clipboard", "C:\\a/b/clipboard"],
    ["  /mnt/nas//  ", "images", "/mnt/nas/images"],
    ["   ", "images", ""],
  ])("joins %j and %s as %j", (root, name, expected) => {
    expect(joinStorageSubfolder(root, name)).toBe(expected);
  });

  it("empties every folder for the folder beside the program", () => {
    const target = { id: "x", kind: "exe_sibling", label: "程序同级目录", recommendedRoot: "/opt/corvane" };
    expect(applyStorageTarget(target)).toEqual({ imagesDir: "", videosDir: "", clipboardDir: "" });
  });
});
