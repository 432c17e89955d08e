// The translation service card. It edits a working copy of the stored translation record and a
// typed key, and sends them only on its buttons; the copy is taken again whenever the stored record
// is replaced. The key is typed into a password field and never shown back.
import { useRef, useState } from "preact/hooks";
import { defaultTranslationConfig, type TranslationConfig } from "../../client";
import { BusyLabel, Card, Choice, Row, SecretField, Toggle } from "./controls";
import type { SettingsViewProps } from "./settings-cards";
import "./translation-card.css";

export interface TranslationPreset {
  id: string;
  label: string;
  provider: string;
  endpoint: string;
  model: string;
}

export const TRANSLATION_PRESETS: readonly TranslationPreset[] = [
  { id: "ollama", label: "本地 Ollama (零费用免 Key)", provider: "openai_compatible", endpoint: "http://127.0.0.1:11434/v1", model: "qwen2.5:7b" },
  { id: "deepseek", label: "DeepSeek", provider: "openai_compatible", endpoint: "https://api.deepseek.com/v1", model: "deepseek-chat" },
  {
    id: "qwen",
    label: "通义千问 DashScope",
    provider: "openai_compatible",
    endpoint: "https://dashscope.aliyuncs.com/compatible-mode/v1",
    model: "qwen-plus",
  },
  { id: "openai", label: "OpenAI", provider: "openai_compatible", endpoint: "https://api.openai.com/v1", model: "gpt-4o-mini" },
  { id: "deepl", label: "DeepL Free", provider: "deepl", endpoint: "https://api-free.deepl.com/v2/translate", model: "" },
];

const TARGETS = [
  ["zh-CN", "简体中文 (zh-CN)"],
  ["zh-TW", "繁體中文 (zh-TW)"],
  ["en", "English (en)"],
  ["ja", "日本語 (ja)"],
  ["ko", "한국어 (ko)"],
] as const;

const PROTOCOLS = [
  { value: "openai_compatible", label: "本地 Ollama / OpenAI 兼容接口" },
  { value: "deepl", label: "DeepL API" },
];

export type TranslationCardProps = Pick<
  SettingsViewProps,
  "settings" | "savingTranslationConfig" | "testingTranslationConfig" | "onSaveTranslationConfig" | "onTestTranslationConfig"
>;

