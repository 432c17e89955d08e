// Saves the beautify panel's record into the settings through one queue: every change shows at
// once, one save runs at a time and only the newest waiting value follows it, so a slider's quick
// steps can never leave an older value stored.
import type { AppSettings, BeautifyConfig } from "../../client/types";
import { SettingsQueue } from "../main/settings-queue";

export interface BeautifySaveHost {
  settings(): AppSettings;
  show(settings: AppSettings): void;
  read(): Promise<AppSettings>;
  save(settings: AppSettings): Promise<AppSettings>;
}

export class BeautifySaver {
  private readonly queue: SettingsQueue;

  constructor(private readonly host: BeautifySaveHost) {
    this.queue = new SettingsQueue({
      current: () => host.settings(),
      show: (next) => host.show(next),
      saved: (stored) => host.show(stored),
      failed: () => {
        // The page keeps its working copy; the next change saves it again.
      },
      setAutostart: async (enabled) => enabled,
      // Merged into the stored settings, so that a change made elsewhere meanwhile is kept.
      save: async (next) => host.save({ ...(await host.read()), beautifyConfig: next.beautifyConfig }),
      read: () => host.read(),
    });
  }

  push(config: BeautifyConfig): Promise<void> {
    return this.queue.push({ ...this.host.settings(), beautifyConfig: config });
  }
}
