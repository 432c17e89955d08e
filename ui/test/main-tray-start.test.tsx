// The main page made after a start for the tray takes the checks that start made in its place.
import { afterEach, describe, expect, it, vi } from "vitest";
import { baseAnswers, mountMain, settle } from "./main-support";

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("start-up checks of the main page", () => {
  const found = (latest: string) => ({ currentVersion: "1.10.3", latestVersion: latest, hasUpdate: true, releaseUrl: "", notes: "", checkedAt: 1 });
  const signedIn = () => ({ loggedIn: true, sub: "u1", email: "a@b.c", name: "A", picture: "" });
  const unreadPill = (el: HTMLElement) => el.querySelector(".main-utility.highlighted .main-tab-count")?.textContent ?? null;
  it.each([
    {
      what: "takes the checks a start for the tray made in place of its own",
      taken: { updateCheck: true, update: found("1.12.0"), feedbackRead: true, unreadFeedbackCount: 3 },
      checks: 0, feedbackLists: 0, prompt: "珂梵 Corvane v1.12.0 已发布", unread: "3",
    },
    {
      what: "shows nothing for a tray start's check that failed, and does not check again",
      taken: { updateCheck: true, update: null, feedbackRead: true, unreadFeedbackCount: 0 },
      checks: 0, feedbackLists: 0, prompt: null, unread: null,
    },
    {
      what: "checks and reads for itself when the start was not for the tray",
      taken: { updateCheck: false, update: null, feedbackRead: false, unreadFeedbackCount: 0 },
      checks: 1, feedbackLists: 1, prompt: "珂梵 Corvane v1.11.0 已发布", unread: "2",
    },
    {
      what: "checks and reads for itself when the hand-over cannot be read",
      taken: undefined,
      checks: 1, feedbackLists: 1, prompt: "珂梵 Corvane v1.11.0 已发布", unread: "2",
    },
  ])("$what", async ({ taken, checks, feedbackLists, prompt, unread }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const answers = baseAnswers();
    if (taken) answers.take_tray_start_checks = () => taken;
    answers.check_for_updates = () => found("1.11.0");
    answers.get_qerb_account_profile = signedIn;
    answers.list_qerb_feedbacks = () => ({ items: [], unread_count: 2 });
    const { el, calls, unmount } = mountMain(answers);
    await settle();
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    expect(calls("check_for_updates")).toHaveLength(checks);
    expect(calls("list_qerb_feedbacks")).toHaveLength(feedbackLists);
    expect(el.querySelector('[aria-label="珂梵 Corvane 新版本更新提示"]')?.textContent?.match(/珂梵 Corvane v[\d.]+ 已发布/)?.[0] ?? null).toBe(prompt);
    expect(unreadPill(el)).toBe(unread);
    unmount();
  });
});
