// A frame's pixels handed to the page in shared memory by the program's module in the web process
// (its __corvaneTakeSharedFrame), which sends them before the session: a 4K frame through the resource
// server takes longer than the overlay may.
export type SharedFrame = { width: number; height: number; data: ArrayBuffer };
type FrameTaker = (frameId: string) => SharedFrame | null;

// Only covers the message coming after the session; where the pixels cannot come (no module, a
// page reloaded after taking them) the overlay reads the frame from the resource server instead.
export const SHARED_FRAME_WAIT_MS = 250;
// The module announces each frame that comes with this event on the window.
export const SHARED_FRAME_EVENT = "corvane-frame";

function wellFormed(frame: SharedFrame | null): frame is SharedFrame {
  return (
    !!frame &&
    Number.isInteger(frame.width) &&
    Number.isInteger(frame.height) &&
    frame.width > 0 &&
    frame.height > 0 &&
    frame.data instanceof ArrayBuffer &&
    frame.data.byteLength === frame.width * frame.height * 4
  );
}

// The frame's pixels (RGBA, rows packed), or null when none of that id comes in time.
export async function sharedFrame(frameId: string): Promise<SharedFrame | null> {
  const take = (window as unknown as { __corvaneTakeSharedFrame?: FrameTaker }).__corvaneTakeSharedFrame;
  if (typeof take !== "function") return null;
  const taken = take(frameId);
  if (taken) return wellFormed(taken) ? taken : null;
  return new Promise((resolve) => {
    const settle = (frame: SharedFrame | null) => {
      clearTimeout(timer);
      window.removeEventListener(SHARED_FRAME_EVENT, onArrived);
      resolve(frame);
    };
    const onArrived = () => {
      const frame = take(frameId);
      if (frame) settle(wellFormed(frame) ? frame : null);
    };
    const timer = setTimeout(() => settle(null), SHARED_FRAME_WAIT_MS);
    window.addEventListener(SHARED_FRAME_EVENT, onArrived);
  });
}
