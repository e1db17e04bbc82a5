// An ordered chain of operations: each starts when the previous has ended,
// whatever its outcome; each caller gets its own result or failure.
export class EditQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(op: () => Promise<T>): Promise<T> {
    const result = this.tail.then(op, op);
    this.tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }
}

// Task edits are shared by the tasks tab and the reminders; a tab with edits
// of its own keeps its queue in its folder.
export const queues = {
  tasks: new EditQueue(),
  reminders: new EditQueue(),
};
