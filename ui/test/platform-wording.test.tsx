import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { TeleprompterView } from "../src/views/clipboard/clipboard-windows-view";
import { clipboardCallbacks } from "../src/views/main/clipboard-wiring";
import type { ClipboardEntry } from "../src/views/main/clipboard-logic";
import { installBridge } from "./fake-bridge";
import { baseAnswers, fakeMainHost, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

// Everything a user reads: the text, and what placeholders, tooltips and labels say.
function readable(el: HTMLElement): string {
  const attributes = [...el.querySelectorAll("[placeholder], [title], [aria-label]")].flatMap((n) =>
    ["placeholder", "title", "aria-label"].map((a) => n.getAttribute(a) ?? ""),
  );
  return [el.textContent ?? "", ...attributes].join("\n");
}

// Words that describe Windows or macOS and would be false here. A local OneDrive folder is; the
// OneDrive that a self-hosted Alist / OpenList server aggregates ("…/115/OneDrive 聚合") is not.
// X11 lets the program leave a window out of its own grabs only: nothing is hidden from other
// recorders, so no text may claim that a window is seen by the user alone.
const FALSE_HERE = [
  /exe/i, /(?<!115\/)OneDrive/, /iCloud/, /AppBar/, /Media Foundation/, /VideoToolbox/, /\\\\/, /当前平台待扩展/,
  /仅(您)?自己可见/, /绝不录进/, /系统底层/, /完全(不可见|隐形)/,
];

describe("texts of the built views on Linux", () => {
  it.each(["快速开始", "设置中心"])("the %s tab names nothing that is false here", async (tab) => {
    const answers = baseAnswers();
    answers.get_storage_overview = () => ({ isExeSiblingWritable: true, detectedTargets: [] });
    const { el, button } = mountMain(answers);
    await settle();
    button(`切换到${tab}`).click();
    await settle();
    const text = readable(el);
    for (const word of FALSE_HERE) expect(text).not.toMatch(word);
  });

  it("words the storage defaults as they are on this platform", async () => {
    const answers = baseAnswers();
    answers.get_storage_overview = () => ({ isExeSiblingWritable: true, detectedTargets: [] });
    const { el, button } = mountMain(answers);
    await settle();
    button("切换到设置中心").click();
    await settle();
    expect(el.textContent).toContain("默认：程序所在目录 (绿色便携)");
    expect(el.querySelector<HTMLInputElement>('[aria-label="视频存储目录路径"]')!.placeholder).toBe(
      "留空即默认程序所在目录下 Corvane_Data/videos（支持挂载的网络盘，如 /mnt/nas/videos）",
    );
    expect(el.textContent).toContain("libavcodec + libx264 / libx265 内置编码直出 MP4，无需外部 FFmpeg");
  });

  it("says what the teleprompter leaves out of recordings, where the user sends text to it and reads it", async () => {
    // Only the two commands this needs; any other call fails as an unknown command does.
    installBridge((name) => {
      if (name === "get_teleprompter_text") return "提纲";
      if (name === "open_teleprompter_with_text") return null;
      throw `未知命令：${name}`;
    });
    const { host, statuses } = fakeMainHost();
    await clipboardCallbacks(host).onSendToTeleprompter({ id: "a", textContent: "提纲" } as ClipboardEntry);
    expect(statuses).toEqual(["已送入录屏隐形悬浮提词器（珂梵录屏与截图中不出现）"]);

    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<TeleprompterView />, el);
    await settle();
    expect(el.querySelector(".tp-private")?.textContent).toBe("珂梵录屏与截图中不出现");
    for (const text of [...statuses, readable(el)]) for (const word of FALSE_HERE) expect(text).not.toMatch(word);
    render(null, el);
  });
});
