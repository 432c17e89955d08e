import { render } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings } from "../src/client";
import type { MainHost, MainState } from "../src/views/main/main-state";
import { ShelfDrawer } from "../src/views/main/shelf-drawer";
import type { StagingShelfItem } from "../src/views/main/shelf-items";
import { addClipboardEntryToShelf, shelfActions } from "../src/views/main/shelf-wiring";
import { installBridge } from "./fake-bridge";
import { baseAnswers, fakeMainHost, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

function shelfItem(id: string, patch: Partial<StagingShelfItem> = {}): StagingShelfItem {
  return {
    id, kind: "image", title: `素材 ${id}`, subtitle: "", previewText: "", frameId: "", filePath: "", textContent: "",
    byteSize: 0, createdAt: 1, ...patch,
  };
}

const uploadOn = { ...defaultAppSettings(), imageUpload: { ...defaultAppSettings().imageUpload, enabled: true, provider: "webdav" } };

function copies(bridge: ReturnType<typeof installBridge>) {
  return bridge.calls.filter((c) => c.name === "copy_text_to_clipboard").map((c) => (c.args as { text: string }).text);
}

describe("shelf batch upload", () => {
  const images = [shelfItem("a", { historyId: "h1" }), shelfItem("b", { historyId: "h2" }), shelfItem("c", { historyId: "h3" })];

  it("copies the links made before a failure and shows where it stopped", async () => {
    const cases: Array<{ failAt: number | null; copied: string[]; status: string }> = [
      { failAt: null, copied: ["![a](u1)\n![b](u2)\nu3"], status: "已批量上传 3 张截图并复制全部图床链接！" },
      { failAt: 1, copied: ["![a](u1)"], status: "已上传 1 张截图并复制其图床链接，后续中断：暂存篮批量上传失败：WebDAV 上传失败: 507" },
      { failAt: 0, copied: [], status: "暂存篮批量上传失败：WebDAV 上传失败: 507" },
    ];
    for (const c of cases) {
      const uploaded: string[] = [];
      const bridge = installBridge((name, args) => {
        if (name !== "upload_history_item") return null;
        const id = (args as { historyId: string }).historyId;
        if (uploaded.length === c.failAt) throw "WebDAV 上传失败: 507";
        uploaded.push(id);
        return { h1: { formattedLink: "![a](u1)", url: "u1" }, h2: { formattedLink: "![b](u2)", url: "u2" }, h3: { formattedLink: "", url: "u3" } }[id];
      });
      const { host, statuses, state } = fakeMainHost({ shelfItems: images, settings: uploadOn } as Partial<MainState>);
      await shelfActions(host).uploadAll();
      expect(copies(bridge), JSON.stringify(c)).toEqual(c.copied);
      expect(statuses).toEqual([c.status]);
      expect(state().shelfUploading).toBe(false);
    }
  });

  it("with upload off opens the settings tab and uploads nothing", async () => {
    const bridge = installBridge(() => null);
    const { host, statuses, state } = fakeMainHost({ shelfItems: images, activeTab: "clipboard" } as Partial<MainState>);
    await shelfActions(host).uploadAll();
    expect(statuses).toEqual(["请先在「设置中心 → 云端图床」启用并配置您的图床"]);
    expect(state().activeTab).toBe("settings");
    expect(bridge.calls).toEqual([]);
  });
});

describe("shelf actions", () => {
  it("joins texts with a blank line, copies paths one per line, and says when there is nothing", async () => {
    const bridge = installBridge(() => null);
    const items = [
      shelfItem("t1", { kind: "text", textContent: "  第一段 " }),
      shelfItem("sp", { kind: "text", textContent: "   " }),
      shelfItem("i1", { filePath: " /d/a.png ", textContent: "图中字" }),
    ];
    const { host, statuses } = fakeMainHost({ shelfItems: items } as Partial<MainState>);
    await shelfActions(host).joinTexts();
    await shelfActions(host).copyPaths();
    expect(copies(bridge)).toEqual(["第一段\n\n图中字", "/d/a.png"]);
    expect(statuses).toEqual(["已合并复制暂存篮中的 2 段文本", "已复制 1 个素材本地路径"]);

    const blank = fakeMainHost({ shelfItems: [items[1]] } as Partial<MainState>);
    await shelfActions(blank.host).joinTexts();
    await shelfActions(blank.host).copyPaths();
    expect(blank.statuses).toEqual(["暂存篮中没有可合并复制的文本内容", "暂存篮中没有带本地路径的素材文件"]);
  });

  it("a shelf of one recording: nothing to dock, compare off, no history images to upload or guide", async () => {
    installBridge(() => null);
    const recording = [shelfItem("v", { kind: "video", historyId: "rec_1", filePath: "/d/r.mp4" })];
    const { host, statuses } = fakeMainHost({ shelfItems: recording, settings: uploadOn } as Partial<MainState>);
    const actions = shelfActions(host);
    await actions.sendToDock();
    await actions.uploadAll();
    await actions.exportGuide();
    expect(statuses).toEqual([
      "暂存篮中没有可放入侧边分屏栏的图片或文本素材",
      "暂存篮中没有可上传的截图历史记录",
      "请先从历史记录将至少 1 张截图加入暂存篮再导出图文手册",
    ]);
    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<ShelfDrawer state={{ ...host.state(), shelfOpen: true } as MainState} host={host as MainHost} />, el);
    expect(el.querySelector<HTMLButtonElement>('[aria-label="将暂存篮中的图片送入双图分屏对比"]')!.disabled).toBe(true);
    expect(el.querySelector<HTMLButtonElement>('[aria-label="合并复制暂存篮中的全部文本"]')!.disabled).toBe(false);
  });

  it("一键生成 SOP exports the shelf's history images, in shelf order, as an HTML guide", async () => {
    const bridge = installBridge((name) =>
      name === "export_operation_guide" ? { outputPath: "/d/guide.html", format: "html", stepCount: 2, fileSizeBytes: 9 } : null,
    );
    const items = [
      shelfItem("i1", { historyId: "h1", title: "登录页", textContent: "输入账号" }),
      shelfItem("t", { kind: "text", historyId: "h_text", textContent: "文本" }),
      shelfItem("loose", { title: "未入历史" }),
      shelfItem("i2", { historyId: "h2", title: "提交" }),
    ];
    const settings = { ...defaultAppSettings(), autoSaveToDownloadDir: true };
    const { host, statuses } = fakeMainHost({ shelfItems: items, settings, shelfOpen: true } as Partial<MainState>);
    const el = document.createElement("div");
    document.body.appendChild(el);
    render(<ShelfDrawer state={host.state()} host={host as MainHost} />, el);
    const button = el.querySelector<HTMLButtonElement>('[aria-label="将暂存篮中的截图一键导出为图文操作手册"]')!;
    expect(button.textContent).toContain("一键生成 SOP");
    button.click();
    await settle();
    const sent = bridge.calls.filter((c) => c.name === "export_operation_guide").map((c) => c.args);
    expect(sent).toEqual([
      {
        request: {
          title: "暂存篮素材图文操作手册",
          subtitle: "由中转暂存篮 2 张关键截图自动汇总",
          format: "html",
          uploadImages: false,
          steps: [
            { historyId: "h1", title: "步骤 1：登录页", note: "输入账号" },
            { historyId: "h2", title: "步骤 2：提交", note: "" },
          ],
          targetPath: null,
        },
      },
    ]);
    expect(statuses).toEqual(["📘 已生成 2 步图文操作手册至 /d/guide.html"]);
  });

  it("compares one image with a left source only, and docks by each item's first source", async () => {
    const bridge = installBridge(() => null);
    const { host } = fakeMainHost({
      shelfItems: [
        shelfItem("c1", { clipboardId: "cb_1" }),
        shelfItem("t", { kind: "text", textContent: "文本" }),
        shelfItem("f", { kind: "text", frameId: "fr" }),
        shelfItem("none", { kind: "text" }),
      ],
    } as Partial<MainState>);
    await shelfActions(host).compare();
    await shelfActions(host).sendToDock();
    const args = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args);
    expect(args("open_split_compare")).toEqual([
      { leftSourceKind: "clipboard", leftSourceId: "cb_1", rightSourceKind: null, rightSourceId: null, mode: "curtain" },
    ]);
    expect(args("add_item_to_split_dock")).toEqual([
      { sourceKind: "clipboard", sourceId: "cb_1", text: null },
      { sourceKind: "text", sourceId: null, text: "文本" },
      { sourceKind: "frame", sourceId: "fr", text: null },
    ]);
  });

  it("a clipboard entry's 暂存 opens the drawer and counts the shelf", async () => {
    installBridge((name, args) => (name === "add_to_staging_shelf" ? [(args as { item: unknown }).item] : null));
    const { host, statuses, state } = fakeMainHost();
    await addClipboardEntryToShelf(host, {
      id: "cb_1", kind: "text", textContent: "全文", previewText: "全文", imagePath: null, frameId: "", imageWidth: 0,
      imageHeight: 0, ocrText: "", note: "",
    });
    expect(state().shelfOpen).toBe(true);
    expect(statuses).toEqual(["已放入中转暂存篮（共 1 项）"]);
  });
});

