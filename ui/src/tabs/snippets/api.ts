// The snippets tab's records and commands. Reads and edits share one queue,
// so an answer never overtakes an earlier edit.
import { call } from "../../ipc/client";
import { EditQueue } from "../../ipc/queue";
import type { Mutation, RecordMeta } from "../../ipc/types";

export interface Snippet extends RecordMeta {
  group: string;
  title: string;
  text: string;
  order?: number;
}

export const snippetQueue = new EditQueue();

export const snippetsApi = {
  getSnippets: () => snippetQueue.run(() => call<Snippet[]>("get_snippets")),
  mutateSnippet: (change: Mutation<Snippet>) => snippetQueue.run(() => call<Snippet[]>("mutate_snippet", { change })),
  openSnippetsFile: () => call("open_snippets_file"),
};
