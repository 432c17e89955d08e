import { afterEach, describe, expect, it } from "vitest";
import { defaultFfmpegStatus, type FfmpegPluginStatus } from "../src/client/commands/mainui";
import { baseAnswers, inputByLabel as input, mountMain, settle, statusText as status, typeInto as type } from "./main-support";

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  document.body.innerHTML = "";
});

const card = (el: HTMLElement) =>
  [...el.querySelectorAll("section.set-card")].find((s) => s.textContent?.includes("按需扩展：独立 FFmpeg 专业转码插件")) as HTMLElement;

const CANDIDATE = { path: "/usr/bin/ffmpeg", versionLine: "ffmpeg version 5.1.6-0+deb12u1", source: "path" };
const CAPS = ["webm_vp9", "mov_export", "mp3_audio_extract", "video_trim_speed", "hq_palettegen_gif"];
const systemStatus = (): FfmpegPluginStatus => ({
  ...defaultFfmpegStatus(),
  installed: true,
  verified: true,
  sourceKind: "system",
  binaryPath: CANDIDATE.path,
  version: CANDIDATE.versionLine,
  sha256: "ab".repeat(32),
  capabilities: CAPS,
  detectedSystemCandidates: [CANDIDATE],
});

async function openSettings(answers = baseAnswers()) {
  const main = mountMain(answers);
  unmount = main.unmount;
  await settle();
  main.button("切换到设置中心").click();
  await settle();
  return main;
}

