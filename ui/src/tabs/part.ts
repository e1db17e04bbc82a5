// Code fetched once, on first need, and kept. A failed fetch is tried afresh
// the next time the code is asked for.
export interface Part<T> {
  // The loaded value, once there.
  get(): T | undefined;
  // Starts the load (once) and answers when it is there.
  load(): Promise<T>;
}

export function part<T>(fetch: () => Promise<T>): Part<T> {
  let value: T | undefined;
  let pending: Promise<T> | null = null;
  return {
    get: () => value,
    load() {
      if (value !== undefined) return Promise.resolve(value);
      pending ??= fetch().then(
        (v) => (value = v),
        (e) => {
          pending = null; // the next draw tries again
          throw e;
        },
      );
      return pending;
    },
  };
}
