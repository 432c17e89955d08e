import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings, type AppSettings, type UpdateCheckResult } from "../src/client";
import { SettingsQueue, type SettingsQueueHost } from "../src/views/main/settings-queue";
import { mergeUnchanged, StatusTimer } from "../src/views/main/status-line";
import { UpdateCheckScheduler, updateCheckText } from "../src/views/main/update-check";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function queueHost(overrides: Partial<SettingsQueueHost> = {}) {
  let shown = defaultAppSettings();
  const log: string[] = [];
  const saves: Array<{ value: AppSettings; done: ReturnType<typeof deferred<AppSettings>> }> = [];
  const host: SettingsQueueHost = {
    current: () => shown,
    show: (s) => {
      shown = s;
      log.push(`show:${s.themeMode}`);
    },
    saved: (s) => log.push(`saved:${s.themeMode}`),
    failed: (e) => log.push(`failed:${String(e)}`),
    setAutostart: vi.fn(async (enabled: boolean) => enabled),
    save: (value) => {
      const done = deferred<AppSettings>();
      saves.push({ value, done });
      return done.promise;
    },
    read: vi.fn(async () => ({ ...defaultAppSettings(), themeMode: "stored" })),
    ...overrides,
  };
  return { host, log, saves, shown: () => shown };
}

describe("settings save queue", () => {
  it("saves the first and the last of three quick changes, and reports once", async () => {
    const { host, log, saves } = queueHost();
    const queue = new SettingsQueue(host);
    const a = { ...defaultAppSettings(), themeMode: "a" };
    const run = queue.push(a);
    void queue.push({ ...a, themeMode: "b" });
    void queue.push({ ...a, themeMode: "c" });
    expect(log).toEqual(["show:a", "show:b", "show:c"]);
    expect(saves.map((s) => s.value.themeMode)).toEqual(["a"]);
    saves[0].done.resolve(saves[0].value);
    await flush();
    expect(saves.map((s) => s.value.themeMode)).toEqual(["a", "c"]);
    saves[1].done.resolve(saves[1].value);
    await run;
    expect(log).toEqual(["show:a", "show:b", "show:c", "saved:c"]);
    expect(host.setAutostart).not.toHaveBeenCalled();
    expect(queue.busy).toBe(false);
  });

  it("switches launch at login first and stores the state actually in force", async () => {
    const { host, saves } = queueHost({ setAutostart: vi.fn(async () => false) });
    const queue = new SettingsQueue(host);
    const run = queue.push({ ...defaultAppSettings(), launchAtStartup: true });
    await flush();
    expect(host.setAutostart).toHaveBeenCalledWith(true);
    expect(saves[0].value.launchAtStartup).toBe(false);
    saves[0].done.resolve(saves[0].value);
    await run;
  });

  it("does not save when launch at login is refused, and shows the stored settings again", async () => {
    const { host, log, saves, shown } = queueHost({
      setAutostart: vi.fn(async () => {
        throw "开机自启设置失败";
      }),
    });
    await new SettingsQueue(host).push({ ...defaultAppSettings(), launchAtStartup: true, themeMode: "dark" });
    expect(saves).toHaveLength(0);
    expect(host.read).toHaveBeenCalledTimes(1);
    expect(shown().themeMode).toBe("stored");
    expect(log.at(-1)).toBe("failed:开机自启设置失败");
  });

  it("falls back to the last stored value when the settings cannot be read back", async () => {
    const { host, saves, shown } = queueHost({
      read: vi.fn(async () => {
        throw "settings lock poisoned";
      }),
    });
    const run = new SettingsQueue(host).push({ ...defaultAppSettings(), themeMode: "dark" });
    saves[0].done.reject("写入 settings.json 失败");
    await run;
    expect(shown().themeMode).toBe("system");
  });
});

describe("status line", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps each message 3.2 s from its own arrival", () => {
    const seen: string[] = [];
    const status = new StatusTimer((t) => seen.push(t));
    status.show("一");
    vi.advanceTimersByTime(1000);
    status.show("二");
    vi.advanceTimersByTime(3199);
    expect(seen).toEqual(["一", "二"]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["一", "二", ""]);
  });
});

describe("merging re-read settings", () => {
  it("keeps unchanged values by identity and takes the changed ones", () => {
    const prev = defaultAppSettings();
    const next = { ...defaultAppSettings(), completedCaptureCount: 6 };
    const merged = mergeUnchanged(prev, next);
    expect(merged.hotkeys).toBe(prev.hotkeys);
    expect(merged.completedCaptureCount).toBe(6);
  });
});

describe("automatic update check", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const result = (latest: string, hasUpdate = true): UpdateCheckResult => ({
    currentVersion: "1.10.3",
    latestVersion: latest,
    hasUpdate,
    releaseUrl: "",
    notes: "",
    checkedAt: 0,
  });

  function scheduler(answers: Array<UpdateCheckResult | Error>, skipped = "", inside = true) {
    const seen = { results: [] as UpdateCheckResult[], prompts: [] as UpdateCheckResult[], checks: 0 };
    let auto = true;
    const s = new UpdateCheckScheduler({
      insideShell: () => inside,
      autoCheckEnabled: () => auto,
      skippedVersion: () => skipped,
      check: async () => {
        const a = answers[seen.checks++];
        if (a instanceof Error) throw a;
        return a;
      },
      setResult: (r) => seen.results.push(r),
      setPrompt: (r) => seen.prompts.push(r),
    });
    return { s, seen, disable: () => (auto = false) };
  }

  it("retries once, 12 s after a failed first attempt", async () => {
    const { s, seen } = scheduler([new Error("offline"), result("1.11.0")]);
    s.schedule();
    s.schedule();
    await vi.advanceTimersByTimeAsync(1800);
    expect(seen.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(seen.prompts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.prompts.map((p) => p.latestVersion)).toEqual(["1.11.0"]);
  });

  it("makes no third attempt and shows nothing when the retry fails too", async () => {
    const { s, seen } = scheduler([new Error("a"), new Error("b"), result("9.9.9")]);
    s.schedule();
    await vi.advanceTimersByTimeAsync(60_000);
    expect([seen.checks, seen.results.length, seen.prompts.length]).toEqual([2, 0, 0]);
  });

  it("records a skipped version's result without prompting", async () => {
    const { s, seen } = scheduler([result("1.11.0")], " 1.11.0 ");
    s.schedule();
    await vi.advanceTimersByTimeAsync(1800);
    expect([seen.results.length, seen.prompts.length]).toEqual([1, 0]);
  });

  it("skips an attempt once automatic checks are switched off, and never runs outside the shell", async () => {
    const off = scheduler([result("1.11.0")]);
    off.s.schedule();
    off.disable();
    await vi.advanceTimersByTimeAsync(1800);
    const outside = scheduler([result("1.11.0")], "", false);
    outside.s.schedule();
    await vi.advanceTimersByTimeAsync(1800);
    expect([off.seen.checks, outside.seen.checks]).toEqual([0, 0]);
  });

  it.each([
    [{ hasUpdate: true, latestVersion: "V2.0.0", currentVersion: "v1.10.3" }, "发现新版本 v2.0.0"],
    [{ hasUpdate: true, latestVersion: "  ", currentVersion: "1.10.3" }, "已是最新版本 v1.10.3"],
    [{ hasUpdate: false, latestVersion: "2.0.0", currentVersion: "V1.10.3" }, "已是最新版本 v1.10.3"],
  ])("summarises %j as %s", (r, text) => {
    expect(updateCheckText({ ...result(""), ...r })).toBe(text);
  });
});
