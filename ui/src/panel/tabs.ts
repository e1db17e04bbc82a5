// Moving along the tab strip with the arrow keys, Home and End.
export function neighbourTab(order: readonly string[], current: string, key: string): string | null {
  const i = order.indexOf(current);
  const n = order.length;
  if (n === 0) return null;
  switch (key) {
    case "ArrowRight":
      return order[(i + 1) % n];
    case "ArrowLeft":
      return order[(i - 1 + n) % n];
    case "Home":
      return order[0];
    case "End":
      return order[n - 1];
    default:
      return null;
  }
}
