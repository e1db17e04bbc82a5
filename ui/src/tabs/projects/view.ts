// The projects tab's own code, loaded when it is first opened.
export { ProjectsTab as View, projectRows as rows } from "./ProjectsTab";
