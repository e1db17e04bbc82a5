// Code the panel loads on first need: a tab's view, a settings section. The
// pill's own script stays small; each part is fetched once and kept. A part
// that cannot be fetched says so in place instead of leaving a blank panel,
// and is fetched afresh the next time it is drawn.
import { type ComponentType, useEffect, useState } from "react";
import { t } from "../i18n/i18n";
import { errorText } from "../ipc/transport";
import { type Part, part } from "./part";

export { type Part, part } from "./part";

export type Loading<T> = { value: T } | { error: string } | null;

// The part's value for a view: null while it loads.
export function usePart<T>(p: Part<T>): Loading<T> {
  const now = p.get();
  const [state, setState] = useState<Loading<T>>(now !== undefined ? { value: now } : null);
  useEffect(() => {
    if (state) return;
    let alive = true;
    p.load().then(
      (value) => alive && setState({ value }),
      (e) => alive && setState({ error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
  }, [p, state]);
  return now !== undefined ? { value: now } : state;
}

export function PartFailed({ error }: { error: string }) {
  return (
    <div className="empty enter" role="alert">
      <div className="empty-title">{t("Не удалось загрузить эту часть Vantle")}</div>
      <div className="empty-text">{error}</div>
    </div>
  );
}

// A component whose code is loaded when it is first drawn.
export function lazyComponent<P extends object>(
  fetch: () => Promise<ComponentType<P>>,
): ComponentType<P> & { part: Part<ComponentType<P>> } {
  const p = part(fetch);
  const Lazy = (props: P) => {
    const got = usePart(p);
    if (!got) return null;
    if ("error" in got) return <PartFailed error={got.error} />;
    const Component = got.value;
    return <Component {...props} />;
  };
  return Object.assign(Lazy, { part: p });
}
