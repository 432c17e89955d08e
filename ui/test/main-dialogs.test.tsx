import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultHotkeys } from "../src/client";
import { HotkeyOverviewDialog, shortcutGroups } from "../src/views/dialogs/hotkey-overview";
import { LegalDocumentReader } from "../src/views/dialogs/legal-reader";
import { SUPPORT_MAILBOX } from "../src/views/dialogs/legal-documents";
import { OnboardingDialog } from "../src/views/dialogs/onboarding-dialog";
import { AccountSignInDialog, signInFailureText } from "../src/views/dialogs/sign-in-dialog";
import { installBridge } from "./fake-bridge";
import { settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

function host(node: preact.ComponentChild) {
  const el = document.createElement("div");
  document.body.appendChild(el);
  render(node, el);
  const q = <T extends HTMLElement = HTMLElement>(label: string) => el.querySelector<T>(`[aria-label="${label}"]`);
  return { el, q };
}
const press = (k: string) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
const type = (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};

describe("account sign-in dialog", () => {
  function mountSignIn(
    login: (...a: string[]) => Promise<void> = vi.fn(async () => {}),
    register: ((...a: Array<string | null>) => Promise<void>) | null = vi.fn(async () => {}),
  ) {
    const onClose = vi.fn();
    const view = host(<AccountSignInDialog open onClose={onClose} onLoginSubmit={login} onRegisterSubmit={register ?? undefined} />);
    const submit = () => view.el.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    const field = (placeholder: string) => view.el.querySelector<HTMLInputElement>(`[placeholder="${placeholder}"]`)!;
    const error = () => view.el.querySelector('[role="alert"]')?.textContent ?? "";
    return { ...view, onClose, submit, field, error, login, register };
  }

  it("checks the sign-in form before sending, and sends the password untrimmed", async () => {
    const s = mountSignIn();
    await settle(1);
    type(s.field("用户名 / 邮箱 / 手机号"), "   ");
    s.submit();
    await settle(1);
    expect(s.error()).toBe("请输入用户名、邮箱或手机号");
    type(s.field("用户名 / 邮箱 / 手机号"), " 张三 ");
    type(s.field("请输入 QERB 登录密码"), "  ");
    s.submit();
    await settle();
    expect(s.login).toHaveBeenCalledWith("张三", "  ");
    expect(s.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [" a ", "123456", "123456", "用户名至少需要 2 个字符"],
    ["ab", "12345", "12345", "登录密码长度至少为 6 位"],
    ["ab", "123456", "654321", "两次输入的密码不一致，请重新核对"],
  ])("refuses the registration %j / %j / %j", async (name, pw, again, message) => {
    const s = mountSignIn();
    s.el.querySelectorAll<HTMLButtonElement>('[role="tab"]')[1].click();
    await settle(1);
    type(s.field("2–32 位字母、数字或中文"), name);
    type(s.field("至少 6 位"), pw);
    type(s.field("再次输入密码"), again);
    s.submit();
    await settle(1);
    expect(s.error()).toBe(message);
    expect(s.register).not.toHaveBeenCalled();
  });

  it("passes none for an empty e-mail and phone", async () => {
    const s = mountSignIn();
    s.el.querySelectorAll<HTMLButtonElement>('[role="tab"]')[1].click();
    await settle(1);
    type(s.field("2–32 位字母、数字或中文"), " 李四 ");
    type(s.field("至少 6 位"), "secret1");
    type(s.field("再次输入密码"), "secret1");
    s.submit();
    await settle();
    expect(s.register).toHaveBeenCalledWith("李四", "secret1", null, null);
  });

  it("keeps the dialog open with the failure's text, and ignores Escape while busy", async () => {
    let fail!: (e: unknown) => void;
    const login = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    const s = mountSignIn(login, null);
    expect(s.el.querySelector('[role="tablist"]')).toBeNull();
    type(s.field("用户名 / 邮箱 / 手机号"), "user");
    type(s.field("请输入 QERB 登录密码"), "pw");
    s.submit();
    await settle(1);
    press("Escape");
    expect(s.onClose).not.toHaveBeenCalled();
    fail(new Error("Error:  账号或密码错误"));
    await settle();
    expect(s.error()).toBe("账号或密码错误");
    press("Escape");
    expect(s.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["ERROR: 网络不可用 ", "网络不可用"],
    [undefined, "操作失败，请稍后重试"],
    ["Error:", "操作失败，请稍后重试"],
  ])("shows the failure %j as %j", (error, text) => {
    expect(signInFailureText(error)).toBe(text);
  });
});

describe("onboarding", () => {
  it("walks its two steps by keys and completes on Escape", async () => {
    const onComplete = vi.fn();
    const { el, q } = host(<OnboardingDialog onComplete={onComplete} />);
    await settle(1);
    expect(q("返回上一步引导")).toBeNull();
    press("ArrowLeft");
    await settle(1);
    expect(el.textContent).toContain("步骤 1 / 2 · 毫秒级响应");
    press("ArrowRight");
    press("ArrowRight");
    await settle(1);
    expect(el.textContent).toContain("步骤 2 / 2 · 全本地零上传");
    expect(q("进入下一步引导")).toBeNull();
    press("Escape");
    expect(onComplete).toHaveBeenCalledTimes(1);
  });
});

describe("hotkey overview", () => {
  it("falls back to the default bindings, F1 first, and shows disabled ones as such", () => {
    const groups = shortcutGroups([]);
    expect(groups[0].items).toHaveLength(18);
    expect(groups[0].items[0]).toEqual(["F1", "区域截图"]);
    const bindings = defaultHotkeys().map((b) => (b.action === "toggle_split_dock" ? { ...b, enabled: false } : b));
    expect(shortcutGroups(bindings)[0].items[5]).toEqual(["已停用", "侧边分屏停靠栏"]);
    expect(shortcutGroups(defaultHotkeys())[0].items[5]).toEqual(["Ctrl+Shift+D", "侧边分屏停靠栏"]);
  });

  it("closes on Escape but not on a backdrop click", async () => {
    const onClose = vi.fn();
    const { el } = host(<HotkeyOverviewDialog onClose={onClose} />);
    await settle(1);
    el.querySelector<HTMLElement>(".studio-modal-scrim")!.click();
    expect(onClose).not.toHaveBeenCalled();
    press("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("legal reader", () => {
  it("closes on the backdrop only, and follows the cross-reference to the policy", async () => {
    const onClose = vi.fn();
    const { el, q } = host(<LegalDocumentReader initialTab="terms" onClose={onClose} />);
    await settle(1);
    el.querySelector<HTMLElement>(".dlg-legal")!.click();
    expect(onClose).not.toHaveBeenCalled();
    q("在软件内切换查看《珂梵 Corvane 隐私政策与双清单》 →")!.click();
    await settle(1);
    expect(q("《珂梵 Corvane 隐私政策》")).not.toBeNull();
    expect(el.textContent).toContain("CORVANE_TELEMETRY_OPT_OUT");
    expect(el.textContent).toContain("QERB_TELEMETRY_OPT_OUT");
    el.querySelector<HTMLElement>(".dlg-legal-scrim")!.click();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the copy status until 2.4 s after the last copy", async () => {
    const bridge = installBridge(() => null);
    const { el, q } = host(<LegalDocumentReader initialTab="privacy" onClose={() => {}} />);
    await settle(1);
    vi.useFakeTimers();
    q("复制官方客服与隐私保护邮箱")!.click();
    await vi.advanceTimersByTimeAsync(1000);
    q("复制官方客服与隐私保护邮箱")!.click();
    await vi.advanceTimersByTimeAsync(2000);
    expect(el.textContent).toContain(`已复制 ${SUPPORT_MAILBOX}`);
    await vi.advanceTimersByTimeAsync(500);
    expect(el.textContent).not.toContain(`已复制 ${SUPPORT_MAILBOX}`);
    expect(bridge.calls.filter((c) => c.name === "copy_text_to_clipboard")).toHaveLength(2);
  });
});
