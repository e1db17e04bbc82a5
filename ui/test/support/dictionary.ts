// The page fetches its English dictionary before it draws; tests have it from the start.
import { loadDictionary } from "../../src/i18n/i18n";

await loadDictionary();
