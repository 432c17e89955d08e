// The settings view's control kinds: rows, segmented choices, toggles and cards.
import type { ComponentChildren } from "preact";
import { Icon } from "../../theme/icon";

export interface ChoiceOption<T> {
  value: T;
  label: string;
  aria?: string;
  disabled?: boolean;
}

export function Choice<T>({ options, current, onPick, group }: {
  options: ChoiceOption<T>[];
  current: T;
  onPick(value: T): void;
  group?: string;
}) {
  return (
    <div class="seg" role="group" aria-label={group}>
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          class={`seg-btn${o.value === current ? " active" : ""}`}
          aria-label={o.aria}
          aria-pressed={o.value === current}
          disabled={o.disabled}
          onClick={() => onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Row({ label, hint, children }: { label: ComponentChildren; hint?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="set-row">
      <div class="set-row-text">
        <strong>{label}</strong>
        {hint && <small>{hint}</small>}
      </div>
      <div class="set-row-control">{children}</div>
    </div>
  );
}

export function Toggle({ checked, text, aria, onChange, wide }: {
  checked: boolean;
  text: ComponentChildren;
  aria: string;
  onChange(checked: boolean): void;
  wide?: ComponentChildren;
}) {
  return (
    <label class={`set-toggle${wide ? " wide" : ""}`}>
      <input
        type="checkbox"
        checked={checked}
        aria-label={aria}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span class="set-toggle-text">
        {wide ? <strong>{text}</strong> : text}
        {wide && <small>{wide}</small>}
      </span>
    </label>
  );
}

export function Card({ id, icon, title, badge, sub, actions, children }: {
  id?: string;
  icon: string;
  title: ComponentChildren;
  badge?: ComponentChildren;
  sub?: ComponentChildren;
  actions?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <section class="card set-card" id={id}>
      <div class="set-card-head">
        <div class="set-card-title">
          <h2 class="studio-section-title">
            <span class="sec-icon">
              <Icon name={icon} size={15} />
            </span>
            {title}
            {badge}
          </h2>
          {sub && <p class="set-card-sub">{sub}</p>}
        </div>
        {actions && <div class="set-card-actions">{actions}</div>}
      </div>
      {children}
    </section>
  );
}

export function BusyLabel({ busy, text, busyText, icon }: { busy: boolean; text: string; busyText: string; icon?: string }) {
  return (
    <>
      {busy ? <Icon name="loader" size={14} /> : icon ? <Icon name={icon} size={14} /> : null}
      {busy ? busyText : text}
    </>
  );
}

// A typed secret in a password field, never shown back, with a button that clears the stored one
// while there is one.
export function SecretField({ label, value, placeholder, aria, onInput, clear }: {
  label: string;
  value: string;
  placeholder: string;
  aria: string;
  onInput(value: string): void;
  clear?: { aria: string; disabled: boolean; onClick(): void };
}) {
  return (
    <label class="set-field">
      <span>{label}</span>
      <div class="set-inline">
        <input
          class="set-input mono"
          type="password"
          autoComplete="off"
          value={value}
          placeholder={placeholder}
          aria-label={aria}
          onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
        />
        {clear ? (
          <button type="button" class="btn btn-sm btn-secondary" aria-label={clear.aria} disabled={clear.disabled} onClick={clear.onClick}>
            清除密钥
          </button>
        ) : null}
      </div>
    </label>
  );
}