describe("FFmpeg card", () => {
  it("detects, enables and stops the system FFmpeg", async () => {
    const answers = baseAnswers();
    answers.get_ffmpeg_plugin_status = () => defaultFfmpegStatus();
    answers.detect_system_ffmpeg = () => [CANDIDATE];
    answers.enable_system_ffmpeg = () => systemStatus();
    answers.uninstall_ffmpeg_plugin = () => defaultFfmpegStatus();
    const { el, button, calls } = await openSettings(answers);
    expect(card(el).textContent).toContain("未安装（非必需）");
    button("自动检测系统 PATH、/usr/local/bin、/usr/bin、~/.local/bin 或 /snap/bin 中的 FFmpeg").click();
    await settle();
    expect(status(el)).toBe("检测到 1 个本机可用 FFmpeg");
    expect(card(el).textContent).toContain("PATH · ffmpeg version 5.1.6-0+deb12u1");
    button("启用本机 FFmpeg：/usr/bin/ffmpeg").click();
    await settle();
    expect(calls("enable_system_ffmpeg")).toEqual([{ binaryPath: "/usr/bin/ffmpeg" }]);
    expect(status(el)).toBe("已启用本机 FFmpeg，专业裁剪/倍速与 WebM/MP3 已解锁");
    const text = card(el).textContent ?? "";
    expect(text).toContain("本机已启用 · ffmpeg version 5.1.6-0+deb12u1");
    expect(text).toContain("来源：本机系统 FFmpeg · 路径：/usr/bin/ffmpeg");
    expect(text).toContain("已解锁能力：webm_vp9 · mov_export · mp3_audio_extract · video_trim_speed · hq_palettegen_gif");
    expect(button("启用本机 FFmpeg：/usr/bin/ffmpeg").textContent).toBe("已启用");
    expect(button("启用本机 FFmpeg：/usr/bin/ffmpeg").disabled).toBe(true);
    expect(button("停用并卸载可选 FFmpeg 专业转码插件").textContent).toBe("停用本机联动");
    button("停用并卸载可选 FFmpeg 专业转码插件").click();
    await settle();
    expect(el.querySelector('[aria-label="停用并卸载可选 FFmpeg 专业转码插件"]')).toBeNull();
    expect(card(el).textContent).toContain("未安装（非必需）");
    expect(status(el)).toBe("已卸载可选 FFmpeg 插件");
  });

  it("installs only with a path and a whole digest, sent trimmed and lower-cased, and shows a refusal", async () => {
    const answers = baseAnswers();
    answers.get_ffmpeg_plugin_status = () => defaultFfmpegStatus();
    answers.install_ffmpeg_plugin = () => {
      throw new Error("ffmpeg plugin error: FFmpeg SHA-256 checksum mismatch (expected a, got b).");
    };
    const { el, button, calls } = await openSettings(answers);
    const install = () => button("校验并安装可选 FFmpeg 插件");
    expect(install().disabled).toBe(true);
    type(input(el, "输入本机 FFmpeg 可执行文件路径"), "  /home/u/ffmpeg ");
    type(input(el, "输入必填的 64 位 FFmpeg SHA-256 校验哈希"), " " + "AB".repeat(31) + "a");
    await settle();
    expect(card(el).querySelector(".sha-hint")!.textContent).toBe("需提供完整 64 位 SHA-256 十六进制哈希（当前 63/64 位）");
    expect(install().disabled).toBe(true);
    type(input(el, "输入必填的 64 位 FFmpeg SHA-256 校验哈希"), "AB".repeat(32));
    await settle();
    expect(card(el).querySelector(".sha-hint.ok")!.textContent).toBe("✓ SHA-256 格式有效，可导入校验");
    install().click();
    await settle();
    expect(calls("install_ffmpeg_plugin")).toEqual([{ sourcePath: "/home/u/ffmpeg", expectedSha256: "ab".repeat(32) }]);
    expect(status(el)).toContain("安装 FFmpeg 插件失败：");
    expect(status(el)).toContain("checksum mismatch");
    expect(input(el, "输入本机 FFmpeg 可执行文件路径").value).toBe("  /home/u/ffmpeg ");
  });

  it("does not show an unverified executable as unlocking anything", async () => {
    const answers = baseAnswers();
    answers.get_ffmpeg_plugin_status = () => ({
      ...defaultFfmpegStatus(),
      installed: true,
      binaryPath: "/cfg/plugins/ffmpeg/ffmpeg",
      version: "ffmpeg version 5.1",
      sha256: "cd".repeat(32),
    });
    const { el } = await openSettings(answers);
    expect(card(el).textContent).toContain("已解锁能力：无（未通过校验，请重新导入或启用）");
    expect(card(el).textContent).toContain("卸载插件释放空间");
    expect(card(el).querySelector(".badge-free")).toBeNull();
    expect(card(el).querySelector(".tag-optional")!.textContent).toBe("插件已安装 · 未通过校验");
  });

  it("names the place each candidate was found in, and says where it looked when nothing was", async () => {
    const places: [string, string][] = [
      ["path", "PATH"],
      ["/usr/local/bin", "/usr/local/bin"],
      ["/usr/bin", "/usr/bin"],
      ["~/.local/bin", "~/.local/bin"],
      ["/snap/bin", "/snap/bin"],
    ];
    const answers = baseAnswers();
    answers.get_ffmpeg_plugin_status = () => defaultFfmpegStatus();
    let found = places.map(([source], i) => ({ path: `/x${i}/ffmpeg`, versionLine: `ffmpeg version ${i}`, source }));
    answers.detect_system_ffmpeg = () => found;
    const { el, button } = await openSettings(answers);
    const detect = () => button("自动检测系统 PATH、/usr/local/bin、/usr/bin、~/.local/bin 或 /snap/bin 中的 FFmpeg");
    detect().click();
    await settle();
    const lines = [...card(el).querySelectorAll(".ffmpeg-candidate small")].map((s) => s.textContent);
    expect(lines).toEqual(places.map(([, label], i) => `${label} · ffmpeg version ${i}`));
    found = [];
    detect().click();
    await settle();
    expect(status(el)).toBe("未在 PATH、/usr/local/bin、/usr/bin、~/.local/bin 或 /snap/bin 中检测到本机 FFmpeg，可手动导入插件");
  });
});
