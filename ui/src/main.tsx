import { createRoot } from "react-dom/client";
import { Controller } from "./app/controller";
import { lang } from "./i18n/i18n";
import { api } from "./ipc/client";
import { PAGE } from "./tabs/registry";
import { App } from "./view/App";
import "./styles.css";

document.documentElement.lang = lang();
const controller = new Controller(api, PAGE);
createRoot(document.getElementById("root")!).render(<App c={controller} />);
