// Mounts the main window against a fake bridge that answers from a table of commands.
import { render } from "preact";
import { defaultAppSettings, type AppSettings } from "../src/client";
import { initialHistoryBusy } from "../src/views/main/history-wiring";
import type { MainHost, MainState } from "../src/views/main/main-state";
import { MainView } from "../src/views/main/main-view";
import { installBridge } from "./fake-bridge";

export type Answer = (args: unknown) => unknown;

// A field by its accessible label, typing into it, and the main window's status line.
export const inputByLabel = (el: HTMLElement, label: string) => el.querySelector<HTMLInputElement>(`[aria-label="${label}"]`)!;
export const typeInto = (field: HTMLInputElement, value: string) => {
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
};
export const statusText = (el: HTMLElement) => el.querySelector(".main-status")?.textContent ?? "";

// Lets pending answers, renders and effects (which preact runs after the next frame) happen.
export const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => requestAnimationFrame(() => r(null)));
  await new Promise((r) => setTimeout(r, 0));
};

export function baseAnswers(settings: AppSettings = { ...defaultAppSettings(), onboardingCompleted: true }): Record<string, Answer> {
  return {
    get_app_settings: () => settings,
    save_app_settings: (args) => (args as { settings: AppSettings }).settings,
    get_privacy_consent: () => ({ accepted: true, version: "2.0.0", acceptedAt: 1 }),
    list_displays: () => [],
    list_pins: () => [],
    list_pin_groups: () => [{ id: "default", name: "默认分组", visible: true, createdAt: 0 }],
    list_history: () => [],
    get_color_swatches: () => [],
    get_active_qr_result: () => null,
    get_ffmpeg_plugin_status: () => ({ installed: false }),
    get_platform_permissions: () => ({ screenCaptureGranted: true, accessibilityGranted: true, nativeOcrAvailable: true, platformName: "linux" }),
    get_hotkey_statuses: () => [],
    suspend_global_hotkeys: () => null,
  };
}

// Commands missing from the table fail the way the shell answers an unknown command.
export function mountMain(answers: Record<string, Answer>) {
  const bridge = installBridge((name, args) => {
    const answer = answers[name];
    if (!answer) throw `未知命令：${name}`;
    return answer(args);
  });
  const el = document.createElement("div");
  document.body.appendChild(el);
  render(<MainView />, el);
  const calls = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args as Record<string, unknown>);
  const button = (label: string) => {
    const found = el.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`);
    if (!found) throw new Error(`no button ${label}`);
    return found;
  };
  const unmount = () => render(null, el);
  return { el, bridge, calls, button, unmount };
}

// A main-window host over a plain state record, for the wiring of one tab; it keeps the statuses shown.
export function fakeMainHost(patch: Partial<MainState> = {}) {
  const statuses: string[] = [];
  let state = {
    settings: defaultAppSettings(),
    historyItems: [],
    historyBusy: initialHistoryBusy(),
    pins: [],
    shelfItems: [],
    shelfOpen: false,
    ...patch,
  } as unknown as MainState;
  const host = {
    state: () => state,
    update: (change: Partial<MainState> | ((s: MainState) => Partial<MainState>)) =>
      (state = { ...state, ...(typeof change === "function" ? change(state) : change) }),
    disposed: () => false,
    showStatus: (t: string) => statuses.push(t),
    openLocalImage: async () => {},
  } as unknown as MainHost;
  return { host, statuses, state: () => state };
}
