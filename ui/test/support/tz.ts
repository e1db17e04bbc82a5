// Runs a test file in a fixed time zone (Node reads TZ again on every change).
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

export function useTimeZone(tz: string): () => void {
  const prev = env.TZ;
  env.TZ = tz;
  return () => {
    if (prev === undefined) delete env.TZ;
    else env.TZ = prev;
  };
}
