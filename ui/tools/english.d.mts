import type { Plugin } from "esbuild";

export interface Edit {
  from: number;
  to: number;
  text: string;
}
export interface Plan {
  edits: Map<string, Edit[]>;
  moved: Record<string, string>;
  shadowed: string[];
  found: Set<string>;
}
export function plan(sources: Record<string, string>): Plan;
export function apply(text: string, edits: readonly Edit[] | undefined): string;
export function readSources(src: string): Record<string, string>;
export function englishAtCalls(src: string): Plugin;
