// Tells the native side when the overlay has painted a session's frame. The window shows a cover
// (the frozen frame, or the page background) from the moment it is mapped until then, because
// the first picture after a map is whatever the page painted before the last hide.
//
// The native side asks `window.__corvaneOverlayPainted(sessionId)`; the answer is true once a
// paint of that session has reached the screen, false when the page paints another session
// instead or 6 s pass. The question may come before the page has heard of the session, so having
// no session yet (or none any more) answers nothing.
const ANSWER_LIMIT_MS = 6000;

type Waiter = { sessionId: string; resolve: (painted: boolean) => void; timer: ReturnType<typeof setTimeout> };

export class PaintedSignal {
  private waiters: Waiter[] = [];
  private paintedId: string | null = null;
  private shownId: string | null = null;

  // Resolves as described above; a session already painted answers at once.
  whenPainted(sessionId: string): Promise<boolean> {
    if (this.shownId === sessionId) return Promise.resolve(true);
    return new Promise((resolve) => {
      const waiter: Waiter = { sessionId, resolve, timer: setTimeout(() => this.settle(waiter, false), ANSWER_LIMIT_MS) };
      this.waiters.push(waiter);
    });
  }

  // The stage has just drawn this session's frame (null: the page shows no session). A paint
  // reaches the screen with the frame after the one it was made in, hence the second frame.
  painted(sessionId: string | null, nextFrame: (fn: () => void) => void = requestAnimationFrame): void {
    if (sessionId === null) {
      this.paintedId = this.shownId = null;
      return;
    }
    if (this.paintedId === sessionId) return;
    this.paintedId = sessionId;
    for (const w of [...this.waiters]) if (w.sessionId !== sessionId) this.settle(w, false);
    nextFrame(() => {
      if (this.paintedId !== sessionId) return;
      this.shownId = sessionId;
      for (const w of [...this.waiters]) if (w.sessionId === sessionId) this.settle(w, true);
    });
  }

  dispose(): void {
    for (const w of [...this.waiters]) this.settle(w, false);
  }

  private settle(waiter: Waiter, painted: boolean): void {
    const at = this.waiters.indexOf(waiter);
    if (at < 0) return;
    this.waiters.splice(at, 1);
    clearTimeout(waiter.timer);
    waiter.resolve(painted);
  }
}
