import { render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AccountProfile } from "../src/client/commands/mainui";
import { FeedbackDialog, ticketStatusLabel } from "../src/views/dialogs/feedback-dialog";
import { installBridge } from "./fake-bridge";
import { BROWSER_SIGN_IN_WAITING, signInWithBrowser } from "../src/views/main/main-account";
import type { MainHost, MainState } from "../src/views/main/main-state";
import { baseAnswers, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
});

const signedIn: AccountProfile = { loggedIn: true, sub: "sub-1", name: "Alice", email: "a@example.com", role: "user", expiresAt: 0 };
const signedOut: AccountProfile = { loggedIn: false, sub: "", name: "", email: "", role: "", expiresAt: 0 };

const replied = { id: 7, ticket_no: "T-7", created_at: "2026-12-01", title: "标题", content: "截图很好用", status: "replied", admin_reply: "谢谢", replied_at: "2026-12-02", user_read: false };

function mount(profile: AccountProfile, answer: (name: string, args: unknown) => unknown) {
  const bridge = installBridge(answer);
  const props = { notice: vi.fn(), onClose: vi.fn(), onOpenSignIn: vi.fn(), onUnreadCount: vi.fn(), onAccountDeleted: vi.fn() };
  const el = document.createElement("div");
  document.body.appendChild(el);
  render(<FeedbackDialog profile={profile} platformName="linux" {...props} />, el);
  const button = (text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
  const field = (placeholder: string) => el.querySelector<HTMLInputElement>(`[placeholder="${placeholder}"]`)!;
  const type = (input: HTMLInputElement, value: string) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { el, bridge, button, field, type, ...props };
}

const CONTENT = "请详细描述您遇到的问题、复现步骤或功能建议（至少 4 个字）…";

describe("feedback dialog", () => {
  it("asks a signed-out user to sign in and reads nothing", async () => {
    const d = mount(signedOut, () => null);
    await settle();
    expect(d.el.textContent).toContain("请先登录 QERB 账号后再提交意见建议或查看官方工单回复。");
    d.button("立即登录 QERB 账号").click();
    expect(d.onClose).toHaveBeenCalled();
    expect(d.onOpenSignIn).toHaveBeenCalled();
    expect(d.bridge.calls.filter((c) => c.name === "list_qerb_feedbacks")).toHaveLength(0);
    expect(d.onUnreadCount).toHaveBeenCalledWith(0);
  });

  it("refuses short content, sends the trimmed input and shows the ticket", async () => {
    const d = mount(signedIn, (name) =>
      name === "submit_qerb_feedback" ? { code: "00000", data: { ticket_no: "T-8" } } : { items: [replied], unread_count: 1 },
    );
    await settle();
    expect(d.field("联系方式（邮箱或微信号，选填）").value).toBe("a@example.com");
    d.type(d.el.querySelector<HTMLTextAreaElement>(`[placeholder="${CONTENT}"]`)! as unknown as HTMLInputElement, " abc ");
    d.button("提交意见反馈").click();
    await settle();
    expect(d.notice).toHaveBeenLastCalledWith("反馈内容请至少填写 4 个字");
    expect(d.bridge.calls.some((c) => c.name === "submit_qerb_feedback")).toBe(false);

    d.type(d.el.querySelector<HTMLTextAreaElement>(`[placeholder="${CONTENT}"]`)! as unknown as HTMLInputElement, "  截图很好用  ");
    d.el.querySelector<HTMLButtonElement>('[aria-label="评分 3 星"]')!.click();
    const check = d.el.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    check.click();
    await settle(1);
    d.button("提交意见反馈").click();
    await settle();
    const sent = d.bridge.calls.find((c) => c.name === "submit_qerb_feedback")!.args as { input: Record<string, unknown> };
    expect(sent.input).toEqual({ category: "feature", rating: 3, title: "", content: "截图很好用", contact: "a@example.com", includeDiagnostics: false });
    expect(d.notice).toHaveBeenLastCalledWith("反馈已提交（工单号 T-8）");
    expect(d.el.textContent).toContain("官方回复 · NEW");
    expect(d.button("我的反馈 (1)")).toBeTruthy();
  });

  it("marks every reply read and reports zero", async () => {
    const d = mount(signedIn, (name) => (name === "mark_qerb_feedback_read" ? null : { items: [replied], unread_count: 1 }));
    await settle();
    d.button("我的反馈 (1)").click();
    await settle();
    expect(d.el.textContent).toContain("官方已回复");
    d.button("全部已读").click();
    await settle();
    expect(d.bridge.calls.find((c) => c.name === "mark_qerb_feedback_read")!.args).toEqual({ feedbackId: null, all: true });
    expect(d.el.textContent).not.toContain("· NEW");
    expect(d.onUnreadCount).toHaveBeenLastCalledWith(0);
    expect(d.notice).toHaveBeenLastCalledWith("已将全部官方回复标记为已读");
  });

  it("shows the empty list and unknown statuses as they are", async () => {
    const d = mount(signedIn, () => ({}));
    await settle();
    d.button("我的反馈").click();
    await settle();
    expect(d.el.textContent).toContain("共 0 条记录");
    expect(d.el.textContent).toContain("暂无历史反馈记录，欢迎向我们提交产品建议。");
    expect(ticketStatusLabel("waiting")).toBe("waiting");
    expect(ticketStatusLabel("in_progress")).toBe("处理中");
  });

  it("keeps open on Escape while submitting, deletes the account with the password", async () => {
    let finish: (v: unknown) => void = () => {};
    const d = mount(signedIn, (name) =>
      name === "submit_qerb_feedback" ? new Promise((r) => (finish = r)) : name === "delete_qerb_account_direct" ? "" : { items: [] },
    );
    await settle();
    d.type(d.el.querySelector<HTMLTextAreaElement>(`[placeholder="${CONTENT}"]`)! as unknown as HTMLInputElement, "四个汉字");
    d.button("提交意见反馈").click();
    await settle();
    expect(d.button("提交中…")?.disabled).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(d.onClose).not.toHaveBeenCalled();
    finish({ code: "00000" });
    await settle();
    d.button("账号注销").click();
    await settle(1);
    d.button("确认永久注销").click();
    expect(d.notice).toHaveBeenLastCalledWith("请输入当前账号密码以确认注销");
    d.type(d.field("请输入当前账号密码以确认注销"), " pw ");
    d.button("确认永久注销").click();
    await settle();
    expect(d.bridge.calls.find((c) => c.name === "delete_qerb_account_direct")!.args).toEqual({ password: " pw " });
    expect(d.notice).toHaveBeenLastCalledWith("账号已永久注销");
    expect(d.onAccountDeleted).toHaveBeenCalled();
    expect(d.onClose).toHaveBeenCalled();
  });
});

describe("the main window hosts it", () => {
  it("opens from the side bar's 意见反馈", async () => {
    const { el } = mountMain(baseAnswers());
    await settle();
    el.querySelector<HTMLButtonElement>('[aria-label="打开在线意见反馈与官方回复"]')!.click();
    await settle();
    expect(el.ownerDocument.body.textContent).toContain("意见反馈与官方回复");
    expect(el.ownerDocument.body.textContent).not.toContain("意见反馈尚未开放");
  });
});

describe("browser sign-in from the page", () => {
  function fakeHost() {
    let state = { signingIn: false, accountProfile: signedOut } as unknown as MainState;
    const statuses: string[] = [];
    const host = {
      state: () => state,
      update: (patch: object) => (state = { ...state, ...(typeof patch === "function" ? patch(state) : patch) }),
      disposed: () => false,
      showStatus: (text: string) => statuses.push(text),
    } as unknown as MainHost;
    return { host, statuses, state: () => state };
  }

  it.each([
    ["已取消本次 QERB 账号登录", "已取消本次 QERB 账号登录"],
    ["等待浏览器完成 QERB 账号登录超时（180 秒），请重试", "QERB 账号登录失败：等待浏览器完成 QERB 账号登录超时（180 秒），请重试"],
  ])("a failure %j shows %j and releases the busy state", async (error, shown) => {
    installBridge(() => {
      throw error;
    });
    const h = fakeHost();
    const run = signInWithBrowser(h.host);
    expect(h.state().signingIn).toBe(true);
    expect(h.statuses[0]).toBe(BROWSER_SIGN_IN_WAITING);
    await run;
    expect(h.statuses.at(-1)).toBe(shown);
    expect(h.state().signingIn).toBe(false);
  });

  it("takes the profile and the message on success", async () => {
    installBridge(() => ({ profile: signedIn, message: "QERB 账号登录成功" }));
    const h = fakeHost();
    await signInWithBrowser(h.host);
    expect(h.state().accountProfile).toEqual(signedIn);
    expect(h.statuses.at(-1)).toBe("QERB 账号登录成功");
  });
});