describe("shelf drawer in the main window", () => {
  it("opens from the sidebar with its head, lists the items and closes by its own button", async () => {
    const answers = baseAnswers();
    answers.list_staging_shelf = () => [
      shelfItem("s1", { frameId: "fr1", title: "区域截图" }),
      shelfItem("s2", { kind: "text", title: "剪贴板文字" }),
    ];
    answers.remove_from_staging_shelf = () => [shelfItem("s1", { frameId: "fr1", title: "区域截图" })];
    const { el, button, calls } = mountMain(answers);
    await settle();
    expect(el.querySelector(".shelf-drawer")).toBeNull();
    button("打开或收起跨模块中转暂存篮").click();
    await settle();
    const drawer = el.querySelector('[aria-label="跨模块中转暂存篮"]')!;
    expect(drawer.querySelector("h2")!.textContent).toBe(" 跨模块中转暂存篮 (2)");
    expect(drawer.querySelector("img")!.getAttribute("src")).toBe("corvane://localhost/frame/fr1");
    expect(drawer.querySelector("img")!.getAttribute("alt")).toBe("区域截图");
    button("从暂存篮移除 剪贴板文字").click();
    await settle();
    expect(calls("remove_from_staging_shelf")).toEqual([{ itemId: "s2" }]);
    expect(drawer.querySelector("h2")!.textContent).toBe(" 跨模块中转暂存篮 (1)");
    button("收起中转暂存篮抽屉").click();
    await settle();
    expect(el.querySelector(".shelf-drawer")).toBeNull();
  });
});
