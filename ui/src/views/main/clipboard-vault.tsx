// The privacy vault's strip in the clipboard tab: anonymize the clipboard, restore a reply, edit the
// custom terms and see what is mapped. The mappings live only in the native process's memory; this
// strip talks to the vault's commands itself and follows "privacy-vault-updated".
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invokeCommand, listenEvent, type Unlisten } from "../../client";
import { STATUS_VISIBLE_MS } from "./status-line";
import { anonymizeReport, parseVaultTerms, restoreReport, vaultTermsText } from "./clipboard-logic";

export interface VaultStatus {
  activeMappingCount: number;
  customTerms: string[];
  previews: Array<{ placeholder: string; category: string; maskedOriginal: string }>;
}

const EMPTY: VaultStatus = { activeMappingCount: 0, customTerms: [], previews: [] };

export interface Vault {
  status: VaultStatus;
  busy: boolean;
  line: string;
  // Anonymizes `text`, or the clipboard's text without one; answers the outcome's text.
  anonymize(text: string | null): Promise<string>;
  restore(): Promise<void>;
  saveTerms(text: string): Promise<void>;
  clear(): Promise<void>;
}

// The vault's state and operations, shared by the strip and the cards' "🛡️ 脱敏复制".
export function useVault(): Vault {
  const [status, setStatus] = useState<VaultStatus>(EMPTY);
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  const say = (text: string) => {
    if (!alive.current) return;
    setLine(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => alive.current && setLine(""), STATUS_VISIBLE_MS);
  };

  useEffect(() => {
    alive.current = true;
    let stop: Unlisten | null = null;
    invokeCommand<VaultStatus>("get_privacy_vault_status", {}).then(
      (s) => alive.current && s && setStatus(s),
      () => undefined,
    );
    listenEvent<VaultStatus>("privacy-vault-updated", (s) => s && typeof s === "object" && setStatus(s)).then(
      (end) => (alive.current ? (stop = end) : end()),
      () => undefined,
    );
    return () => {
      alive.current = false;
      stop?.();
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  // One call at a time; its outcome (or its error's text) goes to the strip's line.
  const run = async (work: () => Promise<string>): Promise<string> => {
    setBusy(true);
    try {
      const text = await work();
      say(text);
      return text;
    } catch (error) {
      const text = errorText(error);
      say(text);
      return text;
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return {
    status,
    busy,
    line,
    anonymize: (text) =>
      run(async () => {
        const r = await invokeCommand<{ replacementCount: number; status: VaultStatus }>("anonymize_text_with_vault", {
          text,
          copyToClipboard: true,
        });
        if (alive.current) setStatus(r.status);
        return anonymizeReport(r.replacementCount);
      }),
    restore: async () => {
      await run(async () => {
        const r = await invokeCommand<{ restoredCount: number; status: VaultStatus }>("restore_text_with_vault", {
          text: null,
          copyToClipboard: true,
        });
        if (alive.current) setStatus(r.status);
        return restoreReport(r.restoredCount);
      });
    },
    saveTerms: async (text) => {
      await run(async () => {
        try {
          const s = await invokeCommand<VaultStatus>("set_privacy_vault_custom_terms", { terms: parseVaultTerms(text) });
          if (alive.current) setStatus(s);
          return `已保存 ${s.customTerms.length} 个自定义脱敏词（仅存内存）`;
        } catch (error) {
          return `保存失败：${errorText(error)}`;
        }
      });
    },
    clear: async () => {
      await run(async () => {
        const s = await invokeCommand<VaultStatus>("clear_privacy_vault", { clearCustomTerms: false });
        if (alive.current) setStatus(s);
        return "已清空本次会话的内存映射表";
      });
    },
  };
}

export function VaultStrip({ vault }: { vault: Vault }) {
  const [open, setOpen] = useState(false);
  const [terms, setTerms] = useState("");
  const { status } = vault;
  // The editor shows the stored terms whenever they change, unless the user is typing new ones.
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setTerms(vaultTermsText(status.customTerms));
  }, [status.customTerms.join("\u0000")]);
  return (
    <section class="clip-strip clip-vault" aria-label="双向隐私脱敏保险箱">
      <div class="clip-strip-row">
        <h2 class="clip-strip-title">双向隐私脱敏保险箱（纯内存 · 零落盘）</h2>
        <div class="clip-strip-actions">
          <button type="button" class="btn btn-sm btn-soft" disabled={vault.busy} onClick={() => void vault.anonymize(null)}>
            脱敏当前剪贴板
          </button>
          <button
            type="button"
            class="btn btn-sm btn-secondary"
            disabled={vault.busy || status.activeMappingCount === 0}
            onClick={() => void vault.restore()}
          >
            {`一键还原 (${status.activeMappingCount})`}
          </button>
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => setOpen(!open)}>
            {open ? "收起配置" : "自定义词 / 映射"}
          </button>
          <button type="button" class="btn btn-sm btn-ghost" disabled={vault.busy} onClick={() => void vault.clear()}>
            清空映射
          </button>
        </div>
      </div>
      {vault.line !== "" && (
        <p class="clip-vault-line" role="status">
          {vault.line}
        </p>
      )}
      {open && (
        <div class="clip-vault-config">
          <label class="clip-vault-terms">
            <span>自定义脱敏词（人名、公司名、项目代号；逗号、分号或换行分隔，仅存内存）</span>
            <textarea
              rows={2}
              value={terms}
              onFocus={() => (editing.current = true)}
              onBlur={() => (editing.current = false)}
              onInput={(e) => setTerms((e.target as HTMLTextAreaElement).value)}
            />
          </label>
          <button
            type="button"
            class="btn btn-sm btn-primary"
            disabled={vault.busy}
            onClick={() => {
              editing.current = false;
              void vault.saveTerms(terms);
            }}
          >
            保存自定义词
          </button>
          <ul class="clip-vault-previews">
            {status.previews.map((p) => (
              <li key={p.placeholder} title={`${p.category}（原值已脱敏遮罩）`}>
                <code>{p.placeholder}</code>
                <span>{p.maskedOriginal}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