export function TranslationCard(props: TranslationCardProps) {
  const stored = props.settings.translationConfig ?? defaultTranslationConfig();
  const [edit, setEdit] = useState<TranslationConfig>(stored);
  const [secret, setSecret] = useState("");
  // A new stored record (any save replaces the settings) replaces the working copy.
  const seen = useRef(stored);
  if (seen.current !== stored) {
    seen.current = stored;
    setEdit(stored);
  }
  const saving = !!props.savingTranslationConfig;
  const testing = !!props.testingTranslationConfig;
  const set = (patch: Partial<TranslationConfig>) => setEdit({ ...edit, ...patch });

  const save = async (clearSecret: boolean): Promise<boolean> => {
    if (!props.onSaveTranslationConfig) return false;
    const config = edit.enabled && edit.provider === "none" ? { ...edit, provider: "openai_compatible" } : edit;
    setEdit(config);
    const typed = secret.trim();
    const ok = await props.onSaveTranslationConfig(config, clearSecret || typed === "" ? null : typed, clearSecret);
    if (ok === false) return false;
    setSecret("");
    return true;
  };

  const test = () => {
    const config = edit.provider === "none" ? { ...edit, provider: "openai_compatible" } : edit;
    props.onTestTranslationConfig?.(config, secret.trim() === "" ? null : secret.trim());
  };

  return (
    <Card
      icon="globe"
      title="屏幕外语原位覆盖翻译（自带本地模型 / 接口密钥）"
      sub="在 OCR 识字工作台中一键将外文界面、报错弹窗或文档原地替换为排版一致的中文译文；支持本地 Ollama 零费用离线翻译，密钥仅安全保存在系统凭据库中。"
    >
      <Row label="启用屏幕原位翻译" hint="默认关闭不联网；仅在您主动点击「原位覆盖翻译」时请求下方配置的本地或自有接口">
        <Toggle
          checked={edit.enabled}
          text={edit.enabled ? "已开启" : "未开启"}
          aria="开启屏幕外语原位覆盖翻译"
          onChange={(on) => set(on && edit.provider === "none" ? { enabled: on, provider: "openai_compatible" } : { enabled: on })}
        />
      </Row>
      {edit.enabled ? (
        <>
          <Row label="常用接口一键预设" hint="点击预设自动填充服务地址与默认模型名，再按需填入 API Key">
            <div class="set-inline wrap">
              {TRANSLATION_PRESETS.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  class={`btn btn-sm btn-secondary${edit.provider === p.provider && edit.endpoint === p.endpoint ? " active" : ""}`}
                  aria-label={`应用 ${p.label} 翻译接口预设`}
                  onClick={() => set({ enabled: true, provider: p.provider, endpoint: p.endpoint, model: p.model })}
                >
                  {p.label}
                </button>
              ))}
            </div>
          </Row>
          <Row label="接口协议类型" hint="支持所有兼容 OpenAI Chat Completions 协议的本地/云端模型与 DeepL">
            <Choice
              options={PROTOCOLS.map((o) => ({ ...o, aria: `选择翻译接口协议：${o.label}` }))}
              current={edit.provider}
              onPick={(provider) => set({ provider })}
            />
          </Row>
          <div class="set-box translation-fields">
            <label class="set-field">
              <span>接口地址（支持 https:// 或本地 http://127.0.0.1）</span>
              <input
                class="set-input mono"
                value={edit.endpoint}
                placeholder="http://127.0.0.1:11434/v1"
                aria-label="输入翻译服务接口地址"
                onInput={(e) => set({ endpoint: (e.currentTarget as HTMLInputElement).value })}
              />
            </label>
            {edit.provider === "openai_compatible" ? (
              <label class="set-field">
                <span>模型名称</span>
                <input
                  class="set-input mono"
                  value={edit.model}
                  placeholder="qwen2.5:7b / deepseek-chat / gpt-4o-mini"
                  aria-label="输入翻译模型名称"
                  onInput={(e) => set({ model: (e.currentTarget as HTMLInputElement).value })}
                />
              </label>
            ) : null}
            <label class="set-field">
              <span>默认目标语言</span>
              <select
                class="set-input"
                value={edit.targetLang}
                aria-label="选择屏幕原位翻译默认目标语言"
                onChange={(e) => set({ targetLang: (e.currentTarget as HTMLSelectElement).value })}
              >
                {TARGETS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <SecretField
              label={`API Key（本地 Ollama 可留空 · ${edit.hasSecret ? "已加密保存" : "未保存"}）`}
              value={secret}
              placeholder={edit.hasSecret ? "已保存至系统凭据库（留空保持不变）" : "输入 API Key / DeepL Auth Key"}
              aria="输入翻译接口 API Key"
              onInput={setSecret}
              clear={edit.hasSecret ? { aria: "从系统凭据库清除已保存的翻译 API Key", disabled: saving, onClick: () => void save(true) } : undefined}
            />
          </div>
        </>
      ) : null}
      {/* Shown also while switched off: this button is what stores the switch. */}
      <div class="set-inline wrap set-card-footer">
        <button
          type="button"
          class="btn btn-primary"
          aria-label="保存屏幕原位翻译配置与密钥"
          disabled={saving || testing}
          onClick={() => void save(false)}
        >
          <BusyLabel busy={saving} text="保存翻译配置" busyText="正在保存…" icon="save" />
        </button>
        {edit.enabled ? (
          <button
            type="button"
            class="btn btn-secondary"
            aria-label="发送示例英文短句测试翻译接口连接"
            disabled={testing || saving || edit.endpoint.trim() === ""}
            onClick={test}
          >
            <BusyLabel busy={testing} text="🧪 测试翻译连接" busyText="测试连接中…" />
          </button>
        ) : null}
      </div>
    </Card>
  );
}
