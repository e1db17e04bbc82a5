import { createRoot } from "react-dom/client";
import { Controller } from "./app/controller";
import { lang, loadDictionary } from "./i18n/i18n";
import { api } from "./ipc/client";
import { App } from "./view/App";
import "./styles.css";

document.documentElement.lang = lang();
const controller = new Controller(api);
const draw = () => createRoot(document.getElementById("root")!).render(<App c={controller} />);
// A Russian page needs no dictionary; a missing one leaves the Russian texts.
if (lang() === "en") loadDictionary().then(draw, draw);
else draw();
