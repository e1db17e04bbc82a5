// The reminder chime: two soft notes of three sine partials each.
let ctx: AudioContext | null = null;

function note(ac: AudioContext, out: AudioNode, freq: number, start: number, len: number) {
  const peaks = [1, 0.16, 0.05];
  peaks.forEach((peak, i) => {
    const osc = ac.createOscillator();
    const gain = ac.createGain();
    osc.type = "sine";
    osc.frequency.value = freq * (i + 1);
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(peak, start + 0.012);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + len);
    osc.connect(gain).connect(out);
    osc.start(start);
    osc.stop(start + len + 0.05);
  });
}

export async function chime(volume = 0.6): Promise<void> {
  ctx ??= new AudioContext();
  if (ctx.state === "suspended") await ctx.resume();
  const master = ctx.createGain();
  master.gain.value = Math.min(1, Math.max(0, volume)) * 0.32;
  const filter = ctx.createBiquadFilter();
  filter.type = "lowpass";
  filter.frequency.value = 4200;
  master.connect(filter).connect(ctx.destination);
  const t0 = ctx.currentTime + 0.02;
  note(ctx, master, 783.99, t0, 0.9);
  note(ctx, master, 1174.66, t0 + 0.16, 1.2);
}
