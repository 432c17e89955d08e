import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings, defaultImageUploadConfig, type ImageUploadConfig } from "../src/client";
import { secretTravelsInClear } from "../src/views/settings/cloud-card";
import { baseAnswers, inputByLabel, mountMain, settle, statusText, typeInto } from "./main-support";

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  document.body.innerHTML = "";
});

const input = inputByLabel;
const type = typeInto;
const status = statusText;
const summary = (message: string) => ({
  imagesUploaded: 0, videosUploaded: 0, clipboardEntriesSynced: 0, clipboardImagesUploaded: 0, bytesTransferred: 0, syncedAt: 1, message,
});

async function openSettings(answers = baseAnswers()) {
  const main = mountMain(answers);
  unmount = main.unmount;
  await settle();
  main.button("切换到设置中心").click();
  await settle();
  return main;
}

describe("cloud / NAS card", () => {
  it.each([
    ["http://192.168.1.100:5005/", true],
    ["http://user@nas.example.com/dav", true],
    ["HTTP://Nas/", true],
    ["https://nas.example.com/", false],
    ["http://127.0.0.1:8080/dav", false],
    ["http://localhost/", false],
    ["http://bucket.localhost:9000", false],
    ["http://[::1]:80/", false],
    ["", false],
  ])("a secret to %s travels in clear: %s", (endpoint, clear) => {
    expect(secretTravelsInClear(endpoint)).toBe(clear);
  });

  it("applies a preset, saves with the typed secret and warns while it would go over plain http", async () => {
    const answers = baseAnswers();
    answers.save_image_upload_config = (args) => ({ ...(args as { config: ImageUploadConfig }).config, hasSecret: true });
    const { el, button, calls } = await openSettings(answers);
    button("查看 主流云盘账号 预设").click();
    await settle();
    button("一键套用 坚果云 Nutstore 预设").click();
    await settle();
    expect(input(el, "云盘或 NAS 服务端点地址").value).toBe("https://dav.jianguoyun.com/dav/");
    expect(el.textContent).toContain(" 坚果云 Nutstore 配置说明：");
    type(input(el, "输入云盘或 NAS 访问密码或密钥"), " app-pass ");
    await settle();
    expect(el.querySelector(".cloud-warning")).toBeNull();
    type(input(el, "云盘或 NAS 服务端点地址"), "http://192.168.1.100:5005/");
    await settle();
    expect(el.querySelector(".cloud-warning")?.textContent).toContain("明文");
    button("保存云盘账号与 NAS 配置及密钥").click();
    await settle();
    expect(calls("save_image_upload_config")).toEqual([
      {
        config: { ...defaultImageUploadConfig(), enabled: true, presetId: "nutstore_webdav", provider: "webdav", endpoint: "http://192.168.1.100:5005/", pathPrefix: "Corvane" },
        secret: "app-pass",
        clearSecret: false,
      },
    ]);
    expect(status(el)).toBe("云端图床配置已安全保存");
    expect(el.textContent).toContain("密码 / 密钥已安全保存在系统钥匙串");
    // The stored secret still travels in clear: the warning stays.
    expect(el.querySelector(".cloud-warning")).not.toBeNull();
  });

  it("keeps what is typed when a re-read of the settings lands after it", async () => {
    // Every action saves first, and each save announces "settings-updated"; the page's re-read
    // of the same record may land only after the next keystrokes.
    let stored = { ...defaultAppSettings(), onboardingCompleted: true };
    const answers = baseAnswers();
    answers.get_app_settings = () => structuredClone(stored);
    answers.save_image_upload_config = (args) => {
      const config = { ...(args as { config: ImageUploadConfig }).config, hasSecret: true };
      stored = { ...stored, imageUpload: config };
      return config;
    };
    answers.test_image_upload_config = () => ({ url: "http://127.0.0.1:9/t.png", copiedToClipboard: false });
    const { el, button, bridge } = await openSettings(answers);
    input(el, "启用云盘账号与 NAS 远程存储直连").click();
    await settle();
    type(input(el, "云盘或 NAS 服务端点地址"), "http://127.0.0.1:9/dav");
    type(input(el, "输入云盘或 NAS 访问密码或密钥"), "pass");
    await settle();
    button("测试云盘或 NAS 连接是否通畅").click();
    await settle();
    type(input(el, "云盘或 NAS 服务端点地址"), "http://192.168.1.100:5005/");
    await settle();
    bridge.emit("settings-updated", stored);
    await settle();
    expect(input(el, "云盘或 NAS 服务端点地址").value).toBe("http://192.168.1.100:5005/");
    expect(el.querySelector(".cloud-warning")).not.toBeNull();
    // A record that did change still replaces the working copy.
    stored = { ...stored, imageUpload: { ...stored.imageUpload, endpoint: "https://elsewhere.example/" } };
    bridge.emit("settings-updated", stored);
    await settle();
    expect(input(el, "云盘或 NAS 服务端点地址").value).toBe("https://elsewhere.example/");
  });

  it("keeps what is typed when the start-up read of the settings lands after it", async () => {
    let release = () => {};
    const late = new Promise<void>((resolve) => (release = resolve));
    const answers = baseAnswers();
    const stored = { ...defaultAppSettings(), onboardingCompleted: true };
    answers.get_app_settings = async () => {
      await late;
      return structuredClone(stored);
    };
    const { el, button } = await openSettings(answers);
    button("查看 NAS 私有云 预设").click();
    await settle();
    button("一键套用 群晖 Synology NAS 预设").click();
    await settle();
    type(input(el, "云盘账号或 AccessKey ID"), "alice");
    await settle();
    release();
    await settle();
    expect(input(el, "云盘账号或 AccessKey ID").value).toBe("alice");
    expect(el.textContent).toContain("群晖 Synology NAS 配置说明");
  });

  it("saves before each action and runs none when the save fails", async () => {
    const answers = baseAnswers();
    let refuse = true;
    answers.save_image_upload_config = (args) => {
      if (refuse) throw "自定义访问域名必须以 https:// 或 http:// 开头";
      return (args as { config: ImageUploadConfig }).config;
    };
    answers.sync_storage_to_cloud_nas = () => summary("同步完成：图片/GIF 3 个，视频 0 个，剪贴板 0 条（含图片 0 张）");
    answers.pull_clipboard_from_cloud_nas = () => summary("已从云盘 / NAS 合并 2 条剪贴板记录（下载图片 1 张）");
    answers.test_image_upload_config = () => ({ url: "https://x/t.png", copiedToClipboard: false });
    const { el, button, calls } = await openSettings(answers);
    input(el, "启用云盘账号与 NAS 远程存储直连").click();
    await settle();
    type(input(el, "云盘或 NAS 服务端点地址"), "https://nas.example.com/dav");
    await settle();
    button("测试云盘或 NAS 连接是否通畅").click();
    await settle();
    expect(calls("test_image_upload_config")).toEqual([]);
    expect(status(el)).toBe("保存图床配置失败：自定义访问域名必须以 https:// 或 http:// 开头");
    refuse = false;
    button("测试云盘或 NAS 连接是否通畅").click();
    await settle();
    expect(status(el)).toBe("✓ 云盘 / NAS 连接测试成功！返回地址：https://x/t.png");
    button("立即将本地图片、视频与剪贴板增量同步到云盘或 NAS").click();
    await settle();
    expect(calls("sync_storage_to_cloud_nas")).toEqual([{ scope: "all" }]);
    expect(status(el)).toBe("☁ 同步完成：图片/GIF 3 个，视频 0 个，剪贴板 0 条（含图片 0 张）");
    button("从云盘或 NAS 拉取并合并剪贴板历史记录").click();
    await settle();
    expect(status(el)).toBe("⬇ 已从云盘 / NAS 合并 2 条剪贴板记录（下载图片 1 张）");
    expect(calls("list_clipboard_entries").length).toBeGreaterThan(1);
    button("选择连接协议：自定义 HTTP 图床").click();
    await settle();
    expect(el.querySelector('[aria-label="从云盘或 NAS 拉取并合并剪贴板历史记录"]')).toBeNull();
  });
});
