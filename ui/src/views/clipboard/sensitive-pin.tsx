// A pin shows an entry's full text on the desktop, in the clear and in every capture, for as long
// as it stays open. For a sensitive entry the popup and the main window's clipboard tab therefore
// ask first; both use this one rule and this one dialog.

export const SENSITIVE_PIN_QUESTION = "该条目含敏感信息，贴图将明文显示，确定继续？";

// Pins at once, or hands a sensitive entry to `ask` so that the user confirms first.
export function pinOrAsk<T extends { isSensitive: boolean }>(entry: T, ask: (entry: T) => void, pin: (entry: T) => void): void {
  if (entry.isSensitive) ask(entry);
  else pin(entry);
}

export function SensitivePinConfirm({ onCancel, onConfirm }: { onCancel(): void; onConfirm(): void }) {
  return (
    <div class="cb-confirm" role="dialog" aria-label="确认贴图">
      <div class="cb-confirm-card">
        <p>{SENSITIVE_PIN_QUESTION}</p>
        <div class="cb-confirm-buttons">
          <button type="button" onClick={onCancel}>取消</button>
          <button type="button" class="is-primary" onClick={onConfirm}>确定</button>
        </div>
      </div>
    </div>
  );
}
