// The sidebar: brand, tab list, account pill and the three utility buttons.
import { PAGE_VERSION } from "../../client";
import { Icon } from "../../theme/icon";
import { openAccountSignIn, signOut } from "./main-account";
import type { MainHost, MainState } from "./main-state";

export type TabId = "launchpad" | "pins" | "clipboard" | "history" | "settings";

export interface TabInfo {
  id: TabId;
  label: string;
  icon: string;
  count?: (s: MainState) => number;
}

export const TABS: readonly TabInfo[] = [
  { id: "launchpad", label: "快速开始", icon: "zap" },
  { id: "pins", label: "贴图管理", icon: "pin", count: (s) => s.pins.length },
  { id: "clipboard", label: "剪贴板管理", icon: "clipboard", count: (s) => s.clipboardEntries.length },
  { id: "history", label: "历史记录", icon: "history", count: (s) => s.historyItems.length },
  { id: "settings", label: "设置中心", icon: "settings" },
];

function AccountPill({ state, host }: { state: MainState; host: MainHost }) {
  const profile = state.accountProfile;
  if (state.signingIn) {
    return (
      <button type="button" class="main-account is-busy" aria-label="正在登录 QERB 账号">
        <span class="main-account-avatar">
          <Icon name="loader" size={15} />
        </span>
        <span class="main-account-text">
          <strong>正在等待登录…</strong>
          <small>正在应用内验证登录…</small>
        </span>
        <Icon name="chevron-right" size={14} />
      </button>
    );
  }
  if (profile.loggedIn) {
    const name = profile.name || "QERB 账号";
    return (
      <div class="main-account-row">
        <div class="main-account is-signed-in" aria-label={`已登录 QERB 账号 ${name}`}>
          <span class="main-account-avatar is-letter">{(profile.name.charAt(0) || "Q").toUpperCase()}</span>
          <span class="main-account-text">
            <strong>{name}</strong>
          </span>
        </div>
        <button type="button" class="btn-icon" title="退出 QERB 账号" aria-label="退出 QERB 账号" onClick={() => void signOut(host)}>
          <Icon name="log-out" size={15} />
        </button>
      </div>
    );
  }
  return (
    <button type="button" class="main-account" aria-label="登录 QERB 账号" onClick={() => openAccountSignIn(host)}>
      <span class="main-account-avatar">
        <Icon name="user" size={15} />
      </span>
      <span class="main-account-text">
        <strong>登录 QERB 账号</strong>
        <small>应用内直连登录 · 多端同步</small>
      </span>
      <Icon name="chevron-right" size={14} />
    </button>
  );
}

export function Sidebar({ state, host }: { state: MainState; host: MainHost }) {
  const shelfCount = state.shelfItems.length;
  const unread = state.unreadFeedbackCount;
  return (
    <nav class="main-sidebar" aria-label="主导航栏">
      <div class="main-brand">
        <span class="main-brand-tile">珂</span>
        <span class="main-brand-text">
          <strong>珂梵 Corvane</strong>
          <small class="mono">v{PAGE_VERSION}</small>
        </span>
      </div>
      <div class="main-tabs">
        {TABS.map((tab) => {
          const active = state.activeTab === tab.id;
          const count = tab.count?.(state) ?? 0;
          return (
            <button
              key={tab.id}
              type="button"
              class={`main-tab${active ? " active" : ""}`}
              aria-current={active ? "page" : undefined}
              aria-label={`切换到${tab.label}`}
              onClick={() => host.switchTab(tab.id)}
            >
              <Icon name={tab.icon} size={16} />
              <span class="main-tab-label">{tab.label}</span>
              {count > 0 && <span class="main-tab-count">{count}</span>}
            </button>
          );
        })}
      </div>
      <div class="main-sidebar-foot">
        <AccountPill state={state} host={host} />
        <button
          type="button"
          class={`main-utility${shelfCount > 0 ? " highlighted" : ""}`}
          aria-label="打开或收起跨模块中转暂存篮"
          onClick={() => host.update((s) => ({ shelfOpen: !s.shelfOpen }))}
        >
          <Icon name="inbox" size={15} />
          <span>中转暂存篮</span>
          <span class="main-tab-count">{shelfCount}</span>
        </button>
        <button
          type="button"
          class="main-utility"
          aria-label="打开桌面快捷键速查表"
          onClick={() => host.update({ hotkeyOverviewOpen: true })}
        >
          <Icon name="keyboard" size={15} />
          <span>快捷键速查表</span>
        </button>
        <button
          type="button"
          class={`main-utility${unread > 0 ? " highlighted" : ""}`}
          aria-label="打开在线意见反馈与官方回复"
          onClick={() => host.update({ feedbackOpen: true })}
        >
          <Icon name="edit" size={15} />
          <span>意见反馈</span>
          {unread > 0 && <span class="main-tab-count">{unread}</span>}
        </button>
      </div>
    </nav>
  );
}
