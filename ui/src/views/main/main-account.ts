// Direct sign-in, registration and sign-out of the maker's account, as the main window runs them.
import { errorText, signedOutProfile } from "../../client";
import { cancelAccountLogin, getAccountProfile, loginAccountBrowser, loginAccountDirect, logoutAccount, registerAccountDirect } from "../../client/commands/mainui";
import type { MainHost } from "./main-state";

export function openAccountSignIn(host: MainHost): void {
  const s = host.state();
  if (s.signingIn || s.accountProfile.loggedIn) return;
  host.update({ signInDialogOpen: true });
}

// A failure is handed back to the sign-in dialog, which shows it.
export async function signInDirect(host: MainHost, account: string, password: string): Promise<void> {
  host.update({ signingIn: true });
  try {
    const result = await loginAccountDirect(account, password);
    host.update({ accountProfile: result.profile });
    host.showStatus(result.message || `已登录 ${result.profile.name || "QERB 账号"}`);
  } finally {
    host.update({ signingIn: false });
  }
}

export async function registerDirect(
  host: MainHost,
  username: string,
  password: string,
  email: string | null,
  phone: string | null,
): Promise<void> {
  host.update({ signingIn: true });
  try {
    const result = await registerAccountDirect(username, password, email || null, phone || null);
    host.update({ accountProfile: result.profile });
    host.showStatus(`已注册并登录 ${result.profile.name || username}，QERB 多端账号已就绪`);
  } finally {
    host.update({ signingIn: false });
  }
}

export async function signOut(host: MainHost): Promise<void> {
  try {
    await logoutAccount();
    host.update({ accountProfile: signedOutProfile(), unreadFeedbackCount: 0 });
    host.showStatus("已退出 QERB 账号并清除本机登录凭据");
  } catch (error) {
    host.showStatus(`退出账号失败：${errorText(error)}`);
  }
}

// After a deletion the session is gone: the profile is read again and no reply is unread.
export async function refreshAccountAfterDeletion(host: MainHost): Promise<void> {
  host.update({ unreadFeedbackCount: 0 });
  const profile = await getAccountProfile();
  if (!host.disposed()) host.update({ accountProfile: profile });
}

export const BROWSER_SIGN_IN_WAITING = "正在打开系统浏览器，请在浏览器中完成 QERB 账号登录…";

// The sign-in through the system browser: busy until the command returns; a cancel is told
// apart from other failures only by "已取消" in its text.
export async function signInWithBrowser(host: MainHost): Promise<void> {
  if (host.state().signingIn) return;
  host.update({ signingIn: true });
  host.showStatus(BROWSER_SIGN_IN_WAITING);
  try {
    const result = await loginAccountBrowser();
    host.update({ accountProfile: result.profile });
    if (result.message) host.showStatus(result.message);
  } catch (error) {
    const text = errorText(error);
    host.showStatus(text.includes("已取消") ? "已取消本次 QERB 账号登录" : `QERB 账号登录失败：${text}`);
  } finally {
    host.update({ signingIn: false });
  }
}

export function cancelBrowserSignIn(host: MainHost): void {
  void cancelAccountLogin().catch(() => {});
  host.update({ signingIn: false });
}
