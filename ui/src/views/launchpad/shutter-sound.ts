// The shutter sound, synthesised with Web Audio: a short filtered noise burst plus a falling
// triangle chirp. No sound file ships with the page.
import { playSound } from "../../shared/sound-output";

// Samples of the noise burst for an output sample rate.
export function noiseBurstLength(sampleRate: number | undefined): number {
  const rate = sampleRate && Number.isFinite(sampleRate) ? Math.max(8_000, sampleRate) : 44_100;
  return Math.max(64, Math.floor(0.032 * rate));
}

export function fillNoiseBurst(data: Float32Array, random: () => number = Math.random): void {
  const n = data.length;
  for (let i = 0; i < n; i += 1) data[i] = (random() * 2 - 1) * Math.exp(-i / (0.22 * n));
}

export function playShutterSound(): void {
  playSound((ctx, t) => {
    const n = noiseBurstLength(ctx.sampleRate);
    const buffer = ctx.createBuffer(1, n, ctx.sampleRate || 44_100);
    fillNoiseBurst(buffer.getChannelData(0));
    const noise = ctx.createBufferSource();
    noise.buffer = buffer;
    const band = ctx.createBiquadFilter();
    band.type = "bandpass";
    band.frequency.value = 2_400;
    band.Q.value = 1.8;
    const noiseGain = ctx.createGain();
    noiseGain.gain.setValueAtTime(0.18, t);
    noiseGain.gain.exponentialRampToValueAtTime(0.001, t + 0.032);
    noise.connect(band).connect(noiseGain).connect(ctx.destination);
    noise.start(t);

    const tone = ctx.createOscillator();
    tone.type = "triangle";
    tone.frequency.setValueAtTime(1_150, t + 0.016);
    tone.frequency.exponentialRampToValueAtTime(260, t + 0.044);
    const toneGain = ctx.createGain();
    toneGain.gain.setValueAtTime(0.0001, t);
    toneGain.gain.setValueAtTime(0.09, t + 0.016);
    toneGain.gain.exponentialRampToValueAtTime(0.001, t + 0.045);
    tone.connect(toneGain).connect(ctx.destination);
    tone.start(t + 0.015);
    tone.stop(t + 0.048);
    return tone;
  });
}
