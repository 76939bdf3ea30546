import type { UnreachableError } from "./ApiError";

/** Whether the plug-in answered the page's last request: the page says so while it does not,
    and the message goes once any request is answered again. */
export class Reachability {
  private problem: UnreachableError | null = null;
  private readonly listeners = new Set<() => void>();

  /** For React's useSyncExternalStore. */
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The failure of the last request, or null when it was answered. */
  readonly current = (): UnreachableError | null => this.problem;

  /** A request was answered (null) or got no answer. Only a change between the two is told:
      a page that reads again whenever it is drawn would otherwise read on and on. */
  report(problem: UnreachableError | null): void {
    if ((problem === null) === (this.problem === null)) return;
    this.problem = problem;
    for (const listener of this.listeners) listener();
  }
}
