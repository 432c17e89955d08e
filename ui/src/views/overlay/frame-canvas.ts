// What the overlay's frames are held in: the source canvas a frame's pixels are put into, written
// again by the session's next frame of its size (another display, a history frame), as a fresh 4K
// canvas's memory costs seven times the pixels' copy into it; and the pixel buffers read from it.
// All of it is let go of when the session ends.
export type FrameCanvas = { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D };

type Transferable = ArrayBufferLike & { transfer?: (length: number) => ArrayBuffer };

// A buffer's memory goes when the collector finds it, and a hidden page allocates nothing that
// would start it; detached (moved into a buffer of nothing), it goes now. A shared frame's buffer,
// which the web module wrote through its pointer, the engine keeps whole (it answers with a copy):
// that one goes with the collection the web process makes once the hidden overlay has rested.
function detach(buffer: Transferable): void {
  try {
    buffer.transfer?.(0);
  } catch {
    // detached already
  }
}

export class FrameCanvasKeeper {
  private kept: FrameCanvas | null = null;
  private pixels: ArrayBufferLike[] = [];

  constructor(private readonly make: (width: number, height: number) => FrameCanvas) {}

  take(width: number, height: number): FrameCanvas {
    const kept = this.kept;
    if (kept && kept.canvas.width === width && kept.canvas.height === height) return kept;
    if (kept) kept.canvas.width = kept.canvas.height = 0;
    this.kept = this.make(width, height);
    return this.kept;
  }

  // Pixels of the session's frames, given back with the canvas.
  hold<T extends { data: { buffer: ArrayBufferLike } }>(image: T): T {
    this.pixels.push(image.data.buffer);
    return image;
  }

  // Sized to nothing, the canvas gives its pixels back at once, as do the detached buffers.
  release(): void {
    const kept = this.kept;
    this.kept = null;
    if (kept) kept.canvas.width = kept.canvas.height = 0;
    for (const buffer of this.pixels.splice(0)) detach(buffer);
  }
}
