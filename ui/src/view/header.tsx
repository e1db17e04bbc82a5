// The panel header: tab strip, search and buttons; and the quick-capture header.
import { useLayoutEffect, useRef, useState } from "react";
import type { Controller, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import { api } from "../ipc/client";
import { BLUE } from "../notify/peek";
import { neighbourTab } from "../panel/tabs";
import { moduleOf, PAGE, TABS } from "../tabs/registry";
import { Icon, IconButton } from "./icons";
import { Mascot } from "./mascot";

function dragSurface(c: Controller) {
  return {
    onPointerDown: (e: React.PointerEvent) => {
      if (e.button !== 0 || e.target !== e.currentTarget) return;
      c.pointerDown(e.clientX, e.clientY);
    },
    onDoubleClick: (e: React.MouseEvent) => {
      if (e.target === e.currentTarget) c.centerVantle();
    },
  };
}

// The tab the strip marks: on a screen, the first.
const stripTab = (c: Controller, tab: string) => (c.isScreen(tab) ? c.homeTab() : tab);

function TabStrip({ c, s }: { c: Controller; s: ViewState }) {
  const badges = c.badges();
  const current = stripTab(c, s.tab);
  const order = TABS.map((x) => x.id);
  const refs = useRef<Record<string, HTMLButtonElement | null>>({});
  const [hl, setHl] = useState({ left: 3, width: 0 });
  useLayoutEffect(() => {
    const el = refs.current[current];
    if (el) setHl({ left: el.offsetLeft, width: el.offsetWidth });
  }, [current, JSON.stringify(badges)]);
  return (
    <div className="tabs" role="tablist" aria-label={t("Вкладки")} {...dragSurface(c)}>
      <i className="tab-hl" style={{ left: hl.left, width: hl.width }} aria-hidden="true" />
      {TABS.map((tab) => {
        const selected = tab.id === current;
        return (
          <button
            key={tab.id}
            id={`tab-${tab.id}`}
            ref={(el) => (refs.current[tab.id] = el)}
            type="button"
            role="tab"
            className={`tab${selected ? " on" : ""}`}
            aria-selected={selected}
            aria-controls="vantle-panel"
            aria-label={`${t(tab.name ?? "")} (${badges[tab.id] ?? 0})`}
            title={t(tab.name ?? "")}
            tabIndex={selected ? 0 : -1}
            onClick={() => c.selectTab(tab.id)}
            onKeyDown={(e) => {
              if (e.altKey || e.ctrlKey || e.metaKey) return;
              // Down goes from the strip straight into the list under it; Tab
              // keeps its order, so the header's buttons stay reachable.
              if (e.key === "ArrowDown") {
                const panel = document.getElementById("vantle-panel");
                if (!panel) return;
                e.preventDefault();
                panel.focus();
                return;
              }
              const next = neighbourTab(order, tab.id, e.key);
              if (!next) return;
              e.preventDefault();
              c.selectTab(next, true);
            }}
          >
            <Icon name={tab.icon ?? "list"} />
            <span className="badge">{badges[tab.id] ?? 0}</span>
          </button>
        );
      })}
    </div>
  );
}

export function Header({
  c,
  s,
  searchRef,
}: {
  c: Controller;
  s: ViewState;
  searchRef: React.RefObject<HTMLInputElement>;
}) {
  const screen = c.isScreen(s.tab) ? moduleOf(s.tab) : undefined;
  const info = moduleOf(stripTab(c, s.tab));
  const placeholder = typeof info?.placeholder === "function" ? info.placeholder(c) : (info?.placeholder ?? "");
  const showSearch = s.searchOpen || s.search !== "";
  const update = () => {
    const st = s.status;
    if (!st?.updateChannel) return;
    c.show({
      icon: "upd",
      rgb: BLUE,
      title: t("Обновляю до {v}…", { v: st.updateVersion ?? "" }),
      sub: t("Vantle перезапустится сам"),
      ok: false,
      dur: 60000,
    });
    (st.updateChannel === "local" ? api.applyLocalUpdate() : api.installUpdate()).catch(c.showError);
  };
  if (screen) {
    return (
      <header className="head" {...dragSurface(c)}>
        <IconButton
          icon="back"
          className="back-btn"
          label={t("Назад (Esc)")}
          onClick={() => c.selectTab(c.homeTab(), true)}
        />
        {screen.mascot && <Mascot mood="idle" animated={false} width={22} />}
        <span className="head-title" {...dragSurface(c)}>
          {t(screen.name ?? "")}
        </span>
        <span className="spacer" {...dragSurface(c)} />
        <IconButton
          icon="gear"
          label={t("Настройки")}
          on={s.tab === "settings"}
          onClick={() => c.selectTab(s.tab === "settings" ? c.homeTab() : "settings")}
        />
      </header>
    );
  }
  return (
    <header className="head" {...dragSurface(c)}>
      <TabStrip c={c} s={s} />
      {showSearch ? (
        <label className="search">
          <Icon name="search" />
          <input
            ref={searchRef}
            className="search-input"
            value={s.search}
            placeholder={t(placeholder)}
            spellCheck={false}
            onChange={(e) => c.setSearch(e.target.value)}
          />
        </label>
      ) : (
        <IconButton
          icon="search"
          label={t("Поиск (или просто начни печатать)")}
          onClick={() => {
            c.setSearchOpen(true);
            requestAnimationFrame(() => searchRef.current?.focus());
          }}
        />
      )}
      <span className="spacer" {...dragSurface(c)} />
      {PAGE.map((m) => m.HeaderButton && <m.HeaderButton key={m.id} c={c} s={s} />)}
      {s.status?.updateAvailable && (
        <IconButton
          icon="upd"
          label={t("Установить обновление {v}", { v: s.status.updateVersion ?? "" })}
          onClick={update}
        />
      )}
      <button
        type="button"
        className="icon-btn ai-btn"
        aria-label={t("Спросить ИИ (или начни поиск с ?)")}
        title={t("Спросить ИИ (или начни поиск с ?)")}
        onClick={() => c.selectTab("ask", true)}
      >
        <Mascot mood="idle" animated={s.pill === "expanded"} width={22} />
      </button>
      <IconButton icon="pin" label={t("Закрепить (не сворачивать)")} on={s.pin} onClick={() => c.setPin(!s.pin)} />
      <IconButton icon="gear" label={t("Настройки")} on={false} onClick={() => c.selectTab("settings")} />
    </header>
  );
}

export function QuickHeader({ c }: { c: Controller }) {
  return (
    <header className="head quick" {...dragSurface(c)}>
      <Icon name="list" />
      <span className="head-title" {...dragSurface(c)}>
        {t("Быстрая запись")}
      </span>
      <span className="spacer" {...dragSurface(c)} />
      <button
        type="button"
        className="link"
        onClick={() => {
          c.selectTab("tasks", true);
          c.reloadAll();
        }}
      >
        {t("Все задачи")} <Icon name="external" size={12} />
      </button>
    </header>
  );
}
