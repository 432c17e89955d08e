import { afterEach, describe, expect, it } from "vitest";
import { defaultAppSettings, type TranslationConfig } from "../src/client";
import { baseAnswers, input, mountMain, settle, status, type } from "./main-support";

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  document.body.innerHTML = "";
});


async function openSettings(answers = baseAnswers()) {
  const main = mountMain(answers);
  unmount = main.unmount;
  await settle();
  main.button("切换到设置中心").click();
  await settle();
  return main;
}

describe("translation card", () => {
  it("applies a preset, saves with the typed key and shows the stored state", async () => {
    const answers = baseAnswers();
    answers.save_translation_config = (args) => ({ ...(args as { config: TranslationConfig }).config, hasSecret: true });
    const { el, button, calls } = await openSettings(answers);
    input(el, "开启屏幕外语原位覆盖翻译").click();
    await settle();
    button("应用 DeepSeek 翻译接口预设").click();
    await settle();
    expect(input(el, "输入翻译服务接口地址").value).toBe("https://api.deepseek.com/v1");
    expect(input(el, "输入翻译模型名称").value).toBe("deepseek-chat");
    type(input(el, "输入翻译接口 API Key"), "  sk-typed  ");
    await settle();
    button("保存屏幕原位翻译配置与密钥").click();
    await settle();
    expect(calls("save_translation_config")).toEqual([
      {
        config: { ...defaultAppSettings().translationConfig, enabled: true, provider: "openai_compatible", endpoint: "https://api.deepseek.com/v1", model: "deepseek-chat" },
        secret: "sk-typed",
        clearSecret: false,
      },
    ]);
    expect(status(el)).toBe("屏幕原位翻译配置已安全保存");
    expect(input(el, "输入翻译接口 API Key").value).toBe("");
    expect(el.textContent).toContain("API Key（本地 Ollama 可留空 · 已加密保存）");
    button("从系统凭据库清除已保存的翻译 API Key").click();
    await settle();
    expect(calls("save_translation_config").at(-1)).toMatchObject({ secret: null, clearSecret: true });
    expect(status(el)).toBe("已清除翻译密钥并保存配置");
  });

  it("keeps the typed key when the save fails, and tests without saving", async () => {
    const answers = baseAnswers();
    answers.save_translation_config = () => {
      throw "请先同意隐私声明后再保存翻译接口密钥";
    };
    answers.test_translation_config = () => "连接成功（本地接口 · qwen2.5:7b · 8 ms）：截取屏幕并原位翻译。";
    const { el, button, calls } = await openSettings(answers);
    input(el, "开启屏幕外语原位覆盖翻译").click();
    await settle();
    type(input(el, "输入翻译接口 API Key"), "k1");
    await settle();
    button("保存屏幕原位翻译配置与密钥").click();
    await settle();
    expect(status(el)).toBe("保存翻译配置失败：请先同意隐私声明后再保存翻译接口密钥");
    expect(input(el, "输入翻译接口 API Key").value).toBe("k1");
    button("发送示例英文短句测试翻译接口连接").click();
    await settle();
    expect(calls("test_translation_config")).toEqual([
      { config: { ...defaultAppSettings().translationConfig, enabled: true, provider: "openai_compatible" }, secretOverride: "k1" },
    ]);
    expect(status(el)).toBe("✓ 连接成功（本地接口 · qwen2.5:7b · 8 ms）：截取屏幕并原位翻译。");
    type(input(el, "输入翻译服务接口地址"), "  ");
    await settle();
    expect(button("发送示例英文短句测试翻译接口连接").disabled).toBe(true);
  });
});
