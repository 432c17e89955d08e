// The translation card's two callbacks: which command runs and what the status line says.
import { errorText, type TranslationConfig } from "../../client";
import { saveTranslationConfig, testTranslationConfig } from "../../client/commands/ocr-workbench";
import type { MainHost, MainState } from "./main-state";

export function translationCallbacks(state: MainState, host: MainHost) {
  return {
    savingTranslationConfig: state.savingTranslationConfig,
    testingTranslationConfig: state.testingTranslationConfig,
    onSaveTranslationConfig: async (config: TranslationConfig, secret: string | null, clearSecret: boolean) => {
      host.update({ savingTranslationConfig: true });
      try {
        const stored = await saveTranslationConfig(config, secret, clearSecret);
        host.update((s) => ({ settings: { ...s.settings, translationConfig: stored } }));
        host.showStatus(clearSecret ? "已清除翻译密钥并保存配置" : "屏幕原位翻译配置已安全保存");
        return true;
      } catch (error) {
        host.showStatus(`保存翻译配置失败：${errorText(error)}`);
        return false;
      } finally {
        host.update({ savingTranslationConfig: false });
      }
    },
    onTestTranslationConfig: async (config: TranslationConfig, secretOverride: string | null) => {
      host.update({ testingTranslationConfig: true });
      try {
        host.showStatus(`✓ ${await testTranslationConfig(config, secretOverride)}`);
      } catch (error) {
        host.showStatus(`翻译连接测试失败：${errorText(error)}`);
      } finally {
        host.update({ testingTranslationConfig: false });
      }
    },
  };
}
