// Saves settings one at a time. Every change shows at once; while a save runs only the newest
// waiting value is kept, so quick changes A, B, C store A and then C.
import type { AppSettings } from "../../client";

export interface SettingsQueueHost {
  current(): AppSettings;
  show(settings: AppSettings): void;
  // Called with the stored record once the newest change has been saved.
  saved(settings: AppSettings): void;
  failed(error: unknown): void;
  setAutostart(enabled: boolean): Promise<boolean>;
  save(settings: AppSettings): Promise<AppSettings>;
  read(): Promise<AppSettings>;
}

export class SettingsQueue {
  private pending: AppSettings | null = null;
  private stored: AppSettings | null = null;
  private running = false;

  constructor(private readonly host: SettingsQueueHost) {}

  get busy(): boolean {
    return this.running;
  }

  async push(next: AppSettings): Promise<void> {
    if (this.stored === null) this.stored = this.host.current();
    this.host.show(next);
    this.pending = next;
    if (this.running) return;
    this.running = true;
    try {
      while (this.pending !== null) {
        const value = this.pending;
        this.pending = null;
        await this.saveOne(value);
      }
    } finally {
      this.running = false;
      this.stored = null;
    }
  }

  private async saveOne(value: AppSettings): Promise<void> {
    try {
      let toSave = value;
      if (this.stored && value.launchAtStartup !== this.stored.launchAtStartup) {
        const inForce = await this.host.setAutostart(value.launchAtStartup);
        toSave = { ...value, launchAtStartup: inForce };
      }
      const result = await this.host.save(toSave);
      this.stored = result;
      if (this.pending === null) this.host.saved(result);
    } catch (error) {
      let back: AppSettings | null = this.stored;
      try {
        back = await this.host.read();
      } catch {
        // keep the last value known to be stored
      }
      this.stored = back;
      if (this.pending === null && back) this.host.show(back);
      this.host.failed(error);
    }
  }
}
