// Named one-shot timers: setting a name replaces the timer pending under it.
export class NamedTimers {
  private pending = new Map<string, ReturnType<typeof setTimeout>>();

  set(name: string, ms: number, fn: () => void): void {
    this.cancel(name);
    this.pending.set(
      name,
      setTimeout(() => {
        this.pending.delete(name);
        fn();
      }, ms),
    );
  }

  cancel(name: string): void {
    const id = this.pending.get(name);
    if (id !== undefined) clearTimeout(id);
    this.pending.delete(name);
  }

  has(name: string): boolean {
    return this.pending.has(name);
  }

  clearAll(): void {
    for (const id of this.pending.values()) clearTimeout(id);
    this.pending.clear();
  }
}
