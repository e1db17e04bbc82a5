// The page fetches its English dictionary before it draws, and the tabs'
// texts arrive with the panel; tests have both from the start.
import { DICT_TABS } from "../../src/i18n/dict_tabs";
import { addTexts, loadDictionary } from "../../src/i18n/i18n";

await loadDictionary();
addTexts(DICT_TABS);
