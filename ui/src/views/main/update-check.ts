// The automatic update check: at most once in the life of the page, 1.8 s after it is scheduled,
// with one retry 12 s after a failure. It never reports a failure.
import type { UpdateCheckResult } from "../../client";

export const FIRST_CHECK_DELAY_MS = 1_800;
export const RETRY_DELAY_MS = 12_000;

export interface UpdateCheckHost {
  insideShell(): boolean;
  autoCheckEnabled(): boolean;
  skippedVersion(): string;
  check(): Promise<UpdateCheckResult>;
  setResult(result: UpdateCheckResult): void;
  setPrompt(result: UpdateCheckResult): void;
}

export class UpdateCheckScheduler {
  private scheduled = false;
  private timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(private readonly host: UpdateCheckHost) {}

  schedule(isDisposed: () => boolean = () => false): void {
    if (this.scheduled || !this.host.insideShell() || !this.host.autoCheckEnabled()) return;
    this.scheduled = true;
    this.after(FIRST_CHECK_DELAY_MS, () => this.attempt(isDisposed, true));
  }

  // Takes the outcome of a check made for this page before it existed (none when both attempts
  // failed) as this page's one automatic check.
  adopt(result: UpdateCheckResult | null): void {
    if (this.scheduled) return;
    this.scheduled = true;
    if (result) this.apply(result);
  }

  dispose(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  private after(ms: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
  }

  private async attempt(isDisposed: () => boolean, mayRetry: boolean): Promise<void> {
    if (isDisposed() || !this.host.autoCheckEnabled()) return;
    let result: UpdateCheckResult;
    try {
      result = await this.host.check();
    } catch {
      if (mayRetry && !isDisposed()) this.after(RETRY_DELAY_MS, () => this.attempt(isDisposed, false));
      return;
    }
    if (isDisposed()) return;
    this.apply(result);
  }

  private apply(result: UpdateCheckResult): void {
    this.host.setResult(result);
    const skipped = this.host.skippedVersion().trim();
    if (result.hasUpdate && result.latestVersion !== skipped) this.host.setPrompt(result);
  }
}

// The one-line summary of a check, shared by the status line and the settings tab.
export function updateCheckText(result: UpdateCheckResult): string {
  const bare = (v: string | undefined) => (v ?? "").trim().replace(/^[vV]/, "");
  if (result.hasUpdate && (result.latestVersion ?? "").trim() !== "") return `发现新版本 v${bare(result.latestVersion)}`;
  return `已是最新版本 v${bare(result.currentVersion)}`;
}
