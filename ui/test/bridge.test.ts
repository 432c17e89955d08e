import { describe, expect, it } from "vitest";
import { buildBinaryBody, frameUrl, invokeCommand, isInsideShell, listenEvent, mediaUrl, thumbUrl } from "../src/client";
import { installBridge } from "./fake-bridge";

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(" ");

describe("buildBinaryBody", () => {
  it("writes an empty object as six bytes", () => {
    expect(hex(buildBinaryBody({}))).toBe("02 00 00 00 7b 7d");
  });

  it("counts the metadata in UTF-8 bytes and appends the pixels after it", () => {
    const body = buildBinaryBody({ title: "截图" }, new Uint8Array([1, 2, 3, 255]));
    const json = '{"title":"截图"}';
    const n = new TextEncoder().encode(json).length;
    expect(n).toBe(json.length + 4); // two CJK characters take three bytes each
    expect(new DataView(body.buffer).getUint32(0, true)).toBe(n);
    expect(new TextDecoder().decode(body.subarray(4, 4 + n))).toBe(json);
    expect(Array.from(body.subarray(4 + n))).toEqual([1, 2, 3, 255]);
  });

  it("keeps null values of optional keys present", () => {
    const body = buildBinaryBody({ pixelFormat: "rgba", targetPath: null });
    expect(new TextDecoder().decode(body.subarray(4))).toBe('{"pixelFormat":"rgba","targetPath":null}');
  });
});

describe("custom-scheme addresses", () => {
  it.each([
    [frameUrl("", false), ""],
    [frameUrl(null), ""],
    [frameUrl("frame_1", false), "corvane://localhost/frame/frame_1"],
    [frameUrl("frame_1", true), "http://corvane.localhost/frame/frame_1"],
    [frameUrl("a b/c?", false), "corvane://localhost/frame/a%20b%2Fc%3F"],
    [thumbUrl("截图"), "corvane://localhost/thumb/%E6%88%AA%E5%9B%BE"],
    [mediaUrl(""), ""],
    [mediaUrl("rec_1.mp4"), "corvane://localhost/media/rec_1.mp4"],
  ])("%j is %j", (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it("sends media to the shell's loopback server when it has one", () => {
    installBridge();
    expect(mediaUrl("rec 1")).toBe("http://127.0.0.1:43121/tok/media/rec%201");
  });
});

describe("invokeCommand and listenEvent", () => {
  it("tells inside from outside at every call", () => {
    expect(isInsideShell()).toBe(false);
    installBridge();
    expect(isInsideShell()).toBe(true);
    delete window.__CORVANE__;
    expect(isInsideShell()).toBe(false);
  });

  it("hands name and arguments to the bridge unchanged, byte bodies included", async () => {
    const { calls } = installBridge((name) => (name === "get_app_settings" ? { themeMode: "dark" } : null));
    await expect(invokeCommand("get_app_settings")).resolves.toEqual({ themeMode: "dark" });
    const body = buildBinaryBody({}, new Uint8Array([9]));
    await invokeCommand("scan_qr_on_binary", body);
    expect(calls).toEqual([
      { name: "get_app_settings", args: {} },
      { name: "scan_qr_on_binary", args: body },
    ]);
  });

  it("rejects with the command's message text", async () => {
    installBridge(() => {
      throw "Command nope not found";
    });
    await expect(invokeCommand("nope")).rejects.toBe("Command nope not found");
  });

  it("fails every call outside the shell", async () => {
    await expect(invokeCommand("start_capture")).rejects.toBeTypeOf("string");
  });

  it("stops delivery on the page side before the shell drops the listener", async () => {
    const bridge = installBridge();
    const seen: unknown[] = [];
    const end = await listenEvent("history-updated", (p) => seen.push(p));
    bridge.emit("history-updated", 1);
    end();
    bridge.emit("history-updated", 2);
    expect(seen).toEqual([1]);
    expect(bridge.shellUnlisten).toHaveBeenCalledWith("history-updated");
  });

  it("does nothing outside the shell, also when the subscription is ended", async () => {
    const end = await listenEvent("settings-updated", () => {
      throw new Error("never called");
    });
    expect(() => end()).not.toThrow();
  });
});
