import { describe, expect, it } from "vitest";
import { PaintedSignal } from "../src/views/overlay/painted-signal";

// Frames run only when the test says so, as the browser runs them after a paint.
function frames() {
  const queue: (() => void)[] = [];
  return { next: (fn: () => void) => void queue.push(fn), run: () => queue.splice(0).forEach((fn) => fn()) };
}

async function settled<T>(p: Promise<T>): Promise<T | "pending"> {
  return Promise.race([p, new Promise<"pending">((r) => setTimeout(() => r("pending"), 0))]);
}

describe("the overlay's painted answer", () => {
  it("answers true only once the frame after the session's first paint has run", async () => {
    const f = frames();
    const signal = new PaintedSignal();
    const answer = signal.whenPainted("cap_a");
    expect(await settled(answer)).toBe("pending");
    signal.painted("cap_a", f.next);
    expect(await settled(answer)).toBe("pending");
    f.run();
    expect(await answer).toBe(true);
    expect(await signal.whenPainted("cap_a")).toBe(true);
  });

  it("waits while the page has no session and answers false when it paints another one", async () => {
    const f = frames();
    const signal = new PaintedSignal();
    const asked = signal.whenPainted("cap_new");
    // The question overtook the session event: the page still shows nothing.
    signal.painted(null, f.next);
    f.run();
    expect(await settled(asked)).toBe("pending");
    signal.painted("cap_other", f.next);
    expect(await asked).toBe(false);
    f.run();
    // A session painted earlier is not taken for one painted now.
    signal.painted(null, f.next);
    expect(await settled(signal.whenPainted("cap_other"))).toBe("pending");
  });

  it("does not answer true for a session whose paint was overtaken before its frame ran", async () => {
    const f = frames();
    const signal = new PaintedSignal();
    const answer = signal.whenPainted("cap_a");
    signal.painted("cap_a", f.next);
    signal.painted("cap_b", f.next);
    f.run();
    expect(await answer).toBe(false);
  });
});
