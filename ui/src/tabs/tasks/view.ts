// The tasks tab's own code, loaded when it is first opened.
export { TasksTab as View, taskRows as rows } from "./TasksTab";
