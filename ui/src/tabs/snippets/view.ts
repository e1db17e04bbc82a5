// The snippets tab's own code, loaded when it is first opened.
export { SnippetsTab as View, snippetRows as rows } from "./SnippetsTab";
