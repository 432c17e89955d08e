// The status line's timing: each message stays 3.2 s from its own arrival; a newer one replaces
// an older one at once.
export const STATUS_VISIBLE_MS = 3_200;

export class StatusTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly set: (text: string) => void) {}

  show(text: string): void {
    this.set(text);
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.set("");
    }, STATUS_VISIBLE_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// Keeps the fields of `prev` whose values did not change, so views keyed on them stay put.
export function mergeUnchanged<T extends object>(prev: T, next: T): T {
  const out = { ...next } as Record<string, unknown>;
  const old = prev as Record<string, unknown>;
  for (const key of Object.keys(out)) {
    if (key in old && JSON.stringify(old[key]) === JSON.stringify(out[key])) out[key] = old[key];
  }
  return out as T;
}
