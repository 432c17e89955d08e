import { afterEach, describe, expect, it } from "vitest";
import { baseAnswers, mountMain, settle } from "./main-support";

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
const FALSE_HERE = [/exe/i, /(?<!115\/)OneDrive/, /iCloud/, /AppBar/, /Media Foundation/, /VideoToolbox/, /\\\\/, /当前平台待扩展/];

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
});
