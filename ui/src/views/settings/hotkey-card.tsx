// The global hotkey card with its key recorder. While a row records, the global shortcuts are
// suspended so that the keys reach the recorder instead of firing their actions.
import { useEffect, useRef, useState } from "preact/hooks";
import { formatShortcut, suspendGlobalHotkeys, type HotkeyBinding } from "../../client";
import { acceleratorFromKeyEvent, isComposing } from "./accelerator";
import { Card } from "./controls";
import type { SettingsViewProps } from "./settings-cards";

export const RECORDER_START_HINT = "请直接按下组合键（如 Ctrl+Shift+A 或 F2）…";

function conflictText(binding: HotkeyBinding, reports: SettingsViewProps["hotkeyReports"]): string {
  const report = reports.find((r) => r.action === binding.action);
  const fromReport = typeof report?.conflictMessage === "string" ? report.conflictMessage : "";
  return fromReport !== "" ? fromReport : binding.conflictMessage || "";
}

// A binding the last registration pass reports as not registered (before consent, or refused by
// the desktop) is not active, whatever its settings say.
function reportedUnregistered(binding: HotkeyBinding, reports: SettingsViewProps["hotkeyReports"]): boolean {
  return reports.some((r) => r.action === binding.action && r.registered === false);
}

export function hotkeyBadge(binding: HotkeyBinding, conflict: string, reports: SettingsViewProps["hotkeyReports"]): [string, string] {
  if (!binding.enabled) return ["off", "已停用"];
  if (conflict !== "") return ["warn", "冲突"];
  if (reportedUnregistered(binding, reports)) return ["warn", "未生效"];
  return ["ok", "已生效"];
}

function useSuspendWhile(recording: boolean): void {
  const suspended = useRef(false);
  useEffect(() => {
    if (recording && !suspended.current) {
      suspended.current = true;
      suspendGlobalHotkeys(true).catch(() => {});
    } else if (!recording && suspended.current) {
      suspended.current = false;
      suspendGlobalHotkeys(false).catch(() => {});
    }
  }, [recording]);
  useEffect(
    () => () => {
      if (suspended.current) suspendGlobalHotkeys(false).catch(() => {});
    },
    [],
  );
}

export function HotkeyCard(props: SettingsViewProps) {
  const { settings, hotkeyReports, onRebindHotkeys, onUpdateHotkey, onResetHotkeys } = props;
  const [recordingAction, setRecordingAction] = useState<string | null>(null);
  const [recorded, setRecorded] = useState("");
  const [hint, setHint] = useState("");
  const fieldRef = useRef<HTMLInputElement | null>(null);
  useSuspendWhile(recordingAction !== null);

  useEffect(() => {
    if (recordingAction === null) return;
    const frame = requestAnimationFrame(() => fieldRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [recordingAction]);

  const stop = () => {
    setRecordingAction(null);
    setHint("");
  };
  const start = (binding: HotkeyBinding) => {
    setRecordingAction(binding.action);
    setRecorded(binding.shortcut);
    setHint(RECORDER_START_HINT);
  };
  const apply = (action: string, change: Partial<HotkeyBinding>) => {
    const binding = settings.hotkeys.find((b) => b.action === action);
    if (!binding) return;
    if (onRebindHotkeys) onRebindHotkeys(settings.hotkeys.map((b) => (b.action === action ? { ...b, ...change } : b)));
    else onUpdateHotkey?.(action, change.shortcut ?? binding.shortcut, change.enabled ?? binding.enabled);
  };
  const save = () => {
    const text = recorded.trim();
    if (text !== "" && recordingAction !== null) apply(recordingAction, { shortcut: text });
    stop();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (isComposing(e)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      stop();
      return;
    }
    if (e.key === "Enter" && recorded.trim() !== "") {
      e.preventDefault();
      save();
      return;
    }
    const accelerator = acceleratorFromKeyEvent(e);
    if (accelerator === null) return;
    e.preventDefault();
    setRecorded(accelerator);
    setHint(`已录入：${formatShortcut(accelerator)}（按 Enter 或点击保存生效）`);
  };

  return (
    <Card
      id="sec-hotkeys"
      icon="keyboard"
      title="全局快捷键"
      sub="在任意软件界面一键触发；如与其他应用冲突会显示提醒"
      actions={
        <button type="button" class="btn btn-secondary btn-sm" aria-label="恢复全部默认快捷键" onClick={() => onResetHotkeys?.()}>
          恢复默认
        </button>
      }
    >
      <div class="hk-list">
        {settings.hotkeys.map((binding) => {
          const conflict = conflictText(binding, hotkeyReports);
          const recording = recordingAction === binding.action;
          const badge = hotkeyBadge(binding, conflict, hotkeyReports);
          return (
            <div key={binding.action} class="hk-row" data-action={binding.action}>
              <div class="hk-text">
                <div>
                  <strong>{binding.label}</strong> <span class={`hk-badge ${badge[0]}`}>{badge[1]}</span>
                </div>
                {conflict !== "" && <div class="conflict">{conflict}</div>}
                {recording && hint !== "" && <div class="rec-hint">{hint}</div>}
              </div>
              <div class="hk-controls">
                {recording ? (
                  <>
                    <input
                      ref={fieldRef}
                      class="set-input hk-field mono"
                      readOnly
                      value={formatShortcut(recorded)}
                      placeholder="请按下新快捷键…"
                      aria-label={`录制 ${binding.label} 的新快捷键组合`}
                      onKeyDown={onKeyDown}
                    />
                    <button type="button" class="btn btn-primary btn-sm" aria-label={`保存 ${binding.label} 新快捷键`} onClick={save}>
                      保存
                    </button>
                    <button type="button" class="btn btn-secondary btn-sm" aria-label={`取消修改 ${binding.label} 快捷键`} onClick={stop}>
                      取消
                    </button>
                  </>
                ) : (
                  <>
                    <span class="studio-kbd hk-cap">{formatShortcut(binding.shortcut)}</span>
                    <button type="button" class="btn btn-secondary btn-sm" aria-label={`点击录入 ${binding.label} 的新快捷键`} onClick={() => start(binding)}>
                      录入修改
                    </button>
                  </>
                )}
                <input
                  type="checkbox"
                  checked={binding.enabled}
                  aria-label={`启用或停用 ${binding.label} 全局快捷键`}
                  onChange={(e) => apply(binding.action, { enabled: (e.currentTarget as HTMLInputElement).checked })}
                />
              </div>
            </div>
          );
        })}
      </div>
    </Card>
  );
}
