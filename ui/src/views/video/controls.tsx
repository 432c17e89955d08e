// Small controls the inspector tabs are built from.
import type { ComponentChildren } from "preact";

export function Section({ title, children, extra }: { title: string; children?: ComponentChildren; extra?: ComponentChildren }) {
  return (
    <section class="cv-studio-section">
      <header class="cv-studio-section-head">
        <h3>{title}</h3>
        {extra}
      </header>
      {children}
    </section>
  );
}

export function Slider(props: { label: string; min: number; max: number; step: number; value: number; onInput: (v: number) => void }) {
  return (
    <label class="cv-studio-slider">
      <span>{props.label}</span>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        aria-label={props.label}
        onInput={(e) => props.onInput(Number((e.currentTarget as HTMLInputElement).value))}
      />
    </label>
  );
}

export function Check(props: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label class="cv-studio-check">
      <input type="checkbox" checked={props.checked} onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)} />
      <span>{props.label}</span>
    </label>
  );
}

export function Chips<T extends string | number>(props: { options: ReadonlyArray<readonly [T, string]>; value: T; onPick: (v: T) => void; disabled?: boolean }) {
  return (
    <div class="cv-studio-chips" role="group">
      {props.options.map(([value, label]) => (
        <button
          type="button"
          key={String(value)}
          class={`cv-studio-chip${value === props.value ? " is-active" : ""}`}
          aria-pressed={value === props.value}
          disabled={props.disabled}
          onClick={() => props.onPick(value)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

// A seconds field that shows the stored value and hands each committed edit to `onCommit`.
export function SecondsField(props: { label: string; valueMs: number; min?: number; max?: number; onCommit: (seconds: number) => void }) {
  return (
    <label class="cv-studio-field">
      <span>{props.label}</span>
      <input
        type="number"
        step={0.1}
        min={props.min}
        max={props.max}
        value={(props.valueMs / 1000).toFixed(1)}
        onChange={(e) => props.onCommit(Number((e.currentTarget as HTMLInputElement).value))}
      />
    </label>
  );
}

export function ColorField(props: { label: string; value: string; onInput: (v: string) => void }) {
  return (
    <label class="cv-studio-color">
      <span>{props.label}</span>
      <input type="color" value={props.value} onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value.toUpperCase())} />
    </label>
  );
}
