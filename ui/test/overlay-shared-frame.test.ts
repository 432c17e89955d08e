import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SHARED_FRAME_EVENT, SHARED_FRAME_WAIT_MS, sharedFrame, type SharedFrame } from "../src/views/overlay/shared-frame";

type Host = { __corvaneTakeSharedFrame?: (id: string) => SharedFrame | null };
const host = window as unknown as Host;

// The module's take: gives each frame once, by id, as the web process does.
function moduleWith(frames: Map<string, SharedFrame>) {
  host.__corvaneTakeSharedFrame = (id) => {
    const frame = frames.get(id) ?? null;
    frames.delete(id);
    return frame;
  };
}

const frame = (width: number, height: number, bytes = width * height * 4): SharedFrame => ({ width, height, data: new ArrayBuffer(bytes) });

describe("the overlay's shared frame", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    delete host.__corvaneTakeSharedFrame;
  });

  it("is nothing at once without the module, so the frame is read from the resource server", async () => {
    await expect(sharedFrame("cap_a")).resolves.toBeNull();
  });

  it("takes a frame that is there at once, and one that comes a moment after the session", async () => {
    const frames = new Map([["cap_a", frame(4, 2)]]);
    moduleWith(frames);
    await expect(sharedFrame("cap_a")).resolves.toMatchObject({ width: 4, height: 2 });

    const later = sharedFrame("cap_b");
    frames.set("cap_other", frame(2, 2));
    window.dispatchEvent(new Event(SHARED_FRAME_EVENT));  // another frame's arrival does not end the wait
    vi.advanceTimersByTime(SHARED_FRAME_WAIT_MS / 2);
    frames.set("cap_b", frame(8, 8));
    window.dispatchEvent(new Event(SHARED_FRAME_EVENT));
    await expect(later).resolves.toMatchObject({ width: 8, height: 8 });
  });

  it("waits only so long for a frame that never comes", async () => {
    moduleWith(new Map());
    const never = sharedFrame("cap_a");
    vi.advanceTimersByTime(SHARED_FRAME_WAIT_MS);
    await expect(never).resolves.toBeNull();
  });

  it.each([
    ["fewer bytes than its size", frame(4, 4, 60)],
    ["no width", frame(0, 4, 0)],
    ["a fractional size", { width: 1.5, height: 2, data: new ArrayBuffer(12) }],
  ])("refuses a frame with %s", async (_what, bad) => {
    moduleWith(new Map([["cap_a", bad]]));
    await expect(sharedFrame("cap_a")).resolves.toBeNull();
  });
});
