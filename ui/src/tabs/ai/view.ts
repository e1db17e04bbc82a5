// The ask screen's own code, loaded when it is first opened.
export { AskScreen as View } from "./AskScreen";
