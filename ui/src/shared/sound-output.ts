// The page's one sound output for its short sounds (the shutter). WebKit gives every AudioContext
// a stream to the sound server and a pipeline whose descriptors a close does not all give back, so
// a context made per sound cost the web process two descriptors each time. One context is made at
// the first sound and kept for the page's life; it is suspended once its sounds have played, which
// corks its stream and stops its rendering between sounds.
type AudioContextClass = typeof AudioContext;

let context: AudioContext | null = null;
let resuming: Promise<void> | null = null;
let sounding = 0;

function audioContextClass(): AudioContextClass | null {
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

function outputContext(): AudioContext | null {
  if (context && context.state !== "closed") return context;
  context = null;
  const Ctor = audioContextClass();
  if (!Ctor) return null;
  try {
    context = new Ctor();
  } catch {
    return null;
  }
  return context;
}

// Plays what `schedule` builds on the page's context from its current time. `schedule` returns
// the source that ends last; once it has ended and no other sound is playing, the context is
// suspended. Without a sound output nothing plays and nothing is reported.
export function playSound(schedule: (ctx: AudioContext, t: number) => AudioScheduledSourceNode): void {
  const ctx = outputContext();
  if (!ctx) return;
  sounding += 1;
  const ended = () => {
    sounding -= 1;
    if (sounding === 0 && ctx === context && ctx.state === "running") ctx.suspend().catch(() => {});
  };
  const start = () => {
    try {
      schedule(ctx, ctx.currentTime).addEventListener("ended", ended, { once: true });
    } catch {
      ended();
    }
  };
  if (ctx.state === "running" && !resuming) {
    start();
    return;
  }
  // One resume at a time: sounds asked for while it is under way start together when it lands.
  resuming ??= ctx.resume().finally(() => {
    resuming = null;
  });
  resuming.then(start, ended);
}
